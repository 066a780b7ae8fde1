#pragma once
// A GL renderbuffer of one format and size, attachable to a frame buffer. Main thread only.
#include "kelvo/renderer/gfx/RenderTarget.h"

#include <cstdint>

namespace kelvo::renderer {

class DeviceGraphics;

class RenderBuffer : public RenderTarget {
public:
    // A new autoreleased render buffer, or null when it could not be made.
    static RenderBuffer *create(DeviceGraphics *device, GLenum format, uint16_t width, uint16_t height);

    RenderBuffer() = default;
    ~RenderBuffer() override;

    [[nodiscard]] bool init(DeviceGraphics *device, GLenum format, uint16_t width, uint16_t height);

    GLenum getFormat() const { return _format; }
    uint16_t getWidth() const { return _width; }
    uint16_t getHeight() const { return _height; }

private:
    GLenum _format = GL_RGBA4;
    uint16_t _width = 0;
    uint16_t _height = 0;
};

} // namespace kelvo::renderer
