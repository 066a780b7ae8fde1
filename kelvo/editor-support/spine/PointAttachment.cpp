/*
 * Turns the point's local position and angle into world values through the bone's matrix, and
 * duplicates the attachment.
 */
#include "kelvo/editor-support/spine/PointAttachment.h"

#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/MathUtil.h"

namespace spine {

void PointAttachment::computeWorldPosition(Bone &bone, float &ox, float &oy) { bone.localToWorld(_x, _y, ox, oy); }

// Sends the direction vector through the matrix, without translation: 90 degrees on an identity
// bone gives (0, 1), so 90.
float PointAttachment::computeWorldRotation(Bone &bone) {
    float cosR = MathUtil::cosDeg(_rotation), sinR = MathUtil::sinDeg(_rotation);
    float x = cosR * bone.getA() + sinR * bone.getB();
    float y = cosR * bone.getC() + sinR * bone.getD();
    return MathUtil::atan2Deg(y, x);
}

Attachment *PointAttachment::copy() {
    auto *c = new PointAttachment(getName());
    c->_x = _x, c->_y = _y, c->_rotation = _rotation;
    c->_color.set(_color);
    return c;
}

} // namespace spine
