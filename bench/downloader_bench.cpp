// 100 files of 1 MiB from nginx-light on loopback, six at a time: the downloader (file tasks, reports
// through the main queue) against curl --parallel --parallel-max 6 over the same URLs, spawned
// without a shell in the same run. "x_curl" is the downloader's time over curl's.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/network/Downloader.h"
#include "kelvo/platform/linux/main_queue.h"
#include "tests/support/NginxPeer.h"
#include "tests/support/TestSupport.h"

// POSIX leaves the declaration of environ to the program. It is passed to posix_spawnp so that
// curl runs with this process's environment.
extern char **environ;

namespace {

constexpr int kFiles = 100;
constexpr size_t kFileSize = 1024 * 1024;

// Serves random files f0 to f99 and lists their URLs in the same order, so urls[i] is file i. When
// nginx does not run, the constructor returns early and urls stays empty, so a benchmark must
// check running() before it indexes urls.
struct Fixture {
    Fixture() {
        if (!nginx.running()) {
            return;
        }
        // The fixed seed gives the same bytes in every run.
        std::mt19937 engine(1);
        for (int i = 0; i < kFiles; ++i) {
            std::string bytes(kFileSize, '\0');
            for (char &c : bytes) {
                c = static_cast<char>(engine() & 0xff);
            }
            kelvo::testing::writeFile(nginx.root() / ("f" + std::to_string(i)), bytes);
            urls.push_back(nginx.url("/f" + std::to_string(i)));
        }
    }
    // The kind keeps the two sides' output apart in one directory: file 7 is written to curl7 by
    // curl and to dl7 by the downloader.
    std::string path(const std::string &kind, int i) const { return (out / (kind + std::to_string(i))).string(); }

    kelvo::testing::NginxPeer nginx;
    kelvo::testing::TempDir out;
    std::vector<std::string> urls;
};

// Built on the first call and shared by both benchmarks. Each calls it before its timed loop, so
// writing the 100 MiB is not measured.
Fixture &fixture() {
    static Fixture f;
    return f;
}

// Mean seconds of one curl run, left for BM_Downloader. It stays 0 when the curl case is filtered
// out or fails, so that case has to be registered, and so run, first.
double curlSeconds = 0;

void BM_CurlParallel(benchmark::State &state) {
    Fixture &f = fixture();
    if (!f.nginx.running()) {
        state.SkipWithError(("nginx not available: " + f.nginx.error()).c_str());
        return;
    }
    // Seven fixed arguments, then three per file: 307 strings. curl pairs each --output with a URL
    // in order, and --fail turns an HTTP error into a failure instead of a saved error page.
    std::vector<std::string> args = {"curl",           "--silent", "--no-progress-meter", "--fail", "--parallel",
                                     "--parallel-max", "6"};
    for (int i = 0; i < kFiles; ++i) {
        args.push_back("--output");
        args.push_back(f.path("curl", i));
        args.push_back(f.urls[i]);
    }
    // These pointers lead into the strings of args, so args must not change or go away until the
    // last spawn.
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        // posix_spawnp returns an error number and not -1, hence the test against 0.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("curl could not be started");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The exit status means something only after a normal exit; a curl killed by a signal
        // fails the first test.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    curlSeconds = total / static_cast<double>(state.iterations());
}
// Real time is needed because the work happens in a child process, whose CPU time this thread's
// clock does not see.
BENCHMARK(BM_CurlParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Downloader(benchmark::State &state) {
    Fixture &f = fixture();
    if (!f.nginx.running()) {
        state.SkipWithError(("nginx not available: " + f.nginx.error()).c_str());
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A new downloader per iteration puts its construction in the measured span, as curl's
        // start is in curl's. Its destructor runs after total has been updated.
        kelvo::network::Downloader downloader;
        int done = 0;
        int failed = 0;
        downloader.onFileTaskSuccess = [&](const kelvo::network::DownloadTask &) { ++done; };
        // A failure counts as done too, or the wait below would not end: 98 successes and 2 errors
        // still make 100.
        downloader.onTaskError = [&](const kelvo::network::DownloadTask &, int, int, const std::string &) {
            ++done;
            ++failed;
        };
        for (int i = 0; i < kFiles; ++i) {
            downloader.createDownloadFileTask(f.urls[i], f.path("dl", i));
        }
        // The frame loop drains the queue once per frame; here as often as reports arrive.
        while (done < kFiles) {
            kelvo::platform::main_queue::drain();
            // The pause keeps the wait from spinning on a core, and can add about 200 microseconds
            // to the measured time.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (failed != 0) {
            state.SkipWithError("a download failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double seconds = total / static_cast<double>(state.iterations());
    // Without a curl time there is nothing to divide by, so the counter is left out. 0.6 s against
    // curl's 0.5 s gives 1.2.
    if (curlSeconds > 0) {
        state.counters["x_curl"] = seconds / curlSeconds;
    }
}
BENCHMARK(BM_Downloader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
