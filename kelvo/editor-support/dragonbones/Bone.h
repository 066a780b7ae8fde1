#pragma once
// A bone of a live armature: its animated local pose and its global transform.
#include "kelvo/editor-support/dragonbones/DragonBonesTypes.h"
#include "kelvo/editor-support/dragonbones/TransformObject.h"

#include <string>

namespace dragonBones {

class AnimationState;
class BoneData;

// How the states of one advance share a bone (or slot): higher layers first, each layer's weight
// taken from what the layers above left. Each state adds its pose times its weight, the only one
// that reaches a bone too: a lone state below full weight blends toward the setup pose.
struct BlendState {
    int dirty = 0; // states that reached it this advance
    int layer = 0;
    float leftWeight = 1.0f;
    float layerWeight = 0.0f;
    float blendWeight = 0.0f;
    const AnimationState *owner = nullptr;

    void clear() { *this = BlendState(); }
    // Whether the state takes part (false when the layers above took all the weight), with the
    // factor its values are applied with in `blendWeight`. A state asks once per advance; later
    // timelines of the same state reuse the answer.
    bool update(float weight, int stateLayer, const AnimationState *state);
};

class Bone : public TransformObject {
    DRAGONBONES_BIND_CLASS_TYPE(Bone)
public:
    OffsetMode offsetMode = OffsetMode::Additive;
    Transform animationPose;
    BlendState _blendState;
    // Taken from a state by a change of its mask, the bone keeps the pose it had until a state
    // moves it again.
    bool _holdsPose = false;
    Transform _heldPose;
    bool _transformDirty = false;
    bool _childrenTransformDirty = false;
    bool _visible = true;
    int _cachedFrameIndex = -1;
    const BoneData *_boneData = nullptr;
    Bone *_parent = nullptr;
    // The global pose in the files' y-down space, where the inherit rules and constraints work;
    // globalTransformMatrix is this mirrored to y up unless DragonBones::yDown.
    Matrix _dataMatrix;
    Transform _dataGlobal;

    // Sets the data-space pose (from a constraint) and the exposed globals from it.
    void _setDataGlobal(const Transform &value);
    void _exposeGlobal();

    void init(const BoneData *boneData, Armature *armature);
    // Recomputes the global transform from the parent's, the origin, the animation pose and the
    // offset. The index of a cached frame is accepted for compatibility; poses are always live.
    void update(int cacheFrameIndex);
    // After a constraint moved the bone: rebuild the global transform from its matrix.
    void updateByConstraint();
    void invalidUpdate() { _transformDirty = true; }
    bool contains(const Bone *value) const;

    const BoneData *getBoneData() const { return _boneData; }
    const std::string &getName() const;
    Bone *getParent() const { return _parent; }
    bool getVisible() const { return _visible; }
    void setVisible(bool value);
    int getOffsetMode() const { return static_cast<int>(offsetMode); }
    // A number that names no mode gives the default, additive.
    void setOffsetMode(int value) {
        offsetMode = value >= 0 && value <= 2 ? static_cast<OffsetMode>(value) : OffsetMode::Additive;
    }

protected:
    void _onClear() override;
};

} // namespace dragonBones
