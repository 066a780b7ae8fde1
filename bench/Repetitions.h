#pragma once
// Figures taken once per repetition of a benchmark whose sides alternate inside each repetition,
// reported as their median with the minimum and maximum: one repetition slowed by the loaded
// machine moves the spread, not the figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelvo::bench {

class Repetitions {
public:
    void add(double figure) { _figures.push_back(figure); }

    // Sets name (the median), name_min and name_max; nothing when no repetition ran.
    void report(benchmark::State &state, const std::string &name) {
        if (_figures.empty()) {
            return;
        }
        std::sort(_figures.begin(), _figures.end());
        const size_t n = _figures.size();
        const double median = n % 2 == 1 ? _figures[n / 2] : (_figures[n / 2 - 1] + _figures[n / 2]) / 2;
        state.counters[name] = median;
        state.counters[name + "_min"] = _figures.front();
        state.counters[name + "_max"] = _figures.back();
        state.counters["repetitions"] = static_cast<double>(n);
    }

private:
    std::vector<double> _figures;
};

} // namespace kelvo::bench
