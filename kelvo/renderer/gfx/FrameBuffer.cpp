/*
 * Owns one GL framebuffer name and a counted reference to each target put into it. The setters
 * only swap these references and attach nothing in GL. A null target is accepted everywhere and
 * leaves its slot empty. The destructor runs destroy, which may be called again, because it
 * empties the slots and zeroes _glID.
 */
#include "kelvo/renderer/gfx/FrameBuffer.h"

#include "kelvo/renderer/gfx/GLFunctions.h"

namespace kelvo::renderer {

namespace {

// The new target is retained before the old one is released, so setting the target already in the
// slot is harmless: a count of 1 goes to 2 and back to 1, never to 0.
void replaceTarget(RenderTarget *&slot, RenderTarget *target) {
    if (target != nullptr) {
        target->retain();
    }
    if (slot != nullptr) {
        slot->release();
    }
    slot = target;
}

} // namespace

FrameBuffer::~FrameBuffer() {
    destroy();
}

bool FrameBuffer::init(DeviceGraphics *, uint16_t width, uint16_t height) {
    _width = width;
    _height = height;
    gl.GenFramebuffers(1, &_glID);
    return true;
}

void FrameBuffer::destroy() {
    for (RenderTarget *target : _colorBuffers) {
        if (target != nullptr) {
            target->release();
        }
    }
    _colorBuffers.clear();
    replaceTarget(_depthBuffer, nullptr);
    replaceTarget(_stencilBuffer, nullptr);
    replaceTarget(_depthStencilBuffer, nullptr);
    if (_glID != 0) {
        gl.DeleteFramebuffers(1, &_glID);
        _glID = 0;
    }
}

void FrameBuffer::setColorBuffers(const std::vector<RenderTarget *> &targets) {
    for (RenderTarget *target : targets) {
        if (target != nullptr) {
            target->retain();
        }
    }
    for (RenderTarget *target : _colorBuffers) {
        if (target != nullptr) {
            target->release();
        }
    }
    _colorBuffers = targets;
}

void FrameBuffer::setColorBuffer(RenderTarget *target, std::size_t index) {
    if (index >= _colorBuffers.size()) {
        _colorBuffers.resize(index + 1, nullptr);
    }
    replaceTarget(_colorBuffers[index], target);
}

void FrameBuffer::setDepthBuffer(RenderTarget *target) {
    replaceTarget(_depthBuffer, target);
}
void FrameBuffer::setStencilBuffer(RenderTarget *target) {
    replaceTarget(_stencilBuffer, target);
}
void FrameBuffer::setDepthStencilBuffer(RenderTarget *target) {
    replaceTarget(_depthStencilBuffer, target);
}

} // namespace kelvo::renderer
