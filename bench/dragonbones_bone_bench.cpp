// A frame of bone reads as a DragonBones component's script makes them: getGlobalTransformMatrix() and
// its a to ty for every bone of the four mecha_2903 armatures (140 bones, 980 bound calls), against
// raw V8 callbacks and accessors over the same fields and a C++ loop doing the same reads, in one run.
#include "bench/BindingBench.h"
#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_dragonbones_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_dragonbones_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_dragonbones_manual.h"
#include "tests/dragonbones/DragonBonesTestSupport.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// With 140 bones and 7 bound calls for each, 1000 frames make 980,000 calls.
constexpr int kFrames = 1000;

// The raw side: one script object per matrix, made once and found again by address, as the bound
// side finds its pinned wrapper.
struct RawMatrices {
    // Empty until fixture() fills it, which has to happen before the first rawMatrix call.
    v8::Global<v8::ObjectTemplate> shape;
    // Strong handles: the objects are not collected between frames, and the same matrix gives the
    // same object again.
    std::unordered_map<void *, v8::Global<v8::Object>> objects;
};
// Allocated once and never deleted, so no handle is released during static destruction, when the
// isolate may be gone.
RawMatrices &raw() {
    static auto *r = new RawMatrices();
    return *r;
}

// The field is a template argument, so each property gets its own getter with the member fixed at
// compile time and no lookup by name inside it.
template <float dragonBones::Matrix::*Field>
void rawField(v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value> &info) {
    // Relies on rawMatrix having stored the matrix pointer in internal field 0 of the object.
    auto *m = static_cast<dragonBones::Matrix *>(info.This()->GetAlignedPointerFromInternalField(0));
    info.GetReturnValue().Set(static_cast<double>(m->*Field));
}

// Runs as a method of the bound bone wrapper, since fixture() puts it on the bound prototype. It
// therefore depends on that wrapper keeping its native bone in internal field 0.
void rawMatrix(const v8::FunctionCallbackInfo<v8::Value> &info) {
    v8::Isolate *isolate = info.GetIsolate();
    auto *bone = static_cast<dragonBones::Bone *>(info.This()->GetAlignedPointerFromInternalField(0));
    dragonBones::Matrix *m = bone->getGlobalTransformMatrix();
    auto found = raw().objects.find(m);
    // Only the first call for a matrix creates an object; later calls cost one hash lookup, so
    // creation fades over many frames.
    if (found == raw().objects.end()) {
        v8::Local<v8::Object> object =
            raw().shape.Get(isolate)->NewInstance(isolate->GetCurrentContext()).ToLocalChecked();
        // V8 needs an aligned pointer here. It must be set before the script gets the object,
        // because the getters read it unchecked.
        object->SetAlignedPointerInInternalField(0, m);
        found = raw().objects.emplace(m, v8::Global<v8::Object>(isolate, object)).first;
    }
    info.GetReturnValue().Set(found->second.Get(isolate));
}

struct Fixture {
    dbtest::TestFactory factory;
    std::vector<dragonBones::Armature *> armatures;
    std::vector<dragonBones::Bone *> bones;
};

// Starts the engine, poses the armatures and installs both script sides, once, on the first call.
// The fixture is not deleted, so the bone pointers held by the script stay usable to the end.
Fixture &fixture() {
    static Fixture *f = [] {
        auto *fx = new Fixture;
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        // The hook and the registrations have to be in place before start(), which runs them.
        engine->onBeforeInit([] { ClassTypeRegistry::init(); });
        engine->queueRegisterCallback(register_all_kelvox_dragonbones);
        engine->queueRegisterCallback(register_all_dragonbones_manual);
        engine->start();
        dragonBones::DragonBonesData *data = dbtest::parseFile(fx->factory, "mecha_2903_ske.json");
        for (const std::string &name : data->getArmatureNames()) {
            dragonBones::Armature *armature = fx->factory.buildArmature(name);
            armature->getAnimation()->play();
            // Moves each armature 0.1 s into its animation. Nothing advances it afterwards, so the
            // three sides read the same pose.
            armature->advanceTime(0.1f);
            fx->armatures.push_back(armature);
            // getBones() is called twice, so this needs it to return a reference to one vector;
            // iterators of two copies would not form a range.
            fx->bones.insert(fx->bones.end(), armature->getBones().begin(), armature->getBones().end());
        }

        v8::Isolate *isolate = v8::Isolate::GetCurrent();
        // The local handles below need a scope, and GetCurrent() needs the engine to have left its
        // isolate entered after start().
        v8::HandleScope scope(isolate);
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        v8::Local<v8::ObjectTemplate> shape = v8::ObjectTemplate::New(isolate);
        // Room for the matrix pointer; it must be set before an object is made from the template.
        shape->SetInternalFieldCount(1);
        auto field = [&](const char *name, v8::AccessorNameGetterCallback getter) {
            shape->SetAccessor(v8::String::NewFromUtf8(isolate, name).ToLocalChecked(), getter);
        };
        field("a", rawField<&dragonBones::Matrix::a>);
        field("b", rawField<&dragonBones::Matrix::b>);
        field("c", rawField<&dragonBones::Matrix::c>);
        field("d", rawField<&dragonBones::Matrix::d>);
        field("tx", rawField<&dragonBones::Matrix::tx>);
        field("ty", rawField<&dragonBones::Matrix::ty>);
        // The local handle ends with this scope, so the template is kept in a global one for
        // rawMatrix.
        raw().shape.Reset(isolate, shape);
        // On the prototype, one function serves all bone wrappers and is found the same way as the
        // bound method. Check() aborts if the property could not be set.
        __jsb_dragonBones_Bone_proto->getJsObject()
            ->Set(context, v8::String::NewFromUtf8(isolate, "rawMatrix").ToLocalChecked(),
                  v8::FunctionTemplate::New(isolate, rawMatrix)->GetFunction(context).ToLocalChecked())
            .Check();

        // The list is converted once, so the measured frames only index a script array.
        se::Value list;
        se::Converter<std::vector<dragonBones::Bone *>>::toValue(fx->bones, &list);
        engine->globalObject()->setProperty("bones", list);
        // The two functions differ only in the method they call. Each bone costs one matrix call
        // and six field reads, so 140 bones make 980 calls a frame. Returning the sum gives the
        // reads a use.
        engine->evalString(
            "function frames(n) { var s = 0; for (var f = 0; f < n; ++f) for (var i = 0; i < bones.length; ++i) {"
            "  var m = bones[i].getGlobalTransformMatrix(); s += m.a + m.b + m.c + m.d + m.tx + m.ty; }"
            "  return s; }"
            "function rawFrames(n) { var s = 0; for (var f = 0; f < n; ++f) for (var i = 0; i < bones.length; ++i) {"
            "  var m = bones[i].rawMatrix(); s += m.a + m.b + m.c + m.d + m.tx + m.ty; }"
            "  return s; }");
        return fx;
    }();
    return *f;
}

void BM_BoneMatrixReadsPerFrame(benchmark::State &state) {
    Fixture &fx = fixture();
    double sink = 0;
    kelvo::bench::compareFrames(state, se::ScriptEngine::getInstance(), kFrames, "frames", "rawFrames",
                                [&](int frames) {
                                    for (int f = 0; f < frames; ++f) {
                                        for (dragonBones::Bone *bone : fx.bones) {
                                            // The same call and six reads without script, as the
                                            // floor for the other two.
                                            const dragonBones::Matrix *m = bone->getGlobalTransformMatrix();
                                            sink += m->a + m->b + m->c + m->d + m->tx + m->ty;
                                        }
                                        // Once per frame, after the bones: it keeps the sum from
                                        // being optimised away without adding a barrier to every
                                        // read.
                                        benchmark::DoNotOptimize(sink);
                                    }
                                });
    // Shows whether the data still holds the expected 140 bones; another count changes the work
    // per frame.
    state.counters["bones"] = static_cast<double>(fx.bones.size());
}
BENCHMARK(BM_BoneMatrixReadsPerFrame)->Unit(benchmark::kMillisecond);

} // namespace
