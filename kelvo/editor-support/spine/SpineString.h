/*
 * Owns one heap buffer and keeps its length beside it. Assignment from text and append fill a new
 * buffer before release frees the old one, so their source may lie inside the string being
 * changed. Moves, own and unown hand a buffer over without copying. The unset state (null buffer)
 * and the empty one (a buffer holding just the terminator) stay distinct through copies, yet
 * compare equal.
 */
#pragma once
// The runtime's text: a length and a NUL-terminated buffer from the extension. A string never given
// text has no buffer (scripts see null); one given "" has an empty buffer. Main thread only.
#include "kelvo/editor-support/spine/Extension.h"
#include "kelvo/editor-support/spine/SpineObject.h"

#include <cstdio>
#include <cstring>

namespace spine {

class String : public SpineObject {
public:
    String() = default;
    String(const char *chars, bool own = false) {
        if (!chars) return;
        _length = std::strlen(chars);
        // An owned pointer must come from the extension's allocator, since release gives it back
        // there.
        if (own) {
            _buffer = const_cast<char *>(chars);
        } else {
            _buffer = SpineExtension::calloc<char>(_length + 1, __FILE__, __LINE__);
            std::memcpy(_buffer, chars, _length + 1);
        }
    }
    // Takes exactly length bytes, so chars needs no terminator and may be null when length is 0;
    // the result has a buffer even then.
    String(const char *chars, size_t length) {
        _length = length;
        _buffer = SpineExtension::calloc<char>(_length + 1, __FILE__, __LINE__);
        if (length) std::memcpy(_buffer, chars, length);
        _buffer[length] = '\0';
    }
    String(const String &other) { *this = other; }
    String(String &&other) noexcept : _length(other._length), _buffer(other._buffer) {
        other._length = 0;
        other._buffer = nullptr;
    }
    ~String() override { release(); }

    size_t length() const { return _length; }
    bool isEmpty() const { return _length == 0; }
    const char *buffer() const { return _buffer; }

    // Takes the buffer (allocated through the extension) without copying.
    void own(const String &other) {
        if (this == &other) return;
        release();
        _length = other._length;
        // The other string still points at the same buffer, so it must call unown before it is
        // changed or destroyed; otherwise both would free it.
        _buffer = other._buffer;
    }
    void own(const char *chars) {
        release();
        _buffer = const_cast<char *>(chars);
        _length = chars ? std::strlen(chars) : 0;
    }
    void unown() {
        _length = 0;
        _buffer = nullptr;
    }

    String &operator=(const String &other) {
        if (this == &other) return *this;
        // Passes on the unset state instead of turning it into an empty buffer.
        if (!other._buffer) {
            release();
            return *this;
        }
        return assign(other._buffer, other._length);
    }
    String &operator=(String &&other) noexcept {
        if (this == &other) return *this;
        release();
        _length = other._length;
        _buffer = other._buffer;
        other._length = 0;
        other._buffer = nullptr;
        return *this;
    }
    String &operator=(const char *chars) {
        if (chars == _buffer && chars) return *this;
        if (!chars) {
            release();
            return *this;
        }
        return assign(chars, std::strlen(chars));
    }

    String &append(const char *chars) {
        if (!chars) return *this;
        size_t extra = std::strlen(chars);
        // Appending "cd" to "ab" allocates 5 bytes: 2 kept, then 3 with the terminator.
        char *grown = SpineExtension::calloc<char>(_length + extra + 1, __FILE__, __LINE__);
        if (_buffer) std::memcpy(grown, _buffer, _length);
        std::memcpy(grown + _length, chars, extra + 1);
        size_t length = _length + extra;
        release();
        _buffer = grown;
        _length = length;
        return *this;
    }
    // The length is measured again, so text after an embedded NUL in other is left out. An unset
    // other adds no text but still leaves this string with a buffer.
    String &append(const String &other) { return append(other._buffer ? other._buffer : ""); }
    String &append(int value) {
        // The longest 32-bit value, -2147483648, takes 12 bytes with its terminator.
        char text[24];
        std::snprintf(text, sizeof text, "%d", value);
        return append(text);
    }

    bool startsWith(const String &prefix) const {
        if (prefix._length > _length) return false;
        // The empty case comes first because an unset prefix has no buffer for memcmp to read.
        return prefix._length == 0 || std::memcmp(_buffer, prefix._buffer, prefix._length) == 0;
    }

    friend bool operator==(const String &a, const String &b) {
        if (a._buffer == b._buffer) return true;
        if (a._length != b._length) return false;
        if (a._length == 0) return true; // an unset string equals the empty one
        return std::memcmp(a._buffer, b._buffer, a._length) == 0;
    }
    friend bool operator!=(const String &a, const String &b) { return !(a == b); }

private:
    String &assign(const char *chars, size_t length) {
        char *copy = SpineExtension::calloc<char>(length + 1, __FILE__, __LINE__);
        std::memcpy(copy, chars, length);
        copy[length] = '\0';
        release();
        _buffer = copy;
        _length = length;
        return *this;
    }
    void release() {
        if (_buffer) SpineExtension::free(_buffer, __FILE__, __LINE__);
        _buffer = nullptr;
        _length = 0;
    }

    size_t _length = 0;
    char *_buffer = nullptr;
};

} // namespace spine
