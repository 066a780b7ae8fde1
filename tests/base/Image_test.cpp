// Image decoding of real files made by standard tools, compared with the tools' own pixels; the
// containers read here, hostile headers, and saving.
#include "kelvo/base/Image.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelvo/base/RefPtr.h"
#include "tests/integration/ImageFixtures.h"
#include "tests/support/TestSupport.h"

extern char **environ;

namespace {

using kelvo::Image;
using Format = Image::Format;
using PF = Image::PixelFormat;

// Folder with the generated images. It exists only while the ImageTest suite runs, so fixture and
// bytesOf must not be called outside it.
kelvo::testing::TempDir *fixtures = nullptr;

bool runFixtureScript(const std::string &outDir) {
    return kelvo::testing::runPython({KELVO_TEST_DATA_DIR "/make_images.py", outDir});
}

std::string fixture(const std::string &name) {
    return (*fixtures / name).string();
}

std::string bytesOf(const std::string &name) {
    return kelvo::testing::readFile(*fixtures / name);
}

// Returns the image even when decoding fails, with the result in ok, so tests can look at what a
// failed image still reports.
kelvo::RefPtr<Image> decodeBytes(const std::string &bytes, bool *ok) {
    auto image = kelvo::RefPtr<Image>::adopt(new Image);
    *ok = image->initWithImageData(reinterpret_cast<const unsigned char *>(bytes.data()),
                                   static_cast<ssize_t>(bytes.size()));
    return image;
}

// Takes the length from the image, because pixel bytes can be zero and would end a C string early.
std::string pixels(const Image &image) {
    return std::string(reinterpret_cast<const char *>(image.getData()), static_cast<size_t>(image.getDataLen()));
}

// Rows top to bottom turned bottom to top, as the TGA reader stores them.
std::string flipRows(const std::string &raw, size_t rowBytes) {
    std::string out;
    // The test runs before the decrement, so three rows are visited as 2, 1, 0 and the unsigned
    // counter is not used after it passes zero. rowBytes must not be 0, and a partial last row is
    // dropped.
    for (size_t row = raw.size() / rowBytes; row-- > 0;) {
        out += raw.substr(row * rowBytes, rowBytes);
    }
    return out;
}

int maxDifference(const std::string &a, const std::string &b) {
    // Two bytes differ by at most 255, so 256 for unequal sizes fails every tolerance used here.
    if (a.size() != b.size()) {
        return 256;
    }
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts to uint8_t matter where char is signed: 0xFF against 0x00 would otherwise
        // count as 1 instead of 255.
        worst = std::max(worst, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
    }
    return worst;
}

double meanDifference(const std::string &a, const std::string &b) {
    // Empty input is also turned away here, since the division below would be 0 by 0.
    if (a.size() != b.size() || a.empty()) {
        return 256;
    }
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
    }
    return sum / static_cast<double>(a.size());
}

class ImageTest : public ::testing::Test {
protected:
    // Runs once for the whole suite because the script writes all the images in one go; the tests
    // only read them.
    static void SetUpTestSuite() {
        fixtures = new kelvo::testing::TempDir;
        ASSERT_TRUE(runFixtureScript(fixtures->path().string()));
    }
    static void TearDownTestSuite() {
        delete fixtures;
        fixtures = nullptr;
    }
};

// How decoded pixels are held against the tool's: byte for byte, with the row order reversed, or
// within a small difference per byte.
enum class Compare { Exact, FlippedRows, Near };

// bytesPerPixel is only used to find the row length for FlippedRows, so the container rows,
// compared exactly, leave it at 0.
struct DecodeCase {
    const char *file;
    Format type;
    PF format;
    int width;
    int height;
    int bytesPerPixel;
    Compare compare;
    bool premultiplied;
};

TEST_F(ImageTest, DecodesFilesLikeTheToolsThatMadeThem) {
    // Each file has a companion with ".raw" added to its name that holds the expected bytes.
    // topdown.tga is compared flipped like the other TGA files, so the reader gives bottom-up rows
    // whichever way the file stores them. scans500.jpg sits exactly on the scan limit;
    // scans501.jpg, one past it, is among the files that must fail.
    const DecodeCase cases[] = {
        {"rgba.png", Format::PNG, PF::RGBA8888, 37, 23, 4, Compare::Exact, false},
        {"rgb.png", Format::PNG, PF::RGB888, 37, 23, 3, Compare::Exact, false},
        {"grey.png", Format::PNG, PF::I8, 37, 23, 1, Compare::Exact, false},
        {"grey16.png", Format::PNG, PF::I8, 37, 23, 1, Compare::Exact, false},
        {"greyalpha.png", Format::PNG, PF::AI88, 37, 23, 2, Compare::Exact, false},
        {"grey1.png", Format::PNG, PF::I8, 37, 23, 1, Compare::Exact, false},
        {"palette_trns.png", Format::PNG, PF::RGBA8888, 37, 23, 4, Compare::Exact, false},
        {"palette.png", Format::PNG, PF::RGB888, 37, 23, 3, Compare::Exact, false},
        {"tall.png", Format::PNG, PF::I8, 1, 70000, 1, Compare::Exact, false},
        {"rgb.jpg", Format::JPG, PF::RGB888, 37, 23, 3, Compare::Exact, false},
        {"grey.jpg", Format::JPG, PF::I8, 37, 23, 1, Compare::Exact, false},
        {"progressive.jpg", Format::JPG, PF::I8, 37, 23, 1, Compare::Exact, false},
        {"scans500.jpg", Format::JPG, PF::I8, 37, 23, 1, Compare::Exact, false},
        {"rgb.tif", Format::TIFF, PF::RGBA8888, 37, 23, 4, Compare::Exact, true},
        {"rgb.webp", Format::WEBP, PF::RGB888, 37, 23, 3, Compare::Near, false},
        {"rgb.tga", Format::TGA, PF::RGB888, 37, 23, 3, Compare::FlippedRows, false},
        {"rgb_rle.tga", Format::TGA, PF::RGB888, 37, 23, 3, Compare::FlippedRows, false},
        {"rgba.tga", Format::TGA, PF::RGBA8888, 37, 23, 4, Compare::FlippedRows, false},
        {"rgba_rle.tga", Format::TGA, PF::RGBA8888, 37, 23, 4, Compare::FlippedRows, false},
        {"grey.tga", Format::TGA, PF::I8, 37, 23, 1, Compare::FlippedRows, false},
        {"topdown.tga", Format::TGA, PF::RGB888, 37, 23, 3, Compare::FlippedRows, false},
        {"rgba_v2.pvr", Format::PVR, PF::RGBA8888, 8, 4, 0, Compare::Exact, false},
        {"rgba_v3.pvr", Format::PVR, PF::RGBA8888, 8, 4, 0, Compare::Exact, true},
        {"etc2.pkm", Format::ETC2, PF::ETC2_RGB, 512, 512, 0, Compare::Exact, false},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.file);
        auto image = kelvo::RefPtr<Image>::adopt(new Image);
        // An ASSERT here ends the whole test, not just this file, since the checks below need a
        // decoded image.
        ASSERT_TRUE(image->initWithImageFile(fixture(c.file)));
        EXPECT_EQ(image->getFilePath(), fixture(c.file));
        EXPECT_EQ(image->getFileType(), c.type);
        EXPECT_EQ(image->getRenderFormat(), c.format);
        EXPECT_EQ(image->getWidth(), c.width);
        EXPECT_EQ(image->getHeight(), c.height);
        EXPECT_EQ(image->hasPremultipliedAlpha(), c.premultiplied);
        const std::string expected = bytesOf(std::string(c.file) + ".raw");
        switch (c.compare) {
        case Compare::Exact:
            // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary
            // bytes, as EXPECT_EQ would.
            EXPECT_TRUE(pixels(*image) == expected);
            break;
        case Compare::FlippedRows:
            // A row of the 37 pixel wide RGB pictures is 37 * 3 = 111 bytes.
            EXPECT_TRUE(pixels(*image) == flipRows(expected, size_t(c.width) * c.bytesPerPixel));
            break;
        case Compare::Near:
            EXPECT_LE(maxDifference(pixels(*image), expected), 2);
            break;
        }
    }
}

// A version 3 PVR of "rgb" 8, 8, 8 pixels with levels 4x2, 2x1 and 1x1, each pixel's bytes its index.
std::string rgbPvrWithLevels() {
    // Starts with all 52 header bytes zero, so only the fields that matter are written below; the
    // rest, including the metadata size, stays 0.
    std::string header(52, '\0');
    std::memcpy(header.data(), "PVR\x03", 4);
    // Four channel letters followed by the bits of each channel; the unused fourth channel is 0 in
    // both halves.
    const unsigned char format[8] = {'r', 'g', 'b', 0, 8, 8, 8, 0};
    std::memcpy(header.data() + 8, format, 8);
    // Pairs of byte offset and value. Height 2 comes before width 4, and the last pair sets three
    // levels. The values are copied in the machine's own byte order, which matches the file format
    // on little-endian machines.
    const uint32_t fields[][2] = {{24, 2}, {28, 4}, {32, 1}, {36, 1}, {40, 1}, {44, 3}};
    for (const auto &field : fields) {
        std::memcpy(header.data() + field[0], &field[1], 4);
    }
    std::string payload;
    // The levels have 8, 2 and 1 pixels and follow each other without gaps, 33 bytes in all. Pixel
    // 3 is 3, 103, 203, so a lost or swapped channel shows up.
    for (int i = 0; i < 8 + 2 + 1; ++i) {
        payload += {char(i), char(i + 100), char(i + 200)};
    }
    return header + payload;
}

TEST_F(ImageTest, WideningDeliversEveryEightBitFormatAsRgba) {
    struct Case {
        const char *file;
        const char *raw;
        int channels;
        Compare compare;
    };
    // grey_v2.pvr holds the same picture as grey.png and shares its raw file. All pictures here
    // are 37 pixels wide, which the row length below relies on.
    const Case cases[] = {
        {"rgb.png", "rgb.png.raw", 3, Compare::Exact},
        {"grey.png", "grey.png.raw", 1, Compare::Exact},
        {"greyalpha.png", "greyalpha.png.raw", 2, Compare::Exact},
        {"palette.png", "palette.png.raw", 3, Compare::Exact},
        {"rgba.png", "rgba.png.raw", 4, Compare::Exact},
        {"rgb.jpg", "rgb.jpg.raw", 3, Compare::Exact},
        {"grey.jpg", "grey.jpg.raw", 1, Compare::Exact},
        {"rgb.webp", "rgb.webp.raw", 3, Compare::Near},
        {"rgb_rle.tga", "rgb_rle.tga.raw", 3, Compare::FlippedRows},
        {"grey.tga", "grey.tga.raw", 1, Compare::FlippedRows},
        {"grey_v2.pvr", "grey.png.raw", 1, Compare::Exact},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string raw = bytesOf(c.raw);
        if (c.compare == Compare::FlippedRows) {
            // Flipped while still in its original channels; after widening a row would be 37 * 4
            // bytes long instead.
            raw = flipRows(raw, size_t(37) * c.channels);
        }
        // 37 * 23 pixels make 3404 bytes as RGBA. rgb.png passes with a bound of 3404 and fails
        // with 3403, although its unwidened pixels take only 2553.
        const std::string expected = kelvo::testing::rgbaOf(raw, c.channels);
        // The bound covers the widened bytes: one byte less and the image is refused.
        for (uint64_t bound : {uint64_t(expected.size()), uint64_t(expected.size()) - 1}) {
            // A new image for each bound, so the refused try cannot show pixels left from the
            // accepted one.
            auto image = kelvo::RefPtr<Image>::adopt(new Image);
            image->setWidenToRGBA8888(true);
            image->setMaxDataBytes(bound);
            const bool ok = image->initWithImageFile(fixture(c.file));
            ASSERT_EQ(ok, bound == expected.size()) << bound;
            if (!ok) {
                break;
            }
            EXPECT_EQ(image->getRenderFormat(), PF::RGBA8888);
            if (c.compare == Compare::Near) {
                EXPECT_LE(maxDifference(pixels(*image), expected), 2);
            } else {
                EXPECT_TRUE(pixels(*image) == expected);
            }
        }
    }

    // Every level is widened, and the table follows.
    const std::string pvr = rgbPvrWithLevels();
    auto image = kelvo::RefPtr<Image>::adopt(new Image);
    image->setWidenToRGBA8888(true);
    ASSERT_TRUE(image->initWithImageData(reinterpret_cast<const unsigned char *>(pvr.data()),
                                         static_cast<ssize_t>(pvr.size())));
    EXPECT_EQ(image->getRenderFormat(), PF::RGBA8888);
    // Skips the 52 header bytes and widens all three levels as one run of pixels, which works
    // because they lie back to back.
    EXPECT_TRUE(pixels(*image) == kelvo::testing::rgbaOf(pvr.substr(52), 3));
    // 8, 2 and 1 pixels of four bytes each, so the levels start at 0, 32 and 40. In the file, with
    // three bytes a pixel, they started at 0, 24 and 30.
    const int lengths[] = {32, 8, 4};
    int offset = 0;
    ASSERT_EQ(image->getNumberOfMipmaps(), 3);
    for (int i = 0; i < 3; ++i) {
        const Image::MipmapInfo &level = image->getMipmaps()[i];
        EXPECT_EQ(level.offset, offset);
        EXPECT_EQ(level.len, lengths[i]);
        // The address must point into the widened block; one kept from before widening would refer
        // to the old pixels.
        EXPECT_EQ(level.address, image->getData() + offset);
        offset += lengths[i];
    }
    // Packed 16-bit pixels are not one byte per channel and stay as they are.
    image = kelvo::RefPtr<Image>::adopt(new Image);
    image->setWidenToRGBA8888(true);
    ASSERT_TRUE(image->initWithImageFile(fixture("rgb565_v2.pvr")));
    EXPECT_EQ(image->getRenderFormat(), PF::RGB565);
    // The image hands its block over and is left without one.
    unsigned char *block = image->takeData();
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(image->getData(), nullptr);
    EXPECT_EQ(image->getDataLen(), 0);
    // After takeData the caller owns the block and has to release it with free, not delete.
    std::free(block);
}

TEST_F(ImageTest, WebPWithAlphaArrivesPremultiplied) {
    auto image = kelvo::RefPtr<Image>::adopt(new Image);
    ASSERT_TRUE(image->initWithImageFile(fixture("rgba.webp")));
    EXPECT_EQ(image->getRenderFormat(), PF::RGBA8888);
    EXPECT_TRUE(image->hasPremultipliedAlpha());
    std::string expected = bytesOf("rgba.png.raw");
    for (size_t i = 0; i < expected.size(); i += 4) {
        const int a = uint8_t(expected[i + 3]);
        for (int c = 0; c < 3; ++c) {
            // Adding 127 before dividing by 255 rounds to the nearest value. Colour 101 with alpha
            // 128 gives 12928 + 127 = 13055, and 13055 / 255 is 51; plain division would give 50.
            // Alpha itself is left alone.
            expected[i + c] = static_cast<char>((uint8_t(expected[i + c]) * a + 127) / 255);
        }
    }
    // One step per byte is allowed, as a decoder may round its premultiplied values differently.
    EXPECT_LE(maxDifference(pixels(*image), expected), 1);
}

TEST_F(ImageTest, MipmapTablesOfContainers) {
    struct Case {
        const char *file;
        PF format;
        std::vector<int> lengths;
    };
    // Compressed lengths are written as blocks across * blocks down * bytes per block, with 8
    // bytes for DXT1 and 16 for DXT5. A level never takes less than one block, so the last levels
    // of dxt5.dds stay at 16 bytes. In mip1000.dds the lengths fit sides of 16, 8, 4, 2 and 1,
    // after which the chain ends.
    const Case cases[] = {
        // 8x4 RGBA chain: 8x4, 4x2, 2x1, 1x1.
        {"rgba_v2.pvr", PF::RGBA8888, {128, 32, 8, 4}},
        {"rgba_v3.pvr", PF::RGBA8888, {128, 32, 8, 4}},
        {"grey_v2.pvr", PF::I8, {37 * 23}},
        {"dxt1.dds", PF::S3TC_DXT1, {16 * 8 * 8}},
        {"dxt5.dds", PF::S3TC_DXT5, {16 * 8 * 16, 8 * 4 * 16, 4 * 2 * 16, 2 * 1 * 16, 16, 16, 16}},
        // A mipmap count of 0 still makes one level.
        {"dxt1_4x4.dds", PF::S3TC_DXT1, {8}},
        // A count of 1000 stops where both sides have run out.
        {"mip1000.dds", PF::S3TC_DXT5, {256, 64, 16, 16, 16}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = bytesOf(c.file);
        bool ok = false;
        auto image = decodeBytes(file, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(image->getRenderFormat(), c.format);
        // An ASSERT, because the loop below indexes the table by the expected count.
        ASSERT_EQ(image->getNumberOfMipmaps(), static_cast<int>(c.lengths.size()));
        int offset = 0;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            const Image::MipmapInfo &level = image->getMipmaps()[i];
            EXPECT_EQ(level.offset, offset);
            EXPECT_EQ(level.len, c.lengths[i]);
            EXPECT_EQ(level.address, image->getData() + offset);
            // Levels lie directly behind one another, so each must start where the lengths before
            // it add up to.
            offset += level.len;
        }
        EXPECT_LE(offset, image->getDataLen());
        if (c.format == PF::S3TC_DXT1 || c.format == PF::S3TC_DXT5) {
            // A DDS file has 128 bytes before its blocks. The blocks are kept compressed, so
            // everything after that must come through unchanged.
            EXPECT_TRUE(pixels(*image) == file.substr(128));
            EXPECT_TRUE(image->isCompressed());
        }
    }
}

TEST_F(ImageTest, HostileAndBrokenFilesFailCleanly) {
    const char *files[] = {
        "huge.png",                 // 100000 x 100000 pixels from a few bytes
        "truncated.png",            // stream cut half way
        "huge.jpg",                 // frame header of 65535 x 65535 pixels
        "cut.jpg",                  // data ends early in the picture
        "scans501.jpg",             // progressive, one scan past the bound
        "bad_strip.tif",            // opens, but its pixels cannot be read
        "huge.tga",                 // 65535 x 65535 with 64 bytes of data
        "huge_rle.tga",             // run-length, 65534 x 4344 from 4 bytes of data
        "indexed.tga",              // colour-mapped
        "rle_grey.tga",             // type 11
        "past_end_v2.pvr",          // data length beyond the file
        "unknown_type_v2.pvr",      // pixel type outside the table
        "mip1000_v3.pvr",           // more levels than the table holds
        "metadata_past_end_v3.pvr", // metadata beyond the file
        "levels_past_end_v3.pvr",   // four levels declared, one present
        "huge_v3.pvr",              // sides of 2^31 - 1
        "pvrtc4.pvr",               // real PVRTC data: no software decoder, no device format entry
        "etc2_short.pkm",           // fewer block bytes than the header's size needs
        "ati2.dds",                 // four-character code not supported
        "mip1000_short.dds",        // 1024 x 1024 DXT5 declared, 64 bytes present
        "huge.dds",                 // sides of 2^31 - 1
    };
    for (const char *file : files) {
        SCOPED_TRACE(file);
        // Starts true, so the false expected below has to come from the decoder.
        bool ok = true;
        auto image = decodeBytes(bytesOf(file), &ok);
        EXPECT_FALSE(ok);
        // The detected type is still readable after a failure. A JPEG that fails, even part way
        // through the picture, must not leave a half-filled block behind.
        if (image->getFileType() == Format::JPG) {
            EXPECT_EQ(image->getData(), nullptr);
        }
    }
}

TEST_F(ImageTest, InputsThatNeverReachADecoder) {
    auto image = kelvo::RefPtr<Image>::adopt(new Image);
    // A null pointer is refused even though the length claims ten bytes.
    EXPECT_FALSE(image->initWithImageData(nullptr, 10));
    const unsigned char jpegStart[4] = {0xFF, 0xD8, 0xFF, 0xE0};
    // The bytes look like the start of a JPEG, but with length 0 none of them may be used.
    EXPECT_FALSE(image->initWithImageData(jpegStart, 0));
    EXPECT_EQ(Image::detectImageFormat(jpegStart, 4), Format::UNKNOWN);
    // Too short for JPEG, so it is tried (and fails) as TGA.
    EXPECT_FALSE(image->initWithImageData(jpegStart, 4));
    EXPECT_FALSE(image->initWithImageFile(fixture("no-such-file.png")));
}

TEST_F(ImageTest, Etc1FailsButKeepsItsSize) {
    auto image = kelvo::RefPtr<Image>::adopt(new Image);
    // Type and size come from the file's header and are kept although the pixels are not decoded,
    // so a caller can still learn the dimensions.
    EXPECT_FALSE(image->initWithImageFile(fixture("etc1.pkm")));
    EXPECT_EQ(image->getFileType(), Format::ETC);
    EXPECT_EQ(image->getWidth(), 16);
    EXPECT_EQ(image->getHeight(), 8);
}

TEST_F(ImageTest, RunLengthTgaThatEndsEarlyIsZeroFilled) {
    bool ok = false;
    auto image = decodeBytes(bytesOf("short_rle.tga"), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(image->getDataLen(), 8 * 8 * 4);
    std::string expected(8 * 8 * 4, '\0');
    for (int i = 0; i < 4; ++i) {
        // The file supplies only the first four pixels, which occupy bytes 0 to 15; the other 60
        // pixels must be zero, not leftover memory. Each replacement is as long as what it
        // replaces, so the string keeps its 256 bytes.
        expected.replace(i * 4, 4, "\x03\x02\x01\x04", 4);
    }
    EXPECT_TRUE(pixels(*image) == expected);

    // A repeat count longer than the picture stops at its last pixel.
    image = decodeBytes(bytesOf("overlong_rle.tga"), &ok);
    ASSERT_TRUE(ok);
    // Two RGB pixels are all the picture has, so the repeated colour appears exactly twice.
    EXPECT_TRUE(pixels(*image) == std::string("\x07\x08\x09\x07\x08\x09", 6));
}

// Packs a string as gzip in one call. The input must fit into uInt, the type of zlib's length
// fields.
std::string gzipOf(const std::string &in) {
    z_stream zs{};
    // 15 selects the largest window and the added 16 asks zlib for a gzip header and trailer
    // instead of its own.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // With room for the worst case, a single deflate call with Z_FINISH can complete; the 32 bytes
    // are spare. The string is cut to the real length afterwards.
    std::string out(deflateBound(&zs, in.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST_F(ImageTest, GzipAndContainerWrappedImagesDecode) {
    const std::string png = bytesOf("rgba.png");
    bool ok = false;
    auto image = decodeBytes(gzipOf(png), &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(pixels(*image) == bytesOf("rgba.png.raw"));

    std::string zlibbed(compressBound(png.size()), '\0');
    // Goes in as the room available and comes back as the bytes written, hence the resize after
    // the call.
    uLongf zlen = zlibbed.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef *>(zlibbed.data()), &zlen, reinterpret_cast<const Bytef *>(png.data()),
                       png.size()),
              Z_OK);
    zlibbed.resize(zlen);
    // The length 12 is given because the text contains zero bytes; without it the string would end
    // after "KLZ!".
    std::string container("KLZ!\0\0\0\x02\0\0\0\0", 12);
    const uint32_t size = static_cast<uint32_t>(png.size());
    // The uncompressed size, highest byte first: 0x00012345 is written as 00 01 23 45. It
    // completes a header of 16 bytes, and the zlib stream follows directly.
    container += {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    image = decodeBytes(container + zlibbed, &ok);
    ASSERT_TRUE(ok);
    // The type reported is that of the image inside, not of the wrapping.
    EXPECT_EQ(image->getFileType(), Format::PNG);
    EXPECT_TRUE(pixels(*image) == bytesOf("rgba.png.raw"));

    // A broken container is a failed image, not a TGA attempt on its bytes.
    image = decodeBytes(container + zlibbed.substr(0, 10), &ok);
    EXPECT_FALSE(ok);
}

TEST_F(ImageTest, SavesPngAndJpegByExtension) {
    kelvo::testing::TempDir out;
    const std::string raw = bytesOf("rgba.png.raw");
    auto image = kelvo::RefPtr<Image>::adopt(new Image);
    // 8 is the number of bits per channel; the raw file holds 37 * 23 pixels of four bytes.
    ASSERT_TRUE(image->initFromPixels(reinterpret_cast<const unsigned char *>(raw.data()),
                                      static_cast<ssize_t>(raw.size()), 37, 23, 8, false));

    // With false as the second argument alpha is kept, so the PNG must return the same bytes.
    ASSERT_TRUE(image->saveToFile((out / "a.png").string(), false));
    auto back = kelvo::RefPtr<Image>::adopt(new Image);
    ASSERT_TRUE(back->initWithImageFile((out / "a.png").string()));
    EXPECT_EQ(back->getRenderFormat(), PF::RGBA8888);
    EXPECT_TRUE(pixels(*back) == raw);

    // With true the file is written without alpha and reads back as RGB888.
    ASSERT_TRUE(image->saveToFile((out / "rgb.png").string(), true));
    back = kelvo::RefPtr<Image>::adopt(new Image);
    ASSERT_TRUE(back->initWithImageFile((out / "rgb.png").string()));
    EXPECT_EQ(back->getRenderFormat(), PF::RGB888);
    std::string rgb;
    // Takes three bytes of every four. Colours are expected as they were, not multiplied by the
    // dropped alpha.
    for (size_t i = 0; i < raw.size(); i += 4) {
        rgb += raw.substr(i, 3);
    }
    EXPECT_TRUE(pixels(*back) == rgb);

    // The extension is matched without regard to case. JPEG stores no alpha, so false changes
    // nothing here and the result is compared with the RGB bytes.
    ASSERT_TRUE(image->saveToFile((out / "a.JPG").string(), false));
    back = kelvo::RefPtr<Image>::adopt(new Image);
    ASSERT_TRUE(back->initWithImageFile((out / "a.JPG").string()));
    EXPECT_EQ(back->getFileType(), Format::JPG);
    // JPEG is lossy, so only the average difference is limited. Single bytes may be further off,
    // and a wrong size yields 256 and fails.
    EXPECT_LT(meanDifference(pixels(*back), rgb), 6.0);

    // Only the extension decides: "jpeg" is refused even though "JPG" works.
    EXPECT_FALSE(image->saveToFile((out / "a.jpeg").string(), false));
    EXPECT_FALSE(image->saveToFile((out / "a.bmp").string(), false));
    // Missing folders are not created; saving reports failure instead.
    EXPECT_FALSE(image->saveToFile((out / "missing-dir" / "a.png").string(), false));

    // Only RGBA8888 and RGB888 are saved.
    auto grey = kelvo::RefPtr<Image>::adopt(new Image);
    ASSERT_TRUE(grey->initWithImageFile(fixture("grey.png")));
    EXPECT_FALSE(grey->saveToFile((out / "grey.png").string(), false));
}

TEST_F(ImageTest, InitFromPixelsChecksSizes) {
    const unsigned char px[16] = {};
    auto image = kelvo::RefPtr<Image>::adopt(new Image);
    EXPECT_FALSE(image->initFromPixels(px, 16, 0, 2, 8, false));
    // 2 * 2 pixels of four bytes need 16, so 15 is one too few.
    EXPECT_FALSE(image->initFromPixels(px, 15, 2, 2, 8, false));
    // The product of the two negative sides is also 4 pixels or 16 bytes, which matches the
    // length, so the sign has to be checked separately.
    EXPECT_FALSE(image->initFromPixels(px, 16, -2, -2, 8, false));
    ASSERT_TRUE(image->initFromPixels(px, 16, 2, 2, 8, true));
    EXPECT_EQ(image->getDataLen(), 16);
    EXPECT_TRUE(image->hasPremultipliedAlpha());
    EXPECT_EQ(image->bitsPerPixel(), 32);
    EXPECT_TRUE(image->hasAlpha());
    EXPECT_FALSE(image->isCompressed());
}

TEST(ImageTables, FormatsAndDeviceFallbacks) {
    const auto &table = Image::getPixelFormatInfoMap();
    EXPECT_EQ(table.size(), 14u);
    // PVRTC4 and ETC have no entry, which goes with pvrtc4.pvr and etc1.pkm failing to load in the
    // tests above.
    EXPECT_EQ(table.count(PF::PVRTC4), 0u);
    EXPECT_EQ(table.count(PF::ETC), 0u);
    // at throws for a missing key, so the test fails there instead of comparing a default entry.
    const Image::PixelFormatInfo &etc2 = table.at(PF::ETC2_RGBA);
    EXPECT_EQ(etc2.internalFormat, 0x9278u);
    EXPECT_EQ(etc2.format, 0xFFFFFFFFu);
    EXPECT_EQ(etc2.bpp, 8);
    EXPECT_TRUE(etc2.compressed);
    EXPECT_TRUE(etc2.alpha);
    const Image::PixelFormatInfo &rgb565 = table.at(PF::RGB565);
    EXPECT_EQ(rgb565.format, 0x1907u);
    EXPECT_EQ(rgb565.type, 0x8363u);
    // ETC falls back to RGB888, while S3TC_DXT5 comes back unchanged.
    EXPECT_EQ(Image::devicePixelFormat(PF::ETC), PF::RGB888);
    EXPECT_EQ(Image::devicePixelFormat(PF::S3TC_DXT5), PF::S3TC_DXT5);
}

} // namespace
