#pragma once
// A polygon that clips the slots drawn after it, up to its end slot. Main thread only.
#include "kelvo/editor-support/spine/Color.h"
#include "kelvo/editor-support/spine/SlotData.h"
#include "kelvo/editor-support/spine/VertexAttachment.h"

namespace spine {

class ClippingAttachment : public VertexAttachment {
public:
    explicit ClippingAttachment(const String &name) : VertexAttachment(name) {}
    SlotData *getEndSlot() const { return _endSlot; }
    void setEndSlot(SlotData *v) { _endSlot = v; }
    Color &getColor() { return _color; }
    Attachment *copy() override {
        auto *c = new ClippingAttachment(getName());
        copyTo(c);
        c->_endSlot = _endSlot;
        c->_color.set(_color);
        return c;
    }

private:
    SlotData *_endSlot = nullptr;
    Color _color{1, 1, 1, 1};
};

} // namespace spine
