/*
 * Plays an armature's animations as a list of pooled states that fade in and out and are applied
 * by layer. fadeIn and the goto methods fill one shared config and end in _play, which fades out
 * older states, appends the new one and passes the animation on to child armatures; advanceTime
 * then drops, advances and applies the states. init has to come first, because _play returns null
 * without an armature. _lastAnimationState follows the newest play and is what an empty name in
 * play refers to.
 */
#include "kelvo/editor-support/dragonbones/Animation.h"

#include "kelvo/base/Log.h"
#include "kelvo/editor-support/dragonbones/AnimationConfig.h"
#include "kelvo/editor-support/dragonbones/AnimationData.h"
#include "kelvo/editor-support/dragonbones/AnimationState.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/dragonbones/Slot.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

void Animation::init(Armature *armature) {
    // A second call changes nothing until _onClear has set the armature back to null.
    if (_armature)
        return;
    _armature = armature;
    _animationConfig = BaseObject::borrowObject<AnimationConfig>();
}

void Animation::setAnimations(const std::map<std::string, AnimationData *> &value) {
    _animations = value;
    _animationNames.clear();
    if (_armature && _armature->getArmatureData()) {
        // The data's order, which is the files'.
        for (const std::string &name : _armature->getArmatureData()->animationNames)
            if (_animations.count(name))
                _animationNames.push_back(name);
    }
    // Names the armature data does not list follow in the map's sorted order. With run, idle in
    // the data and idle, jump, run in the map, the result is run, idle, jump.
    for (const auto &[name, data] : _animations)
        if (std::find(_animationNames.begin(), _animationNames.end(), name) == _animationNames.end())
            _animationNames.push_back(name);
}

void Animation::advanceTime(float passedTime) {
    // Written as a negated comparison so that NaN, which fails every comparison, is caught too;
    // negative and infinite times also count as 0.
    if (!(passedTime >= 0.0f) || std::isinf(passedTime))
        passedTime = 0.0f;
    passedTime *= timeScale;
    // States that ended their fade-out in the previous advance leave now: until then a fade-in
    // still has them to fade from (it would cut in with no state left).
    std::size_t kept = 0;
    // Compacts the list in place: kept never passes the read position, so a write only hits an
    // entry already read, and the size changes only after the loop.
    for (AnimationState *state : _animationStates) {
        if (state->_fadeState > 0 && state->_subFadeState > 0) {
            if (_lastAnimationState == state)
                _lastAnimationState = nullptr;
            _releaseState(state);
        } else {
            _animationStates[kept++] = state;
        }
    }
    _animationStates.resize(kept);
    // If the last state was just released, the newest remaining one takes its place, so play with
    // an empty name and getLastAnimationName still have a state to refer to.
    if (!_lastAnimationState && !_animationStates.empty())
        _lastAnimationState = _animationStates.back();
    if (_animationStates.empty())
        return;
    // States added while advancing (by events' listeners) wait for the next advance.
    const std::vector<AnimationState *> states = _animationStates;
    for (AnimationState *state : states)
        state->advanceTime(passedTime, 0.0f);
    // Higher layers take their weight first; a stable sort keeps the play order within a layer.
    std::vector<AnimationState *> order = _animationStates;
    // The order comes from the list as it is after advancing, so a state added by a listener is
    // applied here although the loop above did not include it. Layers 0, 2, 0 become 2, 0, 0, the
    // two on layer 0 still in play order.
    std::stable_sort(order.begin(), order.end(),
                     [](const AnimationState *a, const AnimationState *b) { return a->layer > b->layer; });
    for (AnimationState *state : order)
        state->apply();
}

void Animation::_releaseState(AnimationState *state) {
    // Its events may still wait for dispatch: it goes back to the pool after them.
    DragonBones *dragonBones = state->_armature ? state->_armature->_getDragonBones() : nullptr;
    // The runtime is looked up through the armature, so this link may only be cut after that. A
    // state without an armature or runtime goes straight to the pool.
    state->_armature = nullptr;
    if (dragonBones)
        dragonBones->bufferObject(state);
    else
        state->returnToPool();
}

void Animation::reset() {
    // _releaseState leaves the list itself alone, so it can be walked here and emptied afterwards.
    // Nothing fades: the states are dropped at once.
    for (AnimationState *state : _animationStates)
        _releaseState(state);
    _animationStates.clear();
    _animationDirty = false;
    _lastAnimationState = nullptr;
}

void Animation::stop(const std::string &animationName) {
    // A name stops only the newest state that has it, as getState searches from the back; an empty
    // name stops them all.
    if (!animationName.empty()) {
        if (AnimationState *state = getState(animationName))
            state->stop();
        return;
    }
    for (AnimationState *state : _animationStates)
        state->stop();
}

void Animation::_fadeOut(const AnimationConfig &config) {
    // A negative fade-out time means the fade-in time is used, and never less than 0: -1 with a
    // fade-in of 0.3 gives 0.3.
    const float fadeOutTime = config.fadeOutTime >= 0.0f ? config.fadeOutTime : std::max(0.0f, config.fadeInTime);
    for (AnimationState *state : _animationStates) {
        // A fade-out already under way keeps its own timing instead of starting again with the new
        // one.
        if (state->isFadeOut())
            continue;
        bool out = false;
        switch (config.fadeOutMode) {
        case AnimationFadeOutMode::None:
            break;
        case AnimationFadeOutMode::SameLayer:
            out = state->layer == config.layer;
            break;
        case AnimationFadeOutMode::SameGroup:
            out = state->group == config.group;
            break;
        case AnimationFadeOutMode::All:
        // Single behaves like All here; its reuse of a playing state is settled in _play before
        // this is called.
        case AnimationFadeOutMode::Single:
            out = true;
            break;
        case AnimationFadeOutMode::SameLayerAndGroup:
        default:
            out = state->layer == config.layer && state->group == config.group;
            break;
        }
        if (out)
            state->fadeOut(fadeOutTime, config.pauseFadeOut);
    }
}

AnimationState *Animation::playConfig(AnimationConfig *animationConfig) {
    return _play(animationConfig, false);
}

AnimationState *Animation::_play(AnimationConfig *animationConfig, bool stopped) {
    if (!_armature || !animationConfig)
        return nullptr;
    // This refers to the string inside the config, which must not be cleared before the child loop
    // below has read it. Children fill their own configs, so their fadeIn does not disturb it.
    const std::string &animationName = animationConfig->animation;
    auto found = _animations.find(animationName);
    if (found == _animations.end()) {
        kelvo::log("DragonBones: armature \"%s\" has no animation \"%s\"", _armature->getName().c_str(),
                   animationName.c_str());
        return nullptr;
    }
    AnimationData *data = found->second;
    // Reuse returns before _fadeOut and init, so the found state keeps its settings and the other
    // states go on as they were.
    if (animationConfig->fadeOutMode == AnimationFadeOutMode::Single) {
        // Single keeps one state per animation: a playing one is reused.
        for (AnimationState *state : _animationStates)
            if (state->getAnimationData() == data && !state->isFadeOut())
                return state;
    }
    // Settled before _fadeOut, which falls back on this value when no fade-out time is given. A
    // negative time first becomes the data's, and then 0 if no state exists.
    if (animationConfig->fadeInTime < 0.0f)
        animationConfig->fadeInTime = data->fadeInTime;
    // With nothing to fade from, whatever time was asked, the first animation cuts in, as in the
    // official runtime (a child armature's default animation included).
    if (_animationStates.empty())
        animationConfig->fadeInTime = 0.0f;
    // Has to run before the new state joins the list, or that state would match its own layer and
    // group and be faded out at once.
    _fadeOut(*animationConfig);
    AnimationState *state = BaseObject::borrowObject<AnimationState>();
    state->init(_armature, data, animationConfig);
    // Stopped before the zero-time advance at the end, so that advance already finds it stopped.
    if (stopped)
        state->stop();
    _animationStates.push_back(state);
    _animationDirty = true;
    _lastAnimationState = state;
    // Child armatures that inherit the animation play theirs of the same name.
    for (Slot *slot : _armature->getSlots()) {
        Armature *child = slot->getChildArmature();
        // Only once: fading it in anew on every play of the parent would pile up states at weight 0.
        if (child && child->inheritAnimation && child->getAnimation() &&
            child->getAnimation()->hasAnimation(animationName) && !child->getAnimation()->getState(animationName))
            child->getAnimation()->fadeIn(animationName);
    }
    if (animationConfig->fadeInTime <= 0.0f)
        _armature->advanceTime(0.0f); // shown at once
    return state;
}

// A negative fade-in time takes the one in the animation data. The shared config is cleared first,
// so nothing from an earlier play carries over, and a fade-out mode outside 0 to 5, such as -1,
// becomes SameLayerAndGroup.
AnimationState *Animation::fadeIn(const std::string &animationName, float fadeInTime, int playTimes, int layer,
                                  const std::string &group, int fadeOutMode) {
    AnimationConfig *config = getAnimationConfig();
    config->fadeInTime = fadeInTime;
    config->playTimes = playTimes;
    config->layer = layer;
    config->group = group;
    config->fadeOutMode = fadeOutMode >= 0 && fadeOutMode <= 5 ? static_cast<AnimationFadeOutMode>(fadeOutMode)
                                                               : AnimationFadeOutMode::SameLayerAndGroup;
    config->animation = animationName;
    return playConfig(config);
}

AnimationState *Animation::play(const std::string &animationName, int playTimes) {
    std::string name = animationName;
    if (name.empty()) {
        // An empty name resumes the last state if it is unfinished. A completed one is played anew
        // by its animation's name, and with no last state the armature's default animation is
        // used; without that either, the result is null.
        if (_lastAnimationState && !_lastAnimationState->isCompleted()) {
            _lastAnimationState->play();
            return _lastAnimationState;
        }
        if (_lastAnimationState)
            name = _lastAnimationState->getAnimationData()->name;
        else if (_armature && _armature->getArmatureData() && _armature->getArmatureData()->defaultAnimation)
            name = _armature->getArmatureData()->defaultAnimation->name;
        if (name.empty())
            return nullptr;
    }
    // Cuts in at once: only fadeIn takes the data's fade-in time.
    return fadeIn(name, 0.0f, playTimes, 0, "", static_cast<int>(AnimationFadeOutMode::SameLayerAndGroup));
}

// Unlike play, this fades out states on every layer and in every group. The fade-in time of 0
// makes _play advance the armature by zero time, so the chosen position is shown immediately.
AnimationState *Animation::_goto(const std::string &animationName, float time, int playTimes, bool stopped) {
    AnimationConfig *config = getAnimationConfig();
    config->animation = animationName;
    config->position = std::isfinite(time) ? time : 0.0f;
    config->playTimes = playTimes;
    config->fadeInTime = 0.0f;
    config->fadeOutMode = AnimationFadeOutMode::All;
    return _play(config, stopped);
}

float Animation::_timeOfFrame(const std::string &animationName, unsigned frame) const {
    // Frame 12 at 24 frames per second gives 0.5 seconds. A frame rate of 0 makes the quotient
    // infinite or NaN, which _goto turns into 0. An unknown name also gives 0, and _play then logs
    // it and returns null.
    const float frameRate =
        _armature && _armature->getArmatureData() ? static_cast<float>(_armature->getArmatureData()->frameRate) : 24.0f;
    return _animations.count(animationName) ? static_cast<float>(frame) / frameRate : 0.0f;
}

float Animation::_timeOfProgress(const std::string &animationName, float progress) const {
    auto found = _animations.find(animationName);
    // std::clamp would let NaN through, hence the test before it; infinity therefore counts as 0,
    // not 1. A progress of 0.25 in an animation of 2 seconds gives 0.5.
    const float p = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 0.0f;
    return found != _animations.end() ? found->second->duration * p : 0.0f;
}

AnimationState *Animation::gotoAndPlayByTime(const std::string &animationName, float time, int playTimes) {
    return _goto(animationName, time, playTimes, false);
}

AnimationState *Animation::gotoAndPlayByFrame(const std::string &animationName, unsigned frame, int playTimes) {
    return _goto(animationName, _timeOfFrame(animationName, frame), playTimes, false);
}

AnimationState *Animation::gotoAndPlayByProgress(const std::string &animationName, float progress, int playTimes) {
    return _goto(animationName, _timeOfProgress(animationName, progress), playTimes, false);
}

AnimationState *Animation::gotoAndStopByTime(const std::string &animationName, float time) {
    return _goto(animationName, time, 1, true);
}

AnimationState *Animation::gotoAndStopByFrame(const std::string &animationName, unsigned frame) {
    return _goto(animationName, _timeOfFrame(animationName, frame), 1, true);
}

AnimationState *Animation::gotoAndStopByProgress(const std::string &animationName, float progress) {
    return _goto(animationName, _timeOfProgress(animationName, progress), 1, true);
}

AnimationState *Animation::getState(const std::string &animationName) const {
    // Searched from the newest, because an older state of the same name may still be fading out.
    // Such a state is found too until advanceTime drops it.
    for (auto it = _animationStates.rbegin(); it != _animationStates.rend(); ++it)
        if ((*it)->name == animationName)
            return *it;
    return nullptr;
}

bool Animation::hasAnimation(const std::string &animationName) const {
    return _animations.count(animationName) != 0;
}

bool Animation::isPlaying() const {
    for (const AnimationState *state : _animationStates)
        if (state->isPlaying())
            return true;
    return false;
}

bool Animation::isCompleted() const {
    // Without this test an empty list would pass the loop and count as completed.
    if (_animationStates.empty())
        return false;
    for (const AnimationState *state : _animationStates)
        if (!state->isCompleted())
            return false;
    return true;
}

const std::string &Animation::getLastAnimationName() const {
    // Static, so that the returned reference stays valid when there is no last state.
    static const std::string empty;
    return _lastAnimationState ? _lastAnimationState->name : empty;
}

// Every call hands out the same object, cleared, so a caller must fill and play it before anything
// asks for it again.
AnimationConfig *Animation::getAnimationConfig() {
    if (!_animationConfig)
        _animationConfig = BaseObject::borrowObject<AnimationConfig>();
    _animationConfig->clear();
    return _animationConfig;
}

// States go straight to the pool here instead of through the runtime's buffer as in _releaseState,
// and the config borrowed in init or getAnimationConfig goes back with them.
void Animation::_onClear() {
    for (AnimationState *state : _animationStates) {
        state->_armature = nullptr;
        state->returnToPool();
    }
    if (_animationConfig)
        _animationConfig->returnToPool();
    timeScale = 1.0f;
    _animationDirty = false;
    _animationNames.clear();
    _animationStates.clear();
    _animations.clear();
    // init accepts an armature only while this is null, so the reset is what lets the pooled
    // object be used again.
    _armature = nullptr;
    _animationConfig = nullptr;
    _lastAnimationState = nullptr;
}

} // namespace dragonBones
