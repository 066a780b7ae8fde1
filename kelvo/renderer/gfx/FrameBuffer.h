#pragma once
// A GL framebuffer object with its colour, depth, stencil and depth-stencil targets, each held by a
// reference. The device attaches them when the frame buffer is bound. Main thread only.
#include "kelvo/renderer/gfx/RenderTarget.h"

#include <cstdint>
#include <vector>

namespace kelvo::renderer {

class DeviceGraphics;

class FrameBuffer : public GraphicsHandle {
public:
    FrameBuffer() = default;
    ~FrameBuffer() override;

    [[nodiscard]] bool init(DeviceGraphics *device, uint16_t width, uint16_t height);
    // Gives up every target and deletes the GL framebuffer.
    void destroy();

    void setColorBuffers(const std::vector<RenderTarget *> &targets);
    // Grows the list with null entries up to the index when needed.
    void setColorBuffer(RenderTarget *target, std::size_t index);
    void setDepthBuffer(RenderTarget *target);
    void setStencilBuffer(RenderTarget *target);
    void setDepthStencilBuffer(RenderTarget *target);

    const std::vector<RenderTarget *> &getColorBuffers() const { return _colorBuffers; }
    RenderTarget *getDepthBuffer() const { return _depthBuffer; }
    RenderTarget *getStencilBuffer() const { return _stencilBuffer; }
    RenderTarget *getDepthStencilBuffer() const { return _depthStencilBuffer; }
    uint16_t getWidth() const { return _width; }
    uint16_t getHeight() const { return _height; }

private:
    std::vector<RenderTarget *> _colorBuffers;
    RenderTarget *_depthBuffer = nullptr;
    RenderTarget *_stencilBuffer = nullptr;
    RenderTarget *_depthStencilBuffer = nullptr;
    uint16_t _width = 0;
    uint16_t _height = 0;
};

} // namespace kelvo::renderer
