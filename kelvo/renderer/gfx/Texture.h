#pragma once
// The common part of device textures: size, sampling state and the option records scripts describe
// textures with. Main thread only.
#include "kelvo/renderer/gfx/RenderTarget.h"

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvo::renderer {

class DeviceGraphics;

class Texture : public RenderTarget {
public:
    // One level's pixels. Uploads flip and premultiply these bytes in place.
    struct Image {
        uint8_t *data = nullptr;
        std::size_t length = 0;
    };

    struct Options {
        std::vector<Image> images; // one per mip level, from level 0
        int32_t anisotropy = 1;    // accepted, not used
        GLenum glInternalFormat = GL_RGBA;
        GLenum glFormat = GL_RGBA;
        GLenum glType = GL_UNSIGNED_BYTE;
        uint16_t width = 4;
        uint16_t height = 4;
        uint8_t bpp = 0; // kept for the record layout; no key sets it
        uint16_t wrapS = GL_REPEAT;
        uint16_t wrapT = GL_REPEAT;
        int8_t minFilter = 1; // 0 nearest, 1 linear
        int8_t magFilter = 1;
        int8_t mipFilter = 1; // -1 none, 0 nearest, 1 linear
        bool mipmap = false;
        bool flipY = false;
        bool premultiplyAlpha = false;
        bool compressed = false;
    };

    Texture() = default;
    ~Texture() override;

    [[nodiscard]] bool init(DeviceGraphics *device);

    uint16_t getWidth() const { return _width; }
    uint16_t getHeight() const { return _height; }
    GLenum getTarget() const { return _target; }

    // The GL minification or magnification filter for a filter (0, 1) and a mip filter (-1, 0, 1).
    static GLenum glFilter(int8_t filter, int8_t mipFilter);

protected:
    DeviceGraphics *_device = nullptr; // not retained
    GLenum _target = 0;
    uint16_t _wrapS = GL_REPEAT;
    uint16_t _wrapT = GL_REPEAT;
    uint16_t _width = 4;
    uint16_t _height = 4;
    int8_t _minFilter = 1;
    int8_t _magFilter = 1;
    int8_t _mipFilter = 1;
    GLenum _glInternalFormat = GL_RGBA;
    GLenum _glFormat = GL_RGBA;
    GLenum _glType = GL_UNSIGNED_BYTE;
    bool _hasMipmap = false;
    bool _compressed = false;
};

// Bytes of a tightly packed width × height image of that format and type; empty when the pair is
// not a known uncompressed one.
std::optional<std::size_t> textureImageBytes(GLenum format, GLenum type, uint32_t width, uint32_t height);

} // namespace kelvo::renderer
