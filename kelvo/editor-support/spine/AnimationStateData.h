#pragma once
// Mix durations between pairs of animations of one skeleton data. Main thread only.
#include "kelvo/editor-support/spine/SpineString.h"
#include "kelvo/editor-support/spine/Vector.h"

namespace spine {

class Animation;
class SkeletonData;

class AnimationStateData : public SpineObject {
public:
    explicit AnimationStateData(SkeletonData *skeletonData) : _skeletonData(skeletonData) {}

    SkeletonData *getSkeletonData() { return _skeletonData; }
    float getDefaultMix() const { return _defaultMix; }
    void setDefaultMix(float v) { _defaultMix = v; }
    // Unknown names (or null animations) change nothing.
    void setMix(const String &fromName, const String &toName, float duration);
    void setMix(Animation *from, Animation *to, float duration);
    // The pair's duration, else the default mix.
    float getMix(Animation *from, Animation *to);

private:
    struct Entry {
        Animation *from;
        Animation *to;
        float duration;
    };
    SkeletonData *_skeletonData;
    float _defaultMix = 0;
    Vector<Entry> _mixes;
};

} // namespace spine
