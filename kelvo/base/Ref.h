#pragma once
// The intrusive reference count shared by engine objects. Main thread only: the count is a plain
// integer, so worker threads hand objects to the main thread before retaining or releasing them.

namespace kelvo {

class Ref {
public:
    virtual ~Ref() = default;

    // Adds one reference.
    void retain();
    // Drops one reference and deletes the object when none is left. The caller must own one.
    void release();
    // Hands one reference to the current autorelease pool, which releases it at its next drain.
    // The count is unchanged; calling it twice schedules two releases.
    Ref *autorelease();

    unsigned int getReferenceCount() const { return _referenceCount; }

protected:
    Ref() = default;
    // A copy is a new object with its own single reference; assignment keeps each object's count.
    Ref(const Ref &) : _referenceCount(1) {}
    Ref &operator=(const Ref &) { return *this; }

private:
    unsigned int _referenceCount = 1;
};

} // namespace kelvo
