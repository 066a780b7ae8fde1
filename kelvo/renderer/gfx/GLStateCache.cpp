/*
 * Keeps a process-wide copy of part of the GL state in s_cache and sits between callers and the gl
 * table. Buffer binds, attribute switches and the unpack alignment are compared with that copy and
 * dropped when nothing would change; texture binds and attribute pointers are noted but always
 * passed on. The copy holds only if such changes go through these functions, since a direct gl
 * call would leave it out of date and make a later skip wrong. Viewport and scissor are scaled
 * when the window's framebuffer is bound, and the WebGL unpack flags set here are applied later to
 * pixel data on the CPU.
 */
#include "kelvo/renderer/gfx/GLStateCache.h"

#include "kelvo/renderer/gfx/GLFunctions.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace kelvo::renderer {

namespace {

// What the last pointer call set for one attribute; buffer is the array buffer the cache held as
// bound at that moment.
struct AttributeRecord {
    int32_t buffer = 0;
    int32_t size = 0;
    GLenum type = GL_UNSIGNED_BYTE;
};

// A value of -1 means unknown, unlike 0, which means known to be unbound. After a reset, even a
// bind of buffer 0 therefore reaches GL. Bit i of enabledAttribs stands for attribute i.
struct CacheState {
    int32_t arrayBuffer = -1;
    int32_t elementArrayBuffer = -1;
    int32_t unpackAlignment = -1;
    uint32_t enabledAttribs = 0;
    AttributeRecord attribs[kCachedVertexAttribs];
    bool flipY = false;
    bool premultiplyAlpha = false;
    int activeUnit = 0;
    GLBoundTexture textures[kCachedTextureUnits];
    uint32_t resetCount = 0;
};

CacheState s_cache;
GLWindowQuery s_windowQuery;
std::unique_ptr<uint8_t[]> s_premultiplyTable;

// Builds the 64 KiB table on first use and keeps it. Each alpha has a row of 256 results, so a
// pixel needs one row lookup and no division.
const uint8_t *premultiplyTable() {
    if (!s_premultiplyTable) {
        s_premultiplyTable = std::make_unique<uint8_t[]>(256 * 256);
        for (int alpha = 0; alpha < 256; ++alpha) {
            for (int value = 0; value < 256; ++value) {
                // Rounds up: alpha 128 and value 100 give (12800 + 254) / 255 = 51, where the
                // exact result is about 50.2. Alpha 255 leaves a value as it is and alpha 0 gives
                // 0.
                s_premultiplyTable[alpha * 256 + value] = static_cast<uint8_t>((alpha * value + 254) / 255);
            }
        }
    }
    return s_premultiplyTable.get();
}

// Bytes per pixel of the formats the flip emulation understands; 0 for the rest.
uint32_t flipBytesPerPixel(GLenum format) {
    switch (format) {
    case GL_RGB:
        return 3;
    case GL_RGBA:
        return 4;
    case GL_LUMINANCE:
        return 1;
    case GL_LUMINANCE_ALPHA:
        return 2;
    default:
        return 0;
    }
}

// Asks GL on every call, because framebuffer binds are not kept in the cache.
bool windowFramebufferBound() {
    GLint bound = 0;
    gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    const int windowFramebuffer = s_windowQuery.defaultFramebuffer ? s_windowQuery.defaultFramebuffer() : 0;
    return bound == windowFramebuffer;
}

// In double and clamped: a script's INT_MAX rounds up past the int range as a float.
GLint toPixels(GLint value, float ratio) {
    const double scaled = static_cast<double>(value) * static_cast<double>(ratio);
    // True only for NaN, which clamp would let through and whose conversion to an integer is
    // undefined.
    if (!(scaled == scaled)) {
        return 0;
    }
    return static_cast<GLint>(std::clamp(scaled, static_cast<double>(std::numeric_limits<GLint>::min()),
                                         static_cast<double>(std::numeric_limits<GLint>::max())));
}

// Sizes for an offscreen framebuffer are already in its pixels and pass unchanged. For the window,
// a ratio of 2 turns (10, 20, 300, 200) into (20, 40, 600, 400); fractions are cut off, so 101 at
// 1.5 gives 151.
template <typename Apply> void applyScaled(GLint x, GLint y, GLsizei width, GLsizei height, Apply apply) {
    if (!windowFramebufferBound()) {
        apply(x, y, width, height);
        return;
    }
    const float ratio = s_windowQuery.pixelRatio ? s_windowQuery.pixelRatio() : 1.0f;
    apply(toPixels(x, ratio), toPixels(y, ratio), toPixels(width, ratio), toPixels(height, ratio));
}

} // namespace

int gl_component_bytes(GLenum type) {
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
        return 2;
    case GL_FLOAT:
        return 4;
    default:
        return 0;
    }
}

// Stores the function pointers, not their answers, so a changed pixel ratio counts from the next
// viewport or scissor call.
void gl_cache_set_window_query(const GLWindowQuery &query) {
    s_windowQuery = query;
}

void gl_cache_reset() {
    // GL keeps attributes enabled across a restart, but the buffers they point at may be gone by then;
    // an attribute left enabled on a deleted buffer would be read by the next draw that does not use it.
    for (GLuint index = 0; index < kCachedVertexAttribs; ++index) {
        if (s_cache.enabledAttribs & (1u << index)) {
            gl.DisableVertexAttribArray(index);
        }
    }
    // Saved before the whole state is overwritten below. The counter has to go on rising, or
    // holders comparing it with their own copy would miss a reset.
    const uint32_t resetCount = s_cache.resetCount + 1;
    const int activeUnit = s_cache.activeUnit;
    GLBoundTexture textures[kCachedTextureUnits];
    std::copy(std::begin(s_cache.textures), std::end(s_cache.textures), textures);
    s_cache = CacheState{};
    // Texture bindings are not forgotten: GL keeps them and no call of the reset changes them.
    s_cache.activeUnit = activeUnit;
    std::copy(std::begin(textures), std::end(textures), s_cache.textures);
    s_cache.resetCount = resetCount;
}

uint32_t gl_cache_reset_count() {
    return s_cache.resetCount;
}

void gl_cache_active_texture(GLenum unit) {
    // A unit outside the cached range still goes to GL but leaves activeUnit alone, which keeps it
    // a valid index into textures.
    if (unit >= GL_TEXTURE0 && unit < GL_TEXTURE0 + kCachedTextureUnits) {
        s_cache.activeUnit = static_cast<int>(unit - GL_TEXTURE0);
    }
    gl.ActiveTexture(unit);
}

void gl_cache_bind_texture(GLenum target, GLuint texture) {
    // There is one record per unit, holding the latest target: binding a cube map replaces the
    // record of a 2D texture on the same unit.
    s_cache.textures[s_cache.activeUnit] = {target, texture};
    gl.BindTexture(target, texture);
}

int gl_cache_active_texture_unit() {
    return s_cache.activeUnit;
}

GLBoundTexture gl_cache_bound_texture(int unit) {
    if (unit < 0 || unit >= kCachedTextureUnits) {
        return {};
    }
    return s_cache.textures[unit];
}

void gl_cache_bind_buffer(GLenum target, GLuint buffer) {
    // Only these two targets are remembered; binds to others always reach GL. Binding buffer 5
    // twice to GL_ARRAY_BUFFER makes one GL call.
    int32_t *remembered = nullptr;
    if (target == GL_ARRAY_BUFFER) {
        remembered = &s_cache.arrayBuffer;
    } else if (target == GL_ELEMENT_ARRAY_BUFFER) {
        remembered = &s_cache.elementArrayBuffer;
    }
    if (remembered != nullptr) {
        if (*remembered == static_cast<int32_t>(buffer)) {
            return;
        }
        *remembered = static_cast<int32_t>(buffer);
    }
    gl.BindBuffer(target, buffer);
}

int32_t gl_cache_bound_array_buffer() {
    return s_cache.arrayBuffer;
}
int32_t gl_cache_bound_element_array_buffer() {
    return s_cache.elementArrayBuffer;
}

void gl_cache_delete_buffers(GLsizei count, const GLuint *names) {
    for (GLsizei i = 0; names != nullptr && i < count; ++i) {
        const auto name = static_cast<int32_t>(names[i]);
        if (name == s_cache.arrayBuffer) {
            // GL may hand a deleted name out again; with the old value still here,
            // gl_cache_bind_buffer would skip the bind of the new buffer.
            s_cache.arrayBuffer = -1;
        } else if (name == s_cache.elementArrayBuffer) {
            s_cache.elementArrayBuffer = -1;
        }
    }
    gl.DeleteBuffers(count, names);
}

void gl_cache_enable_vertex_attrib_array(GLuint index) {
    // The range test comes first, so the shift below it never exceeds the width of the mask.
    if (index >= kCachedVertexAttribs || (s_cache.enabledAttribs & (1u << index))) {
        return;
    }
    s_cache.enabledAttribs |= 1u << index;
    gl.EnableVertexAttribArray(index);
}

void gl_cache_disable_vertex_attrib_array(GLuint index) {
    if (index >= kCachedVertexAttribs || !(s_cache.enabledAttribs & (1u << index))) {
        return;
    }
    gl.DisableVertexAttribArray(index);
    s_cache.enabledAttribs &= ~(1u << index);
}

void gl_cache_vertex_attrib_pointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                    std::intptr_t offset) {
    if (index >= kCachedVertexAttribs) {
        return;
    }
    // Ties the attribute to the array buffer known to the cache, as GL does with its own binding,
    // so the buffer must be bound through gl_cache_bind_buffer before this call.
    s_cache.attribs[index] = {s_cache.arrayBuffer, size, type};
    // With a buffer bound, GL takes the pointer argument as a byte offset into it, hence the cast.
    gl.VertexAttribPointer(index, size, type, normalized, stride, reinterpret_cast<const void *>(offset));
}

uint32_t gl_cache_enabled_attrib_mask() {
    return s_cache.enabledAttribs;
}

// Adds up the enabled attributes that read from the current array buffer; those on other buffers
// do not count. Three floats and four unsigned bytes give 12 + 4 = 16, the stride of a tightly
// interleaved vertex.
int gl_cache_attribs_stride_sum() {
    int sum = 0;
    for (int i = 0; i < kCachedVertexAttribs; ++i) {
        const AttributeRecord &record = s_cache.attribs[i];
        if ((s_cache.enabledAttribs & (1u << i)) && record.buffer == s_cache.arrayBuffer) {
            sum += record.size * gl_component_bytes(record.type);
        }
    }
    return sum;
}

void gl_cache_viewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    applyScaled(x, y, width, height, [](GLint x, GLint y, GLsizei w, GLsizei h) { gl.Viewport(x, y, w, h); });
}

void gl_cache_scissor(GLint x, GLint y, GLsizei width, GLsizei height) {
    applyScaled(x, y, width, height, [](GLint x, GLint y, GLsizei w, GLsizei h) { gl.Scissor(x, y, w, h); });
}

void gl_cache_bind_framebuffer(GLenum target, GLuint framebuffer) {
    gl.BindFramebuffer(target, framebuffer);
}

void gl_cache_pixel_storei(GLenum parameter, GLint value) {
    switch (parameter) {
    case GL_UNPACK_ALIGNMENT:
        // The cached value starts at -1, so the first alignment after a reset always reaches GL.
        if (s_cache.unpackAlignment != value) {
            gl.PixelStorei(parameter, value);
            s_cache.unpackAlignment = value;
        }
        break;
    case GL_UNPACK_FLIP_Y_WEBGL:
        s_cache.flipY = value != 0;
        break;
    case GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL:
        s_cache.premultiplyAlpha = value != 0;
        break;
    // Accepted without effect; desktop GL does not know this parameter and would raise an error.
    case GL_UNPACK_COLORSPACE_CONVERSION_WEBGL:
        break;
    default:
        gl.PixelStorei(parameter, value);
        break;
    }
}

bool gl_cache_unpack_flip_y() {
    return s_cache.flipY;
}
bool gl_cache_unpack_premultiply_alpha() {
    return s_cache.premultiplyAlpha;
}

void gl_flip_and_premultiply_pixels(GLenum format, uint32_t width, uint32_t height, std::size_t byteLength,
                                    void *pixels) {
    if (pixels == nullptr) {
        return;
    }
    auto *bytes = static_cast<uint8_t *>(pixels);
    const uint32_t bytesPerPixel = flipBytesPerPixel(format);
    if (bytesPerPixel == 0) {
        return;
    }
    // Widened before multiplying, so large images do not overflow 32 bits. Rows are taken as
    // tightly packed.
    const std::size_t rowBytes = std::size_t{width} * bytesPerPixel;
    // Pixels that lie wholly inside the caller's bytes; a short buffer is never read past its end.
    const std::size_t pixelCount = std::min(std::size_t{width} * height, byteLength / bytesPerPixel);

    // Flipping only makes sense for a whole image; a truncated one is left as it is.
    if (s_cache.flipY && rowBytes > 0 && byteLength / rowBytes >= height) {
        // Swaps rows from the outside in: with a height of 5, rows 0 and 4 and then 1 and 3 change
        // places, and row 2 stays.
        for (uint32_t i = 0; i < height / 2; ++i) {
            std::swap_ranges(bytes + i * rowBytes, bytes + (i + 1) * rowBytes, bytes + (height - 1 - i) * rowBytes);
        }
    }

    if (!s_cache.premultiplyAlpha) {
        return;
    }
    // Only formats with alpha are changed; RGB and luminance pass through. Alpha itself is kept:
    // (200, 100, 0, 128) becomes (101, 51, 0, 128).
    if (format == GL_RGBA) {
        const uint8_t *table = premultiplyTable();
        for (std::size_t p = 0; p < pixelCount; ++p) {
            uint8_t *pixel = bytes + p * 4;
            const uint8_t *row = table + pixel[3] * 256;
            pixel[0] = row[pixel[0]];
            pixel[1] = row[pixel[1]];
            pixel[2] = row[pixel[2]];
        }
    } else if (format == GL_LUMINANCE_ALPHA) {
        const uint8_t *table = premultiplyTable();
        for (std::size_t p = 0; p < pixelCount; ++p) {
            uint8_t *pixel = bytes + p * 2;
            pixel[0] = table[pixel[1] * 256 + pixel[0]];
        }
    }
}

} // namespace kelvo::renderer
