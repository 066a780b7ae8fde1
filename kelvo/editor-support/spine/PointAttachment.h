/*
 * Declares an attachment that stores a position, an angle in degrees and a colour, and computes
 * world values on demand from the bone passed in, so no world value is kept here.
 */
#pragma once
// A point with a rotation in its bone's space. Main thread only.
#include "kelvo/editor-support/spine/Attachment.h"
#include "kelvo/editor-support/spine/Color.h"

namespace spine {

class Bone;

class PointAttachment : public Attachment {
public:
    explicit PointAttachment(const String &name) : Attachment(name) {}
    void computeWorldPosition(Bone &bone, float &ox, float &oy);
    float computeWorldRotation(Bone &bone);
    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getRotation() const { return _rotation; }
    void setRotation(float v) { _rotation = v; }
    Color &getColor() { return _color; }
    // Gives a new heap object that the caller takes over.
    Attachment *copy() override;

private:
    float _x = 0, _y = 0, _rotation = 0;
    Color _color{1, 1, 1, 1};
};

} // namespace spine
