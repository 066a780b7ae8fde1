/*
 * Recycles objects by class and tracks the live ones. The constructor enters an object in the live
 * list; returnToPool clears it and keeps it for the next borrower, or deletes it when its pool is
 * full. Being pooled does not take an object off the live list. The destructor searches the pool
 * of an object still flagged as pooled, so clearPool and setMaxCount detach objects and reset that
 * flag before deleting them.
 */
#include "kelvo/editor-support/dragonbones/BaseObject.h"

#include "kelvo/editor-support/dragonbones/DragonBones.h"

#include <algorithm>
#include <map>
#include <utility>

namespace dragonBones {

namespace {

struct Pools {
    std::map<std::size_t, std::vector<BaseObject *>> objects;
    // Holds only the classes given a limit of their own; the others use defaultMaxCount.
    std::map<std::size_t, unsigned> maxCounts;
    unsigned defaultMaxCount = 3000;
};

// Never destroyed: objects may go back to their pools from other statics' destructors at exit, and
// pooled objects stay reachable rather than leaked.
Pools &pools() {
    static Pools *instance = new Pools();
    return *instance;
}

BaseObject::LifecycleHook &hook() {
    static BaseObject::LifecycleHook instance;
    return instance;
}

unsigned maxCountOf(std::size_t classTypeIndex) {
    auto found = pools().maxCounts.find(classTypeIndex);
    return found == pools().maxCounts.end() ? pools().defaultMaxCount : found->second;
}

// Deletes from the back. The caller passes a list already detached from the pools, with _isInPool
// reset on its objects.
void trim(std::vector<BaseObject *> &pool, unsigned maxCount) {
    while (pool.size() > maxCount) {
        BaseObject *object = pool.back();
        pool.pop_back();
        delete object;
    }
}

} // namespace

void dragonbones_set_object_lifecycle_hook(BaseObject::LifecycleHook value) {
    hook() = std::move(value);
}

std::vector<BaseObject *> &BaseObject::_allObjects() {
    static auto *instance = new std::vector<BaseObject *>();
    return *instance;
}

bool &BaseObject::_poolLimit() {
    static bool on = true;
    return on;
}

std::size_t BaseObject::nextTypeIndex() {
    static std::size_t next = 0;
    return ++next; // 0 means "every class"
}

BaseObject::BaseObject()
    : hashCode([] {
          // Counted per construction, so an object borrowed again from a pool keeps its hashCode.
          static unsigned next = 0;
          return next++;
      }()) {
    auto &all = _allObjects();
    _liveIndex = all.size();
    all.push_back(this);
}

BaseObject::~BaseObject() {
    if (hook())
        hook()(this, 1);
    if (_buffered)
        DragonBones::_forgetObject(this);
    auto &all = _allObjects();
    // The list may have been emptied by teardown; only an entry that is still ours is removed.
    if (_liveIndex < all.size() && all[_liveIndex] == this) {
        // The last entry fills the gap, which avoids shifting the list. With A, B, C, D and B
        // going, D moves to index 1, its _liveIndex becomes 1, and the list ends as A, D, C.
        all[_liveIndex] = all.back();
        all[_liveIndex]->_liveIndex = _liveIndex;
        all.pop_back();
    }
    if (_isInPool) {
        auto &pool = pools().objects[_poolType]; // no virtual call from a destructor
        pool.erase(std::remove(pool.begin(), pool.end(), this), pool.end());
    }
}

void BaseObject::clearAllObjectsList() {
    _allObjects().clear();
}

const BaseObject *&BaseObject::_clearing() {
    static const BaseObject *clearing = nullptr;
    return clearing;
}

void BaseObject::returnToPool() {
    // A holder gives its parts back from inside its own clear.
    if (_isInPool || _isInUse() || (_owner != nullptr && _owner != _clearing()))
        return;
    // Clears nest, so the previous value is put back afterwards. If D gives back its part P, P is
    // the clearing object meanwhile; without the restore, D's next part would fail the owner test
    // above.
    const BaseObject *outer = _clearing();
    _clearing() = this;
    _onClear();
    _clearing() = outer;
    _owner = nullptr;
    const std::size_t type = getClassTypeIndex();
    // Looked up after the clear, which may have put other objects of this class into the pool; the
    // size test has to count them.
    auto &pool = pools().objects[type];
    if (_poolLimit() && pool.size() >= maxCountOf(type)) {
        // _isInPool is still false here, so the destructor skips the pool search.
        delete this;
        return;
    }
    _isInPool = true;
    _poolType = type;
    pool.push_back(this);
    if (hook())
        hook()(this, 0);
}

BaseObject *BaseObject::_takeFromPool(std::size_t classTypeIndex) {
    auto found = pools().objects.find(classTypeIndex);
    if (found == pools().objects.end() || found->second.empty())
        return nullptr;
    // The object was cleared on its way in, so borrowObject hands it out as it is and clears only
    // new ones.
    BaseObject *object = found->second.back();
    found->second.pop_back();
    object->_isInPool = false;
    return object;
}

void BaseObject::clearPool(std::size_t classTypeIndex) {
    auto &all = pools().objects;
    for (auto &[type, pool] : all) {
        if (classTypeIndex != 0 && type != classTypeIndex)
            continue;
        // Emptying the pool first keeps the walked vector apart from the pools, whatever the
        // destructors do.
        std::vector<BaseObject *> taken;
        taken.swap(pool);
        for (BaseObject *object : taken) {
            object->_isInPool = false;
            delete object;
        }
    }
}

void BaseObject::setMaxCount(std::size_t classTypeIndex, unsigned maxCount) {
    if (classTypeIndex != 0) {
        pools().maxCounts[classTypeIndex] = maxCount;
        auto found = pools().objects.find(classTypeIndex);
        if (found != pools().objects.end()) {
            std::vector<BaseObject *> pool;
            pool.swap(found->second);
            for (BaseObject *o : pool)
                o->_isInPool = false;
            // With 5 pooled and a maximum of 2, the last 3 go; the other 2 are flagged as pooled
            // again.
            while (pool.size() > maxCount) {
                delete pool.back();
                pool.pop_back();
            }
            for (BaseObject *o : pool)
                o->_isInPool = true;
            found->second.swap(pool);
        }
        return;
    }
    pools().defaultMaxCount = maxCount;
    // A new default also drops the limits set earlier for single classes.
    pools().maxCounts.clear();
    for (auto &[type, pool] : pools().objects) {
        std::vector<BaseObject *> kept;
        kept.swap(pool);
        for (BaseObject *o : kept)
            o->_isInPool = false;
        trim(kept, maxCount);
        for (BaseObject *o : kept)
            o->_isInPool = true;
        pool.swap(kept);
    }
}

} // namespace dragonBones
