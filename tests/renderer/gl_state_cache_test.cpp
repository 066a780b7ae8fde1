// The GL state cache against the recording GL table: which calls are skipped, what is remembered,
// and the emulated unpack flags.
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kelvo::renderer;

namespace {

// Drives the gl_cache_ functions and compares what reached the recorder with what the cache says
// it remembers. The cache is state shared by the whole process, so the fixture resets it before
// each test and then clears the recorder, which leaves only the test's own calls to count. Tests
// often issue the same call twice, since a skipped call shows only as a count that did not grow.
// The pixel tests set the unpack flags through the cache first, because
// gl_flip_and_premultiply_pixels takes no flag arguments and follows the remembered ones.
class GLStateCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl_cache_set_window_query({});
        // Reset itself issues GL calls for attributes that an earlier test left enabled, so the
        // recorder has to be cleared after it, not before.
        gl_cache_reset();
        recorder.clear();
    }
    void TearDown() override {
        // The flags outlive the fixture. A leftover 1 would change what
        // gl_flip_and_premultiply_pixels does in a later test that does not reset the cache.
        gl_cache_pixel_storei(GL_UNPACK_FLIP_Y_WEBGL, 0);
        gl_cache_pixel_storei(GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL, 0);
        gl_cache_set_window_query({});
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the reset and the flag
    // cleanup both run while it exists.
    GLRecorder recorder;
};

TEST_F(GLStateCacheTest, RedundantBufferBindsAreSkippedUntilTheBufferIsDeleted) {
    gl_cache_bind_buffer(GL_ARRAY_BUFFER, 5);
    gl_cache_bind_buffer(GL_ARRAY_BUFFER, 5);
    EXPECT_EQ(recorder.count("BindBuffer"), 1u);

    const GLuint five = 5;
    gl_cache_delete_buffers(1, &five);
    // -1 means no buffer is known. GL drops the binding of a deleted buffer, so if the cache still
    // remembered 5 it would skip the next bind and leave nothing bound.
    EXPECT_EQ(gl_cache_bound_array_buffer(), -1);
    gl_cache_bind_buffer(GL_ARRAY_BUFFER, 5);
    EXPECT_EQ(recorder.count("BindBuffer"), 2u);

    // Targets the cache does not track always reach GL.
    gl_cache_bind_buffer(GL_PIXEL_UNPACK_BUFFER, 2);
    // The repeat is sent as well: two binds from the array buffer part plus these two make 4.
    gl_cache_bind_buffer(GL_PIXEL_UNPACK_BUFFER, 2);
    EXPECT_EQ(recorder.count("BindBuffer"), 4u);
}

TEST_F(GLStateCacheTest, DeletingANameBoundToBothTargetsForgetsOnlyTheArrayBuffer) {
    gl_cache_bind_buffer(GL_ARRAY_BUFFER, 9);
    gl_cache_bind_buffer(GL_ELEMENT_ARRAY_BUFFER, 9);
    const GLuint nine = 9;
    gl_cache_delete_buffers(1, &nine);
    EXPECT_EQ(gl_cache_bound_array_buffer(), -1);
    EXPECT_EQ(gl_cache_bound_element_array_buffer(), 9);
    EXPECT_EQ(recorder.argsOf("DeleteBuffers").size(), 1u);
}

TEST_F(GLStateCacheTest, AttributeEnablesAreCachedAndIndicesPastFifteenIgnored) {
    gl_cache_enable_vertex_attrib_array(3);
    gl_cache_enable_vertex_attrib_array(3);
    EXPECT_EQ(recorder.count("EnableVertexAttribArray"), 1u);
    // Attribute 4 was never enabled, so there is nothing to switch off and no call is made.
    gl_cache_disable_vertex_attrib_array(4);
    EXPECT_EQ(recorder.count("DisableVertexAttribArray"), 0u);
    gl_cache_disable_vertex_attrib_array(3);
    gl_cache_disable_vertex_attrib_array(3);
    EXPECT_EQ(recorder.count("DisableVertexAttribArray"), 1u);

    // Slots 0 to 15 are tracked and 16 is the first one outside. Such calls are dropped, unlike
    // binds to untracked buffer targets, which are passed on. The enable count below is still the
    // 1 from attribute 3.
    gl_cache_enable_vertex_attrib_array(16);
    gl_cache_vertex_attrib_pointer(16, 4, GL_FLOAT, GL_FALSE, 16, 0);
    gl_cache_disable_vertex_attrib_array(16);
    EXPECT_EQ(gl_cache_enabled_attrib_mask(), 0u);
    EXPECT_EQ(recorder.count("EnableVertexAttribArray"), 1u);
    EXPECT_EQ(recorder.count("VertexAttribPointer"), 0u);
}

TEST_F(GLStateCacheTest, StrideSumCoversEnabledAttributesOfTheBoundArrayBuffer) {
    gl_cache_bind_buffer(GL_ARRAY_BUFFER, 7);
    gl_cache_enable_vertex_attrib_array(0);
    gl_cache_enable_vertex_attrib_array(1);
    gl_cache_vertex_attrib_pointer(0, 3, GL_FLOAT, GL_FALSE, 16, 0);
    gl_cache_vertex_attrib_pointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16, 12);
    // A pointer set but not enabled does not count.
    gl_cache_vertex_attrib_pointer(2, 2, GL_FLOAT, GL_FALSE, 16, 0);
    // The result matches the packed sizes, 3 floats (12 bytes) plus 4 bytes, and not the two
    // stride arguments added up, which would give 32. Attribute 2 would have brought 8 more bytes.
    EXPECT_EQ(gl_cache_attribs_stride_sum(), 16);
    EXPECT_EQ(recorder.argsOf("VertexAttribPointer")[1], "1, 4, 5121, 1, 16, 12");

    gl_cache_bind_buffer(GL_ARRAY_BUFFER, 8);
    // Attributes 0 and 1 are still enabled, but their pointers were set while buffer 7 was bound.
    // Each pointer belongs to the buffer of that moment, so buffer 8 has none.
    EXPECT_EQ(gl_cache_attribs_stride_sum(), 0);
}

float twoPixelsPerPoint() {
    return 2.0f;
}
int windowFramebufferThree() {
    return 3;
}

TEST_F(GLStateCacheTest, ViewportAndScissorAreScaledOnlyOnTheWindowFramebuffer) {
    // The first callback names the window's framebuffer, the second gives the scale. Scaling
    // applies only when the framebuffer GL reports as bound equals the first, here 3, so 480 by
    // 270 becomes 960 by 540.
    gl_cache_set_window_query({windowFramebufferThree, twoPixelsPerPoint});
    recorder.stub().integers[GL_FRAMEBUFFER_BINDING] = 3;
    gl_cache_viewport(0, 0, 480, 270);
    gl_cache_scissor(1, 2, 3, 4);
    EXPECT_EQ(recorder.argsOf("Viewport").back(), "0, 0, 960, 540");
    EXPECT_EQ(recorder.argsOf("Scissor").back(), "2, 4, 6, 8");

    // 4 is not the window's framebuffer, so the same viewport goes through unscaled although the
    // scale callback still answers 2.
    recorder.stub().integers[GL_FRAMEBUFFER_BINDING] = 4;
    gl_cache_viewport(0, 0, 480, 270);
    EXPECT_EQ(recorder.argsOf("Viewport").back(), "0, 0, 480, 270");
    // The binding is asked for at every call, never cached.
    EXPECT_EQ(recorder.count("GetIntegerv"), 3u);
}

TEST_F(GLStateCacheTest, PixelStoreCachesAlignmentAndKeepsWebGLParametersFromGL) {
    gl_cache_pixel_storei(GL_UNPACK_ALIGNMENT, 4);
    gl_cache_pixel_storei(GL_UNPACK_ALIGNMENT, 4);
    gl_cache_pixel_storei(GL_UNPACK_FLIP_Y_WEBGL, 1);
    // Any non-zero value turns the flag on; 7 reads back as true below.
    gl_cache_pixel_storei(GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL, 7);
    gl_cache_pixel_storei(GL_UNPACK_COLORSPACE_CONVERSION_WEBGL, 1);
    gl_cache_pixel_storei(GL_PACK_ALIGNMENT, 2);
    gl_cache_pixel_storei(GL_PACK_ALIGNMENT, 2);
    // 3317 is GL_UNPACK_ALIGNMENT, sent once because its repeat is skipped. 3333 is
    // GL_PACK_ALIGNMENT, which is not cached and so appears twice. The three WebGL parameters are
    // absent: desktop GL and GLES do not know them and would raise an error.
    EXPECT_EQ(recorder.argsOf("PixelStorei"), (std::vector<std::string>{"3317, 4", "3333, 2", "3333, 2"}));
    EXPECT_TRUE(gl_cache_unpack_flip_y());
    EXPECT_TRUE(gl_cache_unpack_premultiply_alpha());
}

TEST_F(GLStateCacheTest, PremultiplyRoundsUpAndLeavesAlpha) {
    // Each colour byte becomes colour * alpha / 255, rounded up: 200 * 128 / 255 is 100.4 and
    // gives 101, 100 * 128 / 255 is 50.2 and gives 51. The alpha byte itself stays, and a format
    // without alpha is left as it is.
    struct Case {
        const char *what;
        std::vector<uint8_t> in, out;
        GLenum format;
    } cases[] = {
        {"half alpha", {200, 100, 0, 128}, {101, 51, 0, 128}, GL_RGBA},
        {"opaque stays", {200, 100, 1, 255}, {200, 100, 1, 255}, GL_RGBA},
        {"transparent clears colour", {200, 100, 1, 0}, {0, 0, 0, 0}, GL_RGBA},
        {"luminance alpha", {200, 128}, {101, 128}, GL_LUMINANCE_ALPHA},
        {"rgb untouched", {200, 100, 50}, {200, 100, 50}, GL_RGB},
    };
    gl_cache_pixel_storei(GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    for (auto &c : cases) {
        std::vector<uint8_t> pixels = c.in;
        gl_flip_and_premultiply_pixels(c.format, 1, 1, pixels.size(), pixels.data());
        EXPECT_EQ(pixels, c.out) << c.what;
    }
}

TEST_F(GLStateCacheTest, FlipSwapsWholeRowsOfKnownFormatsOnly) {
    gl_cache_pixel_storei(GL_UNPACK_FLIP_Y_WEBGL, 1);

    // Two rows of three RGB pixels, 9 bytes each with no padding between them. The rows change
    // places while the bytes inside a row keep their order.
    std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    gl_flip_and_premultiply_pixels(GL_RGB, 3, 2, rgb.size(), rgb.data());
    EXPECT_EQ(rgb, (std::vector<uint8_t>{11, 12, 13, 14, 15, 16, 17, 18, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // One byte per row, exactly sized, so any stray access shows under ASan.
    auto column = std::make_unique<uint8_t[]>(3);
    column[0] = 1, column[1] = 2, column[2] = 3;
    // With an odd number of rows the middle one stays put: rows 0 and 2 swap and row 1 is
    // untouched.
    gl_flip_and_premultiply_pixels(GL_LUMINANCE, 1, 3, 3, column.get());
    EXPECT_EQ((std::vector<uint8_t>{column[0], column[1], column[2]}), (std::vector<uint8_t>{3, 2, 1}));

    gl_cache_pixel_storei(GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    std::vector<uint8_t> depth = {1, 2, 3, 4, 5, 6, 7, 8};
    // The function has no pixel layout for depth data, so with both flags on it still leaves the
    // bytes alone.
    gl_flip_and_premultiply_pixels(GL_DEPTH_COMPONENT, 1, 2, depth.size(), depth.data());
    EXPECT_EQ(depth, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // Null data has to be turned away before the size is used: both flags are on and the length
    // claims 64 bytes.
    gl_flip_and_premultiply_pixels(GL_RGBA, 4, 4, 64, nullptr);
}

TEST_F(GLStateCacheTest, ShortPixelDataIsNeverAccessedPastItsLength) {
    gl_cache_pixel_storei(GL_UNPACK_FLIP_Y_WEBGL, 1);
    gl_cache_pixel_storei(GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    // Claims 2x2 RGBA (16 bytes) but holds one and a half pixels.
    auto pixels = std::make_unique<uint8_t[]>(6);
    const uint8_t in[6] = {200, 100, 0, 128, 50, 60};
    std::copy(in, in + 6, pixels.get());
    // A row of two RGBA pixels takes 8 bytes, so 6 bytes do not fill even one row and nothing is
    // flipped. Premultiplying covers whole pixels only: the first becomes 101, 51, 0, 128 and the
    // trailing 50, 60 stay as they were.
    gl_flip_and_premultiply_pixels(GL_RGBA, 2, 2, 6, pixels.get());
    EXPECT_EQ((std::vector<uint8_t>(pixels.get(), pixels.get() + 6)), (std::vector<uint8_t>{101, 51, 0, 128, 50, 60}));
}

TEST_F(GLStateCacheTest, TextureBindsReachGLAndAreRecordedPerUnit) {
    gl_cache_active_texture(GL_TEXTURE0 + 2);
    gl_cache_bind_texture(GL_TEXTURE_2D, 11);
    gl_cache_bind_texture(GL_TEXTURE_2D, 11);
    // Unlike buffer binds, a repeated texture bind is not skipped; the cache only records it under
    // the active unit.
    EXPECT_EQ(recorder.count("BindTexture"), 2u);
    EXPECT_EQ(gl_cache_active_texture_unit(), 2);
    EXPECT_EQ(gl_cache_bound_texture(2).texture, 11u);
    EXPECT_EQ(gl_cache_bound_texture(2).target, static_cast<GLenum>(GL_TEXTURE_2D));

    // A unit past the recorded range still reaches GL but leaves the record alone.
    gl_cache_active_texture(GL_TEXTURE0 + 40);
    EXPECT_EQ(gl_cache_active_texture_unit(), 2);
    EXPECT_EQ(recorder.count("ActiveTexture"), 2u);
    // GL was left on unit 40 while the record says 2. Selecting unit 0 brings the two together
    // again for the tests that follow.
    gl_cache_active_texture(GL_TEXTURE0);
}

TEST_F(GLStateCacheTest, ResetForgetsBindingsAndDisablesEveryEnabledAttribute) {
    gl_cache_bind_buffer(GL_ARRAY_BUFFER, 7);
    gl_cache_bind_buffer(GL_ELEMENT_ARRAY_BUFFER, 8);
    gl_cache_pixel_storei(GL_UNPACK_ALIGNMENT, 1);
    gl_cache_enable_vertex_attrib_array(0);
    gl_cache_enable_vertex_attrib_array(5);
    gl_cache_vertex_attrib_pointer(0, 4, GL_FLOAT, GL_FALSE, 16, 0);
    gl_cache_pixel_storei(GL_UNPACK_FLIP_Y_WEBGL, 1);
    gl_cache_pixel_storei(GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    // The counter keeps growing over the process, since every SetUp resets too, so only the
    // difference can be checked.
    const uint32_t resets = gl_cache_reset_count();
    recorder.clear();

    gl_cache_reset();
    // The buffers behind these attributes may be deleted after a restart; none may stay enabled.
    EXPECT_EQ(recorder.argsOf("DisableVertexAttribArray"), (std::vector<std::string>{"0", "5"}));
    EXPECT_EQ(gl_cache_reset_count(), resets + 1);
    EXPECT_FALSE(gl_cache_unpack_flip_y());
    EXPECT_FALSE(gl_cache_unpack_premultiply_alpha());
    EXPECT_EQ(gl_cache_attribs_stride_sum(), 0);
    EXPECT_EQ(gl_cache_enabled_attrib_mask(), 0u);

    // The next four calls repeat values set before the reset. All four must reach GL; a lower
    // total would mean the cache still trusted a value from before it.
    recorder.clear();
    gl_cache_bind_buffer(GL_ARRAY_BUFFER, 7);
    gl_cache_bind_buffer(GL_ELEMENT_ARRAY_BUFFER, 8);
    gl_cache_pixel_storei(GL_UNPACK_ALIGNMENT, 1);
    gl_cache_enable_vertex_attrib_array(0);
    EXPECT_EQ(recorder.total(), 4u) << recorder.dump();
}

} // namespace
