#include "kelvo/editor-support/dragonbones/Constraint.h"

#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/Bone.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

void IKConstraint::init(const ConstraintData *constraintData, Armature *armature) {
    if (_constraintData)
        return;
    _constraintData = constraintData;
    _armature = armature;
    _target = armature->getBone(constraintData->target->name);
    _bone = armature->getBone(constraintData->bone->name);
    _root = constraintData->root ? armature->getBone(constraintData->root->name) : nullptr;
    const auto *ik = static_cast<const IKConstraintData *>(constraintData);
    _scaleEnabled = ik->scaleEnabled;
    _bendPositive = ik->bendPositive;
    _weight = ik->weight;
}

void IKConstraint::invalidUpdate() {
    if (_bone)
        _bone->invalidUpdate();
    if (_root)
        _root->invalidUpdate();
}

void IKConstraint::update() {
    if (!_bone || !_target || _weight <= 0.0f)
        return;
    if (_root)
        _computeB();
    else
        _computeA();
}

// One bone: its x axis turns toward the target.
void IKConstraint::_computeA() {
    Transform g = _bone->_dataGlobal;
    const float angle = std::atan2(_target->_dataMatrix.ty - g.y, _target->_dataMatrix.tx - g.x);
    g.rotation = Transform::normalizeRadian(g.rotation + Transform::normalizeRadian(angle - g.rotation) * _weight);
    _bone->_setDataGlobal(g);
}

// Two bones: the law of cosines places the joint, on the side bendPositive names (clockwise on
// screen in the files' y-down space, mirrored with a mirrored chain), then the child aims at the target.
void IKConstraint::_computeB() {
    Bone *parent = _root;
    Transform pg = parent->_dataGlobal;
    const float px = pg.x, py = pg.y;
    const float cx = _bone->_dataMatrix.tx, cy = _bone->_dataMatrix.ty;
    const float tx = _target->_dataMatrix.tx, ty = _target->_dataMatrix.ty;
    const float lp = std::hypot(cx - px, cy - py);
    const float lc = _bone->getBoneData()->length * _bone->_dataGlobal.scaleX;
    const float d = std::hypot(tx - px, ty - py);
    const float toTarget = std::atan2(ty - py, tx - px);
    float parentAngle = toTarget;
    if (lp > 1e-4f && lc > 1e-4f && d > 1e-4f && d < lp + lc && d > std::fabs(lp - lc)) {
        const float cosA = std::clamp((lp * lp + d * d - lc * lc) / (2.0f * lp * d), -1.0f, 1.0f);
        const float bend = std::acos(cosA);
        const Matrix &m = parent->_dataMatrix;
        const bool mirrored = m.a * m.d - m.b * m.c < 0.0f;
        parentAngle += (_bendPositive != mirrored) ? -bend : bend;
    }
    // The joint need not lie on the parent's x axis: keep its angle off that axis.
    const float jointOffset = lp > 1e-4f ? std::atan2(cy - py, cx - px) - pg.rotation : 0.0f;
    const float wanted = parentAngle - jointOffset;
    pg.rotation = Transform::normalizeRadian(pg.rotation + Transform::normalizeRadian(wanted - pg.rotation) * _weight);
    parent->_setDataGlobal(pg);
    // The child follows its parent's new pose, then aims.
    _bone->update(-1);
    _computeA();
}

void IKConstraint::_onClear() {
    Constraint::_onClear();
    _scaleEnabled = false;
    _bendPositive = true;
    _weight = 1.0f;
}

} // namespace dragonBones
