// Textures, render buffers and frame buffers against the recording GL table: upload calls, sampling
// parameters, the warnings, and the byte-length checks of uploads.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/FrameBuffer.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/RenderBuffer.h"
#include "kelvo/renderer/gfx/Texture2D.h"

#include <gtest/gtest.h>

#include "tests/renderer/QuietDevice.h"

#include <cstdio>
#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

// Creates GL resources on a quiet device, then reads back the recorder's list of GL calls, in
// which the arguments are text with decimal numbers, such as 3553 for GL_TEXTURE_2D. The fixture
// gets the device first and clears the recorder afterwards, so calls made while getting the device
// don't count; tests clear it again before a part they measure. Messages go to the standard
// output, so creation runs between the start and the end of a capture and the exact text is
// compared.
class TexturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = kelvo::renderer::testing::quietDevice();
        recorder.clear();
    }

    // Makes a texture from the options and returns what it printed.
    std::string make(const Texture::Options &options, RefPtr<Texture2D> &texture) {
        // The new object already carries one reference, which adopt takes over. The assignment
        // drops a texture held from an earlier call before the capture starts, so its destruction
        // can't add to the returned text.
        texture = RefPtr<Texture2D>::adopt(new Texture2D());
        ::testing::internal::CaptureStdout();
        // An ASSERT would return without a value, which a function returning a string can't do, so
        // a failed init is reported and the capture still ends.
        EXPECT_TRUE(texture->init(device.get(), options));
        return ::testing::internal::GetCapturedStdout();
    }

    std::vector<std::string> texParameters() const { return recorder.argsOf("TexParameteri"); }

    // Declared before the device, so it is constructed first and outlives the fixture's device
    // reference.
    GLRecorder recorder;
    RefPtr<DeviceGraphics> device;
};

TEST_F(TexturesTest, FilterTable) {
    // A mip of -1 selects a filter without mipmaps. An unknown value falls back to linear for both
    // parts: filter 3 with mip 0 gives GL_LINEAR_MIPMAP_LINEAR, although mip 0 alone would mean
    // the nearest level.
    const struct {
        int8_t filter, mip;
        GLenum expected;
        const char *printed;
    } cases[] = {
        {0, -1, GL_NEAREST, ""},
        {1, -1, GL_LINEAR, ""},
        {0, 0, GL_NEAREST_MIPMAP_NEAREST, ""},
        {1, 0, GL_LINEAR_MIPMAP_NEAREST, ""},
        {0, 1, GL_NEAREST_MIPMAP_LINEAR, ""},
        {1, 1, GL_LINEAR_MIPMAP_LINEAR, ""},
        {3, -1, GL_LINEAR, "W/renderer (106): Unknown filter: 3\n"},
        {3, 0, GL_LINEAR_MIPMAP_LINEAR, "W/renderer (106): Unknown filter: 3\n"},
        {1, 5, GL_LINEAR_MIPMAP_LINEAR, "W/renderer (112): Unknown mipFilter: 5\n"},
    };
    for (const auto &c : cases) {
        ::testing::internal::CaptureStdout();
        // The casts matter for the failure message, where an int8_t would print as a character.
        EXPECT_EQ(Texture::glFilter(c.filter, c.mip), c.expected) << int(c.filter) << "," << int(c.mip);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    }
}

TEST_F(TexturesTest, NonPowerOfTwoTexturesClampAndDropMipFiltersWithAWarningPerUpdate) {
    Texture::Options options;
    options.width = 100;
    options.height = 60;
    options.mipmap = true;
    options.mipFilter = 1;
    RefPtr<Texture2D> texture;
    // The two messages end without a newline, so they run together in the captured text.
    EXPECT_EQ(make(options, texture), "W/renderer (270): WebGL1 doesn't support all wrap modes with NPOT textures"
                                      "W/renderer (278): NPOT textures do not support mipmap filter");
    // The pairs are the minification filter, the magnification filter and the two wrap modes, in
    // call order. Both filters are plain GL_LINEAR (9729) despite the requested mipFilter, and
    // both wraps are GL_CLAMP_TO_EDGE (33071).
    EXPECT_EQ(texParameters(), (std::vector<std::string>{"3553, 10241, 9729", "3553, 10240, 9729", "3553, 10242, 33071",
                                                         "3553, 10243, 33071"}));
    EXPECT_EQ(recorder.count("GenerateMipmap"), 0u);

    ::testing::internal::CaptureStdout();
    texture->update(options);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "W/renderer (270): WebGL1 doesn't support all wrap modes with NPOT textures"
              "W/renderer (278): NPOT textures do not support mipmap filter");
}

TEST_F(TexturesTest, MipmapsAreGeneratedOnlyForOneImageOfPowerOfTwoSize) {
    Texture::Options options;
    options.width = options.height = 256;
    options.mipmap = true;
    RefPtr<Texture2D> texture;
    EXPECT_EQ(make(options, texture), "");
    EXPECT_EQ(recorder.argsOf("Hint"), std::vector<std::string>{"33170, 4354"});
    EXPECT_EQ(recorder.count("GenerateMipmap"), 1u);
    EXPECT_EQ(texParameters()[0], "3553, 10241, 9987") << "linear-mipmap-linear minification";

    recorder.clear();
    // Three images without data describe levels 0 to 2. The chain stops at 64x64 instead of 1x1,
    // which prints the error, yet init still succeeds and the levels are still specified. With the
    // levels given by the caller, nothing is generated.
    options.images.resize(3);
    EXPECT_EQ(make(options, texture), "E/renderer (86): texture-2d mipmap is invalid, should have a 1x1 mipmap.");
    EXPECT_EQ(recorder.count("GenerateMipmap"), 0u);
    // Level n halves the size n times: 256, 128, 64. The last argument is the pixel pointer, 0
    // because the images hold no data.
    EXPECT_EQ(recorder.argsOf("TexImage2D"), (std::vector<std::string>{"3553, 0, 6408, 256, 256, 0, 6408, 5121, 0",
                                                                       "3553, 1, 6408, 128, 128, 0, 6408, 5121, 0",
                                                                       "3553, 2, 6408, 64, 64, 0, 6408, 5121, 0"}));
}

TEST_F(TexturesTest, LevelsOfANonSquareChainNeverShrinkBelowOnePixel) {
    Texture::Options options;
    options.width = 4;
    options.height = 2;
    options.images.resize(3);
    RefPtr<Texture2D> texture;
    EXPECT_EQ(make(options, texture), "");
    // The sizes go 4x2, 2x1, 1x1. Halving the height of 1 again would give 0, so it is held at 1.
    EXPECT_EQ(recorder.argsOf("TexImage2D")[2], "3553, 2, 6408, 1, 1, 0, 6408, 5121, 0");
}

TEST_F(TexturesTest, InitGivesLevelZeroStorageAndRestoresUnitZero) {
    Texture::Options options;
    options.width = 8;
    options.height = 8;
    RefPtr<Texture2D> texture;
    make(options, texture);
    EXPECT_EQ(texture->getTarget(), static_cast<GLenum>(GL_TEXTURE_2D));
    // Without images there is still one upload with a null pointer, which allocates storage and
    // leaves the pixels undefined.
    EXPECT_EQ(recorder.argsOf("TexImage2D"), std::vector<std::string>{"3553, 0, 6408, 8, 8, 0, 6408, 5121, 0"});
    EXPECT_EQ(recorder.argsOf("BindTexture"),
              (std::vector<std::string>{"3553, " + std::to_string(texture->getHandle()), "3553, 0"}));

    auto orphan = RefPtr<Texture2D>::adopt(new Texture2D());
    recorder.clear();
    EXPECT_FALSE(orphan->init(nullptr, options));
    EXPECT_EQ(recorder.total(), 0u) << "no GL texture without a device";
    char expected[64];
    // The text contains the object's address, so it has to be built while the pointer still refers
    // to it; the assignment below drops the last reference and runs the destructor that prints it.
    std::snprintf(expected, sizeof expected, "E/renderer (68): Invalid texture: %p\n",
                  static_cast<void *>(orphan.get()));
    ::testing::internal::CaptureStdout();
    orphan = nullptr;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

TEST_F(TexturesTest, UploadsFlipTheCallersPixelsInPlace) {
    // Two rows of one RGBA pixel each, told apart by their values.
    std::vector<uint8_t> pixels = {1, 1, 1, 1, 2, 2, 2, 2};
    Texture::Options options;
    options.width = 1;
    options.height = 2;
    options.flipY = true;
    options.images.push_back({pixels.data(), pixels.size()});
    RefPtr<Texture2D> texture;
    make(options, texture);
    // The rows have traded places in the caller's own buffer. It must therefore be writable, and
    // using it for a second flipped upload would turn the image back.
    EXPECT_EQ(pixels, (std::vector<uint8_t>{2, 2, 2, 2, 1, 1, 1, 1}));
    // An unpack alignment of 1 means rows follow one another without padding.
    EXPECT_EQ(recorder.argsOf("PixelStorei"), std::vector<std::string>{"3317, 1"});
}

TEST_F(TexturesTest, UploadsRefuseDataShorterThanTheImage) {
    // The options keep their default size of 4x4, so the bytes needed are 16 times the pixel size:
    // 64 for RGBA bytes, 32 for 5-6-5, 256 for four floats and 16 for luminance. The unknown
    // format is refused however much data comes with it, here 1024 bytes.
    const struct {
        const char *what;
        GLenum format, type;
        std::size_t length;
        const char *printed;
    } cases[] = {
        {"rgba one byte short", GL_RGBA, GL_UNSIGNED_BYTE, 63,
         "E/renderer: Texture image data too short: 63 bytes for 4x4, 64 needed\n"},
        {"rgb565 short", GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 31,
         "E/renderer: Texture image data too short: 31 bytes for 4x4, 32 needed\n"},
        {"float rgba short", GL_RGBA, GL_FLOAT, 128,
         "E/renderer: Texture image data too short: 128 bytes for 4x4, 256 needed\n"},
        {"unknown format", 0x1234, GL_UNSIGNED_BYTE, 1024,
         "E/renderer: Unsupported texture format 0x1234 with type 0x1401, image not uploaded\n"},
        {"luminance exact", GL_LUMINANCE, GL_UNSIGNED_BYTE, 16, ""},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> pixels(c.length, 7);
        Texture::Options options;
        options.glFormat = options.glInternalFormat = c.format;
        options.glType = c.type;
        options.images.push_back({pixels.data(), pixels.size()});
        RefPtr<Texture2D> texture;
        recorder.clear();
        EXPECT_EQ(make(options, texture), c.printed) << c.what;
        // An expected message means that the upload was refused. The init inside make succeeds
        // even then, so callers can't tell from its result.
        EXPECT_EQ(recorder.count("TexImage2D"), *c.printed ? 0u : 1u) << c.what;
    }

    // Sub-images are checked the same way; compressed data goes up with its own length.
    Texture::Options options;
    RefPtr<Texture2D> texture;
    make(options, texture);
    // A 2x2 RGBA rectangle needs 16 bytes; this one has 15.
    std::vector<uint8_t> rect(2 * 2 * 4 - 1);
    Texture2D::SubImageOption sub;
    sub.width = sub.height = 2;
    sub.imageData = rect.data();
    sub.imageDataLength = static_cast<uint32_t>(rect.size());
    recorder.clear();
    ::testing::internal::CaptureStdout();
    texture->updateSubImage(sub);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "E/renderer: Texture image data too short: 15 bytes for 2x2, 16 needed\n");
    EXPECT_EQ(recorder.count("TexSubImage2D"), 0u);

    // One DXT1 block covers 4x4 pixels in 8 bytes, which is the whole default-sized image.
    std::vector<uint8_t> blocks(8);
    Texture::Options compressed;
    compressed.compressed = true;
    compressed.glInternalFormat = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    compressed.images.push_back({blocks.data(), blocks.size()});
    recorder.clear();
    EXPECT_EQ(make(compressed, texture), "");
    EXPECT_EQ(recorder.argsOf("CompressedTexImage2D"),
              std::vector<std::string>{"3553, 0, 33776, 4, 4, 0, 8, " +
                                       std::to_string(reinterpret_cast<uintptr_t>(blocks.data()))});
}

TEST_F(TexturesTest, RenderBufferRestoresTheBindingItFound) {
    // Makes the GL stub report render buffer 7 as bound, so the second bind below can be told from
    // a plain unbind to 0.
    recorder.stub().integers[GL_RENDERBUFFER_BINDING] = 7;
    RefPtr<RenderBuffer> buffer = RenderBuffer::create(device.get(), GL_DEPTH_COMPONENT16, 32, 16);
    ASSERT_TRUE(buffer);
    const std::string name = std::to_string(buffer->getHandle());
    EXPECT_EQ(recorder.argsOf("BindRenderbuffer"), (std::vector<std::string>{"36161, " + name, "36161, 7"}));
    EXPECT_EQ(recorder.argsOf("RenderbufferStorage"), std::vector<std::string>{"36161, 33189, 32, 16"});

    auto unmade = RefPtr<RenderBuffer>::adopt(new RenderBuffer());
    char expected[80];
    std::snprintf(expected, sizeof expected, "E/renderer (43): The render-buffer (%p) is invalid!\n",
                  static_cast<void *>(unmade.get()));
    ::testing::internal::CaptureStdout();
    unmade = nullptr;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

TEST_F(TexturesTest, FrameBufferHoldsItsTargetsUntilDestroyed) {
    auto fb = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
    ASSERT_TRUE(fb->init(device.get(), 16, 16));
    auto colour = RefPtr<Texture2D>::adopt(new Texture2D());
    ASSERT_TRUE(colour->init(device.get(), Texture::Options{}));
    RefPtr<RenderBuffer> depth = RenderBuffer::create(device.get(), GL_DEPTH_COMPONENT16, 16, 16);

    // Read instead of assumed, so the checks depend on the change alone.
    const unsigned depthReferences = depth->getReferenceCount();
    fb->setColorBuffer(colour.get(), 2);
    fb->setDepthBuffer(depth.get());
    EXPECT_EQ(depth->getReferenceCount(), depthReferences + 1);
    // Setting slot 2 first grows the list to three entries, with null in the slots skipped.
    ASSERT_EQ(fb->getColorBuffers().size(), 3u);
    EXPECT_EQ(fb->getColorBuffers()[0], nullptr);
    EXPECT_EQ(fb->getColorBuffers()[1], nullptr);
    EXPECT_EQ(colour->getReferenceCount(), 2u);
    fb->setColorBuffer(colour.get(), 2);
    // Setting the target again must neither add a reference nor drop the one held, or destroy
    // would leave the count wrong.
    EXPECT_EQ(colour->getReferenceCount(), 2u) << "the same target again holds one reference";

    // Saved for the failure message, because destroy sets the handle to 0.
    const GLuint name = fb->getHandle();
    recorder.clear();
    fb->destroy();
    EXPECT_EQ(colour->getReferenceCount(), 1u);
    EXPECT_EQ(depth->getReferenceCount(), depthReferences);
    EXPECT_TRUE(fb->getColorBuffers().empty());
    EXPECT_EQ(fb->getHandle(), 0u);
    EXPECT_EQ(recorder.count("DeleteFramebuffers"), 1u) << name;
}

} // namespace
