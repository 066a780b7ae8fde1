/*
 * Allocates storage for a GL renderbuffer and ties its lifetime to a reference-counted object.
 * create runs init and returns the object autoreleased, so a caller that wants to keep it must
 * retain it; the destructor deletes the GL name.
 */
#include "kelvo/renderer/gfx/RenderBuffer.h"

#include "kelvo/renderer/gfx/GLFunctions.h"
#include "kelvo/renderer/gfx/RendererLog.h"

#include <new>

namespace kelvo::renderer {

RenderBuffer *RenderBuffer::create(DeviceGraphics *device, GLenum format, uint16_t width, uint16_t height) {
    auto *buffer = new (std::nothrow) RenderBuffer();
    if (buffer == nullptr) {
        return nullptr;
    }
    if (!buffer->init(device, format, width, height)) {
        buffer->release();
        return nullptr;
    }
    buffer->autorelease();
    return buffer;
}

RenderBuffer::~RenderBuffer() {
    if (_glID == 0) {
        rendererLog("E/renderer (43): The render-buffer (%p) is invalid!\n", static_cast<void *>(this));
        return;
    }
    gl.DeleteRenderbuffers(1, &_glID);
}

bool RenderBuffer::init(DeviceGraphics *, GLenum format, uint16_t width, uint16_t height) {
    _format = format;
    _width = width;
    _height = height;
    // Creating storage requires binding the new buffer, so the earlier binding is read first and
    // put back afterwards, leaving the caller's GL state as it was.
    GLint previous = 0;
    gl.GetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    gl.GenRenderbuffers(1, &_glID);
    gl.BindRenderbuffer(GL_RENDERBUFFER, _glID);
    gl.RenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    gl.BindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
    return true;
}

} // namespace kelvo::renderer
