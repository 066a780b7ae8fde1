/*
 * Owns one GL array buffer name and a retained vertex format, and keeps two sizes apart: the bytes
 * the vertex count asks for and the bytes of the GL store. init sets the format first because the
 * size is derived from its stride, then creates the name and uploads through update. destroy gives
 * up both the name and the format, after which update only logs.
 */
#include "kelvo/renderer/gfx/VertexBuffer.h"

#include "kelvo/renderer/gfx/GLFunctions.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/RendererLog.h"

namespace kelvo::renderer {

VertexBuffer::~VertexBuffer() {
    destroy();
    // A format set on a buffer that never got a GL name is still held.
    setFormat(nullptr);
}

bool VertexBuffer::init(DeviceGraphics *, VertexFormat *format, GLenum usage, const void *data, std::size_t dataBytes,
                        uint32_t numVertices) {
    setFormat(format);
    _usage = static_cast<uint16_t>(usage);
    _numVertices = numVertices;
    // 40 vertices of 20 bytes give 800; without a format the size is 0, so update refuses data of
    // any length above 0.
    _bytes = _format ? numVertices * _format->getBytes() : 0;
    gl.GenBuffers(1, &_glID);
    update(0, data, dataBytes);
    return true;
}

void VertexBuffer::update(uint32_t offset, const void *data, std::size_t dataBytes) {
    if (_glID == 0) {
        rendererLog("E/renderer (80): The buffer is destroyed");
        return;
    }
    // The sum is taken in 64 bits so that an offset near the 32-bit limit cannot wrap round and
    // pass. With _bytes at 80, 20 bytes at offset 60 fit and 24 do not.
    if (data != nullptr && uint64_t{offset} + dataBytes > _bytes) {
        rendererLog("E/renderer (85): Failed to update vertex buffer data, bytes exceed.");
        return;
    }
    gl_cache_bind_buffer(GL_ARRAY_BUFFER, _glID);
    if (data == nullptr) {
        gl.BufferData(GL_ARRAY_BUFFER, _bytes, nullptr, _usage);
        _storeBytes = _bytes;
    } else if (offset == 0) {
        gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(dataBytes), data, _usage);
        _storeBytes = dataBytes;
    } else {
        // Writes into the store as it stands, so _storeBytes keeps its value.
        gl.BufferSubData(GL_ARRAY_BUFFER, offset, static_cast<GLsizeiptr>(dataBytes), data);
    }
    gl_cache_bind_buffer(GL_ARRAY_BUFFER, 0);
}

void VertexBuffer::destroy() {
    if (_glID == 0) {
        return;
    }
    if (_format != nullptr) {
        _format->release();
        _format = nullptr;
    }
    gl_cache_delete_buffers(1, &_glID);
    _glID = 0;
    _storeBytes = 0;
}

void VertexBuffer::setFormat(VertexFormat *format) {
    if (format == _format) {
        return;
    }
    if (format != nullptr) {
        format->retain();
    }
    if (_format != nullptr) {
        _format->release();
    }
    _format = format;
}

} // namespace kelvo::renderer
