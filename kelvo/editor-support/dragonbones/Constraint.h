/*
 * A constraint takes its data and bones from init, changes poses in update and passes invalidation
 * to its bones in invalidUpdate. A set _constraintData makes a further IK init return at once, so
 * the object must be cleared before it can be bound again.
 */
#pragma once
// Constraints of a live armature; the IK constraint bends one bone or a two-bone chain toward a target.
#include "kelvo/editor-support/dragonbones/BaseObject.h"

namespace dragonBones {

class Armature;
class Bone;
class ConstraintData;

class Constraint : public BaseObject {
public:
    const ConstraintData *_constraintData = nullptr;
    Armature *_armature = nullptr;
    Bone *_target = nullptr;
    Bone *_bone = nullptr;
    // Null selects _computeA on _bone alone; otherwise _computeB turns this bone first.
    Bone *_root = nullptr;

    virtual void init(const ConstraintData *constraintData, Armature *armature) = 0;
    virtual void update() = 0;
    virtual void invalidUpdate() = 0;
    const ConstraintData *getConstraintData() const { return _constraintData; }

protected:
    void _onClear() override {
        _constraintData = nullptr;
        _armature = nullptr;
        _target = _bone = _root = nullptr;
    }
    // The armature pointer doubles as the in-use mark, so _onClear also ends the use.
    bool _isInUse() const override { return _armature != nullptr; }
};

class IKConstraint : public Constraint {
    DRAGONBONES_BIND_CLASS_TYPE(IKConstraint)
public:
    bool _scaleEnabled = false;
    bool _bendPositive = true;
    // Share of the turn toward the target that is applied; at 0 or below, update leaves the pose
    // alone.
    float _weight = 1.0f;

    void init(const ConstraintData *constraintData, Armature *armature) override;
    void update() override;
    void invalidUpdate() override;

protected:
    void _onClear() override;

private:
    void _computeA();
    void _computeB();
};

} // namespace dragonBones
