/*
 * Stores the starting pose and the inheritance mode that each Bone built on it refers to. Bone
 * copies the pose when it resets but reads the mode at every update, so a change of mode reaches
 * existing bones at once, a change of pose only after a reset.
 */
#pragma once
// Setup data of one bone, shared by every skeleton made from the same data. Main thread only.
#include "kelvo/editor-support/spine/Color.h"
#include "kelvo/editor-support/spine/SpineString.h"

namespace spine {

// Selects what a bone's axes take from its parent; position is inherited in each mode. Normal
// takes everything, OnlyTranslation nothing more, NoRotationOrReflection just scale. NoScale takes
// rotation and mirroring, and NoScaleOrReflection rotation alone.
enum TransformMode : unsigned int {
    TransformMode_Normal = 0,
    TransformMode_OnlyTranslation = 1,
    TransformMode_NoRotationOrReflection = 2,
    TransformMode_NoScale = 3,
    TransformMode_NoScaleOrReflection = 4,
};

class BoneData : public SpineObject {
public:
    // The index has to match the bone's place in the skeleton's bone list, because IkConstraint
    // looks bones up by it.
    BoneData(int index, const String &name, BoneData *parent) : _index(index), _name(name), _parent(parent) {}

    int getIndex() const { return _index; }
    const String &getName() const { return _name; }
    BoneData *getParent() const { return _parent; }
    // Measured along the bone's X axis before scaling; the IK solver multiplies it by the applied
    // X scale.
    float getLength() const { return _length; }
    void setLength(float v) { _length = v; }
    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getRotation() const { return _rotation; }
    void setRotation(float v) { _rotation = v; }
    float getScaleX() const { return _scaleX; }
    void setScaleX(float v) { _scaleX = v; }
    float getScaleY() const { return _scaleY; }
    void setScaleY(float v) { _scaleY = v; }
    float getShearX() const { return _shearX; }
    void setShearX(float v) { _shearX = v; }
    float getShearY() const { return _shearY; }
    void setShearY(float v) { _shearY = v; }
    TransformMode getTransformMode() const { return _transformMode; }
    void setTransformMode(TransformMode v) { _transformMode = v; }
    bool isSkinRequired() const { return _skinRequired; }
    void setSkinRequired(bool v) { _skinRequired = v; }
    Color &getColor() { return _color; }

private:
    int _index;
    String _name;
    BoneData *_parent;
    float _length = 0, _x = 0, _y = 0, _rotation = 0, _scaleX = 1, _scaleY = 1, _shearX = 0, _shearY = 0;
    TransformMode _transformMode = TransformMode_Normal;
    bool _skinRequired = false;
    // 0x98 is 152, so each colour channel is 152 / 255, about 0.6.
    Color _color{0x98 / 255.0f, 0x98 / 255.0f, 0x98 / 255.0f, 1}; // "989898FF"
};

} // namespace spine
