// Uploads and read-backs through `__gl`: the emulated unpack flags seen in the script's array and
// in GL, the unpack alignment chosen per row, the size checks at their limits, compressed data
// from a real DXT1 file, framebuffer and renderbuffer attachments.
#include "kelvo/base/Data.h"
#include "tests/scripting/WebGLFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kelvo::renderer::gl;
// Adds a way to look into a script's array after a call, so that a test can compare what the
// script sees with what GL received.
class WebGLUpload : public kelvo::testing::WebGLFixture {
protected:
    // Borrows Array's join, which works on anything with a length and indices, and returns the
    // elements as comma-separated text. The name is evaluated as script, so it has to be a global
    // that an earlier eval declared.
    std::string scriptBytes(const char *name) {
        return eval(std::string("Array.prototype.join.call(") + name + ")").toString();
    }
};

// Reads level 0 of the texture bound to GL_TEXTURE_2D straight from GL, past the script layer. GL
// is not told the buffer's size, so bytes must cover the whole level in the given format and type.
std::vector<uint8_t> textureLevel0(GLenum format, GLenum type, std::size_t bytes) {
    std::vector<uint8_t> pixels(bytes);
    // Packs the rows without padding, so width times pixel size is the full row. The setting stays
    // in GL after the call.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.GetTexImage(GL_TEXTURE_2D, 0, format, type, pixels.data());
    return pixels;
}

// The texture stays bound from one upload to the next, and the two flags are switched between them
// so that flipping and premultiplying are seen apart.
TEST_F(WebGLUpload, FlipAndPremultiplyWorkInTheScriptsArrayAndReachGL) {
    // A 1 x 2 RGBA image has rows of 4 bytes, so a flip swaps the two halves of the array. The
    // flag is set with 2 on purpose: any nonzero value turns it on, and the query further down
    // must answer true.
    eval("var t = gl.createTexture(); gl.bindTexture(0x0DE1, t); gl.pixelStorei(0x9240, 2);"
         "var rows = new Uint8Array([1, 2, 3, 4,  5, 6, 7, 8]);"
         "gl.texImage2D(0x0DE1, 0, 0x1908, 1, 2, 0, 0x1908, 0x1401, rows, 0);");
    EXPECT_EQ(scriptBytes("rows"), "5,6,7,8,1,2,3,4");
    EXPECT_EQ(textureLevel0(GL_RGBA, GL_UNSIGNED_BYTE, 8), (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
    EXPECT_TRUE(eval("gl.getParameter(0x9240) === true").toBoolean());

    // Premultiplied: each colour channel becomes ceil(c * alpha / 255).
    eval("gl.pixelStorei(0x9240, 0); gl.pixelStorei(0x9241, 1);"
         "var px = new Uint8Array([200, 100, 50, 128]);"
         "gl.texImage2D(0x0DE1, 0, 0x1908, 1, 1, 0, 0x1908, 0x1401, px, 0);");
    // 200 * 128 / 255 is 100.4 and becomes 101, 50.2 becomes 51 and 25.1 becomes 26. Alpha itself
    // stays 128.
    EXPECT_EQ(scriptBytes("px"), "101,51,26,128");
    EXPECT_EQ(textureLevel0(GL_RGBA, GL_UNSIGNED_BYTE, 4), (std::vector<uint8_t>{101, 51, 26, 128}));

    // Packed 16-bit pixels flip as 2-byte pixels over rows padded to the alignment they set.
    eval("gl.pixelStorei(0x9241, 0); gl.pixelStorei(0x9240, 1);"
         "var packed = new Uint8Array([1, 2, 0, 0,  3, 4]);"
         "gl.texImage2D(0x0DE1, 0, 0x1907, 1, 2, 0, 0x1907, 0x8363, packed, 4);");
    // Each row holds one 2-byte pixel and starts 4 bytes after the one before, so 4 + 2 = 6 bytes
    // are enough. The pixels change places while the padding between them stays.
    EXPECT_EQ(scriptBytes("packed"), "3,4,0,0,1,2");
    EXPECT_EQ(eval("gl.getError()").toInt32(), 0);

    // A refused upload changes neither the array nor GL.
    EXPECT_EQ(eval("var short = new Uint8Array([9, 9, 9, 9,  8, 8, 8]);"
                   "gl.texImage2D(0x0DE1, 0, 0x1908, 1, 2, 0, 0x1908, 0x1401, short, 0); gl.getError()")
                  .toInt32(),
              1282);
    // Two rows of 4 bytes need 8 and the array has 7. The flip flag is still on, so the unchanged
    // order shows that the size is checked before the array is touched.
    EXPECT_EQ(scriptBytes("short"), "9,9,9,9,8,8,8");
}

// The chosen alignment is the largest of 8, 4, 2 and 1 that divides the row's bytes: 3 RGB pixels
// make 9 bytes and give 1, 4 make 12 and give 4, 2 RGBA pixels make 8 and give 8, and 3 two-byte
// pixels make 6 and give 2.
TEST_F(WebGLUpload, AnAlignmentOfZeroFollowsTheRow) {
    const struct {
        const char *format;
        int width;
        GLint alignment;
    } cases[] = {{"0x1907", 3, 1}, {"0x1907", 4, 4}, {"0x1908", 2, 8}, {"0x190A", 3, 2}};
    eval("var t = gl.createTexture(); gl.bindTexture(0x0DE1, t);");
    for (const auto &c : cases) {
        eval(std::string("gl.texImage2D(0x0DE1, 0, ") + c.format + ", " + std::to_string(c.width) + ", 1, 0, " +
             c.format + ", 0x1401, null, 0);");
        // The uploads pass null for the data, so the alignment must reach GL even when there are
        // no pixels to read.
        EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), c.alignment) << c.format << " x " << c.width;
    }
}

TEST_F(WebGLUpload, SizesAreCheckedInSixtyFourBitsAgainstPaddedRows) {
    // errorOf takes a waiting error before it runs the line, so that one row's error is not
    // counted against the next.
    eval("var t = gl.createTexture(); gl.bindTexture(0x0DE1, t);"
         "gl.texImage2D(0x0DE1, 0, 0x1908, 4, 4, 0, 0x1908, 0x1401, null, 0);"
         "function errorOf(f) { gl.getError(); f(); return gl.getError(); }");
    // The rows share one texture and one GL state. An accepted texImage2D redefines level 0, so
    // the texSubImage2D rows write 2 x 2 pixels into the 3 x 2 level left by the 21-byte row. A
    // pack alignment of 4, once set, stays for the later reads. The 65536 x 65536 rows need 2^34
    // bytes, which would wrap to 0 in 32 bits and let a 64-byte array pass.
    const struct {
        const char *line;
        int error;
    } cases[] = {
        {"gl.texImage2D(0x0DE1, 0, 0x1908, 2, 2, 0, 0x1908, 0x1401, new Uint8Array(15), 0)", 1282},
        {"gl.texImage2D(0x0DE1, 0, 0x1908, 2, 2, 0, 0x1908, 0x1401, new Uint8Array(16), 0)", 0},
        {"gl.texImage2D(0x0DE1, 0, 0x1907, 2, 2, 0, 0x1908, 0x1401, null, 0)", 1282},
        {"gl.texImage2D(0x0DE1, 0, 0x1908, 2, 2, 0, 0x1908, 0x1406, null, 0)", 1280},
        // RGB rows of 9 bytes padded to 12 by an alignment of 4: 12 + 9 bytes.
        {"gl.texImage2D(0x0DE1, 0, 0x1907, 3, 2, 0, 0x1907, 0x1401, new Uint8Array(20), 4)", 1282},
        {"gl.texImage2D(0x0DE1, 0, 0x1907, 3, 2, 0, 0x1907, 0x1401, new Uint8Array(21), 4)", 0},
        {"gl.texImage2D(0x0DE1, 0, 0x1908, 65536, 65536, 0, 0x1908, 0x1401, new Uint8Array(64), 0)", 1282},
        {"gl.texImage2D(0x0DE1, 0, 0x1908, -1, 2, 0, 0x1908, 0x1401, null, 0)", 1281},
        {"gl.texImage2D(0x0DE1, 0, 0x1908, 1, 1, 0, 0x1908, 0x1401, new Uint8Array(4), 3)", 1281},
        {"gl.texSubImage2D(0x0DE1, 0, 0, 0, 2, 2, 0x1908, 0x1401, null, 0)", 1281},
        {"gl.texSubImage2D(0x0DE1, 0, 0, 0, 2, 2, 0x1908, 0x1401, new Uint8Array(15), 0)", 1282},
        {"gl.texSubImage2D(0x0DE1, 0, 0, 0, 2, 2, 0x1908, 0x1401, new Uint8Array(16), 0)", 0},
        {"gl.readPixels(0, 0, 1, 1, 0x1909, 0x1401, new Uint8Array(4))", 1280},
        {"gl.readPixels(0, 0, 1, 1, 0x1908, 0x1403, new Uint8Array(4))", 1280},
        {"gl.readPixels(0, 0, 2, 2, 0x1908, 0x1401, new Uint8Array(15))", 1282},
        {"gl.readPixels(0, 0, 2, 2, 0x1908, 0x1401, new Uint8Array(16))", 0},
        {"gl.pixelStorei(0x0D05, 4); gl.readPixels(0, 0, 3, 2, 0x1907, 0x1401, new Uint8Array(20))", 1282},
        {"gl.pixelStorei(0x0D05, 4); gl.readPixels(0, 0, 3, 2, 0x1907, 0x1401, new Uint8Array(21))", 0},
        {"gl.readPixels(0, 0, 1, 1, 0x1908, 0x1406, new Float32Array(4))", 0},
        {"gl.readPixels(0, 0, 1, 1, 0x1908, 0x1406, new Float32Array(3))", 1282},
        {"gl.readPixels(0, 0, 65536, 65536, 0x1908, 0x1401, new Uint8Array(64))", 1282},
        {"gl.readPixels(0, 0, -1, 1, 0x1908, 0x1401, new Uint8Array(64))", 1281},
        {"gl.readPixels(0, 0, 1, 1, 0x1908, 0x1401, null)", 1282},
        {"gl.readPixels(0, 0, 0, 5, 0x1908, 0x1401, new Uint8Array(0))", 0},
        {"gl.pixelStorei(0x0D02, 4)", 1280},
        {"gl.compressedTexSubImage2D(0x0DE1, 0, 0, 0, 4, 4, 0x83F0, 16, new Uint8Array(8))", 1281},
        {"gl.bufferSubData(0x8892, -1, new Uint8Array(4))", 1281},
    };
    ::testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        EXPECT_EQ(eval(std::string("errorOf(function () { ") + c.line + "; })").toInt32(), c.error) << c.line;
    }
    ::testing::internal::GetCapturedStderr();
}

TEST_F(WebGLUpload, ARealDXT1LevelUploadsAndDecodes) {
    const std::string bytes = kelvo::testing::readFile(std::string(KELVO_TEST_DATA_DIR) + "/example-dxt1-level0.bin");
    // DXT1 stores each 4 x 4 block in 8 bytes, so 512 x 512 pixels take 128 * 128 * 8 = 131072.
    ASSERT_EQ(bytes.size(), 131072u);
    if (!eval("gl.getSupportedExtensions().indexOf('WEBGL_compressed_texture_s3tc') >= 0").toBoolean()) {
        GTEST_SKIP() << "this GL has no S3TC";
    }
    se::RootedObject array(se::Object::createTypedArray(se::Object::TypedArrayType::UINT8, bytes.data(),
                                                        bytes.size()));
    // Making the array a global lets the script below use it by name.
    se::ScriptEngine::getInstance()->globalObject()->setProperty("dxt", se::Value(array));
    // The second call writes the file's first 8 bytes over the block they came from, so the
    // decoded image must stay the same. It also shows that an array longer than the stated size is
    // accepted.
    EXPECT_EQ(eval("var t = gl.createTexture(); gl.bindTexture(0x0DE1, t);"
                   "gl.compressedTexImage2D(0x0DE1, 0, 0x83F0, 512, 512, 0, dxt);"
                   "gl.compressedTexSubImage2D(0x0DE1, 0, 0, 0, 4, 4, 0x83F0, 8, dxt); gl.getError()")
                  .toInt32(),
              0);
    // The first block decoded by hand: two RGB565 end points and 2-bit indices.
    const auto *block = reinterpret_cast<const uint8_t *>(bytes.data());
    // The end points are stored low byte first.
    const int c0 = block[0] | block[1] << 8;
    const int c1 = block[2] | block[3] << 8;
    // Widens 5 and 6 bits to 8 by repeating the top bits at the bottom, so that 31 becomes 248 | 7
    // = 255 and 0 stays 0.
    auto expand = [](int c) {
        const int r = c >> 11 & 31, g = c >> 5 & 63, b = c & 31;
        return std::array<int, 3>{r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2};
    };
    const auto e0 = expand(c0), e1 = expand(c1);
    const std::vector<uint8_t> decoded = textureLevel0(GL_RGBA, GL_UNSIGNED_BYTE, 512 * 512 * 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // One byte holds a row of four indices, with the leftmost pixel in the lowest two
            // bits. A byte of 0xE4 gives 0, 1, 2, 3 from left to right.
            const int index = block[4 + y] >> (2 * x) & 3;
            for (int ch = 0; ch < 3; ++ch) {
                int want = 0;
                if (index == 0) {
                    want = e0[ch];
                } else if (index == 1) {
                    want = e1[ch];
                } else if (c0 > c1) {
                    // With c0 above c1 the block has four colours, the last two a third of the way
                    // in from either end: for 255 and 0 they are 170 and 85.
                    want = index == 2 ? (2 * e0[ch] + e1[ch]) / 3 : (e0[ch] + 2 * e1[ch]) / 3;
                } else {
                    // Otherwise there are three colours, with the average at index 2, and index 3
                    // is black.
                    want = index == 2 ? (e0[ch] + e1[ch]) / 2 : 0;
                }
                // Decoders may round the mixed colours differently, hence the tolerance of 2.
                // Alpha is left out of the comparison.
                EXPECT_LE(std::abs(decoded[(y * 512 + x) * 4 + ch] - want), 2) << x << "," << y << " " << ch;
            }
        }
    }
}

TEST_F(WebGLUpload, FramebufferAndRenderbufferHelpers) {
    // The renderbuffer and the texture are both 64 x 64 and fill the depth, stencil and colour
    // attachments that the completeness check below relies on.
    eval("var fb = gl.createFramebuffer(), rb = gl.createRenderbuffer(), t = gl.createTexture();"
         "gl.bindFramebuffer(0x8D40, fb); gl.bindRenderbuffer(0x8D41, rb);"
         "gl.renderbufferStorage(0x8D41, 0x84F9, 64, 64);"
         "gl.framebufferRenderbuffer(0x8D40, 0x821A, 0x8D41, rb);"
         "gl.bindTexture(0x0DE1, t); gl.texImage2D(0x0DE1, 0, 0x1908, 64, 64, 0, 0x1908, 0x1401, null, 0);"
         "gl.framebufferTexture2D(0x8D40, 0x8CE0, 0x0DE1, t, 0);");
    GLint format = 0;
    gl.GetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
    // The script asked for the unsized DEPTH_STENCIL, and GL must hold the sized format.
    EXPECT_EQ(format, GL_DEPTH24_STENCIL8);
    const auto rb = eval("rb._id").toInt32();
    // The single depth-stencil attachment must show up at both points under the renderbuffer's own
    // GL name.
    for (GLenum attachment : {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT}) {
        GLint name = 0;
        gl.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                               &name);
        EXPECT_EQ(name, rb) << attachment;
    }
    EXPECT_TRUE(eval("gl.checkFramebufferStatus(0x8D40) === 0x8CD5").toBoolean());
    // The queries must return the very objects the script created, not GL's numbers or new
    // wrappers, hence the strict comparisons.
    EXPECT_TRUE(eval("gl.getFramebufferAttachmentParameter(0x8D40, 0x8CE0, 0x8CD1) === t &&"
                     "gl.getFramebufferAttachmentParameter(0x8D40, 0x8D00, 0x8CD1) === rb &&"
                     "gl.getParameter(0x8CA6) === fb && gl.getParameter(0x8CA7) === rb")
                    .toBoolean());
    // A number in place of data is a size in bytes. Null further down leaves the buffer with a
    // size of 0.
    eval("var b = gl.createBuffer(); gl.bindBuffer(0x8892, b); gl.bufferData(0x8892, 1024, 0x88E4);");
    EXPECT_EQ(eval("gl.getBufferParameter(0x8892, 0x8764)").toInt32(), 1024);
    eval("gl.bufferData(0x8892, null, 0x88E4);");
    EXPECT_EQ(eval("gl.getBufferParameter(0x8892, 0x8764)").toInt32(), 0);
    eval("gl.bindFramebuffer(0x8D40, null);");
}

} // namespace
