/*
 * Fills, orders and releases the setup data that armatures are built from. The add methods take
 * ownership of bones, slots, constraints and skins, record them under their names, and keep lists
 * where order matters. sortBones then derives the build order from boneList and constraintList, so
 * it has to run after both are filled. The _onClear methods hand owned objects to the pool before
 * emptying the containers, because the containers hold the pointers needed for that.
 */
#include "kelvo/editor-support/dragonbones/ArmatureData.h"

#include "kelvo/editor-support/dragonbones/AnimationData.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"
#include "kelvo/editor-support/dragonbones/UserData.h"

#include <algorithm>
#include <functional>

namespace dragonBones {

// One static object shared by slots and recognised by its address; changing its values would
// recolour each slot that points to it.
ColorTransform SlotData::DEFAULT_COLOR;

void BoneData::_onClear() {
    if (userData)
        userData->returnToPool();
    inheritTranslation = inheritRotation = inheritScale = inheritReflection = true;
    length = 0.0f;
    name.clear();
    transform.identity();
    userData = nullptr;
    // The parent is only forgotten here, since the armature data returns each bone through its own
    // boneList.
    parent = nullptr;
    index = 0;
}

// The range is checked before the cast, so 13 is kept while 14 and -1 both become Normal.
void SlotData::setBlendMode(int value) {
    // Unknown modes draw normally.
    blendMode = value >= 0 && value <= 13 ? static_cast<BlendMode>(value) : BlendMode::Normal;
}

void SlotData::_onClear() {
    if (userData)
        userData->returnToPool();
    // Only a heap colour may be deleted; DEFAULT_COLOR has static storage.
    if (color && color != &DEFAULT_COLOR)
        delete color;
    for (ActionData *action : actions)
        action->returnToPool();
    blendMode = BlendMode::Normal;
    displayIndex = 0;
    zOrder = 0;
    name.clear();
    color = &DEFAULT_COLOR;
    userData = nullptr;
    parent = nullptr;
    actions.clear();
}

void SkinData::addDisplay(const std::string &slotName, DisplayData *value) {
    if (value) {
        value->parent = this;
        value->_setOwner(this);
    }
    // A null display is stored as well, so that later displays keep their position in the slot's
    // list.
    displays[slotName].push_back(value);
}

DisplayData *SkinData::getDisplay(const std::string &slotName, const std::string &displayName) {
    auto found = displays.find(slotName);
    if (found == displays.end())
        return nullptr;
    for (DisplayData *display : found->second)
        if (display && display->name == displayName)
            return display;
    return nullptr;
}

// The pointer leads into the map and dangles once _onClear empties it.
std::vector<DisplayData *> *SkinData::getDisplays(const std::string &slotName) {
    auto found = displays.find(slotName);
    return found == displays.end() ? nullptr : &found->second;
}

void SkinData::_onClear() {
    for (auto &[slot, list] : displays)
        for (DisplayData *display : list)
            if (display)
                display->returnToPool();
    name.clear();
    displays.clear();
    parent = nullptr;
}

void ArmatureData::setType(int value) {
    type = value == 1 ? ArmatureType::MovieClip : value == 2 ? ArmatureType::Stage : ArmatureType::Armature;
}

void ArmatureData::sortBones() {
    // Parents first; a constrained chain after its target, so the target's pose is final when the
    // constraint runs. A dependency that would close a cycle is dropped.
    sortedBones.clear();
    // Both tables are indexed by BoneData::index, which must therefore equal the position in
    // boneList, as addBone sets it.
    std::vector<int> state(boneList.size(), 0); // 0 unvisited, 1 visiting, 2 done
    std::vector<std::vector<const BoneData *>> after(boneList.size());
    for (const ConstraintData *constraint : constraintList) {
        // In a two-bone chain the wait is put on the first bone; the constrained bone then follows
        // through its parent.
        const BoneData *first = constraint->root ? constraint->root : constraint->bone;
        after[first->index].push_back(constraint->target);
    }
    // Depth-first visit that appends a bone after what it depends on. With root 0, arm 1 under it,
    // hand 2 under the arm and target 3 under the root, a chain from arm to hand gives 0, 3, 1, 2.
    std::function<void(BoneData *)> visit = [&](BoneData *bone) {
        if (state[bone->index] != 0)
            return;
        state[bone->index] = 1;
        if (bone->parent)
            visit(bone->parent);
        for (const BoneData *dependency : after[bone->index])
            if (state[dependency->index] == 0)
                visit(const_cast<BoneData *>(dependency));
        state[bone->index] = 2;
        sortedBones.push_back(bone);
    };
    for (BoneData *bone : boneList)
        visit(bone);
}

void ArmatureData::cacheFrames(unsigned value) {
    // The first rate wins until the data is cleared: after 24, a call with 30 changes nothing.
    if (cacheFrameRate > 0)
        return;
    cacheFrameRate = value;
    for (auto &[name, animation] : animations)
        animation->cacheFrames(static_cast<float>(value));
}

void ArmatureData::addBone(BoneData *value) {
    value->_setOwner(this);
    // Taken before the push, so the size is the position the bone is about to get.
    value->index = static_cast<unsigned>(boneList.size());
    boneList.push_back(value);
    bones[value->name] = value;
}

void ArmatureData::addSlot(SlotData *value) {
    value->_setOwner(this);
    sortedSlots.push_back(value);
    slots[value->name] = value;
}

void ArmatureData::addConstraint(ConstraintData *value) {
    value->_setOwner(this);
    constraintList.push_back(value);
    constraints[value->name] = value;
}

void ArmatureData::addSkin(SkinData *value) {
    value->parent = this;
    value->_setOwner(this);
    skins[value->name] = value;
    // The first skin serves as default until one named "default" arrives. Adding "red", "default",
    // "blue" leaves "default" in place.
    if (!defaultSkin || value->name == "default")
        defaultSkin = value;
}

void ArmatureData::addAnimation(AnimationData *value) {
    value->parent = this;
    if (animations.emplace(value->name, value).second) {
        value->_setOwner(this);
        animationNames.push_back(value->name);
    }
    if (!defaultAnimation)
        defaultAnimation = value;
}

void ArmatureData::addAction(ActionData *value, bool isDefault) {
    (isDefault ? defaultActions : actions).push_back(value);
}

MeshDisplayData *ArmatureData::getMesh(const std::string &skinName, const std::string &slotName,
                                       const std::string &meshName) const {
    SkinData *skin = getSkin(skinName);
    if (!skin)
        return nullptr;
    DisplayData *display = skin->getDisplay(slotName, meshName);
    // The type is checked before the downcast, so an image of the same name yields null.
    return display && display->type == DisplayType::Mesh ? static_cast<MeshDisplayData *>(display) : nullptr;
}

void ArmatureData::_onClear() {
    for (ActionData *action : defaultActions)
        action->returnToPool();
    for (ActionData *action : actions)
        action->returnToPool();
    for (BoneData *bone : boneList)
        bone->returnToPool();
    for (auto &[name, slot] : slots)
        slot->returnToPool();
    for (ConstraintData *constraint : constraintList)
        constraint->returnToPool();
    for (auto &[name, skin] : skins)
        skin->returnToPool();
    for (auto &[name, animation] : animations)
        animation->returnToPool();
    if (userData)
        userData->returnToPool();
    type = ArmatureType::Armature;
    frameRate = 0;
    cacheFrameRate = 0;
    scale = 1.0f;
    name.clear();
    aabb.clear();
    animationNames.clear();
    sortedBones.clear();
    sortedSlots.clear();
    defaultActions.clear();
    actions.clear();
    boneList.clear();
    bones.clear();
    slots.clear();
    constraints.clear();
    constraintList.clear();
    skins.clear();
    animations.clear();
    // The default skin and animation picked by the add methods also sit in the maps above, so they
    // are dropped here without a second return.
    defaultSkin = nullptr;
    defaultAnimation = nullptr;
    userData = nullptr;
    parent = nullptr;
}

} // namespace dragonBones
