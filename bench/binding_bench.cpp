// Cost of the shared binding shape against raw V8 callbacks doing the same work, measured in one
// run: a method with two numbers in and one out, a property get, and wrapping plus collecting native
// objects; and the cost of finding a live wrapper by its native pointer among a million.
#include "bench/BindingBench.h"
#include "bench/Repetitions.h"
#include "kelvo/base/Ref.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Utils.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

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

// The raw anchor of wrapping: a constructor that stores the native in internal field 0, a weak
// global handle, and a two-pass finalizer that releases the native. Plain V8, nothing of ours.
struct RawWrapper {
    v8::Global<v8::Object> handle;
    Adder *native;
};

void rawSecondPass(const v8::WeakCallbackInfo<RawWrapper> &info) {
    RawWrapper *w = info.GetParameter();
    w->native->release();
    delete w;
}

void rawFirstPass(const v8::WeakCallbackInfo<RawWrapper> &info) {
    info.GetParameter()->handle.Reset();
    info.SetSecondPassCallback(rawSecondPass);
}

void rawConstruct(const v8::FunctionCallbackInfo<v8::Value> &info) {
    auto *w = new RawWrapper{{}, new Adder()};
    info.This()->SetAlignedPointerInInternalField(0, w->native);
    w->handle.Reset(info.GetIsolate(), info.This());
    w->handle.SetWeak(w, rawFirstPass, v8::WeakCallbackType::kParameter);
}

// The raw anchor plus the one lookup every bound constructor owes its script: "_ctor" on the new
// object, own or inherited, inside a verbose TryCatch. V8 gives native code no cached form of this
// lookup, so no bound constructor can be cheaper than this side.
void rawConstructLookingUpHook(const v8::FunctionCallbackInfo<v8::Value> &info) {
    rawConstruct(info);
    v8::Isolate *isolate = info.GetIsolate();
    v8::TryCatch tryCatch(isolate);
    tryCatch.SetVerbose(true);
    v8::Local<v8::Value> hook;
    if (info.This()->Get(isolate->GetCurrentContext(), se::internal::ctorHookKey(isolate)).ToLocal(&hook) &&
        hook->IsObject() && hook.As<v8::Object>()->IsCallable()) {
        benchmark::DoNotOptimize(hook);
    }
}

void registerRawClass(v8::Local<v8::Object> global, const char *name, v8::FunctionCallback construct) {
    v8::Isolate *isolate = global->GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(isolate, construct);
    tmpl->InstanceTemplate()->SetInternalFieldCount(1);
    global
        ->Set(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked(),
              tmpl->GetFunction(context).ToLocalChecked())
        .Check();
}

void registerRawAdder(v8::Local<v8::Object> global) {
    registerRawClass(global, "RawAdder", rawConstruct);
    registerRawClass(global, "RawAdderLookingUpHook", rawConstructLookingUpHook);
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
    registerRawAdder(global->getJsObject());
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
            "function churn(n) { for (var i = 0; i < n; ++i) new Adder(); }"
            "function rawChurn(n) { for (var i = 0; i < n; ++i) new RawAdder(); }"
            "function rawHookChurn(n) { for (var i = 0; i < n; ++i) new RawAdderLookingUpHook(); }"
            "var kept = null;"
            "function keep(n) { kept = []; for (var i = 0; i < n; ++i) kept.push(new Adder()); }");
        return engine;
    }();
    return e;
}

void BM_MethodBoundVsRaw(benchmark::State &state) {
    kelvo::bench::compare(state, engine(), "loopAdd(100000)", "loopRawAdd(100000)");
}
BENCHMARK(BM_MethodBoundVsRaw)->Unit(benchmark::kMillisecond);

void BM_GetterBoundVsRaw(benchmark::State &state) {
    kelvo::bench::compare(state, engine(), "loopGet(100000)", "loopRawGet(100000)");
}
BENCHMARK(BM_GetterBoundVsRaw)->Unit(benchmark::kMillisecond);

// One million wrapped natives created by script constructors, then collected and finalized, against
// the raw anchor doing the same, and against the raw anchor that also looks up "_ctor"; each
// iteration is one repetition of all three.
void BM_WrapAndCollectMillion(benchmark::State &state) {
    std::vector<double> ratios;
    std::vector<double> floorRatios;
    double bound = 0;
    double raw = 0;
    double rawHook = 0;
    const auto churn = [](const char *code) {
        return kelvo::bench::wallSeconds([code] {
            engine()->evalString(code);
            engine()->garbageCollect();
        });
    };
    // Untimed once each: the first side to run would otherwise also pay for growing the heap.
    for (const char *code : {"rawChurn(1000000)", "rawHookChurn(1000000)", "churn(1000000)"}) {
        churn(code);
    }
    for (auto _ : state) {
        const double r = churn("rawChurn(1000000)");
        const double h = churn("rawHookChurn(1000000)");
        const double b = churn("churn(1000000)");
        raw += r;
        rawHook += h;
        bound += b;
        ratios.push_back(b / r);
        floorRatios.push_back(b / h);
    }
    const double objects = static_cast<double>(state.iterations()) * 1000000;
    state.counters["raw_ns"] = raw / objects * 1e9;
    state.counters["raw_hook_ns"] = rawHook / objects * 1e9;
    state.counters["bound_ns"] = bound / objects * 1e9;
    kelvo::bench::reportRatio(state, "ratio", ratios);
    kelvo::bench::reportRatio(state, "ratio_vs_hook", floorRatios);
}
BENCHMARK(BM_WrapAndCollectMillion)->Unit(benchmark::kMillisecond)->Iterations(7);

// NativeToScriptMap::find of live wrappers, in random order, while a million are mapped; each
// iteration is one repetition over all of them.
void BM_FindByNativeMillion(benchmark::State &state) {
    engine()->evalString("keep(1000000)");
    std::vector<void *> natives;
    natives.reserve(se::NativeToScriptMap::size());
    for (const auto &entry : se::NativeToScriptMap::instance()) {
        natives.push_back(entry.first);
    }
    std::shuffle(natives.begin(), natives.end(), std::mt19937(7));
    std::vector<double> perFind;
    size_t found = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (void *p : natives) {
            found += se::NativeToScriptMap::find(p) != se::NativeToScriptMap::end() ? 1 : 0;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        perFind.push_back(seconds / static_cast<double>(natives.size()) * 1e9);
    }
    benchmark::DoNotOptimize(found);
    state.counters["mapped"] = static_cast<double>(natives.size());
    kelvo::bench::reportRatio(state, "ns_per_find", perFind);
    engine()->evalString("kept = null");
    engine()->garbageCollect();
}
BENCHMARK(BM_FindByNativeMillion)->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace
