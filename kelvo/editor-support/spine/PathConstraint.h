/*
 * Declares the runtime side of a path constraint: it keeps live position, spacing and mix values
 * beside a reference to its setup data. Skeleton::updateCache() orders it among bones and other
 * constraints, and Skeleton::updateWorldTransform() then reaches it through update(). The setters
 * change the live values here, so the setup data stays as it was.
 */
#pragma once
// Places and turns bones along the path attachment of a target slot. Main thread only.
#include "kelvo/editor-support/spine/PathConstraintData.h"
#include "kelvo/editor-support/spine/Updatable.h"

namespace spine {

class Bone;
class PathAttachment;
class Skeleton;
class Slot;

class PathConstraint : public Updatable {
public:
    PathConstraint(PathConstraintData &data, Skeleton &skeleton);

    // Does nothing without a target slot showing a path, or with both mixes at 0.
    void apply();
    void update() override;
    virtual int getOrder() { return static_cast<int>(_data.getOrder()); }

    PathConstraintData &getData() { return _data; }
    Vector<Bone *> &getBones() { return _bones; }
    Slot *getTarget() const { return _target; }
    // Just stores the pointer. Skeleton sorts by this target's slot and bone, so run
    // Skeleton::updateCache() after a change.
    void setTarget(Slot *v) { _target = v; }
    float getPosition() const { return _position; }
    void setPosition(float v) { _position = v; }
    float getSpacing() const { return _spacing; }
    void setSpacing(float v) { _spacing = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }

private:
    Vector<float> &computeWorldPositions(PathAttachment &path, int spacesCount, bool tangents, bool percentPosition,
                                         bool percentSpacing);
    static void addBeforePosition(float p, Vector<float> &temp, int i, Vector<float> &output, int o);
    static void addAfterPosition(float p, Vector<float> &temp, int i, Vector<float> &output, int o);
    static void addCurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2,
                                 float y2, Vector<float> &output, int o, bool tangents);

    // Held by reference, so the data has to outlive the constraint, and the class cannot be
    // copy-assigned.
    PathConstraintData &_data;
    Vector<Bone *> _bones;
    Slot *_target = nullptr;
    // Skeleton::setBonesToSetupPose() overwrites these four from the setup data.
    float _position, _spacing, _rotateMix, _translateMix;
    Vector<float> _spaces, _positions, _world, _curves, _lengths, _segments;
};

} // namespace spine
