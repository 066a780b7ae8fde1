#pragma once
// Base of everything a slot can show. Skins share attachments by reference count. Main thread only.
#include "kelvo/editor-support/spine/SpineString.h"

namespace spine {

class Attachment : public SpineObject {
public:
    explicit Attachment(const String &name) : _name(name) {}
    ~Attachment() override = default;

    const String &getName() const { return _name; }
    virtual Attachment *copy() = 0;

    int getRefCount() const { return _refCount; }
    void reference() { ++_refCount; }
    void dereference() { --_refCount; }
    // Drops one reference; frees the attachment with its last.
    static void release(Attachment *attachment) {
        attachment->dereference();
        if (attachment->getRefCount() <= 0) delete attachment;
    }

private:
    String _name;
    int _refCount = 0;
};

} // namespace spine
