#pragma once
// Keyed data of one property inside an animation, and the curve base most kinds share.
// Main thread only.
#include "kelvo/editor-support/spine/SpineObject.h"
#include "kelvo/editor-support/spine/Vector.h"

namespace spine {

class Event;
class Skeleton;

// How a timeline's value meets the current pose: 0 setup, 1 first, 2 replace, 3 add.
enum MixBlend : unsigned int { MixBlend_Setup = 0, MixBlend_First = 1, MixBlend_Replace = 2, MixBlend_Add = 3 };
enum MixDirection { MixDirection_In = 0, MixDirection_Out = 1 };

// Property-id kinds: id = kind << 24 plus an index.
enum TimelineType {
    TimelineType_Rotate = 0,
    TimelineType_Translate,
    TimelineType_Scale,
    TimelineType_Shear,
    TimelineType_Attachment,
    TimelineType_Color,
    TimelineType_Deform,
    TimelineType_Event,
    TimelineType_DrawOrder,
    TimelineType_IkConstraint,
    TimelineType_TransformConstraint,
    TimelineType_PathConstraintPosition,
    TimelineType_PathConstraintSpacing,
    TimelineType_PathConstraintMix,
    TimelineType_TwoColor
};

class Timeline : public SpineObject {
public:
    ~Timeline() override = default;
    virtual void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha,
                       MixBlend blend, MixDirection direction) = 0;
    virtual int getPropertyId() = 0;
};

class CurveTimeline : public Timeline {
public:
    static constexpr float LINEAR = 0, STEPPED = 1, BEZIER = 2;
    // Each Bezier is sampled into 10 segments: a type entry, then 9 (x, y) points.
    static constexpr int BEZIER_SIZE = 10 * 2 - 1;

    explicit CurveTimeline(int frameCount);

    size_t getFrameCount() const;
    // The curve of frame i runs to frame i + 1; indices without a next frame are ignored.
    void setLinear(size_t frameIndex);
    void setStepped(size_t frameIndex);
    void setCurve(size_t frameIndex, float cx1, float cy1, float cx2, float cy2);
    // The eased fraction for percent (limited to 0..1): percent itself when linear, 0 when stepped.
    float getCurvePercent(size_t frameIndex, float percent);
    float getCurveType(size_t frameIndex);

protected:
    Vector<float> _curves;
};

} // namespace spine
