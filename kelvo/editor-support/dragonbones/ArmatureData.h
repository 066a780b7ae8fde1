/*
 * Describes what an armature looks like before anything moves, as pooled objects that refer to
 * each other by raw pointers. ArmatureData sits at the top and owns its parts; a skin owns its
 * displays, while links to parents, targets and bones are plain references. Names are looked up
 * through maps, and separate vectors keep the orders that a map sorted by name would lose. Fill in
 * the bones and constraints first and call sortBones after that, since the factory builds bones
 * from sortedBones alone.
 */
#pragma once
// Setup data of an armature: its bones, slots, constraints, skins, animations and actions.
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/ColorTransform.h"
#include "kelvo/editor-support/dragonbones/DragonBonesTypes.h"
#include "kelvo/editor-support/dragonbones/Rectangle.h"
#include "kelvo/editor-support/dragonbones/Transform.h"

#include <map>
#include <string>
#include <vector>

namespace dragonBones {

class ActionData;
class AnimationData;
class ArmatureData;
class DisplayData;
class DragonBonesData;
class MeshDisplayData;
class UserData;

class BoneData : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(BoneData)
public:
    bool inheritTranslation = true;
    bool inheritRotation = true;
    bool inheritScale = true;
    bool inheritReflection = true;
    float length = 0.0f;
    std::string name;
    Transform transform;
    // Owned: clearing the bone returns it to the pool.
    UserData *userData = nullptr;
    BoneData *parent = nullptr;
    // Assigned by addBone and used by sortBones to address its tables, so reordering boneList
    // without renumbering would break the sort.
    unsigned index = 0; // in the armature's bone list

    // Gives the member itself, so callers write the setup transform in place.
    Transform *getTransfrom() { return &transform; }
    UserData *getUserData() const { return userData; }
    void setUserData(UserData *value) { userData = value; }
    BoneData *getParent() const { return parent; }
    void setParent(BoneData *value) { parent = value; }

protected:
    void _onClear() override;
};

class SlotData : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(SlotData)
public:
    static ColorTransform DEFAULT_COLOR;
    // The caller holds the new colour until setColor passes it to a slot, which deletes it on
    // clearing.
    static ColorTransform *createColor() { return new ColorTransform(); }
    static ColorTransform *getDefaultColor() { return &DEFAULT_COLOR; }

    BlendMode blendMode = BlendMode::Normal;
    int displayIndex = 0;
    int zOrder = 0;
    std::string name;
    // The address decides about deletion: anything other than DEFAULT_COLOR is deleted by
    // _onClear.
    ColorTransform *color = nullptr; // DEFAULT_COLOR or owned
    UserData *userData = nullptr;
    BoneData *parent = nullptr;
    // Owned, and returned to the pool with the slot.
    std::vector<ActionData *> actions;

    int getBlendMode() const { return static_cast<int>(blendMode); }
    void setBlendMode(int value);
    ColorTransform *getColor() const { return color; }
    // Pass DEFAULT_COLOR or a heap colour that no other slot holds, as each slot deletes its own.
    void setColor(ColorTransform *value) { color = value; }
    UserData *getUserData() const { return userData; }
    void setUserData(UserData *value) { userData = value; }
    BoneData *getParent() const { return parent; }
    void setParent(BoneData *value) { parent = value; }

protected:
    void _onClear() override;
};

// Common part of the constraints. It binds no class type itself; the concrete class below does.
// The three bones belong to the armature data and are never returned from here.
class ConstraintData : public BaseObject {
public:
    int order = 0;
    std::string name;
    const BoneData *target = nullptr;
    // Null when a single bone is constrained; sortBones then uses bone as the start of the chain.
    const BoneData *root = nullptr; // first bone of a two-bone chain
    const BoneData *bone = nullptr; // the constrained bone

protected:
    void _onClear() override {
        order = 0;
        name.clear();
        target = root = bone = nullptr;
    }
};

class IKConstraintData : public ConstraintData {
    DRAGONBONES_BIND_CLASS_TYPE(IKConstraintData)
public:
    bool scaleEnabled = false;
    bool bendPositive = true;
    float weight = 1.0f;

protected:
    void _onClear() override {
        // The base part has to be cleared too, or a reused object would keep its old name and bone
        // pointers.
        ConstraintData::_onClear();
        scaleEnabled = false;
        bendPositive = true;
        weight = 1.0f;
    }
};

class SkinData : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(SkinData)
public:
    std::string name;
    // The position in a list is the display index, so null entries stand for empty places and must
    // not be removed.
    std::map<std::string, std::vector<DisplayData *>> displays; // by slot name
    ArmatureData *parent = nullptr;

    void addDisplay(const std::string &slotName, DisplayData *value);
    DisplayData *getDisplay(const std::string &slotName, const std::string &displayName);
    std::vector<DisplayData *> *getDisplays(const std::string &slotName);

protected:
    void _onClear() override;
};

class ArmatureData : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(ArmatureData)
public:
    ArmatureType type = ArmatureType::Armature;
    unsigned frameRate = 0;
    // 0 means that no caching was requested yet; cacheFrames accepts a rate only in that state.
    unsigned cacheFrameRate = 0;
    float scale = 1.0f;
    std::string name;
    Rectangle aabb;
    // Keeps the order in which animations were added, which the map does not.
    std::vector<std::string> animationNames;
    // Empty until sortBones runs, and an armature built before that would have no bones.
    std::vector<BoneData *> sortedBones; // parents first; constraint targets before their chains
    // Holds the order of the addSlot calls; nothing in this class sorts it by zOrder.
    std::vector<SlotData *> sortedSlots; // draw order of the setup pose
    // Buffered by the factory when the armature is built as a child; a top-level build leaves them
    // to its caller.
    std::vector<ActionData *> defaultActions;
    std::vector<ActionData *> actions;
    std::vector<BoneData *> boneList; // file order
    std::map<std::string, BoneData *> bones;
    std::map<std::string, SlotData *> slots;
    std::map<std::string, ConstraintData *> constraints;
    // Gives the factory its build order for constraints, and is the container they are released
    // through.
    std::vector<ConstraintData *> constraintList;
    std::map<std::string, SkinData *> skins;
    std::map<std::string, AnimationData *> animations;
    // Also the fallback for slots that a chosen skin does not list.
    SkinData *defaultSkin = nullptr;
    AnimationData *defaultAnimation = nullptr;
    UserData *userData = nullptr;
    DragonBonesData *parent = nullptr;

    void sortBones();
    void cacheFrames(unsigned frameRate);
    void addBone(BoneData *value);
    void addSlot(SlotData *value);
    void addConstraint(ConstraintData *value);
    void addSkin(SkinData *value);
    void addAnimation(AnimationData *value);
    void addAction(ActionData *value, bool isDefault);

    BoneData *getBone(const std::string &boneName) const { return find(bones, boneName); }
    SlotData *getSlot(const std::string &slotName) const { return find(slots, slotName); }
    ConstraintData *getConstraint(const std::string &constraintName) const { return find(constraints, constraintName); }
    SkinData *getSkin(const std::string &skinName) const { return find(skins, skinName); }
    AnimationData *getAnimation(const std::string &animationName) const { return find(animations, animationName); }
    MeshDisplayData *getMesh(const std::string &skinName, const std::string &slotName,
                             const std::string &meshName) const;

    int getType() const { return static_cast<int>(type); }
    void setType(int value);
    Rectangle *getAABB() { return &aabb; }
    const std::vector<std::string> &getAnimationNames() const { return animationNames; }
    SkinData *getDefaultSkin() const { return defaultSkin; }
    // Overrides the choice made by addSkin, though a skin named "default" that is added later
    // takes the place again.
    void setDefaultSkin(SkinData *value) { defaultSkin = value; }
    AnimationData *getDefaultAnimation() const { return defaultAnimation; }
    void setDefaultAnimation(AnimationData *value) { defaultAnimation = value; }
    UserData *getUserData() const { return userData; }
    void setUserData(UserData *value) { userData = value; }
    DragonBonesData *getParent() const { return parent; }
    void setParent(DragonBonesData *value) { parent = value; }

protected:
    void _onClear() override;

private:
    // Uses find instead of operator[], so asking for an unknown name returns null and leaves the
    // map unchanged.
    template <class T> static T *find(const std::map<std::string, T *> &map, const std::string &key) {
        auto found = map.find(key);
        return found == map.end() ? nullptr : found->second;
    }
};

} // namespace dragonBones
