#pragma once
// One animation event as dispatched to an armature's proxy. Valid only during its dispatch.
#include "kelvo/editor-support/dragonbones/BaseObject.h"

#include <string>

namespace dragonBones {

class ActionData;
class AnimationState;
class Armature;
class Bone;
class Slot;
class UserData;

class EventObject : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(EventObject)
public:
    static const char *const START;
    static const char *const LOOP_COMPLETE;
    static const char *const COMPLETE;
    static const char *const FADE_IN;
    static const char *const FADE_IN_COMPLETE;
    static const char *const FADE_OUT;
    static const char *const FADE_OUT_COMPLETE;
    static const char *const FRAME_EVENT;
    static const char *const SOUND_EVENT;

    // Fills the event from a key frame's action: type, name, armature, user data and, when the
    // action names them, the armature's bone and slot of those names.
    static void actionDataToInstance(const ActionData *data, EventObject *instance, Armature *armature);

    float time = 0.0f; // seconds into the animation where the event sits
    std::string type;
    std::string name;
    Armature *armature = nullptr;
    Bone *bone = nullptr;
    Slot *slot = nullptr;
    AnimationState *animationState = nullptr;
    const ActionData *actionData = nullptr;
    UserData *data = nullptr;
    bool _queued = false; // buffered or being dispatched: the runtime pools it afterwards

    Armature *getArmature() const { return armature; }
    Bone *getBone() const { return bone; }
    Slot *getSlot() const { return slot; }
    AnimationState *getAnimationState() const { return animationState; }
    UserData *getData() const { return data; }

protected:
    void _onClear() override;
    bool _isInUse() const override { return _queued; }
};

} // namespace dragonBones
