/*
 * Uploads option records into a GL 2D texture and sets its sampling parameters. init creates the
 * GL name and passes through update, which copies the options into the object, uploads the levels,
 * applies filters and wraps, and generates mipmaps if asked. updateImage and updateSubImage
 * replace one level or a region, relying on the format, type and compression stored by the last
 * update. All three bind the texture on unit 0 directly and then have the device restore that
 * unit.
 */
#include "kelvo/renderer/gfx/Texture2D.h"

#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLFunctions.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/RendererLog.h"

#include <algorithm>

namespace kelvo::renderer {

namespace {

// A power of two has a single bit set, so clearing the lowest one leaves zero: 8 & 7 is 0, while 6
// & 5 is 4.
bool isPowerOfTwo(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// True when the bytes cover the image; uploads of too few bytes would make GL read past them.
bool checkImageLength(const uint8_t *data, std::size_t length, GLenum format, GLenum type, uint32_t width,
                      uint32_t height) {
    // Null passes because glTexImage2D accepts it as a request for storage without contents.
    if (data == nullptr) {
        return true;
    }
    const auto needed = textureImageBytes(format, type, width, height);
    if (!needed) {
        rendererLog("E/renderer: Unsupported texture format 0x%x with type 0x%x, image not uploaded\n", format, type);
        return false;
    }
    if (length < *needed) {
        rendererLog("E/renderer: Texture image data too short: %zu bytes for %ux%u, %zu needed\n", length, width,
                    height, *needed);
        return false;
    }
    return true;
}

} // namespace

bool Texture2D::init(DeviceGraphics *device, const Options &options) {
    // Has to come first, as the base resets the target and stores the device that update uses.
    if (!Texture::init(device)) {
        return false;
    }
    _target = GL_TEXTURE_2D;
    gl.GenTextures(1, &_glID);
    if (options.images.empty()) {
        // Level 0 needs storage even when nothing is uploaded yet.
        Options withStorage = options;
        withStorage.images.push_back({});
        update(withStorage);
    } else {
        update(options);
    }
    return true;
}

void Texture2D::update(const Options &options) {
    _width = options.width;
    _height = options.height;
    _minFilter = options.minFilter;
    _magFilter = options.magFilter;
    _mipFilter = options.mipFilter;
    _wrapS = options.wrapS;
    _wrapT = options.wrapT;
    _glFormat = options.glFormat;
    _glInternalFormat = options.glInternalFormat;
    _glType = options.glType;
    _compressed = options.compressed;
    _hasMipmap = options.mipmap;

    bool generateMipmap = options.mipmap;
    const std::size_t imageCount = options.images.size();
    // Several images mean the caller supplies the chain, and generating mipmaps would overwrite
    // it. The last level should be 1 × 1: a largest side of 8 needs four images, since 8 >> 3 is
    // 1. A chain of another length is logged and still uploaded.
    if (imageCount > 1) {
        generateMipmap = false;
        const uint32_t largest = std::max(_width, _height);
        if ((largest >> (imageCount - 1)) != 1) {
            rendererLog("E/renderer (86): texture-2d mipmap is invalid, should have a 1x1 mipmap.");
        }
    }
    const bool pot = isPowerOfTwo(_width) && isPowerOfTwo(_height);
    if (!pot) {
        generateMipmap = false;
    }

    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, _glID);
    // With no images the existing levels stay as they are, and only the stored options and
    // sampling parameters change.
    if (!options.images.empty()) {
        setMipmap(options.images, options.flipY, options.premultiplyAlpha);
    }
    setTexInfo();
    // Runs after the upload because the smaller levels are computed from level 0.
    if (generateMipmap) {
        gl.Hint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
        gl.GenerateMipmap(GL_TEXTURE_2D);
    }
    if (_device != nullptr) {
        _device->restoreTexture(0);
    }
}

// The option's width and height describe this level only; the texture's own size is left
// unchanged.
void Texture2D::updateImage(const ImageOption &option) {
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, _glID);
    setImage(option.image, option.level, option.width, option.height, option.flipY, option.premultiplyAlpha);
    if (_device != nullptr) {
        _device->restoreTexture(0);
    }
}

void Texture2D::updateSubImage(const SubImageOption &option) {
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, _glID);
    setSubImage(option);
    if (_device != nullptr) {
        _device->restoreTexture(0);
    }
}

// Halves the base size for each level: 8 × 2 gives 8 × 2, 4 × 1, 2 × 1 and 1 × 1.
void Texture2D::setMipmap(const std::vector<Image> &images, bool flipY, bool premultiplyAlpha) {
    for (std::size_t i = 0; i < images.size(); ++i) {
        // A level is never smaller than 1 × 1, so a non-square chain stays complete.
        const uint32_t width = std::max(1u, uint32_t{_width} >> i);
        const uint32_t height = std::max(1u, uint32_t{_height} >> i);
        setImage(images[i], static_cast<int32_t>(i), width, height, flipY, premultiplyAlpha);
    }
}

void Texture2D::setImage(const Image &image, int32_t level, uint32_t width, uint32_t height, bool flipY,
                         bool premultiplyAlpha) {
    // Compressed data skips the check, as its size does not follow from a pixel format and type. A
    // refused image returns before any GL call, so the level keeps what it had.
    if (!_compressed && !checkImageLength(image.data, image.length, _glFormat, _glType, width, height)) {
        return;
    }
    // Matches the unpadded size the check computed. With GL's default alignment of 4, a GL_RGB row
    // 5 pixels wide would be read as 16 bytes instead of 15.
    gl_cache_pixel_storei(GL_UNPACK_ALIGNMENT, 1);
    gl_cache_pixel_storei(GL_UNPACK_FLIP_Y_WEBGL, flipY);
    gl_cache_pixel_storei(GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL, premultiplyAlpha);
    // Receives neither flag as an argument, so both must be set beforehand. It changes the
    // caller's bytes, so uploading the same buffer twice with flipY turns it back over.
    gl_flip_and_premultiply_pixels(_glFormat, width, height, image.length, image.data);
    if (_compressed) {
        gl.CompressedTexImage2D(GL_TEXTURE_2D, level, _glInternalFormat, static_cast<GLsizei>(width),
                                static_cast<GLsizei>(height), 0, static_cast<GLsizei>(image.length), image.data);
    } else {
        gl.TexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(_glInternalFormat), static_cast<GLsizei>(width),
                      static_cast<GLsizei>(height), 0, _glFormat, _glType, image.data);
    }
}

void Texture2D::setSubImage(const SubImageOption &option) {
    // The length is checked against the region being replaced, not the whole texture.
    if (!_compressed &&
        !checkImageLength(option.imageData, option.imageDataLength, _glFormat, _glType, option.width, option.height)) {
        return;
    }
    gl_cache_pixel_storei(GL_UNPACK_ALIGNMENT, 1);
    gl_cache_pixel_storei(GL_UNPACK_FLIP_Y_WEBGL, option.flipY);
    gl_cache_pixel_storei(GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL, option.premultiplyAlpha);
    gl_flip_and_premultiply_pixels(_glFormat, option.width, option.height, option.imageDataLength, option.imageData);
    if (_compressed) {
        gl.CompressedTexSubImage2D(GL_TEXTURE_2D, option.level, option.x, option.y, option.width, option.height,
                                   _glFormat, static_cast<GLsizei>(option.imageDataLength), option.imageData);
    } else {
        gl.TexSubImage2D(GL_TEXTURE_2D, option.level, option.x, option.y, option.width, option.height, _glFormat,
                         _glType, option.imageData);
    }
}

void Texture2D::setTexInfo() {
    const bool pot = isPowerOfTwo(_width) && isPowerOfTwo(_height);
    // The clamped wraps overwrite the stored ones, so they stay in force until the next update
    // sets them again.
    if (!pot && (_wrapS != GL_CLAMP_TO_EDGE || _wrapT != GL_CLAMP_TO_EDGE)) {
        rendererLog("W/renderer (270): WebGL1 doesn't support all wrap modes with NPOT textures");
        _wrapS = GL_CLAMP_TO_EDGE;
        _wrapT = GL_CLAMP_TO_EDGE;
    }
    // Works on a local copy, leaving the stored filter untouched. -1 selects a filter that reads
    // level 0 alone, which is what a texture without mipmaps needs.
    int8_t mipFilter = _hasMipmap ? _mipFilter : -1;
    if (!pot && mipFilter != -1) {
        rendererLog("W/renderer (278): NPOT textures do not support mipmap filter");
        mipFilter = -1;
    }
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(glFilter(_minFilter, mipFilter)));
    // Magnification never uses mip levels, so -1 is passed to get plain nearest or linear.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(glFilter(_magFilter, -1)));
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, _wrapS);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, _wrapT);
}

} // namespace kelvo::renderer
