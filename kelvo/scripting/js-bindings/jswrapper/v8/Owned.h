#pragma once
// A native object handed to native code together with the script object that owns it. Native code
// that keeps the pointer without owning the object keeps the owner alive instead (see ArraySlot),
// so the object cannot be finalized while the pointer is held.

namespace se {

class Object;

template <class T> struct Owned {
    T *native = nullptr;
    Object *owner = nullptr; // null exactly when native is
};

} // namespace se
