#include "kelvo/scripting/js-bindings/manual/jsb_dragonbones_manual.h"

#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/AnimationState.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/BaseFactory.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_dragonbones_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_runtime_wrappers.h"

namespace {

constexpr int kDestroyed = 1;

void onClockDestroyed(dragonBones::WorldClock *clock) {
    jsb_end_runtime_wrapper(clock);
}

void uninstallHooks() {
    dragonBones::dragonbones_set_object_lifecycle_hook(nullptr);
    dragonBones::WorldClock::setDestroyHook(nullptr);
}

} // namespace

void register_all_dragonbones_manual_onObjectDestroyed(dragonBones::BaseObject *object, int event) {
    jsb_end_runtime_wrapper(object);
    if (event == kDestroyed) {
        jsb_end_embedded_records(object);
    }
}

bool register_all_dragonbones_manual(se::Object * /*global*/) {
    dragonBones::dragonbones_set_object_lifecycle_hook(&register_all_dragonbones_manual_onObjectDestroyed);
    dragonBones::WorldClock::setDestroyHook(&onClockDestroyed);
    // Between two engine lives (and at exit) there are no wrappers to end.
    se::ScriptEngine::getInstance()->onAfterCleanup(&uninstallHooks);
    return true;
}

namespace jsb::dragonbones {

bool MayReturnToPool::operator()(dragonBones::BaseObject &object) const {
    // Data inside other data or a factory has an owner that gives it back.
    if (object.isInPool() || object.isInUse() || object._getOwner() != nullptr) {
        return false;
    }
    if (auto *armature = dynamic_cast<dragonBones::Armature *>(&object)) {
        return armature->getArmatureData() == nullptr;
    }
    if (auto *animation = dynamic_cast<dragonBones::Animation *>(&object)) {
        return animation->getArmature() == nullptr;
    }
    return true;
}

bool MayInitState::operator()(dragonBones::AnimationState &state, dragonBones::Armature *armature,
                              dragonBones::AnimationData *data, dragonBones::AnimationConfig *config) const {
    return state.isInUse() || (armature != nullptr && data != nullptr && config != nullptr);
}

} // namespace jsb::dragonbones
