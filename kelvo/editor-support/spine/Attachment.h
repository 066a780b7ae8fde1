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

private:
    String _name;
    int _refCount = 0;
};

} // namespace spine
