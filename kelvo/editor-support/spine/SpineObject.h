#pragma once
// Base of every runtime class: its blocks come from and return to the installed SpineExtension, and
// its virtual destructor lets callers find an object's dynamic type. Main thread only.
#include <cstddef>
#include <new>

namespace spine {

class SpineObject {
public:
    void *operator new(size_t size);
    void *operator new(size_t size, const char *file, int line);
    void *operator new(size_t, void *where) { return where; }
    void operator delete(void *p);
    void operator delete(void *p, const char *, int) { operator delete(p); }
    void operator delete(void *, void *) {}
    virtual ~SpineObject();
};

} // namespace spine
