#pragma once
// A cursor over the big-endian primitives of a binary skeleton file. The first read that would pass
// the end, or that gives a value no export can hold (a non-finite float), stops the cursor: it keeps
// that read's offset and reason, and every later read gives 0 without moving. Nothing is read past
// the end. Internal to the binary reader. Main thread only.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace spine {

class BinaryInput {
public:
    BinaryInput(const unsigned char *bytes, size_t length) : _bytes(bytes), _length(length) {}

    bool failed() const { return _what != nullptr; }
    const char *what() const { return _what; }
    // The offset of the failed read, or the current one.
    size_t offset() const { return failed() ? _failOffset : _offset; }
    size_t remaining() const { return failed() ? 0 : _length - _offset; }

    // A fresh cursor over the bytes from offset on (none past the end); its offsets count from there.
    BinaryInput from(size_t offset) const {
        offset = offset < _length ? offset : _length;
        return BinaryInput(_bytes + offset, _length - offset);
    }

    void stop(const char *what) {
        if (failed()) return;
        _what = what;
        _failOffset = _offset;
    }

    uint8_t u8() {
        if (!take(1)) return 0;
        return _bytes[_offset++];
    }
    int s8() { return static_cast<int8_t>(u8()); }
    bool boolean() { return u8() != 0; }
    // Triangle and edge indices: unsigned.
    uint16_t s16() {
        if (!take(2)) return 0;
        uint16_t v = static_cast<uint16_t>(_bytes[_offset] << 8 | _bytes[_offset + 1]);
        _offset += 2;
        return v;
    }
    uint32_t i32() {
        if (!take(4)) return 0;
        const unsigned char *b = _bytes + _offset;
        _offset += 4;
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    }
    float f32() {
        size_t at = _offset;
        uint32_t bits = i32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) {
            _offset = at;
            stop("a float that is NaN or infinite");
            return 0;
        }
        return v;
    }
    // Seven bits a byte, lowest group first; the fifth byte gives bits 28 to 31.
    uint32_t varint() {
        uint32_t u = 0;
        for (int i = 0; i < 5; ++i) {
            uint8_t b = u8();
            u |= uint32_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
        }
        return u;
    }
    int32_t varintPositive() { return static_cast<int32_t>(varint()); }
    int32_t varintZigZag() {
        uint32_t u = varint();
        return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1)));
    }
    // A length-prefixed string: 0 is null (data null), 1 the empty string. The bytes stay in the
    // input; length is their count.
    bool string(const char *&data, size_t &length) {
        uint32_t n = varint();
        data = nullptr;
        length = 0;
        if (n == 0) return true;
        if (!take(n - 1)) return false;
        data = reinterpret_cast<const char *>(_bytes + _offset);
        length = n - 1;
        _offset += length;
        return true;
    }

private:
    bool take(size_t n) {
        if (failed()) return false;
        if (n > _length - _offset) {
            stop("the bytes end here");
            return false;
        }
        return true;
    }

    const unsigned char *_bytes;
    size_t _length;
    size_t _offset = 0;
    size_t _failOffset = 0;
    const char *_what = nullptr;
};

} // namespace spine
