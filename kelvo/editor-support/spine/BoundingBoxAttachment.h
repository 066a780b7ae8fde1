/*
 * Adds a colour to the vertex polygon and carries it over when copied.
 */
#pragma once
// A polygon hit area. Main thread only.
#include "kelvo/editor-support/spine/Color.h"
#include "kelvo/editor-support/spine/VertexAttachment.h"

namespace spine {

class BoundingBoxAttachment : public VertexAttachment {
public:
    explicit BoundingBoxAttachment(const String &name) : VertexAttachment(name) {}
    Color &getColor() { return _color; }
    // Returns a new object that the caller has to manage; copyTo transfers the inherited part and
    // the colour follows separately.
    Attachment *copy() override {
        auto *c = new BoundingBoxAttachment(getName());
        copyTo(c);
        c->_color.set(_color);
        return c;
    }

private:
    Color _color{1, 1, 1, 1};
};

} // namespace spine
