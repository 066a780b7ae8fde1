#pragma once
// An ordered list of Ref-derived pointers that each hold one reference. Main thread only, like Ref.
#include <cstddef>
#include <vector>

#include "kelvo/base/Ref.h"

namespace kelvo {

template <class T = Ref> class RetainedVector {
public:
    using const_iterator = typename std::vector<T *>::const_iterator;

    RetainedVector() = default;
    RetainedVector(const RetainedVector &other) : _items(other._items) { retainAll(); }
    RetainedVector(RetainedVector &&other) noexcept : _items(std::move(other._items)) { other._items.clear(); }
    ~RetainedVector() { clear(); }

    RetainedVector &operator=(const RetainedVector &other) {
        if (this != &other) {
            RetainedVector copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    RetainedVector &operator=(RetainedVector &&other) noexcept {
        if (this != &other) {
            clear();
            _items = std::move(other._items);
            other._items.clear();
        }
        return *this;
    }

    // Retains the object and appends it; null is refused.
    void pushBack(T *object) {
        if (object != nullptr) {
            object->retain();
            _items.push_back(object);
        }
    }

    // Releases every element front to back, then empties the list. Elements are taken out first, so a
    // destructor that touches this list sees it empty.
    void clear() {
        std::vector<T *> taken;
        taken.swap(_items);
        for (T *object : taken) {
            object->release();
        }
    }

    size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    // The element at the index; null when the index is out of range.
    T *at(size_t index) const { return index < _items.size() ? _items[index] : nullptr; }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }

private:
    void retainAll() {
        for (T *object : _items) {
            object->retain();
        }
    }

    std::vector<T *> _items;
};

} // namespace kelvo
