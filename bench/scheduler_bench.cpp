// Cost of one scheduler update with 10,000 timers, against a plain loop over the same callbacks.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/base/Scheduler.h"

namespace {

constexpr int kTimers = 10000;

// Arguments: number of targets (the timers are spread evenly), and whether the timers fire on every
// update (interval 0) or only walk (an interval that never elapses).
void BM_SchedulerUpdate(benchmark::State &state) {
    const int targets = static_cast<int>(state.range(0));
    const bool firing = state.range(1) != 0;
    const int perTarget = kTimers / targets;
    std::vector<char> owners(static_cast<size_t>(targets));
    long long sum = 0;
    kelvo::Scheduler scheduler;
    for (int t = 0; t < targets; ++t) {
        for (int k = 0; k < perTarget; ++k) {
            scheduler.scheduleUnbounded([&sum](float) { ++sum; }, &owners[static_cast<size_t>(t)], firing ? 0.0f : 1e9f,
                                        false, "timer" + std::to_string(k));
        }
    }
    scheduler.update(0.0f); // starts every clock
    for (auto _ : state) {
        scheduler.update(1.0f / 60.0f);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_SchedulerUpdate)
    ->ArgNames({"targets", "firing"})
    ->Args({10000, 1})
    ->Args({100, 1})
    ->Args({1, 1})
    ->Args({10000, 0})
    ->Args({100, 0});

// Baseline: the same 10,000 callbacks called straight from a vector.
void BM_PlainCallbackLoop(benchmark::State &state) {
    long long sum = 0;
    std::vector<std::function<void(float)>> callbacks(kTimers, [&sum](float) { ++sum; });
    for (auto _ : state) {
        for (auto &callback : callbacks) {
            callback(1.0f / 60.0f);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_PlainCallbackLoop);

// The main-thread queue: 10,000 functions posted, then taken and run by one update.
void BM_MainThreadQueue(benchmark::State &state) {
    long long sum = 0;
    kelvo::Scheduler scheduler;
    for (auto _ : state) {
        for (int i = 0; i < kTimers; ++i) {
            scheduler.performFunctionInMainThread([&sum] { ++sum; });
        }
        scheduler.update(0.0f);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_MainThreadQueue);

} // namespace
