#pragma once
// A growable byte buffer that the animation integrations fill with vertices and indices every frame.
// A page limit with a "full" callback lets a mesh buffer start a new GPU page; a "resize" callback
// tells an owner that the storage moved. Main thread only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace kelvo::middleware {

class IOBuffer {
public:
    using Callback = std::function<void()>;

    IOBuffer() = default;
    // Allocates size bytes, not cleared.
    explicit IOBuffer(std::size_t size);
    virtual ~IOBuffer();
    IOBuffer(const IOBuffer &) = delete;
    IOBuffer &operator=(const IOBuffer &) = delete;

    // Grows only; positions are kept, the new bytes beyond the copied ones are not cleared.
    virtual void resize(std::size_t newSize, bool needCopy);

    // Room for needSize more bytes at the write position. True when the page limit was passed: the
    // full callback ran and writing starts again at position 0 (the storage still grows to fit the
    // need as computed before the rewind).
    bool checkSpace(std::size_t needSize, bool needCopy = false);

    // Checked writes: past the capacity nothing is written and the out-of-range flag is set.
    void writeFloat32(float value) { writeValue(value); }
    void writeUint32(uint32_t value) { writeValue(value); }
    void writeUint16(uint16_t value) { writeValue(value); }
    void writeBytes(const void *bytes, std::size_t length) {
        if (!fits(length)) {
            return;
        }
        std::memcpy(_buffer + _curPos, bytes, length);
        _curPos += length;
    }
    // Advances the write position over bytes written in place through getCurBuffer.
    void move(std::size_t length) {
        if (fits(length)) {
            _curPos += length;
        }
    }

    uint8_t *getBuffer() const { return _buffer; }
    uint8_t *getCurBuffer() const { return _buffer + _curPos; }
    std::size_t getCapacity() const { return _bufferSize; }
    std::size_t length() const { return _curPos; }
    std::size_t getCurPos() const { return _curPos; }
    std::size_t getReadPos() const { return _readPos; }
    bool isOutRange() const { return _outRange; }
    // Both positions to 0; the out-of-range flag stays as it is.
    void reset() {
        _curPos = 0;
        _readPos = 0;
    }
    void setMaxSize(std::size_t maxSize) { _maxSize = maxSize; }
    std::size_t getMaxSize() const { return _maxSize; }
    void setFullCallback(Callback callback) { _fullCallback = std::move(callback); }
    void setResizeCallback(Callback callback) { _resizeCallback = std::move(callback); }

    // Capacity steps: sizes round up to a multiple of 1024 bytes, in integers.
    static std::size_t roundUpToPage(std::size_t size) { return (size + 1023) / 1024 * 1024; }

protected:
    bool fits(std::size_t length) {
        if (length > _bufferSize || _curPos > _bufferSize - length) {
            _outRange = true;
            return false;
        }
        return true;
    }
    template <class T> void writeValue(T value) {
        if (fits(sizeof(T))) {
            std::memcpy(_buffer + _curPos, &value, sizeof(T));
            _curPos += sizeof(T);
        }
    }

    uint8_t *_buffer = nullptr;
    std::size_t _bufferSize = 0;
    std::size_t _curPos = 0;
    std::size_t _readPos = 0;
    bool _outRange = false;
    std::size_t _maxSize = 0;
    Callback _fullCallback;
    Callback _resizeCallback;
};

} // namespace kelvo::middleware
