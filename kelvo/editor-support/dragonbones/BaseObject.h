#pragma once
// Root of the DragonBones runtime's objects: a type index per class, a pool per class, the list of
// live objects and the lifecycle hook the script bindings use to unbind wrappers. Script thread only.
#include <cstddef>
#include <functional>
#include <vector>

namespace dragonBones {

class BaseObject {
public:
    // Called with 0 just after an object went into its pool and with 1 from its destructor.
    using LifecycleHook = std::function<void(BaseObject *, int)>;

    static std::size_t nextTypeIndex();
    // For a type index other than 0 trims that class's pool and keeps the maximum for it; 0 makes it
    // the default of every class and trims every pool.
    static void setMaxCount(std::size_t classTypeIndex, unsigned maxCount);
    // Deletes the pooled objects of one class, or of every class for 0.
    static void clearPool(std::size_t classTypeIndex = 0);
    static const std::vector<BaseObject *> &getAllObjects() { return _allObjects(); }
    // Forgets the live objects without deleting them (teardown reports them as leaks first).
    static void clearAllObjectsList();
    // On (the default): returning to a full pool deletes the object. Off: it is always pooled.
    static void setPoolLimit(bool on) { _poolLimit() = on; }
    static bool getPoolLimit() { return _poolLimit(); }

    template <class T> static T *borrowObject() {
        if (BaseObject *pooled = _takeFromPool(T::getTypeIndex()))
            return static_cast<T *>(pooled);
        T *object = new T();
        static_cast<BaseObject *>(object)->_onClear();
        return object;
    }

    const unsigned hashCode;

    BaseObject(const BaseObject &) = delete;
    BaseObject &operator=(const BaseObject &) = delete;
    virtual ~BaseObject();

    virtual std::size_t getClassTypeIndex() const = 0;
    // Clears the object and pools it (or deletes it when its pool is full). An object that is
    // already pooled, still owned by a live armature or animation, or still held by live data or a
    // factory, is left alone.
    void returnToPool();
    bool isInPool() const { return _isInPool; }
    // Whether an owner still points at the object (returnToPool leaves it alone then).
    bool isInUse() const { return _isInUse(); }

    // Data held inside other data (or by a factory's maps) goes back only through its holder: the
    // holder's own clear, or _returnFromOwner when the holder drops it.
    void _setOwner(const void *owner) { _owner = owner; }
    const void *_getOwner() const { return _owner; }
    void _returnFromOwner() {
        _owner = nullptr;
        returnToPool();
    }

protected:
    BaseObject();
    virtual void _onClear() = 0;
    // True while an owner still points at the object, so giving it back would leave that owner a
    // dangling pointer.
    virtual bool _isInUse() const { return false; }

private:
    static BaseObject *_takeFromPool(std::size_t classTypeIndex);
    static std::vector<BaseObject *> &_allObjects();
    static bool &_poolLimit();

    static const BaseObject *&_clearing();

    friend class DragonBones;

    const void *_owner = nullptr;
    bool _buffered = false; // in a runtime instance's list of objects to give back
    bool _isInPool = false;
    std::size_t _poolType = 0;
    std::size_t _liveIndex = 0;
};

void dragonbones_set_object_lifecycle_hook(BaseObject::LifecycleHook hook);

} // namespace dragonBones

// Gives a runtime class its type index.
#define DRAGONBONES_BIND_CLASS_TYPE(CLASS)                                                                             \
public:                                                                                                                \
    static std::size_t getTypeIndex() {                                                                                \
        static const std::size_t index = ::dragonBones::BaseObject::nextTypeIndex();                                   \
        return index;                                                                                                  \
    }                                                                                                                  \
    std::size_t getClassTypeIndex() const override {                                                                   \
        return CLASS::getTypeIndex();                                                                                  \
    }
