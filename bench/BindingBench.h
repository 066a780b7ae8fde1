#pragma once
// Bound loops against raw-callback loops in one script engine, alternating inside one benchmark so
// both see the same machine state; each code string runs kCallsPerBatch calls.
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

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

// A frame's reads three ways, in turn each round: the script function boundFrames(frames) over bound
// calls, rawFrames(frames) over raw V8 callbacks, and nativeFrames(frames) in C++.
template <typename NativeFrames>
void compareFrames(benchmark::State &state, se::ScriptEngine *engine, int frames, const char *boundFrames,
                   const char *rawFrames, NativeFrames nativeFrames) {
    const std::string call = "(" + std::to_string(frames) + ")";
    const std::string boundCode = boundFrames + call;
    const std::string rawCode = rawFrames + call;
    double bound = 0;
    double raw = 0;
    double native = 0;
    for (auto _ : state) {
        raw += secondsOf(engine, rawCode.c_str());
        bound += secondsOf(engine, boundCode.c_str());
        auto start = std::chrono::steady_clock::now();
        nativeFrames(frames);
        native += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double count = static_cast<double>(state.iterations()) * frames;
    state.counters["bound_us_per_frame"] = bound / count * 1e6;
    state.counters["raw_us_per_frame"] = raw / count * 1e6;
    state.counters["cpp_us_per_frame"] = native / count * 1e6;
    state.counters["ratio"] = bound / raw;
}

} // namespace kelvo::bench
