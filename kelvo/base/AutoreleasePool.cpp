#include "kelvo/base/AutoreleasePool.h"

#include <algorithm>
#include <new>

#include "kelvo/base/Ref.h"

namespace kelvo {

namespace {
ReleasePoolStack *g_poolStack = nullptr;
} // namespace

ReleasePool::ReleasePool(const std::string &name) : _name(name) {
    _objects.reserve(150);
    if (ReleasePoolStack *stack = ReleasePoolStack::getInstance()) {
        stack->push(this);
    }
}

ReleasePool::~ReleasePool() {
    // Off the stack first, so that objects autoreleased by the final drain land in the enclosing pool.
    if (g_poolStack != nullptr) {
        g_poolStack->pop(this);
    }
    clear();
}

void ReleasePool::addObject(Ref *object) {
    _objects.push_back(object);
}

void ReleasePool::clear() {
    std::vector<Ref *> draining;
    draining.swap(_objects);
    _objects.reserve(150);
    for (Ref *object : draining) {
        object->release();
    }
}

ReleasePoolStack::ReleasePoolStack() {
    _pools.reserve(10);
}

ReleasePoolStack *ReleasePoolStack::getInstance() {
    if (g_poolStack == nullptr) {
        g_poolStack = new (std::nothrow) ReleasePoolStack();
        if (g_poolStack != nullptr) {
            // The constructor pushes the pool; it lives for the whole process.
            (void)new (std::nothrow) ReleasePool("autorelease pool");
        }
    }
    return g_poolStack;
}

ReleasePool *ReleasePoolStack::currentPool() const {
    return _pools.empty() ? nullptr : _pools.back();
}

void ReleasePoolStack::push(ReleasePool *pool) {
    _pools.push_back(pool);
}

void ReleasePoolStack::pop(ReleasePool *pool) {
    auto it = std::find(_pools.rbegin(), _pools.rend(), pool);
    if (it != _pools.rend()) {
        _pools.erase(std::next(it).base());
    }
}

} // namespace kelvo
