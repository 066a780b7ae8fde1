// jsb.FileUtils.getInstance().getStringFromFile of a 1 MiB file called from a script, against a raw
// V8 callback that reads the same file with read(2) and makes one script string of the bytes, and
// against the bare read(2), alternating in one run so all three see the same page cache.
#include "kelvo/platform/FileUtils.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <v8.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Measures the engine's file-to-string binding by evaluating batches of reads in the script engine
// and timing them from outside. Each iteration runs a batch through the raw callback, one through
// the binding and one in plain C++, adding to three separate totals. The raw callback and the
// plain batch share one read helper, so they differ by the script call and the making of the
// string. Callbacks are queued before the engine starts, because the timed scripts use the names
// they define.
constexpr int kReadsPerBatch = 50;
constexpr std::size_t kFileBytes = 1 << 20;

// Returns the bytes actually read: empty if the file cannot be opened, shorter than the file if
// reading stops early.
std::string readWhole(const char *path) {
    std::string bytes;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    // Seeking to the end yields the size. The moved file offset does no harm, as pread below is
    // given its own position.
    bytes.resize(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A single call may return less than was asked for, so each pass continues at the count
        // already read.
        const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    bytes.resize(done);
    return bytes;
}

void rawRead(const v8::FunctionCallbackInfo<v8::Value> &info) {
    v8::Isolate *isolate = info.GetIsolate();
    v8::String::Utf8Value path(isolate, info[0]);
    const std::string bytes = readWhole(*path);
    // The length is passed explicitly as an int, so no terminator is needed. The test file is
    // plain ASCII, so the script string has as many characters as the file has bytes.
    info.GetReturnValue().Set(
        v8::String::NewFromUtf8(isolate, bytes.data(), v8::NewStringType::kNormal, static_cast<int>(bytes.size()))
            .ToLocalChecked());
}

// The time covers compiling the snippet as well as running it, a cost spread over the whole batch
// of reads.
double secondsOf(se::ScriptEngine *engine, const std::string &code) {
    const auto start = std::chrono::steady_clock::now();
    engine->evalString(code.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_GetStringFromFile1MiB(benchmark::State &state) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "brannick-bench-1mib.txt";
    {
        std::ofstream out(file, std::ios::binary);
        std::string line = "The quick brown fox jumps over the lazy dog, again and again and again.\n";
        for (std::size_t written = 0; written < kFileBytes; written += line.size()) {
            // The last write is cut to land exactly on the size: 14,563 lines of 72 bytes make
            // 1,048,536, leaving 40 bytes. The enclosing block closes the stream, so everything is
            // flushed before the first read.
            out.write(line.data(), static_cast<std::streamsize>(std::min(line.size(), kFileBytes - written)));
        }
    }
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    engine->onBeforeInit([] { ClassTypeRegistry::init(); });
    engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
    engine->queueRegisterCallback(register_all_engine);
    // Runs while the engine starts, when a context is current, and puts rawRead on the global
    // object for the scripts below.
    engine->queueRegisterCallback([](se::Object *) {
        v8::Isolate *isolate = se::ScriptEngine::getInstance()->getIsolate();
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        context->Global()
            ->Set(context, v8::String::NewFromUtf8Literal(isolate, "rawRead"),
                  v8::Function::New(context, rawRead).ToLocalChecked())
            .Check();
        return true;
    });
    engine->start();
    // These globals outlive the evaluation, so looking up the FileUtils instance stays outside the
    // timed batches.
    const std::string setup =
        "var fu = jsb.FileUtils.getInstance(); var path = '" + file.string() + "'; var total = 0;";
    engine->evalString(setup.c_str());
    // Both script batches share this loop head and differ only in the call, and adding up the
    // lengths uses each result.
    const std::string loop = "for (var i = 0; i < " + std::to_string(kReadsPerBatch) + "; i++) { total += ";
    const std::string bound = loop + "fu.getStringFromFile(path).length; }";
    const std::string raw = loop + "rawRead(path).length; }";

    double boundSeconds = 0;
    double rawSeconds = 0;
    double bareSeconds = 0;
    std::size_t bareBytes = 0;
    for (auto _ : state) {
        rawSeconds += secondsOf(engine, raw);
        boundSeconds += secondsOf(engine, bound);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReadsPerBatch; ++i) {
            bareBytes += readWhole(file.c_str()).size();
        }
        bareSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    benchmark::DoNotOptimize(bareBytes);
    // Each total covers this many reads, so 0.05 seconds over two iterations, or 100 reads,
    // reports 500 microseconds.
    const double reads = static_cast<double>(state.iterations()) * kReadsPerBatch;
    state.counters["bound_us"] = boundSeconds / reads * 1e6;
    state.counters["raw_us"] = rawSeconds / reads * 1e6;
    state.counters["bare_read_us"] = bareSeconds / reads * 1e6;
    state.counters["ratio_raw"] = boundSeconds / rawSeconds;
    state.counters["ratio_bare"] = boundSeconds / bareSeconds;
    engine->cleanup();
    std::filesystem::remove(file);
}
BENCHMARK(BM_GetStringFromFile1MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
