#pragma once
// Custom values attached to data (UserData) and the actions of key frames and armatures (ActionData).
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/DragonBonesTypes.h"

#include <string>
#include <vector>

namespace dragonBones {

class BoneData;
class SlotData;

class UserData : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(UserData)
public:
    std::vector<int> ints;
    std::vector<float> floats;
    std::vector<std::string> strings;

    int getInt(unsigned index) const { return index < ints.size() ? ints[index] : 0; }
    float getFloat(unsigned index) const { return index < floats.size() ? floats[index] : 0.0f; }
    std::string getString(unsigned index) const { return index < strings.size() ? strings[index] : std::string(); }

protected:
    void _onClear() override {
        ints.clear();
        floats.clear();
        strings.clear();
    }
};

class ActionData : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(ActionData)
public:
    ActionType type = ActionType::Play;
    std::string name;
    const BoneData *bone = nullptr;
    const SlotData *slot = nullptr;
    UserData *data = nullptr;

protected:
    void _onClear() override {
        if (data)
            data->returnToPool();
        type = ActionType::Play;
        name.clear();
        bone = nullptr;
        slot = nullptr;
        data = nullptr;
    }
};

} // namespace dragonBones
