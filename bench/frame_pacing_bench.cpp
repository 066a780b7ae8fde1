// Frame pacing of the real loop at 60 frames per second with an empty frame (run under a display,
// e.g. tools/with-display): lateness of each frame start against one interval after the previous
// start, and process CPU time as a share of wall time (the loop must sleep, not spin).
#include "kelvo/platform/Application.h"
#include "kelvo/platform/ApplicationLinks.h"
#include "kelvo/platform/WindowSurface.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<Clock::time_point> frameStarts;
Clock::time_point stopAt;

void recordFrame() {
    const auto now = Clock::now();
    frameStarts.push_back(now);
    if (now >= stopAt) {
        kelvo::Application::getInstance()->close();
    }
}

double cpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

void BM_FramePacing60(benchmark::State &state) {
    kelvo::ApplicationLinks links = kelvo::defaultApplicationLinks();
    links.emitGameTick = &recordFrame;
    kelvo::setApplicationLinksForTesting(links);
    for (auto _ : state) {
        kelvo::Application application("Brannick", 960, 540);
        if (kelvo::WindowSurface::current()->getWindow() == nullptr) {
            state.SkipWithError("no window (run under a display)");
            break;
        }
        frameStarts.clear();
        frameStarts.reserve(1000);
        const double seconds = static_cast<double>(state.range(0));
        stopAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        const auto wallStart = Clock::now();
        const double cpuStart = cpuSeconds();
        application.run();
        const double cpu = cpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();

        // The first frame includes the launch; lateness counts from the second one.
        std::vector<double> lateness;
        const double interval = static_cast<double>(kelvo::Application::frameIntervalMicroseconds(60));
        for (std::size_t i = 2; i < frameStarts.size(); ++i) {
            const double gap = std::chrono::duration<double, std::micro>(frameStarts[i] - frameStarts[i - 1]).count();
            lateness.push_back(gap - interval);
        }
        std::sort(lateness.begin(), lateness.end());
        if (!lateness.empty()) {
            state.counters["frames"] = static_cast<double>(frameStarts.size());
            state.counters["median_late_us"] = lateness[lateness.size() / 2];
            state.counters["p99_late_us"] = lateness[std::min(lateness.size() - 1, lateness.size() * 99 / 100)];
            state.counters["max_late_us"] = lateness.back();
            state.counters["cpu_share_pct"] = 100.0 * cpu / wall;
            state.counters["fps"] = static_cast<double>(frameStarts.size() - 1) /
                                    std::chrono::duration<double>(frameStarts.back() - frameStarts.front()).count();
        }
    }
    kelvo::setApplicationLinksForTesting(kelvo::defaultApplicationLinks());
}

} // namespace

BENCHMARK(BM_FramePacing60)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);
