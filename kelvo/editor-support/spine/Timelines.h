/*
 * Stores keyed animation values and applies them to a skeleton at a given time through a common
 * apply call. A timeline is built for a fixed number of frames, given the index of its bone, slot
 * or constraint if it has one, and filled key by key before use. Kinds whose values can be blended
 * between keys derive from CurveTimeline; attachment, event and draw order keys can only switch or
 * fire, so they derive from Timeline directly. Scale, shear and path spacing reuse another kind's
 * storage and override just apply and the property id.
 */
#pragma once
// The fifteen timeline kinds. Frames live in one float array of fixed-width frames (time first);
// setters refuse indices outside the timeline. Main thread only.
#include "kelvo/editor-support/spine/SpineString.h"
#include "kelvo/editor-support/spine/Timeline.h"

namespace spine {

class Event;
class VertexAttachment;

// Keys the rotation of one bone. AnimationState is a friend and can reach the private index and
// frames directly, so a change to the frame layout must also be checked there.
class RotateTimeline : public CurveTimeline {
    friend class AnimationState;

public:
    // Floats per frame: time, then degrees. Frame 3 starts at element 3 * 2 = 6, with its angle at
    // 7.
    static constexpr int ENTRIES = 2;
    explicit RotateTimeline(int frameCount);
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float degrees);
    int getBoneIndex() const { return _boneIndex; }
    void setBoneIndex(int v) { _boneIndex = v; }
    // This is the live array: writes through it bypass setFrame's index check and must keep the
    // time-first layout.
    Vector<float> &getFrames() { return _frames; }

private:
    // Zero is a usable index, not an unset marker, so a timeline that never gets setBoneIndex
    // still addresses a bone.
    int _boneIndex = 0;
    Vector<float> _frames;
};

// Also the base of the scale and shear timelines, which is why its storage and sample are
// protected rather than private.
class TranslateTimeline : public CurveTimeline {
public:
    // Time, x, y. Frame 2 occupies elements 6 to 8.
    static constexpr int ENTRIES = 3;
    explicit TranslateTimeline(int frameCount);
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float x, float y);
    int getBoneIndex() const { return _boneIndex; }
    void setBoneIndex(int v) { _boneIndex = v; }
    Vector<float> &getFrames() { return _frames; }

protected:
    // Value at time between the keys, or false before the first key.
    bool sample(float time, float &x, float &y);
    int _boneIndex = 0;
    Vector<float> _frames;
};

// Inherits the three-float frames, setFrame and sample, with x and y standing for scale instead of
// an offset. It is still a TranslateTimeline by type, so a dynamic_cast to that class matches it
// too.
class ScaleTimeline : public TranslateTimeline {
public:
    explicit ScaleTimeline(int frameCount) : TranslateTimeline(frameCount) {}
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
};

// Uses the translate layout with x and y as shear. As with scale, a cast to TranslateTimeline
// cannot tell it from a real translation.
class ShearTimeline : public TranslateTimeline {
public:
    explicit ShearTimeline(int frameCount) : TranslateTimeline(frameCount) {}
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
};

// Attachment names have no in-between value, so there is no curve here. Times and names sit in two
// parallel arrays joined by frame index.
class AttachmentTimeline : public Timeline {
    friend class AnimationState;

public:
    explicit AttachmentTimeline(int frameCount);
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
    // An empty name clears the slot when the frame applies.
    void setFrame(int frameIndex, float time, const String &attachmentName);
    size_t getSlotIndex() const { return _slotIndex; }
    // The index is unsigned, unlike in the other slot timelines: a negative int passed here turns
    // into a huge value instead of staying negative.
    void setSlotIndex(size_t v) { _slotIndex = v; }
    // A frame is just its time, so the array length is the key count with no division by a frame
    // width.
    size_t getFrameCount() const { return _frames.size(); }
    Vector<float> &getFrames() { return _frames; }
    Vector<String> &getAttachmentNames() { return _attachmentNames; }

private:
    size_t _slotIndex = 0;
    Vector<float> _frames;
    // Entry i belongs to the time at _frames[i]; resizing one array without the other breaks the
    // pairing.
    Vector<String> _attachmentNames;
};

class ColorTimeline : public CurveTimeline {
public:
    // Time, then r, g, b, a. Frame 2 starts at element 10 and its alpha is at 14.
    static constexpr int ENTRIES = 5;
    explicit ColorTimeline(int frameCount);
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float r, float g, float b, float a);
    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int v) { _slotIndex = v; }
    Vector<float> &getFrames() { return _frames; }

private:
    int _slotIndex = 0;
    Vector<float> _frames;
};

// Keys two colors of a slot together, so both share one set of times and one curve per key.
class TwoColorTimeline : public CurveTimeline {
public:
    // Time, four floats for the first color and three for the second, which has no alpha: 1 + 4 +
    // 3 = 8.
    static constexpr int ENTRIES = 8;
    explicit TwoColorTimeline(int frameCount);
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float r, float g, float b, float a, float r2, float g2, float b2);
    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int v) { _slotIndex = v; }
    Vector<float> &getFrames() { return _frames; }

private:
    int _slotIndex = 0;
    Vector<float> _frames;
};

// Keys whole vertex arrays for one attachment in one slot. The arrays vary in length, so they are
// held outside the frames, which keep just the times.
class DeformTimeline : public CurveTimeline {
public:
    explicit DeformTimeline(int frameCount);
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, Vector<float> &vertices);
    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int v) { _slotIndex = v; }
    VertexAttachment *getAttachment() const { return _attachment; }
    void setAttachment(VertexAttachment *v) { _attachment = v; }
    Vector<float> &getFrames() { return _frames; }
    Vector<Vector<float>> &getVertices() { return _frameVertices; }

private:
    int _slotIndex = 0;
    // Starts null and has to be set along with the slot index. The class declares no destructor,
    // so this pointer is not deleted with the timeline.
    VertexAttachment *_attachment = nullptr;
    Vector<float> _frames;
    // One inner array per key, matched to _frames by index.
    Vector<Vector<float>> _frameVertices;
};

// Reports keys to the caller's list instead of posing the skeleton. With keys at 0, 0.5 and 1, a
// step from 0.5 to 1 adds just the last one, because the key at lastTime belonged to the previous
// step. A wrap from 0.8 to 0.2 adds the key at 1, then the one at 0.
class EventTimeline : public Timeline {
public:
    explicit EventTimeline(int frameCount);
    ~EventTimeline() override;
    // Adds the events whose time is in (lastTime, time]; a wrap (lastTime > time) adds the keys
    // after lastTime first, then those from the start.
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
    // Takes ownership of the event; a null event is refused.
    void setFrame(size_t frameIndex, Event *event);
    size_t getFrameCount() const { return _frames.size(); }
    // Returns a copy, unlike the other timelines, so edits to the result do not reach this
    // timeline.
    Vector<float> getFrames() { return _frames; }
    Vector<Event *> &getEvents() { return _events; }

private:
    Vector<float> _frames;
    // These are the owning pointers; an event handed out by getEvents must not be deleted by the
    // caller.
    Vector<Event *> _events;
};

// An order of slots cannot be blended, so keys switch at their time. Each key holds a complete
// order, not a change from the key before.
class DrawOrderTimeline : public Timeline {
public:
    explicit DrawOrderTimeline(int frameCount);
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
    // drawOrder[i] is the setup index of the slot drawn i-th; empty means the setup order.
    void setFrame(size_t frameIndex, float time, Vector<int> &drawOrder);
    size_t getFrameCount() const { return _frames.size(); }
    Vector<float> &getFrames() { return _frames; }
    Vector<Vector<int>> &getDrawOrders() { return _drawOrders; }

private:
    Vector<float> _frames;
    Vector<Vector<int>> _drawOrders;
};

class IkConstraintTimeline : public CurveTimeline {
public:
    // Softness is not counted here, so code that walks the frames by this width never meets it.
    static constexpr int ENTRIES = 5;
    explicit IkConstraintTimeline(int frameCount);
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
    // Frames hold time, mix, bend direction, compress, stretch; softness is kept beside them.
    void setFrame(int frameIndex, float time, float mix, int bendDirection, bool compress, bool stretch);
    // The int and bool parameters convert to and from float silently, so the argument count is
    // what picks between the two overloads.
    void setFrame(int frameIndex, float time, float mix, float softness, int bendDirection, bool compress,
                  bool stretch);
    int getIkConstraintIndex() const { return _ikConstraintIndex; }
    void setIkConstraintIndex(int v) { _ikConstraintIndex = v; }
    Vector<float> &getFrames() { return _frames; }

private:
    int _ikConstraintIndex = 0;
    Vector<float> _frames;
    // Indexed by frame number, not by frame number times ENTRIES.
    Vector<float> _softness;
};

class TransformConstraintTimeline : public CurveTimeline {
public:
    // Time, then the rotate, translate, scale and shear mixes. Frame 1 starts at element 5, with
    // its shear mix at 9.
    static constexpr int ENTRIES = 5;
    explicit TransformConstraintTimeline(int frameCount);
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(size_t frameIndex, float time, float rotateMix, float translateMix, float scaleMix, float shearMix);
    int getTransformConstraintIndex() const { return _transformConstraintIndex; }
    void setTransformConstraintIndex(int v) { _transformConstraintIndex = v; }
    Vector<float> &getFrames() { return _frames; }

private:
    int _transformConstraintIndex = 0;
    Vector<float> _frames;
};

// Keys a single value of a path constraint, and lends its storage and sample to the spacing
// timeline.
class PathConstraintPositionTimeline : public CurveTimeline {
public:
    static constexpr int ENTRIES = 2;
    explicit PathConstraintPositionTimeline(int frameCount);
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float value);
    int getPathConstraintIndex() const { return _pathConstraintIndex; }
    void setPathConstraintIndex(int v) { _pathConstraintIndex = v; }
    Vector<float> &getFrames() { return _frames; }

protected:
    // A false result means time lies before the first key and there is no keyed value to apply.
    bool sample(float time, float &value);
    int _pathConstraintIndex = 0;
    Vector<float> _frames;
};

// Same two-float frames as the position timeline, with the value applied as spacing. The
// constraint index is inherited as well and must be set on each timeline separately.
class PathConstraintSpacingTimeline : public PathConstraintPositionTimeline {
public:
    explicit PathConstraintSpacingTimeline(int frameCount) : PathConstraintPositionTimeline(frameCount) {}
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
};

class PathConstraintMixTimeline : public CurveTimeline {
public:
    // Time, rotate mix, translate mix. Frame 2 starts at element 6.
    static constexpr int ENTRIES = 3;
    explicit PathConstraintMixTimeline(int frameCount);
    void apply(Skeleton &skeleton, float lastTime, float time, Vector<Event *> *events, float alpha, MixBlend blend,
               MixDirection direction) override;
    int getPropertyId() override;
    void setFrame(int frameIndex, float time, float rotateMix, float translateMix);
    int getPathConstraintIndex() const { return _pathConstraintIndex; }
    void setPathConstraintIndex(int v) { _pathConstraintIndex = v; }
    Vector<float> &getFrames() { return _frames; }

private:
    int _pathConstraintIndex = 0;
    Vector<float> _frames;
};

} // namespace spine
