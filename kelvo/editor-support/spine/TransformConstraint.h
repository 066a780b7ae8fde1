/*
 * Keeps the driven bones, their target and this instance's own four mixes, while offsets and mode
 * flags stay in the data it refers to. Changing a mix here affects the next apply and leaves the
 * data as it was.
 */
#pragma once
// Moves bones toward a target bone's rotation, position, scale and shear by mixes. Main thread only.
#include "kelvo/editor-support/spine/TransformConstraintData.h"
#include "kelvo/editor-support/spine/Updatable.h"

namespace spine {

class Bone;
class Skeleton;

class TransformConstraint : public Updatable {
public:
    TransformConstraint(TransformConstraintData &data, Skeleton &skeleton);

    // Does nothing without a target.
    void apply();
    void update() override;
    virtual int getOrder() { return static_cast<int>(_data.getOrder()); }

    TransformConstraintData &getData() { return _data; }
    Vector<Bone *> &getBones() { return _bones; }
    Bone *getTarget() const { return _target; }
    // Null is allowed and switches the constraint off.
    void setTarget(Bone *v) { _target = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }
    float getScaleMix() const { return _scaleMix; }
    void setScaleMix(float v) { _scaleMix = v; }
    float getShearMix() const { return _shearMix; }
    void setShearMix(float v) { _shearMix = v; }

private:
    void applyAbsoluteWorld();
    void applyRelativeWorld();
    void applyAbsoluteLocal();
    void applyRelativeLocal();

    // Held by reference, so the data must outlive the constraint.
    TransformConstraintData &_data;
    Vector<Bone *> _bones;
    Bone *_target = nullptr;
    // No defaults here: any new constructor must set all four.
    float _rotateMix, _translateMix, _scaleMix, _shearMix;
};

} // namespace spine
