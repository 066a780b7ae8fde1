#include "kelvo/editor-support/dragonbones/AnimationState.h"

#include "kelvo/editor-support/dragonbones/AnimationConfig.h"
#include "kelvo/editor-support/dragonbones/AnimationData.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/dragonbones/Constraint.h"
#include "kelvo/editor-support/dragonbones/DeformVertices.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"
#include "kelvo/editor-support/dragonbones/EventObject.h"
#include "kelvo/editor-support/dragonbones/IArmatureProxy.h"
#include "kelvo/editor-support/dragonbones/Slot.h"
#include "kelvo/editor-support/dragonbones/UserData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dragonBones {

// ---- timeline reading ----

TimelineReader::TimelineReader(const DragonBonesData *data, const AnimationData *animation,
                               const TimelineData *timeline)
    : _data(data), _animation(animation), _header(timeline->offset) {
    const auto &T = data->timelineArray;
    _scale = static_cast<float>(T[_header]) * 0.01f;
    _offset = static_cast<float>(T[_header + 1]) * 0.01f;
    _keyCount = T[_header + 2];
    _valueCount = T[_header + 3];
    _valueOffset = T[_header + 4];
}

unsigned TimelineReader::keyOffset(unsigned i) const {
    return _animation->frameOffset + _data->timelineArray[_header + 5 + i];
}

int TimelineReader::keyPosition(unsigned i) const {
    return _data->frameArray[keyOffset(i)];
}

unsigned TimelineReader::locate(float frameTime, float &progress) const {
    progress = 0.0f;
    if (_keyCount == 0)
        return 0;
    unsigned low = 0, high = _keyCount; // the last key at or before frameTime
    while (high - low > 1) {
        const unsigned middle = (low + high) / 2;
        if (static_cast<float>(keyPosition(middle)) <= frameTime)
            low = middle;
        else
            high = middle;
    }
    if (low + 1 < _keyCount) {
        const float from = static_cast<float>(keyPosition(low));
        const float span = static_cast<float>(keyPosition(low + 1)) - from;
        if (span > 0.0f)
            progress = easedProgress(_data, keyOffset(low), std::clamp((frameTime - from) / span, 0.0f, 1.0f));
    }
    return low;
}

float easedProgress(const DragonBonesData *data, unsigned keyOffset, float p) {
    const auto &FA = data->frameArray;
    switch (static_cast<TweenType>(FA[keyOffset + 1])) {
    case TweenType::None:
        return 0.0f;
    case TweenType::Line:
        return p;
    case TweenType::Curve: {
        // s samples at (i + 1) / (s + 1), with 0 and 1 at the ends, linear between them.
        const int samples = FA[keyOffset + 2];
        const float x = p * static_cast<float>(samples + 1);
        const int i = std::min(static_cast<int>(x), samples);
        const float from = i == 0 ? 0.0f : static_cast<float>(FA[keyOffset + 2 + i]) * 0.0001f;
        const float to = i >= samples ? 1.0f : static_cast<float>(FA[keyOffset + 3 + i]) * 0.0001f;
        return from + (to - from) * (x - static_cast<float>(i));
    }
    case TweenType::QuadIn: {
        const float s = static_cast<float>(FA[keyOffset + 2]) * 0.01f;
        return p + (p * p - p) * s;
    }
    case TweenType::QuadOut: {
        const float s = static_cast<float>(FA[keyOffset + 2]) * 0.01f;
        return p + (1.0f - (1.0f - p) * (1.0f - p) - p) * s;
    }
    case TweenType::QuadInOut: {
        const float s = static_cast<float>(FA[keyOffset + 2]) * 0.01f;
        return p + ((1.0f - std::cos(Transform::PI * p)) * 0.5f - p) * s;
    }
    }
    return p;
}

// ---- state ----

void AnimationState::init(Armature *armature, AnimationData *animationData, AnimationConfig *config) {
    if (_armature)
        return;
    _armature = armature;
    _animationData = animationData;
    name = config->name.empty() ? config->animation : config->name;
    group = config->group;
    layer = config->layer;
    weight = config->weight;
    actionEnabled = config->actionEnabled;
    additiveBlending = config->additiveBlending;
    displayControl = config->displayControl;
    resetToPose = config->resetToPose;
    pauseFadeIn = config->pauseFadeIn;
    playTimes = config->playTimes < 0 ? animationData->playTimes : static_cast<unsigned>(config->playTimes);
    timeScale = config->timeScale == -100.0f ? 1.0f / animationData->scale : config->timeScale;
    autoFadeOutTime = config->autoFadeOutTime;
    fadeTotalTime = std::max(0.0f, config->fadeInTime < 0.0f ? animationData->fadeInTime : config->fadeInTime);
    _duration = animationData->duration;
    // A start past the end wraps into the animation (the play head of a later loop).
    _position = std::max(0.0f, config->position);
    if (_position > _duration)
        _position = _duration > 0.0f ? std::fmod(_position, _duration) : 0.0f;
    _time = _position;
    _currentTime = _position;
    _frameRate = animationData->parent ? static_cast<float>(animationData->parent->frameRate) : 24.0f;
    _fadeState = -1;
    _subFadeState = -1;
    _fadeTime = 0.0f;
    // A state that cuts in is in at once; one that fades in is set by its first advance, so that
    // faded out before it ever advanced it fades out from nothing.
    _fadeProgress = fadeTotalTime > 0.0f ? 0.0f : 1.0f;
    _fadeOutFrom = 1.0f;
    _playheadState = 3;
    _boneMask = config->boneMask;
    _timelineDirty = true;
}

bool AnimationState::isCompleted() const {
    return playTimes > 0 && _duration >= 0.0f && _currentPlayTimes >= playTimes && _completeFired;
}

void AnimationState::setCurrentTime(float value) {
    if (!std::isfinite(value))
        return;
    const float total = playTimes > 0 ? _duration * static_cast<float>(playTimes) : _duration;
    if (value < 0.0f)
        value = 0.0f;
    if (playTimes > 0 && value > total)
        value = total;
    // Loops already played stay counted.
    const float loops = _duration > 0.0f ? std::floor(_time / _duration) : 0.0f;
    _time = std::min(loops * _duration + std::fmod(value, _duration > 0.0f ? _duration : 1.0f),
                     playTimes > 0 ? total : loops * _duration + value);
    _currentTime = _duration > 0.0f ? std::fmod(value, _duration) : 0.0f;
    if (playTimes > 0 && value >= total)
        _currentTime = _duration;
    _completeFired = false;
}

void AnimationState::fadeOut(float fadeOutTime, bool pausePlayhead) {
    if (!(fadeOutTime >= 0.0f) || std::isinf(fadeOutTime))
        fadeOutTime = 0.0f;
    if (pausePlayhead)
        _playheadState &= 1; // keeps its pose while it fades
    if (_fadeState > 0) {
        if (fadeOutTime > fadeTotalTime - _fadeTime)
            return; // already fading out sooner
    } else {
        _fadeState = 1;
        _subFadeState = -1;
    }
    // From the weight it has reached down to none in the time given, also when it was still fading
    // in; with no weight yet it is out at once.
    _fadeOutFrom = _fadeProgress;
    fadeTotalTime = fadeOutTime;
    _fadeTime = _fadeOutFrom > 0.0f ? 0.0f : fadeOutTime;
}

void AnimationState::_event(const char *type) {
    if (!_armature)
        return;
    IArmatureProxy *proxy = _armature->getProxy();
    if (!proxy || !proxy->hasDBEventListener(type))
        return;
    EventObject *event = BaseObject::borrowObject<EventObject>();
    event->animationState = this;
    event->time = _currentTime;
    _armature->_bufferEvent(event, type);
}

void AnimationState::_advanceFadeTime(float passedTime) {
    if (_fadeState == 0)
        return;
    if (_subFadeState < 0) {
        _subFadeState = 0;
        _event(_fadeState > 0 ? EventObject::FADE_OUT : EventObject::FADE_IN);
    }
    _fadeTime += std::fabs(passedTime);
    const float progress = fadeTotalTime > 0.0f ? std::min(_fadeTime / fadeTotalTime, 1.0f) : 1.0f;
    _fadeProgress = _fadeState > 0 ? _fadeOutFrom * (1.0f - progress) : progress;
    if (progress >= 1.0f) {
        _subFadeState = 1;
        if (_fadeState < 0) {
            _fadeState = 0;
            _fadedIn = true;
            _event(EventObject::FADE_IN_COMPLETE);
        } else {
            _event(EventObject::FADE_OUT_COMPLETE);
        }
    }
}

void AnimationState::advanceTime(float passedTime, float cacheFrameRate) {
    (void)cacheFrameRate;
    if (!_armature || !_animationData)
        return;
    if (!(passedTime >= 0.0f) || std::isinf(passedTime))
        passedTime = 0.0f;
    // The time scale is the play head's: fades take the time they were given.
    float playedTime = passedTime * timeScale;
    if (!(playedTime >= 0.0f) || std::isinf(playedTime))
        playedTime = 0.0f;
    // A state the last advance completed fades out from this one on, by all of it.
    if (autoFadeOutTime >= 0.0f && _fadeState <= 0 && isCompleted())
        fadeOut(autoFadeOutTime, false);
    // Its fade-in ended in the previous advance: from this one on it leaves alone what it does not
    // key.
    if (_fadeState == 0 && _subFadeState > 0)
        _subFadeState = 0;
    // A state fading in holds its first frame until the fade is over. Its play head starts with
    // the advance that ends the fade, which plays in full, and only then do the actions of its
    // first frame run: a child armature they restart plays in step with the parent from there.
    const bool fadingIn = _fadeState < 0 && pauseFadeIn && fadeTotalTime > 0.0f;
    _advanceFadeTime(passedTime);
    const bool holding = fadingIn && _fadeState < 0;
    if (holding)
        _start();
    else if ((_playheadState & 2) != 0 || !_playheadStarted)
        _updatePlayhead((_playheadState & 2) != 0 ? playedTime : 0.0f);
    _weightResult = weight * _fadeProgress;
}

void AnimationState::_start() {
    if (_started)
        return;
    _started = true;
    _event(EventObject::START);
}

void AnimationState::_updatePlayhead(float passedTime) {
    const float duration = _duration;
    const bool firstAdvance = !_playheadStarted;
    _playheadStarted = true;
    _start();
    if (duration <= 0.0f) {
        // A single pose: it completes at once.
        _currentTime = 0.0f;
        if (firstAdvance)
            _fireActions(-1.0f, 0.0f, false);
        if (playTimes > 0 && !_completeFired) {
            _currentPlayTimes = playTimes;
            _completeFired = true;
            _event(EventObject::LOOP_COMPLETE);
            _event(EventObject::COMPLETE);
        }
        return;
    }
    if (_completeFired)
        return;
    const float total = playTimes > 0 ? duration * static_cast<float>(playTimes) : INFINITY;
    const float previous = _time;
    float now = previous + passedTime;
    bool completed = false;
    if (now >= total) {
        now = total;
        completed = true;
    }
    _time = now;
    // Walk the passed span loop by loop: frame actions in order, a loop end after each full loop.
    double loop = std::floor(previous / duration);
    double from = previous;
    int guard = 0;
    bool includeFrom = firstAdvance;
    if (firstAdvance && (_playheadState & 2) != 0)
        _fireLandedDisplayActions(static_cast<float>((from - loop * duration) * _frameRate));
    while (guard++ < 64) {
        const double loopStart = loop * duration, loopEnd = loopStart + duration;
        const double to = std::min<double>(now, loopEnd);
        _fireActions(static_cast<float>((from - loopStart) * _frameRate),
                     static_cast<float>((to - loopStart) * _frameRate), includeFrom);
        if (now >= loopEnd && passedTime > 0.0f) {
            _currentPlayTimes = static_cast<unsigned>(loop) + 1;
            _event(EventObject::LOOP_COMPLETE);
            if (completed && _currentPlayTimes >= playTimes)
                break;
            loop += 1.0;
            from = loopEnd;
            includeFrom = true;
            if (now == loopEnd)
                break;
            continue;
        }
        break;
    }
    if (guard >= 64 && !completed) {
        // A huge step: the loops skipped are counted without replaying their frames.
        _currentPlayTimes = static_cast<unsigned>(std::floor(now / duration));
    }
    if (completed) {
        _currentPlayTimes = playTimes;
        _currentTime = duration;
        if (!_completeFired) {
            _completeFired = true;
            _event(EventObject::COMPLETE);
        }
    } else {
        _currentTime = static_cast<float>(std::fmod(static_cast<double>(now), static_cast<double>(duration)));
        _currentPlayTimes = static_cast<unsigned>(std::floor(now / duration));
    }
}

void AnimationState::_fireActions(float fromFrame, float toFrame, bool includeFrom) {
    // A stopped play head (gotoAndStop) runs no actions, not even those of the frame it rests on.
    if (!actionEnabled || (_playheadState & 2) == 0 || !_animationData->actionTimeline || !_animationData->parent)
        return;
    const ArmatureData &armatureData = *_animationData->parent;
    const DragonBonesData *data = armatureData.parent;
    const TimelineReader reader(data, _animationData, _animationData->actionTimeline);
    IArmatureProxy *proxy = _armature->getProxy();
    for (unsigned i = 0; i < reader.keyCount(); ++i) {
        const float position = static_cast<float>(reader.keyPosition(i));
        if (position > toFrame)
            break;
        if (includeFrom ? position < fromFrame : position <= fromFrame)
            continue;
        const unsigned at = reader.keyOffset(i);
        const int count = data->frameArray[at + 1];
        for (int a = 0; a < count; ++a) {
            const ActionData *action = armatureData.actions[data->frameArray[at + 2 + a]];
            if (action->type == ActionType::Play) {
                _armature->_bufferAction(action, true);
                continue;
            }
            const bool sound = action->type == ActionType::Sound;
            const char *type = sound ? EventObject::SOUND_EVENT : EventObject::FRAME_EVENT;
            // Sounds also go to the runtime's event manager, whether or not the armature listens.
            if (!sound && !(proxy && proxy->hasDBEventListener(type)))
                continue;
            EventObject *event = BaseObject::borrowObject<EventObject>();
            EventObject::actionDataToInstance(action, event, _armature);
            event->animationState = this;
            event->time = position / _frameRate;
            _armature->_bufferEvent(event, type);
        }
    }
}

// A play head that starts playing inside a display key shows that key's display, and so plays the
// child-armature actions of the key as if it had reached it; a stopped one runs no actions.
void AnimationState::_fireLandedDisplayActions(float fromFrame) {
    if (!actionEnabled || !_animationData->actionTimeline || !_animationData->parent)
        return;
    const ArmatureData &armatureData = *_animationData->parent;
    const DragonBonesData *data = armatureData.parent;
    const TimelineReader actions(data, _animationData, _animationData->actionTimeline);
    std::vector<const SlotData *> done;
    // From the last key before the play head back: each slot's latest actions only.
    for (unsigned i = actions.keyCount(); i-- > 0;) {
        const int position = actions.keyPosition(i);
        if (static_cast<float>(position) >= fromFrame)
            continue; // reached by the play head itself
        const unsigned at = actions.keyOffset(i);
        const int count = data->frameArray[at + 1];
        std::vector<const SlotData *> keyed;
        for (int a = 0; a < count; ++a) {
            const ActionData *action = armatureData.actions[data->frameArray[at + 2 + a]];
            const SlotData *slot = action->slot;
            if (action->type != ActionType::Play || !slot || std::find(done.begin(), done.end(), slot) != done.end())
                continue;
            if (std::find(keyed.begin(), keyed.end(), slot) == keyed.end())
                keyed.push_back(slot);
            // Only while the display key that carries them still holds at the play head.
            bool holds = true;
            if (const auto *timelines = const_cast<AnimationData *>(_animationData)->getSlotTimelines(slot->name))
                for (const TimelineData *timeline : *timelines) {
                    const TimelineReader keys(data, _animationData, timeline);
                    float progress = 0.0f;
                    if (timeline->type == TimelineType::SlotDisplay && keys.keyCount() > 0)
                        holds = keys.keyPosition(keys.locate(fromFrame, progress)) == position;
                }
            if (holds)
                _armature->_bufferAction(action, true);
        }
        done.insert(done.end(), keyed.begin(), keyed.end());
    }
}

float AnimationState::_frameTime(const TimelineReader &reader) const {
    float frames = _currentTime * _frameRate;
    if (reader.timeScale() != 1.0f || reader.timeOffset() != 0.0f) {
        const float length = static_cast<float>(_animationData->frameCount);
        frames = frames * reader.timeScale() + reader.timeOffset() * length;
        if (length > 0.0f && (frames > length || frames < 0.0f)) {
            frames = std::fmod(frames, length);
            if (frames < 0.0f)
                frames += length;
        }
    }
    return frames;
}

void AnimationState::_updateTimelines() {
    _timelineDirty = false;
    _boneTimelines.clear();
    _slotTimelines.clear();
    _constraintTimelines.clear();
    _poseBones.clear();
    _poseSlots.clear();
    _poseMeshes.clear();
    auto *animation = const_cast<AnimationData *>(_animationData);
    for (Bone *bone : _armature->getBones()) {
        if (!_boneMask.empty() && !containsBoneMask(bone->getName()))
            continue;
        const std::vector<TimelineData *> *timelines = animation->getBoneTimelines(bone->getName());
        if (!timelines || timelines->empty()) {
            _poseBones.push_back(bone);
            continue;
        }
        for (const TimelineData *timeline : *timelines)
            _boneTimelines.push_back({bone, timeline});
    }
    for (Slot *slot : _armature->getSlots()) {
        if (!_boneMask.empty() && slot->getParent() && !containsBoneMask(slot->getParent()->getName()))
            continue;
        const std::vector<TimelineData *> *timelines = animation->getSlotTimelines(slot->getName());
        bool display = false, color = false, deform = false;
        if (timelines)
            for (const TimelineData *timeline : *timelines) {
                _slotTimelines.push_back({slot, timeline});
                display = display || timeline->type == TimelineType::SlotDisplay;
                color = color || timeline->type == TimelineType::SlotColor;
                deform = deform || timeline->type == TimelineType::SlotDeform;
            }
        if (!display && !color)
            _poseSlots.push_back(slot);
        if (!deform)
            _poseMeshes.push_back(slot);
    }
    for (Constraint *constraint : _armature->getConstraints()) {
        const ConstraintData *data = constraint->getConstraintData();
        if (!data)
            continue;
        const std::vector<TimelineData *> *timelines = animation->getConstraintTimelines(data->name);
        if (!timelines)
            continue;
        for (const TimelineData *timeline : *timelines)
            _constraintTimelines.push_back({constraint, timeline});
    }
}

void AnimationState::_applyBone(const BoneTimeline &entry, float w) {
    const DragonBonesData *data = _animationData->parent->parent;
    const TimelineReader reader(data, _animationData, entry.timeline);
    if (reader.keyCount() == 0)
        return;
    float progress = 0.0f;
    const unsigned key = reader.locate(_frameTime(reader), progress);
    const unsigned next = key + 1 < reader.keyCount() ? key + 1 : key;
    const unsigned count = reader.valueCount();
    const float *values = data->frameFloatArray.data() + _animationData->frameFloatOffset + reader.valueOffset();
    const float *a = values + key * count;
    const float *b = values + next * count;
    auto value = [&](unsigned i) { return a[i] + (b[i] - a[i]) * progress; };
    Transform &pose = entry.bone->animationPose;
    switch (entry.timeline->type) {
    case TimelineType::BoneAll:
        pose.x += value(0) * w, pose.y += value(1) * w;
        pose.rotation += value(2) * w, pose.skew += value(3) * w;
        pose.scaleX += (value(4) - 1.0f) * w, pose.scaleY += (value(5) - 1.0f) * w;
        break;
    case TimelineType::BoneTranslate:
        pose.x += value(0) * w, pose.y += value(1) * w;
        break;
    case TimelineType::BoneRotate:
        pose.rotation += value(0) * w, pose.skew += value(1) * w;
        break;
    case TimelineType::BoneScale:
        pose.scaleX += (value(0) - 1.0f) * w, pose.scaleY += (value(1) - 1.0f) * w;
        break;
    default:
        break;
    }
}

bool AnimationState::_showsDisplay() const {
    // A state fading out has given up its displays, and one fading in shows none while its play
    // head is held. One fading in with its play head running shows its display keys as the play
    // head reaches them; otherwise a state with some weight sets them.
    if (_fadeState > 0 || (_fadeState < 0 && pauseFadeIn))
        return false;
    return _weightResult > 0.0f || (_fadeState < 0 && (_playheadState & 2) != 0);
}

bool AnimationState::_posing() const {
    return !_fadedIn || (_fadeState == 0 && _subFadeState > 0);
}

// Sets the slot's colour, or, while the state fades, moves the slot's colour toward it.
void AnimationState::_blendColor(Slot *slot, ColorTransform color) const {
    if (_fadeState != 0) {
        const float p = _fadeProgress * _fadeProgress * _fadeProgress * _fadeProgress;
        const ColorTransform &from = slot->getColorTransform();
        auto toward = [p](float a, float b) { return a + (b - a) * p; };
        auto towardInt = [p](int a, int b) {
            return static_cast<int>(std::lround(static_cast<float>(a) + static_cast<float>(b - a) * p));
        };
        color.alphaMultiplier = toward(from.alphaMultiplier, color.alphaMultiplier);
        color.redMultiplier = toward(from.redMultiplier, color.redMultiplier);
        color.greenMultiplier = toward(from.greenMultiplier, color.greenMultiplier);
        color.blueMultiplier = toward(from.blueMultiplier, color.blueMultiplier);
        color.alphaOffset = towardInt(from.alphaOffset, color.alphaOffset);
        color.redOffset = towardInt(from.redOffset, color.redOffset);
        color.greenOffset = towardInt(from.greenOffset, color.greenOffset);
        color.blueOffset = towardInt(from.blueOffset, color.blueOffset);
    }
    slot->_setColor(color);
}

// While the state fades in, a slot it keys neither the display nor the colour of goes toward its
// setup display and colour as keys of those values would take it. It takes the slot from no one:
// the timelines of the states applied after it still show over it.
void AnimationState::_applyPoseSlot(Slot *slot) {
    const SlotData *data = slot->getSlotData();
    SlotShown &shown = slot->_shown;
    if (!data || shown.setAbove(layer))
        return;
    if (_showsDisplay())
        slot->_setDisplayIndex(data->displayIndex, true);
    if (data->color)
        _blendColor(slot, *data->color);
    shown.fadingBy(layer);
}

// While the state fades in, a mesh it does not deform takes its share of weight at no offset, as a
// bone it does not key does: the states below deform it by what is left.
void AnimationState::_applyPoseMesh(Slot *slot) {
    DeformVertices *deform = slot->getDeformVertices();
    BlendState &blend = slot->_deformBlend;
    if (!deform || !deform->verticesData || !blend.update(_weightResult, layer, this) || blend.dirty != 1)
        return;
    // The first state to reach the mesh in this advance: the others add to no offset.
    for (float &value : deform->vertices)
        if (value != 0.0f) {
            value = 0.0f;
            deform->verticesDirty = true;
        }
}

void AnimationState::_applySlot(SlotTimeline &entry) {
    Slot *slot = entry.slot;
    const DragonBonesData *data = _animationData->parent->parent;
    const TimelineReader reader(data, _animationData, entry.timeline);
    if (reader.keyCount() == 0)
        return;
    const TimelineType type = entry.timeline->type;
    float progress = 0.0f;
    const unsigned key = reader.locate(_frameTime(reader), progress);
    const unsigned next = key + 1 < reader.keyCount() ? key + 1 : key;
    if (type == TimelineType::SlotDeform) {
        // Deforms add up by weight.
        if (!slot->_deformBlend.update(_weightResult, layer, this))
            return;
    } else {
        SlotShown &shown = slot->_shown;
        // A state of a layer above that is in shows the slot: the layers below leave it alone. Over
        // one that fades (pulling the slot toward its setup pose, or keying it) a key shows only in
        // an advance that changes the slot: the play head reaches a key this timeline has not shown,
        // its colour tweens, or its fade-in moves the colour (the advance that ends it included).
        const bool colour = type == TimelineType::SlotColor;
        const bool tweens = colour && next != key &&
                            static_cast<TweenType>(data->frameArray[reader.keyOffset(key) + 1]) != TweenType::None;
        const bool changes = static_cast<int>(key) != entry.shownKey || tweens || (colour && _posing());
        // Of the others the state applied last sets the display and colour: within a layer the one
        // added last, whatever its weight. One fading out has given them up (its colour tweens stop
        // where its fade-out began), but what it showed last holds over the layers below as a fade
        // does; one fading in moves the slot's colour toward its own by the fade progress to the
        // fourth power, and shows no display while its play head is held.
        const bool shows = colour ? _fadeState <= 0 && _weightResult > 0.0f : displayControl && _showsDisplay();
        if (_fadeState != 0 && _weightResult > 0.0f)
            shown.fadingBy(layer);
        const bool hidden = shown.setAbove(layer) || (!changes && shown.fadingAbove(layer));
        // A key counts as shown once the state has shown it, even where a layer above hides it.
        if (shows)
            entry.shownKey = static_cast<int>(key);
        if (hidden || !shows)
            return;
        if (_fadeState == 0)
            shown.setBy(layer);
    }
    switch (type) {
    case TimelineType::SlotDisplay:
        slot->_setDisplayIndex(data->frameArray[reader.keyOffset(key) + 1], true);
        break;
    case TimelineType::SlotColor: {
        const std::size_t base = _animationData->frameIntOffset + reader.valueOffset();
        const std::int16_t *ca = data->intArray.data() + static_cast<std::uint16_t>(data->frameIntArray[base + key]);
        const std::int16_t *cb = data->intArray.data() + static_cast<std::uint16_t>(data->frameIntArray[base + next]);
        auto mix = [&](int i) { return static_cast<float>(ca[i]) + static_cast<float>(cb[i] - ca[i]) * progress; };
        ColorTransform color;
        color.alphaMultiplier = mix(0) * 0.01f;
        color.redMultiplier = mix(1) * 0.01f;
        color.greenMultiplier = mix(2) * 0.01f;
        color.blueMultiplier = mix(3) * 0.01f;
        color.alphaOffset = static_cast<int>(mix(4));
        color.redOffset = static_cast<int>(mix(5));
        color.greenOffset = static_cast<int>(mix(6));
        color.blueOffset = static_cast<int>(mix(7));
        _blendColor(slot, color);
        break;
    }
    case TimelineType::SlotDeform: {
        const std::size_t h = _animationData->frameIntOffset + reader.valueOffset();
        const unsigned mesh = static_cast<std::uint16_t>(data->frameIntArray[h]);
        // A display key of this advance may have just switched the slot onto the mesh: its display
        // data follows first, so that the deform is not zeroed by the switch afterwards.
        if (slot->_displayDirty)
            slot->_updateDisplayData();
        DeformVertices *deform = slot->getDeformVertices();
        if (!deform || !deform->verticesData || deform->verticesData->data != data ||
            deform->verticesData->offset != mesh)
            return; // keyed for a mesh the slot does not show now
        const unsigned valueCount = static_cast<unsigned>(data->frameIntArray[h + 2]);
        const unsigned start = static_cast<unsigned>(data->frameIntArray[h + 3]);
        const unsigned floats = static_cast<std::uint16_t>(data->frameIntArray[h + 4]);
        const float *values = data->frameFloatArray.data() + _animationData->frameFloatOffset + floats;
        const float *a = values + key * valueCount;
        const float *b = values + next * valueCount;
        std::vector<float> &vertices = deform->vertices;
        const BlendState &blend = slot->_deformBlend;
        const float w = blend.blendWeight;
        for (unsigned i = 0; i < valueCount && start + i < vertices.size(); ++i) {
            const float v = (a[i] + (b[i] - a[i]) * progress) * w;
            float &out = vertices[start + i];
            const float result = blend.dirty == 1 ? v : out + v;
            if (out != result) {
                out = result;
                deform->verticesDirty = true;
            }
        }
        deform->animated = true;
        break;
    }
    default:
        break;
    }
}

void AnimationState::_applyConstraint(const ConstraintTimeline &entry) {
    const DragonBonesData *data = _animationData->parent->parent;
    const TimelineReader reader(data, _animationData, entry.timeline);
    if (reader.keyCount() == 0)
        return;
    auto *ik = dynamic_cast<IKConstraint *>(entry.constraint);
    if (!ik)
        return;
    float progress = 0.0f;
    const unsigned key = reader.locate(_frameTime(reader), progress);
    const unsigned next = key + 1 < reader.keyCount() ? key + 1 : key;
    const std::int16_t *values = data->frameIntArray.data() + _animationData->frameIntOffset + reader.valueOffset();
    ik->_bendPositive = values[2 * key] != 0;
    const float wa = static_cast<float>(values[2 * key + 1]) * 0.01f,
                wb = static_cast<float>(values[2 * next + 1]) * 0.01f;
    ik->_weight = std::clamp(wa + (wb - wa) * progress, 0.0f, 1.0f);
}

void AnimationState::_applyZOrder() {
    if (!_animationData->zOrderTimeline || !displayControl)
        return;
    const DragonBonesData *data = _animationData->parent->parent;
    const TimelineReader reader(data, _animationData, _animationData->zOrderTimeline);
    if (reader.keyCount() == 0)
        return;
    float progress = 0.0f;
    const unsigned key = reader.locate(_frameTime(reader), progress);
    const unsigned at = reader.keyOffset(key);
    const int count = data->frameArray[at + 1];
    if (count == 0) {
        _armature->_sortZOrder(nullptr);
        return;
    }
    std::vector<int> order(data->frameArray.begin() + at + 2, data->frameArray.begin() + at + 2 + count);
    _armature->_sortZOrder(&order);
}

void AnimationState::apply() {
    if (!_armature || !_animationData || !_animationData->parent || !_animationData->parent->parent)
        return;
    // Faded out in this advance, it leaves at the next: it holds nothing any more.
    if (_fadeState > 0 && _subFadeState > 0)
        return;
    if (_timelineDirty)
        _updateTimelines();
    const float w = _weightResult;
    for (const BoneTimeline &entry : _boneTimelines) {
        BlendState &blend = entry.bone->_blendState;
        if (blend.update(w, layer, this))
            _applyBone(entry, blend.blendWeight);
    }
    // While it fades in, bones this state does not key take their share of weight at the setup
    // pose; once it is in, they follow the states below it.
    const bool posing = _posing();
    if (posing)
        for (Bone *bone : _poseBones)
            bone->_blendState.update(w, layer, this);
    for (SlotTimeline &entry : _slotTimelines)
        _applySlot(entry);
    if (w <= 0.0f)
        return;
    if (posing) {
        for (Slot *slot : _poseMeshes)
            _applyPoseMesh(slot);
        // Fading out, it has given up displays and colours.
        if (resetToPose && displayControl && _fadeState <= 0)
            for (Slot *slot : _poseSlots)
                _applyPoseSlot(slot);
    }
    for (const ConstraintTimeline &entry : _constraintTimelines)
        _applyConstraint(entry);
    _applyZOrder();
}

namespace {
// An empty mask is every bone.
bool masks(const std::vector<std::string> &mask, const std::string &boneName) {
    return mask.empty() || std::find(mask.begin(), mask.end(), boneName) != mask.end();
}
} // namespace

bool AnimationState::containsBoneMask(const std::string &boneName) const {
    return masks(_boneMask, boneName);
}

void AnimationState::_holdBonesLeaving(const std::vector<std::string> &previousMask) {
    for (Bone *bone : _armature->getBones())
        if (!bone->_holdsPose && masks(previousMask, bone->getName()) && !containsBoneMask(bone->getName())) {
            bone->_holdsPose = true;
            bone->_heldPose = bone->animationPose;
        }
}

void AnimationState::addBoneMask(const std::string &boneName, bool recursive) {
    if (!_armature)
        return;
    Bone *bone = _armature->getBone(boneName);
    if (!bone)
        return;
    const std::vector<std::string> previous = _boneMask;
    if (std::find(_boneMask.begin(), _boneMask.end(), boneName) == _boneMask.end())
        _boneMask.push_back(boneName);
    if (recursive)
        for (Bone *other : _armature->getBones())
            if (bone->contains(other) &&
                std::find(_boneMask.begin(), _boneMask.end(), other->getName()) == _boneMask.end())
                _boneMask.push_back(other->getName());
    _holdBonesLeaving(previous);
    _timelineDirty = true;
}

void AnimationState::removeBoneMask(const std::string &boneName, bool recursive) {
    if (!_armature)
        return;
    const std::vector<std::string> previous = _boneMask;
    _boneMask.erase(std::remove(_boneMask.begin(), _boneMask.end(), boneName), _boneMask.end());
    Bone *bone = recursive ? _armature->getBone(boneName) : nullptr;
    if (bone && !_boneMask.empty()) {
        // Its subtree goes with it; where nothing else was masked the mask is empty again, which is
        // every bone.
        for (Bone *other : _armature->getBones())
            if (bone->contains(other))
                _boneMask.erase(std::remove(_boneMask.begin(), _boneMask.end(), other->getName()), _boneMask.end());
    } else if (bone) {
        // The last bone of the mask, or one of every bone: every bone but its subtree is left.
        for (Bone *other : _armature->getBones())
            if (other != bone && !bone->contains(other))
                _boneMask.push_back(other->getName());
    }
    _holdBonesLeaving(previous);
    _timelineDirty = true;
}

void AnimationState::removeAllBoneMask() {
    _boneMask.clear();
    _timelineDirty = true;
}

void AnimationState::_onClear() {
    actionEnabled = true;
    pauseFadeIn = true;
    additiveBlending = false;
    displayControl = true;
    resetToPose = true;
    playTimes = 1;
    layer = 0;
    timeScale = 1.0f;
    weight = 1.0f;
    autoFadeOutTime = -1.0f;
    fadeTotalTime = 0.0f;
    name.clear();
    group.clear();
    _fadeState = -1;
    _subFadeState = -1;
    _playheadState = 0;
    _position = _duration = _fadeTime = _time = _fadeProgress = _weightResult = 0.0f;
    _fadeOutFrom = 1.0f;
    _boneMask.clear();
    _armature = nullptr;
    _animationData = nullptr;
    _boneTimelines.clear();
    _slotTimelines.clear();
    _constraintTimelines.clear();
    _poseBones.clear();
    _poseSlots.clear();
    _poseMeshes.clear();
    _currentPlayTimes = 0;
    _currentTime = 0.0f;
    _timelineDirty = true;
    _started = false;
    _fadedIn = false;
    _playheadStarted = false;
    _completeFired = false;
    _frameRate = 24.0f;
}

} // namespace dragonBones
