/*
 * Holds the defaults shared by device textures, translates script filter numbers into GL filters
 * and computes image sizes. init creates no GL name: a derived class must generate one and set the
 * target, while the destructor here deletes it. textureImageBytes multiplies a per-pixel size by
 * the dimensions, giving uploads a figure to check their data against.
 */
#include "kelvo/renderer/gfx/Texture.h"

#include "kelvo/renderer/gfx/GLFunctions.h"
#include "kelvo/renderer/gfx/RendererLog.h"

namespace kelvo::renderer {

Texture::~Texture() {
    if (_glID == 0) {
        rendererLog("E/renderer (68): Invalid texture: %p\n", static_cast<void *>(this));
        return;
    }
    gl.DeleteTextures(1, &_glID);
}

bool Texture::init(DeviceGraphics *device) {
    if (device == nullptr) {
        return false;
    }
    _device = device;
    _width = 4;
    _height = 4;
    _minFilter = 1;
    _magFilter = 1;
    _mipFilter = 1;
    // No valid target yet; the derived class replaces it after this call.
    _target = static_cast<GLenum>(-1);
    _wrapS = GL_REPEAT;
    _wrapT = GL_REPEAT;
    _hasMipmap = false;
    _compressed = false;
    return true;
}

GLenum Texture::glFilter(int8_t filter, int8_t mipFilter) {
    if (filter < 0 || filter > 1) {
        rendererLog("W/renderer (106): Unknown filter: %u\n", static_cast<unsigned>(filter));
        // An unknown filter counts as linear, but the choice between mipmapped and plain is kept,
        // since a mipmapped filter on a texture without mip levels would leave it incomplete.
        return mipFilter == -1 ? GL_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
    }
    switch (mipFilter) {
    case -1:
        return filter == 0 ? GL_NEAREST : GL_LINEAR;
    case 0:
        return filter == 0 ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
    case 1:
        return filter == 0 ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
    default:
        rendererLog("W/renderer (112): Unknown mipFilter: %u\n", static_cast<unsigned>(mipFilter));
        return GL_LINEAR_MIPMAP_LINEAR;
    }
}

namespace {

std::size_t componentsOf(GLenum format) {
    switch (format) {
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_RED:
    case GL_RED_INTEGER:
    case GL_DEPTH_COMPONENT:
    case GL_STENCIL_INDEX:
        return 1;
    case GL_LUMINANCE_ALPHA:
    case GL_RG:
    case GL_RG_INTEGER:
    case GL_DEPTH_STENCIL:
        return 2;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
        return 3;
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA_INTEGER:
        return 4;
    default:
        return 0;
    }
}

// Bytes per pixel; 0 when unknown.
std::size_t pixelBytes(GLenum format, GLenum type) {
    // Packed types hold a whole pixel in one value, so the format is not consulted for them. For
    // the others the component count is multiplied by the component size, and an unknown format
    // gives 0 either way.
    switch (type) {
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
        return 2;
    case GL_UNSIGNED_INT_24_8:
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
        return 4;
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        return componentsOf(format);
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
    case 0x8D61: // HALF_FLOAT_OES, as WebGL scripts name it
        return componentsOf(format) * 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
        return componentsOf(format) * 4;
    default:
        return 0;
    }
}

} // namespace

std::optional<std::size_t> textureImageBytes(GLenum format, GLenum type, uint32_t width, uint32_t height) {
    const std::size_t bytes = pixelBytes(format, type);
    if (bytes == 0) {
        return std::nullopt;
    }
    // Rows carry no padding: a 5 × 3 GL_RGB image of unsigned bytes needs 3 × 5 × 3 = 45 bytes.
    return bytes * width * height;
}

} // namespace kelvo::renderer
