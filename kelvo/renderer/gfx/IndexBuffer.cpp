/*
 * Owns one GL index buffer: init sizes and creates it, update fills it, and destroy gives it up.
 * Binds and deletes go through the state cache, so its record of the element array binding keeps
 * up.
 */
#include "kelvo/renderer/gfx/IndexBuffer.h"

#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLFunctions.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/RendererLog.h"

namespace kelvo::renderer {

uint32_t IndexBuffer::bytesPerIndexOf(GLenum format) {
    switch (format) {
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_UNSIGNED_SHORT:
        return 2;
    case GL_UNSIGNED_INT:
        return 4;
    default:
        return 0;
    }
}

IndexBuffer::~IndexBuffer() {
    destroy();
}

bool IndexBuffer::init(DeviceGraphics *device, GLenum format, GLenum usage, const void *data, std::size_t dataBytes,
                       uint32_t numIndices) {
    _device = device;
    _format = static_cast<uint16_t>(format);
    _usage = static_cast<uint16_t>(usage);
    _numIndices = numIndices;
    _bytesPerIndex = bytesPerIndexOf(format);
    _bytes = numIndices * _bytesPerIndex;
    // The name and _bytes must be set before update, which refuses a zero name and checks the data
    // against _bytes.
    gl.GenBuffers(1, &_glID);
    update(0, data, dataBytes);
    return true;
}

void IndexBuffer::update(uint32_t offset, const void *data, std::size_t dataBytes) {
    if (_glID == 0) {
        rendererLog("E/renderer (83): The buffer is destroyed");
        return;
    }
    // Added in 64 bits so the sum cannot wrap at 32: with 100 short indices, _bytes is 200, and 60
    // bytes at offset 150 are refused.
    if (data != nullptr && uint64_t{offset} + dataBytes > _bytes) {
        rendererLog("E/renderer (89): Failed to update index buffer data, bytes exceed.");
        return;
    }
    gl_cache_bind_buffer(GL_ELEMENT_ARRAY_BUFFER, _glID);
    // Null data allocates the full size with undefined contents.
    if (data == nullptr) {
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, _bytes, nullptr, _usage);
        _storeBytes = _bytes;
    } else if (offset == 0) {
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(dataBytes), data, _usage);
        _storeBytes = dataBytes;
    } else {
        gl.BufferSubData(GL_ELEMENT_ARRAY_BUFFER, offset, static_cast<GLsizeiptr>(dataBytes), data);
    }
    if (_device != nullptr) {
        _device->restoreIndexBuffer();
    }
}

void IndexBuffer::destroy() {
    if (_glID == 0) {
        return;
    }
    gl_cache_delete_buffers(1, &_glID);
    // Zeroing the name makes a second destroy, such as the destructor's, do nothing.
    _glID = 0;
    _storeBytes = 0;
}

} // namespace kelvo::renderer
