#pragma once
// A GL array buffer of vertices laid out by a vertex format. Main thread only.
#include "kelvo/renderer/gfx/GraphicsHandle.h"
#include "kelvo/renderer/gfx/VertexFormat.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kelvo::renderer {

class DeviceGraphics;

class VertexBuffer : public GraphicsHandle {
public:
    // Hands out the buffer's current source bytes and writes their length; kept for the script side.
    using FetchDataCallback = std::function<uint8_t *(std::size_t *bytes)>;

    VertexBuffer() = default;
    ~VertexBuffer() override;

    bool init(DeviceGraphics *device, VertexFormat *format, GLenum usage, const void *data, std::size_t dataBytes,
              uint32_t numVertices);
    // Without data the whole buffer is (re)allocated; at offset 0 the GL store becomes exactly the data.
    void update(uint32_t offset, const void *data, std::size_t dataBytes);
    void destroy();

    void setFormat(VertexFormat *format);
    VertexFormat *getFormat() const { return _format; }
    uint32_t getBytes() const { return _bytes; }
    // Bytes of the GL store as the last upload sized it (0 without a store); the fields above are
    // plain values scripts may set to anything, this one is what a draw may read.
    std::size_t getStoreBytes() const { return _storeBytes; }
    void setBytes(uint32_t bytes) { _bytes = bytes; }
    uint32_t getCount() const { return _numVertices; }
    void setCount(uint32_t count) { _numVertices = count; }
    GLenum getUsage() const { return _usage; }
    void setUsage(GLenum usage) { _usage = static_cast<uint16_t>(usage); }
    void setFetchDataCallback(FetchDataCallback callback) { _fetchDataCallback = std::move(callback); }
    const FetchDataCallback &getFetchDataCallback() const { return _fetchDataCallback; }

private:
    VertexFormat *_format = nullptr; // retained
    uint16_t _usage = GL_STATIC_DRAW;
    uint32_t _numVertices = 0;
    uint32_t _bytes = 0;
    std::size_t _storeBytes = 0;
    FetchDataCallback _fetchDataCallback;
};

} // namespace kelvo::renderer
