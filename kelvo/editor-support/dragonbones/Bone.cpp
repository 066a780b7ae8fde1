/*
 * Combines a bone's setup pose, animation pose and offset into its global transform, and works out
 * how much weight each animation state has on it. init binds the bone to its data and parent;
 * update then reads the parent's _dataMatrix and _dataGlobal as they stand, so parents have to be
 * updated before their children. Those two fields hold one pose in two forms, and _exposeGlobal
 * derives the public matrix from the first.
 */
#include "kelvo/editor-support/dragonbones/Bone.h"

#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/dragonbones/Slot.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

// States have to arrive with higher layers first, and the timelines of one state together, because
// only the latest owner is remembered. Example: a state of weight 0.7 on layer 1 gets 0.7; one of
// weight 1 on layer 0 then gets 1 * (1 - 0.7) = 0.3. States on the same layer all draw on the same
// leftWeight, so their weights are not scaled to add up to 1.
bool BlendState::update(float stateWeight, int stateLayer, const AnimationState *state) {
    if (owner == state)
        return blendWeight >= 0.0f;
    owner = state;
    if (dirty > 0 && layer != stateLayer) {
        if (layerWeight >= leftWeight) {
            // The negative value marks a refusal, so later timelines of this state get false from
            // the owner test; a weight of 0 still counts as taking part.
            blendWeight = -1.0f;
            return false;
        }
        leftWeight -= layerWeight;
        layerWeight = 0.0f;
    }
    layer = stateLayer;
    blendWeight = std::max(0.0f, stateWeight * leftWeight);
    layerWeight += blendWeight;
    ++dirty;
    return true;
}

// Does nothing on a bone already bound; _onClear makes it bindable again. origin points into the
// bone data, which therefore has to outlive the binding.
void Bone::init(const BoneData *boneData, Armature *armature) {
    if (_boneData)
        return;
    _boneData = boneData;
    _armature = armature;
    origin = &boneData->transform;
    userData = boneData->userData;
    // The parent is looked up by name among the armature's bones, so it has to be there already. A
    // bone with a null _parent is treated as a root.
    if (boneData->parent)
        _parent = armature->getBone(boneData->parent->name);
    _transformDirty = true;
}

const std::string &Bone::getName() const {
    static const std::string empty;
    return _boneData ? _boneData->name : empty;
}

// A strict ancestor test: false for null and for the bone itself.
bool Bone::contains(const Bone *value) const {
    if (!value || value == this)
        return false;
    for (const Bone *ancestor = value->_parent; ancestor; ancestor = ancestor->_parent)
        if (ancestor == this)
            return true;
    return false;
}

void Bone::setVisible(bool value) {
    if (_visible == value)
        return;
    _visible = value;
    if (!_armature)
        return;
    // Reaches only slots attached directly to this bone, not those of its child bones.
    for (Slot *slot : _armature->getSlots())
        if (slot->getParent() == this)
            slot->_visibleDirty = true;
}

void Bone::_exposeGlobal() {
    globalTransformMatrix = _dataMatrix;
    // Negating b, d and ty flips the resulting y alone: a point that lands at (10, 20) in data
    // space lands at (10, -20) here.
    if (!DragonBones::yDown) {
        globalTransformMatrix.b = -globalTransformMatrix.b;
        globalTransformMatrix.d = -globalTransformMatrix.d;
        globalTransformMatrix.ty = -globalTransformMatrix.ty;
    }
    _globalDirty = true; // the decomposition is made when someone reads it
}

void Bone::_setDataGlobal(const Transform &value) {
    _dataGlobal = value;
    _dataGlobal.toMatrix(_dataMatrix);
    _exposeGlobal();
}

void Bone::update(int cacheFrameIndex) {
    _cachedFrameIndex = cacheFrameIndex;
    if (!_boneData)
        return;
    const Transform &o = *origin;
    Transform local;
    switch (offsetMode) {
    case OffsetMode::None:
        local = o;
        local.x += animationPose.x, local.y += animationPose.y;
        local.rotation += animationPose.rotation, local.skew += animationPose.skew;
        local.scaleX *= animationPose.scaleX, local.scaleY *= animationPose.scaleY;
        break;
    case OffsetMode::Override:
        // The animation pose is left out: the offset applies straight to the setup pose.
        local = o;
        local.add(offset);
        break;
    case OffsetMode::Additive:
    default:
        // Positions and angles add up while scales multiply: x of 10, 5 and 2 gives 17, and scales
        // of 2, 0.5 and 3 give 3.
        local = o;
        local.x += animationPose.x + offset.x, local.y += animationPose.y + offset.y;
        local.rotation += animationPose.rotation + offset.rotation;
        local.skew += animationPose.skew + offset.skew;
        local.scaleX *= animationPose.scaleX * offset.scaleX;
        local.scaleY *= animationPose.scaleY * offset.scaleY;
        break;
    }

    if (!_parent) {
        local.toMatrix(_dataMatrix);
        if (_armature && (_armature->getFlipX() || _armature->getFlipY())) {
            // Mirrors the whole armature at its root.
            if (_armature->getFlipX())
                _dataMatrix.a = -_dataMatrix.a, _dataMatrix.c = -_dataMatrix.c, _dataMatrix.tx = -_dataMatrix.tx;
            if (_armature->getFlipY())
                _dataMatrix.b = -_dataMatrix.b, _dataMatrix.d = -_dataMatrix.d, _dataMatrix.ty = -_dataMatrix.ty;
            // The flip went into the matrix only, so the transform is read back from it; children
            // then inherit the mirror through both.
            _dataGlobal.fromMatrix(_dataMatrix);
        } else {
            _dataGlobal = local;
        }
        _exposeGlobal();
        _transformDirty = false;
        return;
    }

    const Matrix &P = _parent->_dataMatrix;
    const Transform &PT = _parent->_dataGlobal;
    if (_boneData->inheritScale) {
        // The concatenation below brings the parent's rotation in, so it is taken out beforehand:
        // local 30 degrees under a parent at 90 becomes -60 and ends at 30 again.
        if (!_boneData->inheritRotation)
            local.rotation -= PT.rotation;
        local.toMatrix(_dataMatrix);
        _dataMatrix.concat(P);
        if (!_boneData->inheritTranslation) {
            _dataMatrix.tx = local.x;
            _dataMatrix.ty = local.y;
        }
        _dataGlobal.fromMatrix(_dataMatrix);
    } else {
        // The parent's matrix would carry its scale along, so the pose is built field by field and
        // keeps the local scale. The position still goes through the full matrix: with P.a = 2,
        // P.c = 0 and P.tx = 5, a local x of 10 lands at 25.
        Transform g = local;
        if (_boneData->inheritTranslation) {
            g.x = P.a * local.x + P.c * local.y + P.tx;
            g.y = P.b * local.x + P.d * local.y + P.ty;
        }
        // A negative determinant means an odd number of mirrored axes; a = -1, d = 1 with b = c =
        // 0 gives -1. Under such a parent at 90 degrees, a local 30 gives 60 instead of 120.
        const bool reflected = P.a * P.d - P.b * P.c < 0.0f;
        if (reflected) {
            // A mirrored parent turns the local angles the other way; the skew carries the mirror.
            if (_boneData->inheritRotation)
                g.rotation = PT.rotation - local.rotation;
            if (_boneData->inheritReflection)
                g.skew = Transform::PI - local.skew;
        } else if (_boneData->inheritRotation) {
            g.rotation = local.rotation + PT.rotation;
        }
        g.rotation = Transform::normalizeRadian(g.rotation);
        g.skew = Transform::normalizeRadian(g.skew);
        _dataGlobal = g;
        g.toMatrix(_dataMatrix);
    }
    _exposeGlobal();
    _transformDirty = false;
}

// Works from _dataGlobal, so the new pose has to be written there first; a change made only to
// _dataMatrix is overwritten.
void Bone::updateByConstraint() {
    _dataGlobal.toMatrix(_dataMatrix);
    _exposeGlobal();
}

void Bone::_onClear() {
    TransformObject::_onClear();
    offsetMode = OffsetMode::Additive;
    animationPose.identity();
    _blendState.clear();
    _holdsPose = false;
    _heldPose.identity();
    _transformDirty = false;
    _childrenTransformDirty = false;
    _visible = true;
    _cachedFrameIndex = -1;
    // A null _boneData lets init bind the bone again and makes update return early until then.
    _boneData = nullptr;
    _parent = nullptr;
    _dataMatrix.identity();
    _dataGlobal.identity();
}

} // namespace dragonBones
