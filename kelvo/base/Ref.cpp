/*
 * Moves the intrusive count up and down, deleting the object inside the release that reaches zero,
 * while autorelease only postpones one such release.
 */
#include "kelvo/base/Ref.h"

#include <cassert>

#include "kelvo/base/AutoreleasePool.h"

namespace kelvo {

void Ref::retain() {
    assert(_referenceCount > 0 && "retain of a destroyed object");
    ++_referenceCount;
}

void Ref::release() {
    assert(_referenceCount > 0 && "release of an object without references");
    if (--_referenceCount == 0) {
        delete this;
    }
}

Ref *Ref::autorelease() {
    ReleasePoolStack *stack = ReleasePoolStack::getInstance();
    ReleasePool *pool = stack != nullptr ? stack->currentPool() : nullptr;
    // Without a current pool nothing is scheduled, and the reference stays with the caller.
    if (pool != nullptr) {
        pool->addObject(this);
    }
    return this;
}

} // namespace kelvo
