/*
 * Keeps the list of AnimationState objects that play on one armature and starts new ones on
 * request, by name or through an AnimationConfig. The goto calls come in time, frame and progress
 * variants, and private helpers turn a frame or a progress into the seconds that _goto takes. The
 * armature pointer is null until init supplies it, so init comes before any play call. States are
 * pooled objects, so a state pointer handed out here should be kept only while that state is still
 * in the list.
 */
#pragma once
// Plays an armature's animations: the states, their fades and layers, and what each advance applies.
#include "kelvo/editor-support/dragonbones/BaseObject.h"

#include <map>
#include <string>
#include <vector>

namespace dragonBones {

class AnimationConfig;
class AnimationData;
class AnimationState;
class Armature;

class Animation : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(Animation)
public:
    float timeScale = 1.0f;

    void init(Armature *armature);
    void advanceTime(float passedTime);
    void reset();
    void stop(const std::string &animationName);
    AnimationState *playConfig(AnimationConfig *animationConfig);
    // A negative fadeInTime or playTimes stands for the animation data's own value once it reaches
    // AnimationState::init, while a playTimes of 0 loops without end.
    AnimationState *fadeIn(const std::string &animationName, float fadeInTime = -1.0f, int playTimes = -1,
                           int layer = 0, const std::string &group = "", int fadeOutMode = 3);
    AnimationState *play(const std::string &animationName = "", int playTimes = -1);
    AnimationState *gotoAndPlayByTime(const std::string &animationName, float time = 0.0f, int playTimes = -1);
    AnimationState *gotoAndPlayByFrame(const std::string &animationName, unsigned frame = 0, int playTimes = -1);
    AnimationState *gotoAndPlayByProgress(const std::string &animationName, float progress = 0.0f, int playTimes = -1);
    AnimationState *gotoAndStopByTime(const std::string &animationName, float time = 0.0f);
    AnimationState *gotoAndStopByFrame(const std::string &animationName, unsigned frame = 0);
    AnimationState *gotoAndStopByProgress(const std::string &animationName, float progress = 0.0f);
    AnimationState *getState(const std::string &animationName) const;
    bool hasAnimation(const std::string &animationName) const;
    // A reference to the live list, not a copy: iterators into it can break when a state is added
    // or removed.
    const std::vector<AnimationState *> &getStates() const { return _animationStates; }
    bool isPlaying() const;
    bool isCompleted() const;
    const std::string &getLastAnimationName() const;
    const std::vector<std::string> &getAnimationNames() const { return _animationNames; }
    const std::map<std::string, AnimationData *> &getAnimations() const { return _animations; }
    void setAnimations(const std::map<std::string, AnimationData *> &value);
    // The animation's own configuration, reset to its defaults.
    AnimationConfig *getAnimationConfig();
    AnimationState *getLastAnimationState() const { return _lastAnimationState; }
    Armature *getArmature() const { return _armature; }

protected:
    void _onClear() override;

private:
    // A stopped state is stopped before its first advance: its play head runs no actions.
    AnimationState *_play(AnimationConfig *animationConfig, bool stopped);
    AnimationState *_goto(const std::string &animationName, float time, int playTimes, bool stopped);
    float _timeOfFrame(const std::string &animationName, unsigned frame) const;
    float _timeOfProgress(const std::string &animationName, float progress) const;
    void _fadeOut(const AnimationConfig &config);
    void _releaseState(AnimationState *state);

    bool _animationDirty = false;
    std::vector<std::string> _animationNames;
    // The order in which states are applied matters: in one advance the first to reach a mesh
    // overwrites its offsets and later ones add to them.
    std::vector<AnimationState *> _animationStates;
    std::map<std::string, AnimationData *> _animations;
    Armature *_armature = nullptr;
    AnimationConfig *_animationConfig = nullptr;
    // Must not outlast the release of its state, since a pooled state can be borrowed again for
    // another animation.
    AnimationState *_lastAnimationState = nullptr;
};

} // namespace dragonBones
