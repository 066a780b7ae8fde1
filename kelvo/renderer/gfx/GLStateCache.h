#pragma once
// The GL state cache: skips redundant buffer binds, attribute enables and unpack-alignment changes,
// remembers attribute pointers for draw bounds checks, emulates the WebGL unpack flags and scales
// viewports to window pixels. Process-wide, for the one GL context; main thread only.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>
#include <cstdint>

namespace kelvo::renderer {

// WebGL pixel-store parameters that desktop GL lacks; the cache emulates them.
constexpr GLenum GL_UNPACK_FLIP_Y_WEBGL = 0x9240;
constexpr GLenum GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL = 0x9241;
constexpr GLenum GL_UNPACK_COLORSPACE_CONVERSION_WEBGL = 0x9243;

constexpr int kCachedVertexAttribs = 16;
constexpr int kCachedTextureUnits = 32;

// Where the window's own framebuffer is and how many pixels a point has; installed by the application.
// Without one, framebuffer 0 is the window's and the ratio is 1.
struct GLWindowQuery {
    int (*defaultFramebuffer)() = nullptr;
    float (*pixelRatio)() = nullptr;
};
void gl_cache_set_window_query(const GLWindowQuery &query);

void gl_cache_reset();

void gl_cache_active_texture(GLenum unit);
void gl_cache_bind_texture(GLenum target, GLuint texture);
// The unit last made active through the cache (0 until then), and what was bound on a unit.
int gl_cache_active_texture_unit();
struct GLBoundTexture {
    GLenum target = 0;
    GLuint texture = 0;
};
GLBoundTexture gl_cache_bound_texture(int unit);

void gl_cache_bind_buffer(GLenum target, GLuint buffer);
// -1 when unknown.
int32_t gl_cache_bound_array_buffer();
int32_t gl_cache_bound_element_array_buffer();
void gl_cache_delete_buffers(GLsizei count, const GLuint *names);

void gl_cache_enable_vertex_attrib_array(GLuint index);
void gl_cache_disable_vertex_attrib_array(GLuint index);
void gl_cache_vertex_attrib_pointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                    std::intptr_t offset);
uint32_t gl_cache_enabled_attrib_mask();
// Bytes of one component of an attribute of that type (BYTE to FLOAT); 0 for other types.
int gl_component_bytes(GLenum type);
int gl_cache_attribs_stride_sum();
// Grows by one at every reset, so holders of their own attribute state know to forget it.
uint32_t gl_cache_reset_count();

void gl_cache_viewport(GLint x, GLint y, GLsizei width, GLsizei height);
void gl_cache_scissor(GLint x, GLint y, GLsizei width, GLsizei height);
void gl_cache_bind_framebuffer(GLenum target, GLuint framebuffer);

void gl_cache_pixel_storei(GLenum parameter, GLint value);
bool gl_cache_unpack_flip_y();
bool gl_cache_unpack_premultiply_alpha();

// Applies the emulated flip-Y and premultiply flags to pixels in place before an upload; touches no
// byte at or past byteLength.
void gl_flip_and_premultiply_pixels(GLenum format, uint32_t width, uint32_t height, std::size_t byteLength,
                                    void *pixels);

} // namespace kelvo::renderer
