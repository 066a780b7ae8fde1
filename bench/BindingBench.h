#pragma once
// Bound loops against raw-callback loops in one script engine, alternating inside one benchmark so
// both see the same machine state; each code string runs kCallsPerBatch calls.
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace kelvo::bench {

constexpr int kCallsPerBatch = 100000;

inline double secondsOf(se::ScriptEngine *engine, const char *code) {
    auto start = std::chrono::steady_clock::now();
    engine->evalString(code);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void compare(benchmark::State &state, se::ScriptEngine *engine, const char *boundCode, const char *rawCode) {
    double bound = 0;
    double raw = 0;
    for (auto _ : state) {
        raw += secondsOf(engine, rawCode);
        bound += secondsOf(engine, boundCode);
    }
    const double calls = static_cast<double>(state.iterations()) * kCallsPerBatch;
    state.counters["raw_ns"] = raw / calls * 1e9;
    state.counters["bound_ns"] = bound / calls * 1e9;
    state.counters["ratio"] = bound / raw;
}

} // namespace kelvo::bench
