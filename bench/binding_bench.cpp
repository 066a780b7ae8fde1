// Cost of the shared binding shape against raw V8 callbacks doing the same work, measured in one
// run: a method with two numbers in and one out, a property get, and wrapping plus collecting native
// objects.
#include "kelvo/base/Ref.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

struct Adder : kelvo::Ref {
    double add(double a, double b) { return a + b; }
    double value = 3.0;
};

se::Class *__jsb_Adder_class = nullptr;

SE_FINALIZER(js_bench_Adder_finalize, Adder)
SE_CONSTRUCTOR(js_bench_Adder_constructor, __jsb_Adder_class, js_bench_Adder_finalize, Adder)
SE_METHOD(js_bench_Adder_add, &Adder::add)
SE_GETTER(js_bench_Adder_get_value, &Adder::value)

void rawAdd(const v8::FunctionCallbackInfo<v8::Value> &info) {
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    auto *self = static_cast<Adder *>(info.This()->GetAlignedPointerFromInternalField(0));
    double a = info[0]->NumberValue(context).FromMaybe(0);
    double b = info[1]->NumberValue(context).FromMaybe(0);
    info.GetReturnValue().Set(self->add(a, b));
}

void rawGetValue(const v8::FunctionCallbackInfo<v8::Value> &info) {
    auto *self = static_cast<Adder *>(info.This()->GetAlignedPointerFromInternalField(0));
    info.GetReturnValue().Set(self->value);
}

bool registerBench(se::Object *global) {
    se::Class *cls = se::Class::create("Adder", global, nullptr, SE_WRAPPER(js_bench_Adder_constructor));
    cls->addMethod("add", SE_WRAPPER(js_bench_Adder_add));
    cls->addMethod("rawAdd", rawAdd);
    cls->addAccessor("value", SE_WRAPPER(js_bench_Adder_get_value));
    cls->addAccessor("rawValue", rawGetValue);
    cls->setFinalizer(SE_WRAPPER(js_bench_Adder_finalize));
    (void)cls->publish();
    ClassTypeRegistry::addClass<Adder>(cls);
    __jsb_Adder_class = cls;
    return true;
}

se::ScriptEngine *engine() {
    static se::ScriptEngine *e = [] {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->onBeforeInit([] { ClassTypeRegistry::init(); });
        engine->queueRegisterCallback(registerBench);
        engine->start();
        engine->evalString(
            "var adder = new Adder();"
            "function loopAdd(n) { var s = 0; for (var i = 0; i < n; ++i) s = adder.add(s, 1); return s; }"
            "function loopRawAdd(n) { var s = 0; for (var i = 0; i < n; ++i) s = adder.rawAdd(s, 1); return s; }"
            "function loopGet(n) { var s = 0; for (var i = 0; i < n; ++i) s += adder.value; return s; }"
            "function loopRawGet(n) { var s = 0; for (var i = 0; i < n; ++i) s += adder.rawValue; return s; }"
            "function churn(n) { for (var i = 0; i < n; ++i) new Adder(); }");
        return engine;
    }();
    return e;
}

double secondsOf(const char *code) {
    auto start = std::chrono::steady_clock::now();
    engine()->evalString(code);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr int kCallsPerBatch = 100000;

// Raw and bound loops alternate inside one benchmark so both see the same machine state.
void compare(benchmark::State &state, const char *boundCode, const char *rawCode) {
    double bound = 0;
    double raw = 0;
    for (auto _ : state) {
        raw += secondsOf(rawCode);
        bound += secondsOf(boundCode);
    }
    const double calls = static_cast<double>(state.iterations()) * kCallsPerBatch;
    state.counters["raw_ns"] = raw / calls * 1e9;
    state.counters["bound_ns"] = bound / calls * 1e9;
    state.counters["ratio"] = bound / raw;
}

void BM_MethodBoundVsRaw(benchmark::State &state) {
    compare(state, "loopAdd(100000)", "loopRawAdd(100000)");
}
BENCHMARK(BM_MethodBoundVsRaw)->Unit(benchmark::kMillisecond);

void BM_GetterBoundVsRaw(benchmark::State &state) {
    compare(state, "loopGet(100000)", "loopRawGet(100000)");
}
BENCHMARK(BM_GetterBoundVsRaw)->Unit(benchmark::kMillisecond);

// One million wrapped natives created by script constructors, then collected and finalized.
void BM_WrapAndCollectMillion(benchmark::State &state) {
    for (auto _ : state) {
        engine()->evalString("churn(1000000)");
        engine()->garbageCollect();
    }
    state.counters["ns_per_object"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1000000,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WrapAndCollectMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
