#pragma once
// A scoped owner of one reference to a kelvo::Ref object. Same thread rules as Ref (main thread).
#include <cstddef>
#include <utility>

namespace kelvo {

template <class T> class RefPtr {
public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}
    // Retains the object (an autoreleased object from a create function stays alive while held).
    RefPtr(T *object) : _object(object) { retainObject(); }
    RefPtr(const RefPtr &other) : _object(other._object) { retainObject(); }
    RefPtr(RefPtr &&other) noexcept : _object(std::exchange(other._object, nullptr)) {}
    template <class U> RefPtr(const RefPtr<U> &other) : _object(other.get()) { retainObject(); }
    ~RefPtr() { releaseObject(); }

    // Takes over a reference the caller already owns, without retaining.
    static RefPtr adopt(T *object) {
        RefPtr holder;
        holder._object = object;
        return holder;
    }

    RefPtr &operator=(const RefPtr &other) {
        reset(other._object);
        return *this;
    }
    RefPtr &operator=(RefPtr &&other) noexcept {
        if (this != &other) {
            releaseObject();
            _object = std::exchange(other._object, nullptr);
        }
        return *this;
    }
    RefPtr &operator=(T *object) {
        reset(object);
        return *this;
    }
    RefPtr &operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    // Holds the new object (retained before the old one is released, so self-assignment is safe).
    void reset(T *object = nullptr) {
        if (object != nullptr) {
            object->retain();
        }
        releaseObject();
        _object = object;
    }

    // Gives up the held reference to the caller without releasing it.
    [[nodiscard]] T *detach() { return std::exchange(_object, nullptr); }

    T *get() const { return _object; }
    T *operator->() const { return _object; }
    T &operator*() const { return *_object; }
    explicit operator bool() const { return _object != nullptr; }

    friend bool operator==(const RefPtr &a, const RefPtr &b) { return a._object == b._object; }
    friend bool operator==(const RefPtr &a, const T *b) { return a._object == b; }
    friend bool operator==(const RefPtr &a, std::nullptr_t) { return a._object == nullptr; }

private:
    void retainObject() {
        if (_object != nullptr) {
            _object->retain();
        }
    }
    void releaseObject() {
        if (_object != nullptr) {
            std::exchange(_object, nullptr)->release();
        }
    }

    T *_object = nullptr;
};

} // namespace kelvo
