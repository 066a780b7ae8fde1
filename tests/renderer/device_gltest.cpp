// The graphics device under a real GL context: triangles drawn into frame buffers and read back,
// textured quads, texture uploads read back, and the call counts of repeated draws.
#include "tests/renderer/GLContextFixture.h"
#include "tests/renderer/QuietDevice.h"

#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/RenderBuffer.h"
#include "kelvo/renderer/gfx/Texture2D.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

constexpr int kSize = 32;
using Pixel = std::array<uint8_t, 4>;
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlack{0, 0, 0, 255};

// Positions are passed through as clip coordinates, so -1 to 1 spans the target and no matrices
// are needed.
const char *kColorVS = R"(#version 120
attribute vec3 a_position;
void main() { gl_Position = vec4(a_position, 1.0); }
)";
const char *kColorFS = R"(#version 120
uniform vec4 u_color;
void main() { gl_FragColor = u_color; }
)";
const char *kTextureVS = R"(#version 120
attribute vec3 a_position;
attribute vec2 a_uv0;
varying vec2 v_uv;
void main() { v_uv = a_uv0; gl_Position = vec4(a_position, 1.0); }
)";
const char *kTextureFS = R"(#version 120
uniform sampler2D u_texture;
varying vec2 v_uv;
void main() { gl_FragColor = texture2D(u_texture, v_uv); }
)";

// The device takes uniform names as hashes, and this must be the same hash that the programs use
// for their uniforms.
std::size_t hashOf(const char *name) {
    return std::hash<std::string>{}(name);
}

// Each test draws with a new device into a 32 × 32 frame buffer that is already bound, sized and
// cleared when the test body starts. The helpers build programs and triangles and issue a draw;
// the tests read pixels back through the context fixture.
class DeviceGLTest : public kelvo::testing::GLContextFixture {
protected:
    void SetUp() override {
        device = kelvo::renderer::testing::quietDevice();
        colorProgram = makeProgram(kColorVS, kColorFS);
        ASSERT_TRUE(colorProgram->isLinked());

        target = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
        ASSERT_TRUE(target->init(device.get(), kSize, kSize));
        target->setColorBuffer(RenderBuffer::create(device.get(), GL_RGBA8, kSize, kSize), 0);
        target->setDepthBuffer(RenderBuffer::create(device.get(), GL_DEPTH_COMPONENT16, kSize, kSize));
        device->setFrameBuffer(target.get());
        device->setViewport(0, 0, kSize, kSize);
        clear();
        frameWidth = frameHeight = kSize;
    }

    // The base class tears down while the test's frame buffer is still set on the device; the
    // device lets go of it afterwards.
    void TearDown() override {
        GLContextFixture::TearDown();
        device->setFrameBuffer(nullptr);
    }

    // A failed link is not reported as a test failure here, because one test needs a program that
    // does not link. Callers that need a working one check isLinked().
    RefPtr<Program> makeProgram(const char *vs, const char *fs) {
        auto program = RefPtr<Program>::adopt(new Program());
        EXPECT_TRUE(program->init(device.get(), vs, fs));
        program->link();
        return program;
    }

    void clear() {
        // Alpha is 1, so pixels that are never drawn read back as exactly kBlack.
        const float black[4] = {0, 0, 0, 1};
        device->clear(1 | 2, black, 1.0, 0);
    }

    // A triangle around the centre at depth z.
    RefPtr<VertexBuffer> triangle(float z) {
        // On 32 pixels, -0.5 to 0.5 spans pixels 8 to 24. The centre at (16, 16) is covered and
        // the corner at (1, 1) is not.
        const float vertices[] = {-0.5f, -0.5f, z, 0.5f, -0.5f, z, 0.0f, 0.5f, z};
        auto format = RefPtr<VertexFormat>::adopt(new VertexFormat({{"a_position", 3, GL_FLOAT, false}}));
        auto buffer = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
        // The buffer keeps its own reference to the format, so the local one may end with this
        // function.
        EXPECT_TRUE(buffer->init(device.get(), format.get(), GL_STATIC_DRAW, vertices, sizeof vertices, 3));
        return buffer;
    }

    // Stages the colour, the vertex buffer and the program, then draws the three vertices.
    void drawTriangle(VertexBuffer *buffer, const float (&color)[4], const std::function<void()> &states = {}) {
        device->setUniformfv(hashOf("u_color"), 4, color);
        device->setVertexBuffer(0, buffer);
        device->setProgram(colorProgram.get());
        // The callback runs after the defaults and before the draw, so it can add states or
        // replace what was set above, even the program.
        if (states) {
            states();
        }
        device->draw(0, 3);
    }

    // Members are destroyed in reverse order, so the frame buffer and the program are released
    // before the device they were made with.
    RefPtr<DeviceGraphics> device;
    RefPtr<Program> colorProgram;
    RefPtr<FrameBuffer> target;
};

constexpr float kRedColor[4] = {1, 0, 0, 1};
constexpr float kGreenColor[4] = {0, 1, 0, 1};

// Setting the same buffer and program again must cost no GL calls, because the device compares
// them with what it last committed.
TEST_F(DeviceGLTest, ARedTriangleCoversTheCentreAndARepeatIssuesOnlyTheDraw) {
    auto buffer = triangle(0);
    drawTriangle(buffer.get(), kRedColor);
    EXPECT_EQ(pixelAt(kSize / 2, kSize / 2), kRed);
    EXPECT_EQ(pixelAt(1, 1), kBlack);

    // This backend records calls and passes them on to the real context. It is created after the
    // first draw, so it sees the repeat alone.
    GLRecorder recorder(GLRecorder::Backend::Forward);
    device->setVertexBuffer(0, buffer.get());
    device->setProgram(colorProgram.get());
    device->draw(0, 3);
    // The 4 is GL_TRIANGLES. The colour was not set again and no uniform call shows up either.
    EXPECT_EQ(recorder.dump(), "DrawArrays(4, 0, 3)\n");
    // Checked after the dump, so that the error query is not part of the recorded calls.
    EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DeviceGLTest, AFailedProgramIsReportedAndTheNextGoodDrawStillWorks) {
    // The semicolon after vec4(1.0) is left out, so the fragment shader does not compile.
    const char *broken = "#version 120\nvoid main() { gl_FragColor = vec4(1.0) }\n";
    ::testing::internal::CaptureStdout();
    auto bad = makeProgram(kColorVS, broken);
    auto buffer = triangle(0);
    // The callback swaps the working program for the broken one just before the draw.
    drawTriangle(buffer.get(), kGreenColor, [&] { device->setProgram(bad.get()); });
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The text after this prefix is the driver's own compiler log, which differs between drivers,
    // so only the beginning is compared.
    const std::string head =
        std::string("E/renderer (86): ERROR: Failed to compile shader:\n") + broken + "\nE/renderer (89): ";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find("W/renderer (396): Failed to use program: has not linked yet."), std::string::npos) << out;
    EXPECT_FALSE(bad->isLinked());

    // The refused draw must leave the device usable: after a clear, the red can come only from the
    // draw below.
    clear();
    drawTriangle(buffer.get(), kRedColor);
    EXPECT_EQ(pixelAt(kSize / 2, kSize / 2), kRed);
}

// The target here has a texture for its colour, so the result can be checked twice: through the
// frame buffer and in the texture itself.
TEST_F(DeviceGLTest, DepthAttachmentKeepsTheNearerTriangleInAColourTexture) {
    Texture::Options options;
    options.width = options.height = kSize;
    options.minFilter = options.magFilter = 0;
    options.wrapS = options.wrapT = GL_CLAMP_TO_EDGE;
    auto colour = RefPtr<Texture2D>::adopt(new Texture2D());
    ASSERT_TRUE(colour->init(device.get(), options));
    auto withTexture = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
    ASSERT_TRUE(withTexture->init(device.get(), kSize, kSize));
    withTexture->setColorBuffer(colour.get(), 0);
    withTexture->setDepthBuffer(RenderBuffer::create(device.get(), GL_DEPTH_COMPONENT16, kSize, kSize));
    ::testing::internal::CaptureStdout();
    // An incomplete frame buffer would be reported on stdout at this point, so empty output means
    // the attachments fit together.
    device->setFrameBuffer(withTexture.get());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the frame buffer is complete";
    device->setViewport(0, 0, kSize, kSize);
    clear();

    // Passed to both draws, so that each one has the depth test and depth writes on.
    const auto depthTested = [&] {
        device->enableDepthTest();
        device->enableDepthWrite();
    };
    auto nearer = triangle(-0.5f);
    auto farther = triangle(0.5f);
    // The nearer triangle is drawn first. Without the depth test the later red one would cover it,
    // so green at the centre shows that the depth buffer decided.
    drawTriangle(nearer.get(), kGreenColor, depthTested);
    drawTriangle(farther.get(), kRedColor, depthTested);
    EXPECT_EQ(pixelAt(kSize / 2, kSize / 2), kGreen);

    std::vector<uint8_t> texels(kSize * kSize * 4);
    // This binds the texture directly and not through the device, so unit 0 is handed back with
    // restoreTexture below.
    gl.BindTexture(GL_TEXTURE_2D, colour->getHandle());
    gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Row 16, column 16, four bytes per texel: (16 × 32 + 16) × 4 = 2112.
    const std::size_t centre = (kSize / 2 * kSize + kSize / 2) * 4;
    EXPECT_EQ((Pixel{texels[centre], texels[centre + 1], texels[centre + 2], texels[centre + 3]}), kGreen);
    EXPECT_EQ((Pixel{texels[0], texels[1], texels[2], texels[3]}), kBlack);
    device->restoreTexture(0);
}

TEST_F(DeviceGLTest, ATexturedQuadShowsEveryTexel) {
    // 2x2 texels, bottom row first: red, green / blue, white.
    std::vector<uint8_t> texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    Texture::Options options;
    options.width = options.height = 2;
    options.minFilter = options.magFilter = 0;
    options.images.push_back({texels.data(), texels.size()});
    auto texture = RefPtr<Texture2D>::adopt(new Texture2D());
    ASSERT_TRUE(texture->init(device.get(), options));

    // Five floats per vertex, position then uv, running anticlockwise from the bottom left. The
    // quad fills the target and its uv runs from 0 to 1 across it.
    const float vertices[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, -1, 1, 0, 0, 1};
    // Two triangles that share the diagonal from vertex 0 to vertex 2.
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    auto format = RefPtr<VertexFormat>::adopt(
        new VertexFormat({{"a_position", 3, GL_FLOAT, false}, {"a_uv0", 2, GL_FLOAT, false}}));
    auto quad = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
    ASSERT_TRUE(quad->init(device.get(), format.get(), GL_STATIC_DRAW, vertices, sizeof vertices, 4));
    auto elements = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
    ASSERT_TRUE(elements->init(device.get(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, indices, sizeof indices, 6));
    auto program = makeProgram(kTextureVS, kTextureFS);
    ASSERT_TRUE(program->isLinked());

    device->setVertexBuffer(0, quad.get());
    device->setIndexBuffer(elements.get());
    device->setProgram(program.get());
    // The texture is bound by the hash of its sampler's name, on unit 0.
    device->setTexture(hashOf("u_texture"), texture.get(), 0);
    device->draw(0, 6);

    // Each texel covers 16 × 16 pixels, so 8 and 24 fall in the middle of the texels, away from
    // their borders.
    const int q = kSize / 4;
    EXPECT_EQ(pixelAt(q, q), kRed);
    EXPECT_EQ(pixelAt(3 * q, q), kGreen);
    EXPECT_EQ(pixelAt(q, 3 * q), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(3 * q, 3 * q), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DeviceGLTest, UploadsReadBackPremultipliedAndShortDataLeavesTheTextureAsItWas) {
    // Two RGBA texels, the first with alpha 128 and the second opaque.
    std::vector<uint8_t> texels = {200, 100, 0, 128, 10, 20, 30, 255};
    Texture::Options options;
    options.width = 2;
    options.height = 1;
    options.premultiplyAlpha = true;
    options.images.push_back({texels.data(), texels.size()});
    auto texture = RefPtr<Texture2D>::adopt(new Texture2D());
    ASSERT_TRUE(texture->init(device.get(), options));

    // Reads the whole 2 × 1 texture from GL. The direct bind goes round the device, which gets
    // unit 0 back before the bytes are returned.
    const auto readBack = [&] {
        std::vector<uint8_t> out(8);
        gl.BindTexture(GL_TEXTURE_2D, texture->getHandle());
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        device->restoreTexture(0);
        return out;
    };
    // 200 × 128 / 255 is 100.4 and 100 × 128 / 255 is 50.2, which arrive rounded up as 101 and 51.
    // Alpha itself is not changed, and the opaque texel keeps its colour.
    EXPECT_EQ(readBack(), (std::vector<uint8_t>{101, 51, 0, 128, 10, 20, 30, 255}));

    // Two RGBA texels need 2 × 1 × 4 = 8 bytes. One byte short, the image is refused before the
    // upload, since GL would read past the end of the data.
    std::vector<uint8_t> shortTexels(7, 9);
    Texture2D::ImageOption image;
    image.image = {shortTexels.data(), shortTexels.size()};
    image.width = 2;
    image.height = 1;
    ::testing::internal::CaptureStdout();
    texture->updateImage(image);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "E/renderer: Texture image data too short: 7 bytes for 2x1, 8 needed\n");
    // The same bytes as before: the refused update has not cleared or resized the texture.
    EXPECT_EQ(readBack(), (std::vector<uint8_t>{101, 51, 0, 128, 10, 20, 30, 255}));

    Texture2D::SubImageOption sub;
    uint8_t one[4] = {1, 2, 3, 4};
    // Replaces the second texel alone. Premultiplying is not asked for here, so the four bytes
    // arrive as they are, although the alpha is 4.
    sub.x = 1;
    sub.width = sub.height = 1;
    sub.imageData = one;
    sub.imageDataLength = 4;
    texture->updateSubImage(sub);
    EXPECT_EQ(readBack(), (std::vector<uint8_t>{101, 51, 0, 128, 1, 2, 3, 4}));
    EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
