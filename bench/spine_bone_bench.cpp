// A frame of bone reads as a skeleton component's script makes them: world x, y and the four matrix
// entries of 100 bones (600 bound calls), against raw V8 callbacks and a C++ loop doing the same
// reads in the same run.
#include "bench/BindingBench.h"
#include "bench/SpineBenchSkeleton.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_spine_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_spine_conversions.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <memory>
#include <string>

namespace {

constexpr int kBones = 100;
constexpr int kFrames = 1000;

// The getter is a template argument, so each one gets its own callback with the member function
// fixed at compile time. The receiver's internal field 0 must hold a spine::Bone pointer; there is
// no check, so these functions belong on the bone prototype and nowhere else.
template <float (spine::Bone::*Get)() const> void rawRead(const v8::FunctionCallbackInfo<v8::Value> &info) {
    auto *bone = static_cast<spine::Bone *>(info.This()->GetAlignedPointerFromInternalField(0));
    info.GetReturnValue().Set(static_cast<double>((bone->*Get)()));
}

// A chain of 100 bones, each turned a little against its parent.
std::string skeletonJson() {
    // The root is written without a leading comma, so each later bone can start with one. For i =
    // 1 the loop adds b1 with parent b0, and the last is b99 under b98. Parents come before their
    // children, as the reader looks a parent up among the bones already read.
    std::string json = R"({"skeleton":{"spine":"3.8.99"},"bones":[{"name":"b0"})";
    for (int i = 1; i < kBones; ++i) {
        json += R"(,{"name":"b)" + std::to_string(i) + R"(","parent":"b)" + std::to_string(i - 1) +
                R"(","x":3,"rotation":1.5,"scaleX":1.001})";
    }
    return json + "]}";
}

// The skeleton refers to the data, so it is declared second and would be destroyed first.
struct Fixture {
    std::unique_ptr<spine::SkeletonData> data;
    std::unique_ptr<spine::Skeleton> skeleton;
};

// Built on the first call and kept for the rest of the process, so the script's bone wrappers keep
// pointing at live bones. The engine has to start first: the isolate, its context and the bone
// prototype used below come from it.
Fixture &fixture() {
    static Fixture *f = [] {
        auto *fx = new Fixture;
        se::ScriptEngine *engine = spinebench::startSpineEngine();
        fx->data.reset(spinebench::readSkeletonData(skeletonJson().c_str()));
        fx->skeleton = std::make_unique<spine::Skeleton>(fx->data.get());
        // The world values are computed once here; the timed loops read them and change nothing.
        fx->skeleton->updateWorldTransform();

        v8::Isolate *isolate = v8::Isolate::GetCurrent();
        v8::HandleScope scope(isolate);
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        v8::Local<v8::Object> proto = __jsb_spine_Bone_proto->getJsObject();
        // Puts a plain V8 function on the prototype the bound getters use, so both kinds are
        // called on the same wrapper objects. A failure ends the process at once through the
        // checked calls.
        auto add = [&](const char *name, v8::FunctionCallback cb) {
            proto
                ->Set(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked(),
                      v8::FunctionTemplate::New(isolate, cb)->GetFunction(context).ToLocalChecked())
                .Check();
        };
        add("rawWorldX", rawRead<&spine::Bone::getWorldX>);
        add("rawWorldY", rawRead<&spine::Bone::getWorldY>);
        add("rawA", rawRead<&spine::Bone::getA>);
        add("rawB", rawRead<&spine::Bone::getB>);
        add("rawC", rawRead<&spine::Bone::getC>);
        add("rawD", rawRead<&spine::Bone::getD>);

        se::Value bones;
        se::Converter<spine::Vector<spine::Bone *>>::toValue(fx->skeleton->getBones(), &bones);
        engine->globalObject()->setProperty("bones", bones);
        // The two functions differ just in the names they call, so a difference in time comes from
        // the calls. With 100 bones, frames(1000) makes 600,000 of them. Returning the sum keeps
        // the reads in use.
        engine->evalString(
            "function frames(n) { var s = 0; for (var f = 0; f < n; ++f) for (var i = 0; i < bones.length; ++i) {"
            "  var b = bones[i]; s += b.getWorldX() + b.getWorldY() + b.getA() + b.getB() + b.getC() + b.getD(); }"
            "  return s; }"
            "function rawFrames(n) { var s = 0; for (var f = 0; f < n; ++f) for (var i = 0; i < bones.length; ++i) {"
            "  var b = bones[i]; s += b.rawWorldX() + b.rawWorldY() + b.rawA() + b.rawB() + b.rawC() + b.rawD(); }"
            "  return s; }");
        return fx;
    }();
    return *f;
}

void BM_BoneReadsPerFrame(benchmark::State &state) {
    Fixture &fx = fixture();
    double sink = 0;
    // The script functions are passed by name and must match those defined in the fixture. The
    // lambda is the C++ side and does as many frames as it is told.
    kelvo::bench::compareFrames(
        state, se::ScriptEngine::getInstance(), kFrames, "frames", "rawFrames", [&](int frames) {
            for (int f = 0; f < frames; ++f) {
                // Taken by reference, so the list is not copied each frame.
                spine::Vector<spine::Bone *> &list = fx.skeleton->getBones();
                for (size_t i = 0; i < list.size(); ++i) {
                    spine::Bone *b = list[i];
                    sink += b->getWorldX() + b->getWorldY() + b->getA() + b->getB() + b->getC() + b->getD();
                }
                benchmark::DoNotOptimize(sink);
            }
        });
}
BENCHMARK(BM_BoneReadsPerFrame)->Unit(benchmark::kMillisecond);

} // namespace
