/*
 * Keeps a skeleton's armatures by name and releases them, with the user data, when the object is
 * cleared.
 */
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"

#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/UserData.h"

namespace dragonBones {

// A null or a name already present is ignored without a sign, and the caller then still owns the
// armature.
void DragonBonesData::addArmature(ArmatureData *value) {
    if (!value || armatures.count(value->name))
        return;
    value->parent = this;
    value->_setOwner(this);
    armatures[value->name] = value;
    armatureNames.push_back(value->name);
}

void DragonBonesData::_onClear() {
    // Owned objects go back before the containers are emptied, while their pointers are still
    // reachable.
    for (auto &[name, armature] : armatures)
        armature->returnToPool();
    if (userData)
        userData->returnToPool();
    autoSearch = false;
    frameRate = 0;
    version.clear();
    name.clear();
    stage = nullptr;
    frameIndices.clear();
    cachedFrames.clear();
    armatureNames.clear();
    armatures.clear();
    intArray.clear();
    floatArray.clear();
    frameIntArray.clear();
    frameFloatArray.clear();
    frameArray.clear();
    timelineArray.clear();
    userData = nullptr;
}

} // namespace dragonBones
