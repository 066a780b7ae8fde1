#pragma once
// One playing animation: its play head, loops, fade and weight, and the timelines it applies to
// the armature's bones, slots and constraints on each advance.
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/ColorTransform.h"
#include "kelvo/editor-support/dragonbones/Transform.h"

#include <string>
#include <vector>

namespace dragonBones {

class AnimationConfig;
class AnimationData;
class Armature;
class Bone;
class Constraint;
class DragonBonesData;
class Slot;
class TimelineData;

// Reads one timeline out of the data set's arrays: key frames, their tweens and values.
class TimelineReader {
public:
    TimelineReader(const DragonBonesData *data, const AnimationData *animation, const TimelineData *timeline);

    unsigned keyCount() const { return _keyCount; }
    // Index in the frame array of key i.
    unsigned keyOffset(unsigned i) const;
    int keyPosition(unsigned i) const;
    // The key at or before the frame time and the eased progress toward the next key (0 when the
    // key does not tween or is the last).
    unsigned locate(float frameTime, float &progress) const;
    unsigned valueCount() const { return _valueCount; }
    unsigned valueOffset() const { return _valueOffset; }
    float timeScale() const { return _scale; }
    float timeOffset() const { return _offset; }

private:
    const DragonBonesData *_data;
    const AnimationData *_animation;
    unsigned _header;
    unsigned _keyCount = 0;
    unsigned _valueCount = 0;
    unsigned _valueOffset = 0;
    float _scale = 1.0f;
    float _offset = 0.0f;
};

// Eased progress of a key toward the next, from the key's tween entry in the frame array.
float easedProgress(const DragonBonesData *data, unsigned keyOffset, float progress);

class AnimationState : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(AnimationState)
public:
    bool actionEnabled = true;
    bool additiveBlending = false;
    bool displayControl = true;
    bool resetToPose = true;
    bool pauseFadeIn = true; // the play head waits for the fade-in to end
    unsigned playTimes = 1;
    int layer = 0;
    float timeScale = 1.0f;
    float weight = 1.0f;
    float autoFadeOutTime = -1.0f;
    float fadeTotalTime = 0.0f;
    std::string name;
    std::string group;

    // 1 fading out, 0 faded in or fading in ... as per _fadeState; public for the animation.
    int _fadeState = -1;    // -1 fading in, 0 faded in, 1 fading out
    int _subFadeState = -1; // -1 not started, 0 in progress, 1 done (a fade-in: in this advance)
    int _playheadState = 0; // bit 1: playing, bit 0: the play head reached this state's first advance
    float _position = 0.0f;
    float _duration = 0.0f;
    float _fadeTime = 0.0f;
    float _time = 0.0f;
    float _fadeProgress = 0.0f;
    float _fadeOutFrom = 1.0f; // the fade progress a fade-out started from
    float _weightResult = 0.0f;
    std::vector<std::string> _boneMask;
    Armature *_armature = nullptr;
    const AnimationData *_animationData = nullptr;

    void init(Armature *armature, AnimationData *animationData, AnimationConfig *animationConfig);
    void advanceTime(float passedTime, float cacheFrameRate);
    // Applies the state's timelines at its current time with its current weight.
    void apply();
    void play() { _playheadState = 3; }
    void stop() { _playheadState &= 1; }
    void fadeOut(float fadeOutTime, bool pausePlayhead = true);
    bool containsBoneMask(const std::string &boneName) const;
    void addBoneMask(const std::string &boneName, bool recursive = true);
    void removeBoneMask(const std::string &boneName, bool recursive = true);
    void removeAllBoneMask();

    bool isFadeIn() const { return _fadeState < 0; }
    bool isFadeOut() const { return _fadeState > 0; }
    bool isFadeComplete() const { return _fadeState == 0; }
    bool isPlaying() const { return (_playheadState & 2) != 0 && !isCompleted(); }
    bool isCompleted() const;
    unsigned getCurrentPlayTimes() const { return _currentPlayTimes; }
    float getTotalTime() const { return _duration; }
    float getCurrentTime() const { return _currentTime; }
    void setCurrentTime(float value);
    const std::string &getName() const { return name; }
    const AnimationData *getAnimationData() const { return _animationData; }

protected:
    void _onClear() override;
    bool _isInUse() const override { return _armature != nullptr; }

private:
    struct BoneTimeline {
        Bone *bone;
        const TimelineData *timeline;
    };
    struct SlotTimeline {
        Slot *slot;
        const TimelineData *timeline;
        int shownKey = -1; // the display or colour key the state last showed
    };
    struct ConstraintTimeline {
        Constraint *constraint;
        const TimelineData *timeline;
    };

    void _updateTimelines();
    // Bones a change of the mask takes from the state keep their pose until a state moves them.
    void _holdBonesLeaving(const std::vector<std::string> &previousMask);
    void _advanceFadeTime(float passedTime);
    void _start();
    void _updatePlayhead(float passedTime);
    void _fireActions(float fromFrame, float toFrame, bool includeFrom);
    void _fireLandedDisplayActions(float fromFrame);
    float _frameTime(const TimelineReader &reader) const;
    // Whether the state sets the displays it reaches this advance.
    bool _showsDisplay() const;
    // Whether it holds what it does not key at the setup pose: until its fade-in has ended (the
    // advance that ends it included), also where it fades out before then.
    bool _posing() const;
    void _blendColor(Slot *slot, ColorTransform color) const;
    void _applyPoseSlot(Slot *slot);
    void _applyPoseMesh(Slot *slot);
    void _applyBone(const BoneTimeline &entry, float w);
    void _applySlot(SlotTimeline &entry);
    void _applyConstraint(const ConstraintTimeline &entry);
    void _applyZOrder();
    void _event(const char *type);

    std::vector<BoneTimeline> _boneTimelines;
    std::vector<SlotTimeline> _slotTimelines;
    std::vector<ConstraintTimeline> _constraintTimelines;
    std::vector<Bone *> _poseBones;  // bones of the mask that no timeline keys: held at the setup pose
    std::vector<Slot *> _poseSlots;  // slots whose display and colour no timeline keys
    std::vector<Slot *> _poseMeshes; // slots whose deform no timeline keys
    unsigned _currentPlayTimes = 0;
    float _currentTime = 0.0f;
    bool _timelineDirty = true;
    bool _started = false;         // the start event went out
    bool _fadedIn = false;         // its fade-in has ended
    bool _playheadStarted = false; // the play head has moved off its hold: the first frame's actions ran
    bool _completeFired = false;
    float _frameRate = 24.0f;
};

} // namespace dragonBones
