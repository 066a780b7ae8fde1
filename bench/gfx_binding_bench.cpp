// The generated gfx bindings against raw V8 callbacks making the same native calls, in one run:
// Device.setViewport (four numbers), VertexBuffer.getBytes, and the hand-written setUniform with a
// Float32Array of 16. GL is the recorder's stand-in, so no display is needed.
#include "bench/BindingBench.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_gfx_manual.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using kelvo::renderer::DeviceGraphics;
using kelvo::renderer::VertexBuffer;

// Times script loops that call the gfx bindings against the same loops calling hand-written V8
// callbacks on the same objects. The callbacks are added to the bindings' own prototypes and
// recover the native object from internal field 0 of the receiver, so they rely on the bindings
// storing it there and on being called on an object of the matching type. A single engine, started
// on first use, holds the script objects and loop functions for all three benchmarks. Each
// benchmark then passes one pair of calls to the shared compare helper.
template <typename T> T *self(const v8::FunctionCallbackInfo<v8::Value> &info) {
    return static_cast<T *>(info.This()->GetAlignedPointerFromInternalField(0));
}

// An argument that fails to convert counts as 0 instead of raising a native error.
void rawSetViewport(const v8::FunctionCallbackInfo<v8::Value> &info) {
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    self<DeviceGraphics>(info)->setViewport(info[0]->Int32Value(context).FromMaybe(0),
                                            info[1]->Int32Value(context).FromMaybe(0),
                                            info[2]->Int32Value(context).FromMaybe(0),
                                            info[3]->Int32Value(context).FromMaybe(0));
}

void rawGetBytes(const v8::FunctionCallbackInfo<v8::Value> &info) {
    info.GetReturnValue().Set(self<VertexBuffer>(info)->getBytes());
}

void rawSetUniform(const v8::FunctionCallbackInfo<v8::Value> &info) {
    // The name is converted and hashed on every call, which is part of the cost being compared.
    v8::String::Utf8Value name(info.GetIsolate(), info[0]);
    auto view = info[1].As<v8::Float32Array>();
    // A typed array may begin partway into its buffer, so the view's offset is added to the start
    // of the storage. One made at byte 16 has its first float there.
    auto *bytes = static_cast<uint8_t *>(view->Buffer()->GetBackingStore()->Data()) + view->ByteOffset();
    // The name's length is passed on, so a zero byte inside it would not cut it short. For the 16
    // floats used here the size is 64 bytes.
    self<DeviceGraphics>(info)->setUniform(std::hash<std::string>{}(std::string(*name, name.length())), bytes,
                                           view->ByteLength(), false);
}

// Has to run after register_all_gfx, which provides the prototypes extended here; the order of the
// queue in engine() ensures that.
bool addRawCallbacks(se::Object *) {
    __jsb_kelvo_renderer_DeviceGraphics_proto->addMethod("rawSetViewport", rawSetViewport);
    __jsb_kelvo_renderer_DeviceGraphics_proto->addMethod("rawSetUniform", rawSetUniform);
    __jsb_kelvo_renderer_VertexBuffer_proto->addMethod("rawGetBytes", rawGetBytes);
    return true;
}

// The static initializer runs once, so later benchmarks get the running engine with its globals
// intact. The recorder is static too, since the scripts make GL calls long after this function
// returns.
se::ScriptEngine *engine() {
    static std::unique_ptr<kelvo::renderer::GLRecorder> recorder;
    static se::ScriptEngine *e = [] {
        // Created before the engine starts, because the setup script already creates a device and
        // a vertex buffer.
        recorder = std::make_unique<kelvo::renderer::GLRecorder>();
        // Otherwise loops of 100,000 calls would also measure, and store, the call log.
        recorder->setLogging(false);
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->onBeforeInit([] { ClassTypeRegistry::init(); });
        engine->queueRegisterCallback(register_all_gfx);
        engine->queueRegisterCallback(register_all_gfx_manual);
        engine->queueRegisterCallback(addRawCallbacks);
        engine->start();
        // The x value i & 7 runs through 0 to 7, so consecutive viewport calls never repeat the
        // same arguments. The byte loops return their sum so the getter's result is used.
        engine->evalString(
            "var device = gfx.Device.getInstance(); var vb = new gfx.VertexBuffer(); vb.setBytes(64);"
            "var m = new Float32Array(16);"
            "function viewport(n) { for (var i = 0; i < n; ++i) device.setViewport(i & 7, 0, 64, 64); }"
            "function rawViewport(n) { for (var i = 0; i < n; ++i) device.rawSetViewport(i & 7, 0, 64, 64); }"
            "function bytes(n) { var s = 0; for (var i = 0; i < n; ++i) s += vb.getBytes(); return s; }"
            "function rawBytes(n) { var s = 0; for (var i = 0; i < n; ++i) s += vb.rawGetBytes(); return s; }"
            "function uniform(n) { for (var i = 0; i < n; ++i) device.setUniform('u_mvp', m); }"
            "function rawUniform(n) { for (var i = 0; i < n; ++i) device.rawSetUniform('u_mvp', m); }");
        return engine;
    }();
    return e;
}

// The generated call comes first and the raw one second, with equal counts, so the two times
// compare directly.
void BM_SetViewportGeneratedVsRaw(benchmark::State &state) {
    kelvo::bench::compare(state, engine(), "viewport(100000)", "rawViewport(100000)");
}
BENCHMARK(BM_SetViewportGeneratedVsRaw)->Unit(benchmark::kMillisecond);

void BM_GetBytesGeneratedVsRaw(benchmark::State &state) {
    kelvo::bench::compare(state, engine(), "bytes(100000)", "rawBytes(100000)");
}
BENCHMARK(BM_GetBytesGeneratedVsRaw)->Unit(benchmark::kMillisecond);

// Both loops pass the same array and name, leaving only argument handling and the call itself to
// differ.
void BM_SetUniformFloat32x16VsRaw(benchmark::State &state) {
    kelvo::bench::compare(state, engine(), "uniform(100000)", "rawUniform(100000)");
}
BENCHMARK(BM_SetUniformFloat32x16VsRaw)->Unit(benchmark::kMillisecond);

} // namespace
