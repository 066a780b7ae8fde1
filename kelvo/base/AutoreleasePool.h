#pragma once
// Autorelease pools: each entry is one pending release, carried out when the pool is drained (once per
// rendered frame and at script-engine clean-up). Main thread only.
#include <string>
#include <vector>

namespace kelvo {

class Ref;

class ReleasePool {
public:
    // Pushes the new pool onto the stack; it becomes the current pool.
    explicit ReleasePool(const std::string &name);
    // Drains the pool and takes it off the stack.
    ~ReleasePool();
    ReleasePool(const ReleasePool &) = delete;
    ReleasePool &operator=(const ReleasePool &) = delete;

    // Appends one pending release of the object; the object is not retained.
    void addObject(Ref *object);

    // Releases every entry in the order it was added. Objects autoreleased while this runs (by
    // destructors, say) go into a fresh list and wait for the next drain.
    void clear();

    const std::string &getName() const { return _name; }

private:
    std::vector<Ref *> _objects;
    std::string _name;
};

class ReleasePoolStack {
public:
    // The process-wide stack, created with its first pool "autorelease pool" on first use and never
    // destroyed. Null only when memory ran out at creation.
    static ReleasePoolStack *getInstance();

    // The last pool of the stack; null when there is none.
    ReleasePool *currentPool() const;

    ReleasePoolStack(const ReleasePoolStack &) = delete;
    ReleasePoolStack &operator=(const ReleasePoolStack &) = delete;

private:
    friend class ReleasePool;
    ReleasePoolStack();
    ~ReleasePoolStack() = default;

    void push(ReleasePool *pool);
    void pop(ReleasePool *pool);

    std::vector<ReleasePool *> _pools;
};

} // namespace kelvo
