/*
 * Holds a skeleton's armatures together with shared number arrays that its meshes and animations
 * address by offset rather than by pointer. The parser appends to the arrays or copies them in
 * whole, and clearing the object releases the armatures given to it through addArmature.
 */
#pragma once
// One parsed skeleton file: its armatures and the arrays that meshes and timelines point into.
#include "kelvo/editor-support/dragonbones/BaseObject.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dragonBones {

class ArmatureData;
class UserData;

class DragonBonesData : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(DragonBonesData)
public:
    bool autoSearch = false;
    unsigned frameRate = 0;
    std::string version;
    std::string name;
    ArmatureData *stage = nullptr;
    std::vector<unsigned> frameIndices;
    std::vector<float> cachedFrames;
    // Keeps the order in which armatures were added; the map beside it iterates by name.
    std::vector<std::string> armatureNames;
    std::map<std::string, ArmatureData *> armatures;

    // Some entries are offsets up to 65535 stored through a cast, so they must be read back as
    // unsigned 16-bit values.
    std::vector<std::int16_t> intArray;
    std::vector<float> floatArray;
    std::vector<std::int16_t> frameIntArray;
    std::vector<float> frameFloatArray;
    std::vector<std::int16_t> frameArray;
    std::vector<std::uint16_t> timelineArray;
    UserData *userData = nullptr;

    void addArmature(ArmatureData *value);
    ArmatureData *getArmature(const std::string &armatureName) const {
        auto found = armatures.find(armatureName);
        return found == armatures.end() ? nullptr : found->second;
    }
    std::vector<std::string> getArmatureNames() const { return armatureNames; }
    std::vector<unsigned> *getFrameIndices() { return &frameIndices; }
    UserData *getUserData() const { return userData; }
    void setUserData(UserData *value) { userData = value; }

protected:
    void _onClear() override;
};

} // namespace dragonBones
