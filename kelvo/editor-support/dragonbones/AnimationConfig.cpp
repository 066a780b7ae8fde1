/*
 * Copies a play request field by field and resets one to the same defaults as the header's member
 * initialisers. Both lists are written by hand, so a new parameter has to be added to each: one
 * left out of the reset would carry its old value into the next use of the object.
 */
#include "kelvo/editor-support/dragonbones/AnimationConfig.h"

namespace dragonBones {

void AnimationConfig::copyFrom(const AnimationConfig &value) {
    pauseFadeOut = value.pauseFadeOut;
    fadeOutMode = value.fadeOutMode;
    fadeOutTime = value.fadeOutTime;
    actionEnabled = value.actionEnabled;
    additiveBlending = value.additiveBlending;
    displayControl = value.displayControl;
    pauseFadeIn = value.pauseFadeIn;
    resetToPose = value.resetToPose;
    playTimes = value.playTimes;
    layer = value.layer;
    position = value.position;
    duration = value.duration;
    timeScale = value.timeScale;
    weight = value.weight;
    fadeInTime = value.fadeInTime;
    autoFadeOutTime = value.autoFadeOutTime;
    name = value.name;
    animation = value.animation;
    group = value.group;
    boneMask = value.boneMask;
}

void AnimationConfig::_onClear() {
    pauseFadeOut = true;
    fadeOutMode = AnimationFadeOutMode::All;
    fadeOutTime = -1.0f;
    actionEnabled = true;
    additiveBlending = false;
    displayControl = true;
    pauseFadeIn = true;
    resetToPose = true;
    // Negative because 0 is a real count, which loops without end.
    playTimes = -1;
    layer = 0;
    position = 0.0f;
    duration = -1.0f;
    // AnimationState::init tests for exactly this value and then uses 1 / scale of the data: a
    // scale of 2 gives 0.5.
    timeScale = -100.0f;
    weight = 1.0f;
    fadeInTime = -1.0f;
    autoFadeOutTime = -1.0f;
    name.clear();
    animation.clear();
    group.clear();
    boneMask.clear();
}

} // namespace dragonBones
