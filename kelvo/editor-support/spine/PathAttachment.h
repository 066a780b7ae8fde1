/*
 * Stores the curve lengths and flags that PathConstraint reads when it places bones along the
 * control points kept by the base class.
 */
#pragma once
// A chain of cubic Bezier segments (in-handle, point, out-handle per point) for path constraints.
// Main thread only.
#include "kelvo/editor-support/spine/Color.h"
#include "kelvo/editor-support/spine/VertexAttachment.h"

namespace spine {

class PathAttachment : public VertexAttachment {
public:
    explicit PathAttachment(const String &name) : VertexAttachment(name) {}
    Vector<float> &getLengths() { return _lengths; }
    bool isClosed() const { return _closed; }
    void setClosed(bool v) { _closed = v; }
    bool isConstantSpeed() const { return _constantSpeed; }
    void setConstantSpeed(bool v) { _constantSpeed = v; }
    Color &getColor() { return _color; }
    // copyTo is given the new object first; each field declared in this class needs its own line
    // here, or the copy keeps the default.
    Attachment *copy() override {
        auto *c = new PathAttachment(getName());
        copyTo(c);
        c->_lengths.clearAndAddAll(_lengths);
        c->_closed = _closed;
        c->_constantSpeed = _constantSpeed;
        c->_color.set(_color);
        return c;
    }

private:
    // Running totals at the end of each curve: curves of 10, 20 and 5 are held as 10, 30, 35.
    Vector<float> _lengths;
    // With constant speed PathConstraint measures the posed curves; without it, it relies on the
    // stored lengths.
    bool _closed = false, _constantSpeed = true;
    Color _color{1, 1, 1, 1};
};

} // namespace spine
