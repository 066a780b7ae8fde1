#pragma once
// Intrusive count of native references to script-engine objects. Main thread only.
#include <cstdint>

namespace se {

class RefCounter {
public:
    void incRef() { ++_refCount; }
    // Deletes the object through its virtual destructor when the last reference goes.
    void decRef() {
        if (--_refCount == 0) {
            delete this;
        }
    }
    int32_t getRefCount() const { return _refCount; }

protected:
    RefCounter() = default;
    virtual ~RefCounter() = default;
    RefCounter(const RefCounter &) = delete;
    RefCounter &operator=(const RefCounter &) = delete;

private:
    int32_t _refCount = 1;
};

} // namespace se
