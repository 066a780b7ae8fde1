#pragma once
// A GL element buffer of 8-, 16- or 32-bit indices. Main thread only.
#include "kelvo/renderer/gfx/GraphicsHandle.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kelvo::renderer {

class DeviceGraphics;

class IndexBuffer : public GraphicsHandle {
public:
    using FetchDataCallback = std::function<uint8_t *(std::size_t *bytes)>;

    IndexBuffer() = default;
    ~IndexBuffer() override;

    bool init(DeviceGraphics *device, GLenum format, GLenum usage, const void *data, std::size_t dataBytes,
              uint32_t numIndices);
    // The same rules as VertexBuffer::update; afterwards the device's committed index buffer is bound again.
    void update(uint32_t offset, const void *data, std::size_t dataBytes);
    void destroy();

    GLenum getFormat() const { return _format; }
    void setFormat(GLenum format) { _format = static_cast<uint16_t>(format); }
    uint32_t getBytesPerIndex() const { return _bytesPerIndex; }
    void setBytesPerIndex(uint32_t bytes) { _bytesPerIndex = bytes; }
    uint32_t getBytes() const { return _bytes; }
    // Bytes of the GL store as the last upload sized it (0 without a store); the fields above are
    // plain values scripts may set to anything, this one is what a draw may read.
    std::size_t getStoreBytes() const { return _storeBytes; }
    void setBytes(uint32_t bytes) { _bytes = bytes; }
    uint32_t getCount() const { return _numIndices; }
    void setCount(uint32_t count) { _numIndices = count; }
    GLenum getUsage() const { return _usage; }
    void setUsage(GLenum usage) { _usage = static_cast<uint16_t>(usage); }
    void setFetchDataCallback(FetchDataCallback callback) { _fetchDataCallback = std::move(callback); }
    const FetchDataCallback &getFetchDataCallback() const { return _fetchDataCallback; }

    static uint32_t bytesPerIndexOf(GLenum format);

private:
    DeviceGraphics *_device = nullptr; // not retained
    uint16_t _format = GL_UNSIGNED_SHORT;
    uint16_t _usage = GL_STATIC_DRAW;
    uint32_t _numIndices = 0;
    uint32_t _bytesPerIndex = 0;
    uint32_t _bytes = 0;
    std::size_t _storeBytes = 0;
    FetchDataCallback _fetchDataCallback;
};

} // namespace kelvo::renderer
