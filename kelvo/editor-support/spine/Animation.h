#pragma once
// A named set of timelines with a duration. Main thread only.
#include "kelvo/editor-support/spine/SpineString.h"
#include "kelvo/editor-support/spine/Timeline.h"

namespace spine {

class Animation : public SpineObject {
public:
    // Takes ownership of the timelines.
    Animation(const String &name, Vector<Timeline *> &timelines, float duration);
    ~Animation() override;

    // Poses the skeleton at `time`, collecting the events keyed in (lastTime, time].
    void apply(Skeleton &skeleton, float lastTime, float time, bool loop, Vector<Event *> *events, float alpha,
               MixBlend blend, MixDirection direction);
    bool hasTimeline(int id);

    const String &getName() const { return _name; }
    Vector<Timeline *> &getTimelines() { return _timelines; }
    float getDuration() const { return _duration; }
    void setDuration(float v) { _duration = v; }

    // Index of the first frame (step floats apart) whose time is above target; needs two frames.
    static int binarySearch(Vector<float> &values, float target, int step);
    static int binarySearch(Vector<float> &values, float target);

private:
    String _name;
    Vector<Timeline *> _timelines;
    float _duration;
};

} // namespace spine
