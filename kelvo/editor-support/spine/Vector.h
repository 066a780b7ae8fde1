/*
 * Keeps elements in one raw block in which the first _size slots hold constructed objects and the
 * rest, up to _capacity, hold none. Adding therefore constructs with placement new, and removing
 * calls destructors by hand. ensureCapacity is the one place that allocates, and it moves the
 * elements, so growth invalidates references and pointers taken earlier.
 */
#pragma once
// The runtime's growable array; its storage comes from the extension. Main thread only.
#include "kelvo/editor-support/spine/Extension.h"
#include "kelvo/editor-support/spine/SpineObject.h"

#include <new>
#include <utility>

namespace spine {

template <typename T> class Vector : public SpineObject {
public:
    Vector() = default;
    Vector(const Vector &other) { addAll(other); }
    // Takes over the block; the source must end with a null buffer, or both destructors would free
    // it.
    Vector(Vector &&other) noexcept : _size(other._size), _capacity(other._capacity), _buffer(other._buffer) {
        other._size = other._capacity = 0;
        other._buffer = nullptr;
    }
    ~Vector() override {
        clear();
        if (_buffer) SpineExtension::free(_buffer, __FILE__, __LINE__);
    }
    Vector &operator=(const Vector &other) {
        if (this != &other) clearAndAddAll(other);
        return *this;
    }
    Vector &operator=(Vector &&other) noexcept {
        // Without this test a self-move would destroy its own elements.
        if (this == &other) return *this;
        clear();
        if (_buffer) SpineExtension::free(_buffer, __FILE__, __LINE__);
        _size = other._size;
        _capacity = other._capacity;
        _buffer = other._buffer;
        other._size = other._capacity = 0;
        other._buffer = nullptr;
        return *this;
    }

    size_t size() const { return _size; }
    size_t getCapacity() const { return _capacity; }
    T *buffer() { return _buffer; }
    const T *buffer() const { return _buffer; }
    // No bounds check: i must be below size(), and the buffer is null until something is first
    // stored.
    T &operator[](size_t i) { return _buffer[i]; }
    const T &operator[](size_t i) const { return _buffer[i]; }

    // Keeps the block, so refilling up to the old capacity allocates nothing.
    void clear() {
        for (size_t i = 0; i < _size; ++i) _buffer[i].~T();
        _size = 0;
    }
    // Grows to exactly the requested capacity and never shrinks. Each old element is destroyed
    // after its move, since freeing the raw block runs no destructors.
    void ensureCapacity(size_t capacity) {
        if (_capacity >= capacity) return;
        T *grown = SpineExtension::calloc<T>(capacity, __FILE__, __LINE__);
        for (size_t i = 0; i < _size; ++i) {
            new (grown + i) T(std::move(_buffer[i]));
            _buffer[i].~T();
        }
        if (_buffer) SpineExtension::free(_buffer, __FILE__, __LINE__);
        _buffer = grown;
        _capacity = capacity;
    }
    void setSize(size_t newSize, const T &defaultValue) {
        // From empty, setSize(3) allocates 8 slots and setSize(20) exactly 20.
        if (newSize > _capacity) ensureCapacity(newSize < 8 ? 8 : newSize);
        for (size_t i = newSize; i < _size; ++i) _buffer[i].~T();
        for (size_t i = _size; i < newSize; ++i) new (_buffer + i) T(defaultValue);
        _size = newSize;
    }
    void add(const T &value) {
        if (_size == _capacity) {
            T copy(value); // value may live in this vector
            // Doubling (8, 16, 32) keeps the average cost of repeated adds constant.
            ensureCapacity(_capacity < 8 ? 8 : _capacity * 2);
            new (_buffer + _size++) T(std::move(copy));
            return;
        }
        new (_buffer + _size++) T(value);
    }
    void addAll(const Vector &other) {
        if (&other == this) return;
        ensureCapacity(_size + other._size);
        for (size_t i = 0; i < other._size; ++i) new (_buffer + _size++) T(other._buffer[i]);
    }
    void clearAndAddAll(const Vector &other) {
        if (&other == this) return;
        clear();
        addAll(other);
    }
    // Shifts the tail left to keep the order, then destroys the vacated last slot: removing index
    // 1 of a, b, c leaves a, c. An index past the end is ignored.
    void removeAt(size_t index) {
        if (index >= _size) return;
        for (size_t i = index; i + 1 < _size; ++i) _buffer[i] = std::move(_buffer[i + 1]);
        _buffer[--_size].~T();
    }
    bool contains(const T &value) const { return indexOf(value) >= 0; }
    int indexOf(const T &value) const {
        for (size_t i = 0; i < _size; ++i)
            if (_buffer[i] == value) return static_cast<int>(i);
        return -1;
    }

private:
    size_t _size = 0;
    size_t _capacity = 0;
    T *_buffer = nullptr;
};

} // namespace spine
