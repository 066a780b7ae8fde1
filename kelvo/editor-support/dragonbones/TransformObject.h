#pragma once
// Base of bones and slots: the global matrix and transform, the origin and the script-set offset.
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/Matrix.h"
#include "kelvo/editor-support/dragonbones/Transform.h"

namespace dragonBones {

class Armature;
class UserData;

class TransformObject : public BaseObject {
public:
    Matrix globalTransformMatrix;
    Transform global;
    Transform offset;
    const Transform *origin = nullptr;
    UserData *userData = nullptr;

    Armature *getArmature() const { return _armature; }
    // Recomputes the global transform from the global matrix when it is marked out of date.
    void updateGlobalTransform() {
        if (_globalDirty) {
            _globalDirty = false;
            global.fromMatrix(globalTransformMatrix);
        }
    }
    Transform *getOffset() { return &offset; }
    Transform *getGlobal() { return &global; }
    const Transform *getOrigin() const { return origin; }
    Matrix *getGlobalTransformMatrix() { return &globalTransformMatrix; }

protected:
    void _onClear() override {
        globalTransformMatrix.identity();
        global.identity();
        offset.identity();
        origin = nullptr;
        userData = nullptr;
        _globalDirty = false;
        _armature = nullptr;
    }
    bool _isInUse() const override { return _armature != nullptr; }

public:
    bool _globalDirty = false;
    Armature *_armature = nullptr;
};

} // namespace dragonBones
