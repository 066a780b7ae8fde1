/*
 * Keeps mix durations in a flat list keyed by a pair of animation pointers; the name overload
 * resolves both names and passes them to the pointer overload, and lookups scan the list linearly.
 */
#include "kelvo/editor-support/spine/AnimationStateData.h"

#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/base/Log.h"

namespace spine {

void AnimationStateData::setMix(const String &fromName, const String &toName, float duration) {
    Animation *from = _skeletonData ? _skeletonData->findAnimation(fromName) : nullptr;
    Animation *to = _skeletonData ? _skeletonData->findAnimation(toName) : nullptr;
    if (!from || !to) {
        kelvo::log("Spine: setMix: animation not found: %s", !from ? fromName.buffer() : toName.buffer());
        return;
    }
    setMix(from, to, duration);
}

void AnimationStateData::setMix(Animation *from, Animation *to, float duration) {
    if (!from || !to) return;
    for (size_t i = 0; i < _mixes.size(); ++i) {
        if (_mixes[i].from == from && _mixes[i].to == to) {
            _mixes[i].duration = duration;
            return;
        }
    }
    // The pair is ordered, so a mix set from A to B leaves B to A on the default.
    _mixes.add(Entry{from, to, duration});
}

float AnimationStateData::getMix(Animation *from, Animation *to) {
    for (size_t i = 0; i < _mixes.size(); ++i)
        if (_mixes[i].from == from && _mixes[i].to == to) return _mixes[i].duration;
    return _defaultMix;
}

} // namespace spine
