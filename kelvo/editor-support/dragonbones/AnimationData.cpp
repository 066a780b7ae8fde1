/*
 * Sizes an animation's per-frame cache tables and takes the animation apart when it is cleared.
 * The tables are named after the parent armature's bones and slots, so the parent must be set and
 * filled before cacheFrames runs. The timelines belong to the animation and go back to the pool
 * with it.
 */
#include "kelvo/editor-support/dragonbones/AnimationData.h"

#include "kelvo/editor-support/dragonbones/ArmatureData.h"

#include <cmath>

namespace dragonBones {

void AnimationData::cacheFrames(float frameRate) {
    if (cacheFrameRate > 0.0f)
        return;
    cacheFrameRate = frameRate > 0.0f ? frameRate : 0.0f;
    // One entry per frame plus one for the end: 1.5 seconds at 24 frames a second give 36 + 1 =
    // 37. A rate of 0 or less still gives one entry.
    const std::size_t count = static_cast<std::size_t>(std::ceil(cacheFrameRate * duration)) + 1;
    cachedFrames.assign(count, false);
    if (!parent)
        return;
    for (const auto &[name, bone] : parent->bones)
        boneCachedFrameIndices[name].assign(count, -1);
    for (const auto &[name, slot] : parent->slots)
        slotCachedFrameIndices[name].assign(count, -1);
}

void AnimationData::addConstraintTimeline(ConstraintData *constraint, TimelineData *value) {
    if (!constraint || !value)
        return;
    constraintTimelines[constraint->name].push_back(value);
}

void AnimationData::_onClear() {
    // Runs before the maps are cleared, as they hold the pointers to return; a timeline must
    // therefore be listed only once.
    for (auto *map : {&boneTimelines, &slotTimelines, &constraintTimelines})
        for (auto &[name, list] : *map)
            for (TimelineData *timeline : list)
                timeline->returnToPool();
    if (actionTimeline)
        actionTimeline->returnToPool();
    if (zOrderTimeline)
        zOrderTimeline->returnToPool();
    frameIntOffset = frameFloatOffset = frameOffset = 0;
    frameCount = 0;
    playTimes = 1;
    duration = 0.0f;
    scale = 1.0f;
    fadeInTime = 0.0f;
    cacheFrameRate = 0.0f;
    name.clear();
    cachedFrames.clear();
    boneTimelines.clear();
    slotTimelines.clear();
    constraintTimelines.clear();
    boneCachedFrameIndices.clear();
    slotCachedFrameIndices.clear();
    actionTimeline = nullptr;
    zOrderTimeline = nullptr;
    parent = nullptr;
}

} // namespace dragonBones
