/*
 * Holds what a path constraint starts from: its bones and target slot, how its numbers are read,
 * and the setup values. Skeleton builds one PathConstraint from each entry, and
 * Skeleton::setBonesToSetupPose() later copies position, spacing and both mixes from here back
 * into that constraint. Name, order and skin requirement come from the base class.
 */
#pragma once
// Setup data of a path constraint and its three modes. Main thread only.
#include "kelvo/editor-support/spine/ConstraintData.h"
#include "kelvo/editor-support/spine/SlotData.h"
#include "kelvo/editor-support/spine/Vector.h"

namespace spine {

// The numbers are written out, so moving a name does not change its value.
enum PositionMode : unsigned int { PositionMode_Fixed = 0, PositionMode_Percent = 1 };
enum SpacingMode : unsigned int { SpacingMode_Length = 0, SpacingMode_Fixed = 1, SpacingMode_Percent = 2 };
enum RotateMode : unsigned int { RotateMode_Tangent = 0, RotateMode_Chain = 1, RotateMode_ChainScale = 2 };

class PathConstraintData : public ConstraintData {
public:
    explicit PathConstraintData(const String &name) : ConstraintData(name) {}

    Vector<BoneData *> &getBones() { return _bones; }
    SlotData *getTarget() const { return _target; }
    void setTarget(SlotData *v) { _target = v; }
    PositionMode getPositionMode() const { return _positionMode; }
    void setPositionMode(PositionMode v) { _positionMode = v; }
    SpacingMode getSpacingMode() const { return _spacingMode; }
    void setSpacingMode(SpacingMode v) { _spacingMode = v; }
    RotateMode getRotateMode() const { return _rotateMode; }
    void setRotateMode(RotateMode v) { _rotateMode = v; }
    float getOffsetRotation() const { return _offsetRotation; }
    void setOffsetRotation(float v) { _offsetRotation = v; }
    float getPosition() const { return _position; }
    void setPosition(float v) { _position = v; }
    float getSpacing() const { return _spacing; }
    void setSpacing(float v) { _spacing = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }

private:
    // Bone data is held by plain pointer, and this class deletes none of it.
    Vector<BoneData *> _bones;
    SlotData *_target = nullptr;
    PositionMode _positionMode = PositionMode_Percent;
    SpacingMode _spacingMode = SpacingMode_Length;
    RotateMode _rotateMode = RotateMode_Tangent;
    // Mixes start at 1; with both at 0 the constraint would do nothing.
    float _offsetRotation = 0, _position = 0, _spacing = 0, _rotateMix = 1, _translateMix = 1;
};

} // namespace spine
