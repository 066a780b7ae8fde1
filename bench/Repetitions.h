#pragma once
// Figures of two sides timed in turn inside one run: each repetition times both sides back to back,
// so a slow spell of a loaded machine falls on one repetition of both, and the figure printed is
// the median ratio of the repetitions with its smallest and largest. Sides made of many short
// frames compare their median frames, which a frame preempted by another process does not move.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kelvo::bench {

constexpr int kRepetitions = 9;

template <typename Work> double wallSeconds(Work &&work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double medianOf(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Sets counters `name` (the median), `name_min` and `name_max`, and `repetitions`.
inline void reportRatio(benchmark::State &state, const std::string &name, std::vector<double> ratios) {
    if (ratios.empty()) {
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    state.counters[name] = medianOf(ratios);
    state.counters[name + "_min"] = ratios.front();
    state.counters[name + "_max"] = ratios.back();
    state.counters["repetitions"] = static_cast<double>(n);
}

} // namespace kelvo::bench
