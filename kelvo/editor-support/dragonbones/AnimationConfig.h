#pragma once
// How an animation is to be played: the parameters of Animation::playConfig.
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/DragonBonesTypes.h"

#include <string>
#include <vector>

namespace dragonBones {

class AnimationConfig : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(AnimationConfig)
public:
    bool pauseFadeOut = true;
    AnimationFadeOutMode fadeOutMode = AnimationFadeOutMode::All;
    float fadeOutTime = -1.0f;
    bool actionEnabled = true;
    bool additiveBlending = false;
    bool displayControl = true;
    bool pauseFadeIn = true;
    bool resetToPose = true;
    int playTimes = -1; // -1: the data's
    int layer = 0;
    float position = 0.0f;     // seconds into the animation where play starts
    float duration = -1.0f;    // seconds played, -1: to the end
    float timeScale = -100.0f; // -100: the data's
    float weight = 1.0f;
    float fadeInTime = -1.0f; // -1: the data's
    float autoFadeOutTime = -1.0f;
    std::string name;      // the state's name, default: the animation's
    std::string animation; // the animation data's name
    std::string group;
    std::vector<std::string> boneMask;

    void copyFrom(const AnimationConfig &value);
    void clear() { _onClear(); }
    void addBoneMask(const std::string &boneName) { boneMask.push_back(boneName); }

protected:
    void _onClear() override;
};

} // namespace dragonBones
