// 10,000 sys.localStorage.setItem calls from a script against the same inserts made through the
// SQLite C API on the same file with the store's settings (write-ahead journal, flushed at
// checkpoints), alternating in one run so both see the same disk.
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_kelvox_manual.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kItems = 10000;

// This thread's processor time: on a loaded machine the wall time is mostly waiting for a core.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double secondsOf(se::ScriptEngine *engine, const std::string &code) {
    const auto start = std::chrono::steady_clock::now();
    engine->evalString(code.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The inserts the script makes, keys "k<i>" and values "value of <i>", in one connection of its own.
double sqliteSeconds(const std::string &path) {
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_stmt *replace = nullptr;
    sqlite3_prepare_v2(db, "REPLACE INTO data (key, value) VALUES (?,?);", -1, &replace, nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kItems; ++i) {
        const std::string key = "k" + std::to_string(i);
        const std::string value = "value of " + std::to_string(i);
        sqlite3_bind_text64(replace, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        sqlite3_bind_text64(replace, 2, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        sqlite3_step(replace);
        sqlite3_reset(replace);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_finalize(replace);
    sqlite3_close(db);
    return seconds;
}

void BM_SetItem10000(benchmark::State &state) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "brannick-storage-bench";
    std::filesystem::remove_all(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    engine->onBeforeInit([] { ClassTypeRegistry::init(); });
    engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
    engine->queueRegisterCallback(register_all_engine);
    engine->queueRegisterCallback(register_all_kelvox_manual);
    engine->start();
    const std::string path = (home / "Brannick" / "jsb.sqlite").string();
    const std::string script = "for (var i = 0; i < " + std::to_string(kItems) +
                               "; i++) { sys.localStorage.setItem('k' + i, 'value of ' + i); }";

    double scriptSeconds = 0;
    double apiSeconds = 0;
    double scriptCpu = 0;
    double apiCpu = 0;
    for (auto _ : state) {
        // Each side replaces the same 10,000 rows the other wrote.
        double cpu = threadSeconds();
        scriptSeconds += secondsOf(engine, script);
        scriptCpu += threadSeconds() - cpu;
        cpu = threadSeconds();
        apiSeconds += sqliteSeconds(path);
        apiCpu += threadSeconds() - cpu;
    }
    const double items = static_cast<double>(state.iterations()) * kItems;
    state.counters["script_us_per_item"] = scriptSeconds / items * 1e6;
    state.counters["sqlite_us_per_item"] = apiSeconds / items * 1e6;
    state.counters["ratio"] = scriptSeconds / apiSeconds;
    state.counters["script_cpu_us_per_item"] = scriptCpu / items * 1e6;
    state.counters["sqlite_cpu_us_per_item"] = apiCpu / items * 1e6;
    engine->cleanup();
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_SetItem10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
