/*
 * Decodes picture files held in memory into one malloc block, either of plain pixels or of
 * compressed blocks with a table of mip levels, and writes RGB and RGBA pictures back as PNG or
 * JPEG. initWithImageData unpacks a wrapped file, picks the decoder from the leading bytes and
 * lets it set block, size and format. The size of that block is tested against a byte limit before
 * it is allocated. widenData may then turn narrow pixels into RGBA8888 as the last step. The block
 * belongs to the Image until takeData hands it over.
 */
#include "kelvo/base/Image.h"

#include "kelvo/base/ByteOrder.h"
#include "kelvo/base/CompressionHelper.h"
#include "kelvo/base/Data.h"
#include "kelvo/platform/Configuration.h"
#include "kelvo/platform/FileUtils.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvo {

namespace {

// Larger sides than any GL device takes; a header claiming more is hostile or damaged.
constexpr uint32_t kMaxSide = 1u << 16;
// The most pixels one byte of TGA run-length data can stand for (a packet header's count).
constexpr size_t kTgaPixelsPerRunByte = 128;
// Deflate cannot expand data by more than about 1032:1, so a PNG whose pixels would need more is
// refused before its block is allocated.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Fills the second and third columns of the compressed rows, where no GL pixel format or type
// applies.
constexpr uint32_t kNone = 0xFFFFFFFFu;

using PF = Image::PixelFormat;

// The last three columns are the bits per pixel, whether the data is compressed and whether it has
// alpha. PVRTC and ETC have no row here, so the PVR decoders, which ask this table, refuse them
// even when the device takes them.
const Image::PixelFormatInfoMap kPixelFormatInfo = {
    {PF::BGRA8888, {GL_BGRA, GL_BGRA, GL_UNSIGNED_BYTE, 32, false, true}},
    {PF::RGBA8888, {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 32, false, true}},
    {PF::RGB888, {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 24, false, false}},
    {PF::RGB565, {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 16, false, false}},
    {PF::A8, {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 8, false, false}},
    {PF::I8, {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 8, false, false}},
    {PF::AI88, {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 16, false, true}},
    {PF::RGBA4444, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 16, false, true}},
    {PF::RGB5A1, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 16, false, true}},
    {PF::ETC2_RGB, {0x9274, kNone, kNone, 4, true, false}},
    {PF::ETC2_RGBA, {0x9278, kNone, kNone, 8, true, true}},
    {PF::S3TC_DXT1, {0x83F1, kNone, kNone, 4, true, false}},
    {PF::S3TC_DXT3, {0x83F2, kNone, kNone, 8, true, false}},
    {PF::S3TC_DXT5, {0x83F3, kNone, kNone, 8, true, false}},
};

// Keyed by the lowest byte of the flags word in a version 2 header; a value not listed here
// refuses the file.
const std::map<uint32_t, PF> kPVRv2PixelTypes = {
    {16, PF::RGBA4444}, {17, PF::RGB5A1},  {18, PF::RGBA8888}, {19, PF::RGB565},   {21, PF::RGB888}, {22, PF::I8},
    {23, PF::AI88},     {24, PF::PVRTC2A}, {25, PF::PVRTC4A},  {26, PF::BGRA8888}, {27, PF::A8},
};

// Builds the 64-bit key of an uncompressed version 3 format: the channel letters in the lower
// half, first letter lowest, and the bit widths above them in the same order. "rgb" with 5, 6, 5,
// 0 gives 0x0005060500626772. Unused letters stay zero bytes.
constexpr uint64_t pvr3Format(const char *letters, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    uint64_t low = 0;
    for (int i = 0; i < 4 && letters[i] != '\0'; ++i) {
        low |= static_cast<uint64_t>(static_cast<uint8_t>(letters[i])) << (8 * i);
    }
    const uint64_t high = uint64_t(b0) | uint64_t(b1) << 8 | uint64_t(b2) << 16 | uint64_t(b3) << 24;
    return low | high << 32;
}

// The bare numbers are keys with an empty upper half. Keys made from letters have bit widths
// there, so the two kinds can not clash.
const std::map<uint64_t, PF> kPVRv3PixelFormats = {
    {pvr3Format("bgra", 8, 8, 8, 8), PF::BGRA8888},
    {pvr3Format("rgba", 8, 8, 8, 8), PF::RGBA8888},
    {pvr3Format("rgba", 4, 4, 4, 4), PF::RGBA4444},
    {pvr3Format("rgba", 5, 5, 5, 1), PF::RGB5A1},
    {pvr3Format("rgb", 5, 6, 5, 0), PF::RGB565},
    {pvr3Format("rgb", 8, 8, 8, 0), PF::RGB888},
    {pvr3Format("a", 8, 0, 0, 0), PF::A8},
    {pvr3Format("l", 8, 0, 0, 0), PF::I8},
    {pvr3Format("la", 8, 8, 0, 0), PF::AI88},
    {0, PF::PVRTC2},
    {1, PF::PVRTC2A},
    {2, PF::PVRTC4},
    {3, PF::PVRTC4A},
    {6, PF::ETC},
};
// Checks at compile time that the first letter lands in the lowest byte, as the little-endian read
// in decodePVRv3 needs.
static_assert(pvr3Format("rgba", 8, 8, 8, 8) == 0x0808080861626772ull);

// Refusing 0 here spares the callers an empty picture, and the upper limit keeps width * height *
// 4 at 2^34 or less, far inside 64 bits.
bool sideOk(uint64_t side) {
    return side > 0 && side <= kMaxSide;
}

// Bytes per pixel of the formats that widening turns into RGBA8888; 0 for the others.
int widenedChannels(PF format) {
    switch (format) {
    case PF::RGB888:
        return 3;
    case PF::I8:
    case PF::A8:
        return 1;
    case PF::AI88:
        return 2;
    // The 16-bit formats, BGRA8888 and the compressed formats are left as they are.
    default:
        return 0;
    }
}

// Spreads pixelCount pixels of Channels bytes, packed at the start of block, over four bytes each.
// It runs from the last pixel back, so a wide pixel only ever lands on narrow ones already read.
template <int Channels> void widenPixels(unsigned char *block, uint64_t pixelCount) {
    // Testing before the decrement lets the unsigned counter reach 0 and stop; a count of 0 does
    // nothing.
    for (uint64_t i = pixelCount; i-- > 0;) {
        const unsigned char *in = block + i * Channels;
        // All bytes of a pixel are read before the first is written, because near the start both
        // places overlap: RGB pixel 1 is read from bytes 3 to 5 and written to bytes 4 to 7.
        const unsigned char grey = in[0];
        const unsigned char g = Channels == 3 ? in[1] : grey;
        const unsigned char b = Channels == 3 ? in[2] : grey;
        const unsigned char a = Channels == 2 ? in[1] : 255;
        unsigned char *out = block + i * 4;
        out[0] = grey;
        out[1] = g;
        out[2] = b;
        out[3] = a;
    }
}

// ---- PKM ----

enum class PKMKind { None, ETC1, ETC2 };

// Checks the 16-byte header, whose numbers are big-endian: the type at 6, the padded sides at 8
// and 10, the real sides at 12 and 14.
PKMKind pkmKind(const unsigned char *b, ssize_t length) {
    if (length < 16 || std::memcmp(b, "PKM ", 4) != 0) {
        return PKMKind::None;
    }
    const uint16_t type = readBE16(b + 6);
    const uint32_t extW = readBE16(b + 8);
    const uint32_t extH = readBE16(b + 10);
    const uint32_t w = readBE16(b + 12);
    const uint32_t h = readBE16(b + 14);
    // The padded side may exceed the real one by 3 at most: a width of 13 goes with 13 to 16, and
    // 12 or 17 is refused.
    if (extW < w || extW >= w + 4 || extH < h || extH >= h + 4) {
        return PKMKind::None;
    }
    // Version and type must agree: "10" goes with type 0, "20" with types 1 and 3.
    if (b[4] == '1' && b[5] == '0' && type == 0) {
        return PKMKind::ETC1;
    }
    if (b[4] == '2' && b[5] == '0' && (type == 1 || type == 3)) {
        return PKMKind::ETC2;
    }
    return PKMKind::None;
}

// ---- PNG ----

struct PngSource {
    // Borrowed: the block must stay alive until the read struct is destroyed.
    const unsigned char *data;
    size_t size;
    // Stays at or below size, which keeps the subtraction in the callback from wrapping.
    size_t offset;
};

void pngReadCallback(png_structp png, png_bytep out, png_size_t n) {
    auto *src = static_cast<PngSource *>(png_get_io_ptr(png));
    // Compares with what is left instead of adding to the offset, so a huge n can not overflow.
    // png_error does not return; it jumps to the setjmp in decodePNG, and the copy below is not
    // reached.
    if (n > src->size - src->offset) {
        png_error(png, "pngReaderCallback failed");
    }
    std::memcpy(out, src->data + src->offset, n);
    src->offset += n;
}

// ---- JPEG ----

struct JpegErrorManager {
    // Must stay the first member: libjpeg holds a pointer to this part, and jpegErrorExit casts it
    // back to the whole struct.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// The library's own handler ends the process. This one jumps back into the method that called
// setjmp, which cleans up and returns false.
void jpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager *>(cinfo->err)->jump, 1);
}
// Replaces the library's default, which prints to stderr.
void jpegSilentMessage(j_common_ptr) {}
// Data that ends before the picture does is damaged, as a cut PNG is: libjpeg would make up the
// rest, which for a forged frame header means a gigabyte of pixels decoded from a few bytes.
void jpegEndOfDataIsFatal(j_common_ptr cinfo, int level) {
    // A level below 0 marks a warning. Only the one for data that ended early is turned into an
    // error; other warnings and trace messages pass without effect.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        jpegErrorExit(cinfo);
    }
}

// Each scan of a progressive file is another pass over every block of the picture, and nothing
// bounds how many a file holds: a 4096 x 4096 picture whose last scan is repeated 20,000 times is
// under a megabyte and takes minutes. Past this many scans (what djpeg -maxscans and libjpeg-turbo
// advise for files from outside) decoding stops, at the progress monitor libjpeg calls all through.
constexpr int kMaxJpegScans = 500;
void jpegScanLimit(j_common_ptr cinfo) {
    // The monitor gets the common struct, so the flag is tested before the cast to the
    // decompressor's type.
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
        jpegErrorExit(cinfo);
    }
}

// A file in several scans (progressive, or with components in scans of their own) is decoded from
// a buffer of every coefficient of the picture, read whole before the first row comes out and held
// until the last: 64 of 2 bytes per block of each component, its rows and columns of blocks
// rounded up to its sampling factors. A file in one scan is decoded a row of blocks at a time.
uint64_t jpegCoefficientBufferBytes(const jpeg_decompress_struct &cinfo) {
    if (!cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components) {
        return 0;
    }
    uint64_t bytes = 0;
    // A 4096 x 4096 picture with colour at half size both ways has 512 x 512 blocks of brightness
    // and twice 256 x 256 of colour, 393,216 blocks in all. At 128 bytes each that makes
    // 50,331,648 bytes.
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info &component = cinfo.comp_info[i];
        // Five blocks with a sampling factor of 2 are held as 6.
        const auto roundUp = [](uint64_t n, int factor) { return (n + factor - 1) / factor * factor; };
        bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                 roundUp(component.height_in_blocks, component.v_samp_factor) * sizeof(JBLOCK);
    }
    return bytes;
}

// ---- TIFF over a memory block ----

struct TiffSource {
    const unsigned char *data;
    toff_t size;
    // tiffSeek and tiffRead both keep this at or below size.
    toff_t offset;
};

tmsize_t tiffRead(thandle_t h, void *buf, tmsize_t n) {
    auto *src = static_cast<TiffSource *>(h);
    // A read that asks for more than is left fails as a whole and moves nothing; no part of it is
    // delivered.
    if (n < 0 || static_cast<toff_t>(n) > src->size - src->offset) {
        return -1;
    }
    std::memcpy(buf, src->data + src->offset, static_cast<size_t>(n));
    src->offset += static_cast<toff_t>(n);
    return n;
}
// libtiff asks for this callback even when a file is opened for reading.
tmsize_t tiffWrite(thandle_t, void *, tmsize_t) {
    return 0;
}
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
    auto *src = static_cast<TiffSource *>(h);
    // A step backwards arrives as a wrapped unsigned number; the signed copy makes it negative
    // again, so SEEK_CUR and SEEK_END can subtract.
    const auto soff = static_cast<int64_t>(off);
    int64_t pos = -1;
    switch (whence) {
    case SEEK_SET:
        pos = soff;
        break;
    case SEEK_CUR:
        pos = static_cast<int64_t>(src->offset) + soff;
        break;
    case SEEK_END:
        pos = static_cast<int64_t>(src->size) + soff;
        break;
    default:
        break;
    }
    // The position right at the end is allowed, anything beyond it is not. A refused seek leaves
    // the offset where it was.
    if (pos < 0 || static_cast<toff_t>(pos) > src->size) {
        return static_cast<toff_t>(-1);
    }
    src->offset = static_cast<toff_t>(pos);
    return src->offset;
}
// The block belongs to the caller of decodeTIFF, so there is nothing to release.
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t h) {
    return static_cast<TiffSource *>(h)->size;
}
// Returning 0 tells libtiff that the data can not be mapped, so it reads through tiffRead instead.
int tiffMap(thandle_t, void **, toff_t *) {
    return 0;
}
void tiffUnmap(thandle_t, void *, toff_t) {}

// Every strip (or tile) must lie inside the file. libtiff reads one that runs past the end into a
// buffer it then overruns, so such a file is refused before its pixels are read.
bool tiffStripsInside(TIFF *tif, toff_t fileSize) {
    // Tiles and strips share the offset and byte count calls below, but each kind has its own
    // count.
    const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < count; ++i) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
        if (error != 0) {
            return false;
        }
        const uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &error);
        // The offset is tested first, so the subtraction can not wrap. In a file of 100 bytes a
        // strip at 90 may hold 10 bytes but not 11.
        if (error != 0 || offset > fileSize || bytes > fileSize - offset) {
            return false;
        }
    }
    return true;
}

// ---- TGA ----

enum TgaStatus {
    TGA_OK = 0,
    TGA_ERROR_READING_FILE = 2,
    TGA_ERROR_INDEXED_COLOR = 3,
    TGA_ERROR_MEMORY = 4,
    TGA_ERROR_COMPRESSED_FILE = 5
};

struct TgaImage {
    // Also the answer for data too short to hold a header, which returns before any other status
    // is set.
    int status = TGA_ERROR_MEMORY;
    uint8_t type = 0;
    uint8_t pixelDepth = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    // Stays null unless the block was allocated. Whoever receives the struct owns it: decodeTGA
    // puts it into the Image.
    unsigned char *pixels = nullptr;
};

// Reads what the format declares; run-length data that ends early leaves the rest zero-filled. With
// widen, RGB and grey pixels get a block with room for four bytes each, which maxBytes bounds.
TgaImage readTGA(const unsigned char *b, size_t length, uint64_t maxBytes, bool widen) {
    TgaImage tga;
    // The header takes 18 bytes, and the fields below are read without further checks.
    if (length < 18) {
        return tga;
    }
    tga.type = b[2];
    tga.width = readLE16(b + 12);
    tga.height = readLE16(b + 14);
    tga.pixelDepth = b[16];
    const bool topDown = (b[17] & 0x20) != 0;
    if (tga.type == 1) {
        tga.status = TGA_ERROR_INDEXED_COLOR;
        return tga;
    }
    // What passes is true colour (2), grey (3) and run-length true colour (10).
    if (tga.type != 2 && tga.type != 3 && tga.type != 10) {
        tga.status = TGA_ERROR_COMPRESSED_FILE;
        return tga;
    }
    const bool supportedDepth =
        tga.type == 3 ? tga.pixelDepth == 8 : (tga.pixelDepth == 16 || tga.pixelDepth == 24 || tga.pixelDepth == 32);
    if (!supportedDepth || tga.width == 0 || tga.height == 0) {
        tga.status = TGA_ERROR_READING_FILE;
        return tga;
    }
    const size_t bpp = tga.pixelDepth / 8;
    const size_t pixelCount = size_t(tga.width) * tga.height;
    const size_t total = pixelCount * bpp;
    const unsigned char *in = b + 18;
    const size_t inLength = length - 18;
    // Plain data must be complete, as it is copied in one piece. Run-length data has no length
    // known beforehand and is checked packet by packet.
    if (tga.type != 10 && inLength < total) {
        tga.status = TGA_ERROR_READING_FILE;
        return tga;
    }
    // One packet header covers at most 128 pixels: a picture far larger than its run-length data
    // could ever fill is damaged, and must not make a few bytes allocate (and touch) gigabytes.
    const size_t capacity = widen && (bpp == 3 || bpp == 1) ? pixelCount * 4 : total;
    // Dividing the pixel count avoids an overflow: a run-length picture of 1,000,000 pixels needs
    // at least 7,812 bytes of data to pass. Capacity counts the room for widening, so 100 x 100
    // pixels of 24 bits ask for 40,000 bytes rather than 30,000.
    if (capacity > maxBytes || (tga.type == 10 && pixelCount / kTgaPixelsPerRunByte > inLength)) {
        tga.status = TGA_ERROR_READING_FILE;
        return tga;
    }
    // Run-length data may end before every pixel is filled: what is missing stays zero.
    tga.pixels = static_cast<unsigned char *>(std::calloc(capacity, 1));
    if (tga.pixels == nullptr) {
        tga.status = TGA_ERROR_MEMORY;
        return tga;
    }
    if (tga.type != 10) {
        std::memcpy(tga.pixels, in, total);
    } else {
        size_t filled = 0;
        size_t pos = 0;
        while (filled < pixelCount && pos < inLength) {
            // The high bit tells a run from literal pixels and the other seven hold the count less
            // one: 0x83 repeats one pixel four times, 0x03 is followed by four pixels. The count
            // is cut to the pixels still missing, so a packet that crosses the end of the picture
            // can not write past the block.
            const uint8_t header = in[pos++];
            const size_t count = std::min<size_t>((header & 0x7F) + 1, pixelCount - filled);
            unsigned char *out = tga.pixels + filled * bpp;
            if ((header & 0x80) != 0) {
                // A run needs one whole pixel; with less than that left the decoding ends.
                if (inLength - pos < bpp) {
                    break;
                }
                for (size_t i = 0; i < count; ++i) {
                    std::memcpy(out + i * bpp, in + pos, bpp);
                }
                pos += bpp;
                filled += count;
            } else {
                // Only whole pixels that are present are copied: a packet of 10 pixels of 3 bytes
                // with 20 bytes left delivers 6 and ends the loop.
                const size_t available = std::min(count, (inLength - pos) / bpp);
                std::memcpy(out, in + pos, available * bpp);
                pos += available * bpp;
                filled += available;
                if (available < count) {
                    break;
                }
            }
        }
    }
    // The file stores blue first. Swapping bytes 0 and 2 puts red first, and a fourth byte keeps
    // its place. Pixels of 8 and 16 bits are left alone.
    if (bpp >= 3) {
        for (size_t i = 0; i < total; i += bpp) {
            std::swap(tga.pixels[i], tga.pixels[i + 2]);
        }
    }
    if (topDown) {
        const size_t rowBytes = size_t(tga.width) * bpp;
        unsigned char *top = tga.pixels;
        unsigned char *bottom = tga.pixels + (size_t(tga.height) - 1) * rowBytes;
        // The two pointers walk towards each other, swapping whole rows; with an odd height the
        // middle row stays where it is.
        while (top < bottom) {
            std::swap_ranges(top, top + rowBytes, bottom);
            top += rowBytes;
            bottom -= rowBytes;
        }
    }
    tga.status = TGA_OK;
    return tga;
}

} // namespace

Image::Image() = default;

Image::~Image() {
    std::free(_data);
}

void Image::setMaxDataBytes(uint64_t bytes) {
    // A caller can lower the limit but not raise it above kMaxDataBytes.
    _maxDataBytes = std::min(bytes, kMaxDataBytes);
}

// The caller becomes the owner and releases the block with free. The level addresses are cleared
// as they point into it; offsets and lengths remain, so a caller can work the addresses out again.
unsigned char *Image::takeData() {
    unsigned char *data = _data;
    _data = nullptr;
    _dataLen = 0;
    for (MipmapInfo &level : _mipmaps) {
        level.address = nullptr;
    }
    return data;
}

uint64_t Image::deliveredBytes(PixelFormat format, uint64_t narrowBytes) const {
    const int channels = _widenToRGBA ? widenedChannels(format) : 0;
    // Divides before multiplying, which needs a count of whole pixels: 300 bytes of RGB888 become
    // 400.
    return channels == 0 ? narrowBytes : narrowBytes / channels * 4;
}

// Widens the decoded pixels where they lie, growing the block unless the decoder made room for them.
bool Image::widenData(bool hasRoom) {
    const int channels = _widenToRGBA ? widenedChannels(_renderFormat) : 0;
    if (channels == 0 || _data == nullptr) {
        return true;
    }
    // Uncompressed levels lie back to back from the start and hold whole pixels, so each byte moves
    // to 4 / channels times its offset and the levels stay back to back.
    uint64_t narrow = uint64_t(_width) * uint64_t(_height) * channels;
    if (_numberOfMipmaps > 0) {
        // The end of the last level is the end of all of them. RGB888 levels of 4 x 4, 2 x 2 and 1
        // x 1 take 48 + 12 + 3 = 63 bytes, which widen to 84.
        const MipmapInfo &last = _mipmaps[_numberOfMipmaps - 1];
        narrow = uint64_t(last.offset) + uint64_t(last.len);
    }
    const uint64_t wide = narrow / channels * 4;
    // Refuses sizes that reach past the data held or split a pixel, since the loop below trusts
    // the pixel count.
    if (narrow > uint64_t(_dataLen) || narrow % channels != 0 || !fits(wide)) {
        return false;
    }
    if (!hasRoom) {
        // The result goes into a variable of its own: after a failed realloc the old block is
        // still valid, still in _data and still freed by the destructor.
        auto *grown = static_cast<unsigned char *>(std::realloc(_data, wide));
        if (grown == nullptr) {
            return false;
        }
        _data = grown;
    }
    const uint64_t pixelCount = narrow / channels;
    // The channel count becomes a template argument, so the per-pixel choices are settled at
    // compile time.
    switch (channels) {
    case 3:
        widenPixels<3>(_data, pixelCount);
        break;
    case 2:
        widenPixels<2>(_data, pixelCount);
        break;
    default:
        widenPixels<1>(_data, pixelCount);
        break;
    }
    _dataLen = static_cast<int64_t>(wide);
    // Addresses are worked out anew because realloc may have moved the block. In the example above
    // the offsets 48 and 60 become 64 and 80.
    for (int i = 0; i < _numberOfMipmaps; ++i) {
        MipmapInfo &level = _mipmaps[i];
        level.offset = static_cast<int32_t>(uint64_t(level.offset) / channels * 4);
        level.len = static_cast<int32_t>(uint64_t(level.len) / channels * 4);
        level.address = _data + level.offset;
    }
    // RGBA8888 counts as nothing to widen, so a second call returns at once. initWithImageData
    // relies on this, as it calls widenData again after decoders that have already done so.
    _renderFormat = PF::RGBA8888;
    return true;
}

const Image::PixelFormatInfoMap &Image::getPixelFormatInfoMap() {
    return kPixelFormatInfo;
}

int Image::bitsPerPixel() const {
    return pixelFormatInfo().bpp;
}
bool Image::hasAlpha() const {
    return pixelFormatInfo().alpha;
}
bool Image::isCompressed() const {
    return pixelFormatInfo().compressed;
}
const Image::PixelFormatInfo &Image::pixelFormatInfo() const {
    // Initialised images always have an entry; an uninitialised one reads as an empty format.
    static const PixelFormatInfo kNoFormat{0, 0, 0, 0, false, false};
    auto found = kPixelFormatInfo.find(_renderFormat);
    return found != kPixelFormatInfo.end() ? found->second : kNoFormat;
}

// Returns the format itself when the device can take it, else a substitute. The PVR decoders
// compare the result with what they passed in and treat a difference as a refusal.
Image::PixelFormat Image::devicePixelFormat(PixelFormat format) {
    switch (format) {
    case PF::PVRTC4:
    case PF::PVRTC4A:
    case PF::PVRTC2:
    case PF::PVRTC2A:
        return Configuration::getInstance()->supportsPVRTC() ? format : PF::RGBA8888;
    case PF::ETC:
        return Configuration::getInstance()->supportsETC() ? format : PF::RGB888;
    default:
        return format;
    }
}

bool Image::initWithImageFile(const std::string &path) {
    // The path is kept even when the file can not be read.
    _filePath = path;
    Data data = FileUtils::getInstance()->getDataFromFile(path);
    if (data.isNull()) {
        return false;
    }
    // The file's bytes are freed when this returns, so the decoders must not keep pointers into
    // them.
    return initWithImageData(data.getBytes(), data.getSize());
}

bool Image::initWithImageData(const unsigned char *bytes, ssize_t length) {
    if (bytes == nullptr || length < 1) {
        return false;
    }
    // Owned by this method and freed on each way out once it may be set; source only borrows it or
    // the caller's bytes.
    unsigned char *unpacked = nullptr;
    const unsigned char *source = bytes;
    ssize_t sourceLength = length;
    // One wrapper is taken off. What comes out goes straight to format detection and is not tested
    // for a further wrapper.
    if (CompressionHelper::isKLZData(bytes, length)) {
        sourceLength = CompressionHelper::inflateKLZData(bytes, length, &unpacked);
        if (sourceLength < 0 || unpacked == nullptr) {
            std::free(unpacked);
            return false;
        }
        source = unpacked;
    } else if (CompressionHelper::isGzipData(bytes, length)) {
        sourceLength = CompressionHelper::inflateData(bytes, length, &unpacked);
        if (sourceLength <= 0 || unpacked == nullptr) {
            std::free(unpacked);
            return false;
        }
        source = unpacked;
    }

    bool ok = false;
    _fileType = detectImageFormat(source, sourceLength);
    switch (_fileType) {
    case Format::JPG:
        ok = decodeJPEG(source, sourceLength);
        break;
    case Format::PNG:
        ok = decodePNG(source, sourceLength);
        break;
    case Format::TIFF:
        ok = decodeTIFF(source, sourceLength);
        break;
    case Format::WEBP:
        ok = decodeWebP(source, sourceLength);
        break;
    case Format::PVR:
        // Each of the two checks its own mark in the header, so version 3 data fails the first at
        // once and goes on to the second.
        ok = decodePVRv2(source, sourceLength) || decodePVRv3(source, sourceLength);
        break;
    case Format::ETC:
        ok = decodeETC(source, sourceLength);
        break;
    case Format::ETC2:
        ok = decodeETC2(source, sourceLength);
        break;
    case Format::S3TC:
        ok = decodeS3TC(source, sourceLength);
        break;
    // TGA has no signature, so whatever was not recognised is tried as one, and the checks in
    // readTGA decide.
    default:
        ok = decodeTGA(source, sourceLength);
        break;
    }
    // Can go before widening, because the decoders copy what they keep and _data does not point
    // into it.
    std::free(unpacked);
    // The PVR levels were copied at their narrow size, so the block must grow here, hence false.
    return ok && widenData(false);
}

// Takes pixels of 4 bytes whatever the unnamed argument says.
bool Image::initFromPixels(const unsigned char *bytes, ssize_t length, int width, int height, int, bool premultiplied) {
    if (bytes == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    const uint64_t needed = uint64_t(width) * uint64_t(height) * 4;
    // The sign is tested before the cast, which would turn a negative length into a huge one.
    // Bytes beyond the picture are ignored.
    if (length < 0 || uint64_t(length) < needed || !fits(needed)) {
        return false;
    }
    if (!copyData(bytes, static_cast<size_t>(needed))) {
        return false;
    }
    _width = width;
    _height = height;
    _renderFormat = PF::RGBA8888;
    _hasPremultipliedAlpha = premultiplied;
    return true;
}

Image::Format Image::detectImageFormat(const unsigned char *b, ssize_t length) {
    static const unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (b == nullptr) {
        return Format::UNKNOWN;
    }
    if (length > 8 && std::memcmp(b, kPngSignature, 8) == 0) {
        return Format::PNG;
    }
    if (length >= 5 && b[0] == 0xFF && b[1] == 0xD8) {
        return Format::JPG;
    }
    // The two spellings are the little-endian and the big-endian form of the same header.
    if (length > 4 && (std::memcmp(b, "II\x2A\x00", 4) == 0 || std::memcmp(b, "MM\x00\x2A", 4) == 0)) {
        return Format::TIFF;
    }
    // RIFF also wraps sound and video, so the kind at byte 8 has to match too.
    if (length > 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) {
        return Format::WEBP;
    }
    // Version 2 has its mark at byte 44, version 3 at the start. Both headers take 52 bytes, and
    // the length test also covers the compare at 44.
    if (length > 51 && (std::memcmp(b + 44, "PVR!", 4) == 0 || std::memcmp(b, "PVR\x03", 4) == 0)) {
        return Format::PVR;
    }
    const PKMKind pkm = pkmKind(b, length);
    if (pkm == PKMKind::ETC1) {
        return Format::ETC;
    }
    if (pkm == PKMKind::ETC2) {
        return Format::ETC2;
    }
    if (length >= 128 && std::memcmp(b, "DDS", 3) == 0) {
        return Format::S3TC;
    }
    return Format::UNKNOWN;
}

// The old block is freed first, so bytes must not point into this Image's own data. After a
// failure the Image holds no data.
bool Image::copyData(const unsigned char *bytes, size_t length) {
    std::free(_data);
    _data = nullptr;
    _dataLen = 0;
    if (length == 0 || !fits(length)) {
        return false;
    }
    _data = static_cast<unsigned char *>(std::malloc(length));
    if (_data == nullptr) {
        return false;
    }
    std::memcpy(_data, bytes, length);
    _dataLen = static_cast<int64_t>(length);
    return true;
}

// ---- Library decoders ----

bool Image::decodePNG(const unsigned char *bytes, ssize_t length) {
    if (length < 8 || png_sig_cmp(bytes, 0, 8) != 0) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngSource source{bytes, static_cast<size_t>(length), 0};
    // Set after setjmp and read after a jump back, so it must be volatile: without that its value
    // would be indeterminate there.
    png_bytep *volatile rows = nullptr;
    // Errors inside libpng land here, which is why it must come before the first read. A pixel
    // block allocated by then stays in _data, to be freed by the next decode or the destructor.
    if (setjmp(png_jmpbuf(png))) {
        std::free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, pngReadCallback);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const int colorType = png_get_color_type(png, info);
    // The calls from here on bring the many PNG layouts down to four with 8 bits a channel: grey,
    // grey with alpha, RGB and RGBA. A palette becomes RGB.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    // Transparency given as a separate list or key colour becomes a real alpha channel, so a
    // palette picture with it comes out as RGBA.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    // Keeps the high byte of each 16-bit sample.
    if (bitDepth == 16) {
        png_set_strip_16(png);
    }
    if (bitDepth < 8) {
        png_set_packing(png);
    }
    // Lets png_read_image run all passes of an interlaced file itself.
    png_set_interlace_handling(png);
    // Must follow the settings above: the colour type and row size asked for below describe the
    // converted pixels only after this call.
    png_read_update_info(png, info);

    const int outType = png_get_color_type(png, info);
    PF format = PF::NONE;
    switch (outType) {
    case PNG_COLOR_TYPE_GRAY:
        format = PF::I8;
        break;
    case PNG_COLOR_TYPE_RGB:
        format = PF::RGB888;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        format = PF::AI88;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        format = PF::RGBA8888;
        break;
    default:
        break;
    }
    const uint64_t rowBytes = png_get_rowbytes(png, info);
    const uint64_t total = rowBytes * height;
    // Besides the limit for the finished block, the pixels must be reachable from the file's size:
    // 1,000 bytes may stand for 1,032,000 bytes of pixels at most.
    if (format == PF::NONE || total == 0 || !fits(deliveredBytes(format, total)) ||
        total > uint64_t(length) * kMaxDeflateRatio) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    std::free(_data);
    // The length stays 0 until all rows are read, so a jump out of the library leaves no length
    // for a half-filled block.
    _dataLen = 0;
    // Rows are read packed at the start; widening spreads them over the rest.
    _data = static_cast<unsigned char *>(std::malloc(deliveredBytes(format, total)));
    rows = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * height));
    if (_data == nullptr || rows == nullptr) {
        std::free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = _data + y * rowBytes;
    }
    png_read_image(png, rows);
    // Reads the chunks after the pixels, so damage there fails the decode as well.
    png_read_end(png, nullptr);
    // Nothing after this may raise a libpng error, or the handler above would free the rows a
    // second time.
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);

    _width = static_cast<int32_t>(width);
    _height = static_cast<int32_t>(height);
    // The narrow size, not the size allocated; widenData works from it and sets the wide one.
    _dataLen = static_cast<int64_t>(total);
    _renderFormat = format;
    _hasPremultipliedAlpha = false;
    return widenData(true);
}

bool Image::decodeJPEG(const unsigned char *bytes, ssize_t length) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    // The handlers are in place before the decompressor is created, since creating it can already
    // report an error.
    err.pub.error_exit = jpegErrorExit;
    err.pub.output_message = jpegSilentMessage;
    err.pub.emit_message = jpegEndOfDataIsFatal;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = jpegScanLimit;
    // Each later failure inside libjpeg returns here, with the decompressor and the pixel block
    // still to be released.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(_data);
        _data = nullptr;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Set after jpeg_create_decompress, which clears the struct and would wipe the pointer.
    cinfo.progress = &progress;
    // The bytes are borrowed, not copied, and must stay until decoding has finished.
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    // Grey files stay at one byte a pixel and all others are asked for as RGB. A colour space the
    // library can not convert to that ends in the error jump.
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    const PF format = grey ? PF::I8 : PF::RGB888;
    // The size is known from the header: a picture whose pixels, with what the library holds
    // beside them, would pass the bound is refused before either is allocated.
    jpeg_calc_output_dimensions(&cinfo);
    const uint64_t rowBytes = uint64_t(cinfo.output_width) * cinfo.output_components;
    const uint64_t total = rowBytes * cinfo.output_height;
    const uint64_t delivered = deliveredBytes(format, total);
    // Checked twice, once for the pixels alone and once with the coefficient buffer. Passing the
    // first also keeps the memory limit below from being a negative difference.
    if (total == 0 || !fits(delivered) || !fits(delivered + jpegCoefficientBufferBytes(cinfo))) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Should the library need more of its own than counted above, it fails instead of taking it
    // (a limit of 0 would be none).
    cinfo.mem->max_memory_to_use = static_cast<long>(std::max<uint64_t>(_maxDataBytes - delivered, 1));
    jpeg_start_decompress(&cinfo);
    std::free(_data);
    _dataLen = 0;
    _data = static_cast<unsigned char *>(std::malloc(deliveredBytes(format, total)));
    if (_data == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The library moves output_scanline on by the rows it delivered, and the next row's address
    // follows from it.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = _data + uint64_t(cinfo.output_scanline) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // Copied out while the decompressor still exists.
    _width = static_cast<int32_t>(cinfo.output_width);
    _height = static_cast<int32_t>(cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);

    _dataLen = static_cast<int64_t>(total);
    _renderFormat = format;
    _hasPremultipliedAlpha = false;
    return widenData(true);
}

bool Image::decodeTIFF(const unsigned char *bytes, ssize_t length) {
    // libtiff keeps a pointer to this local, so each way out closes the handle before the method
    // returns.
    TiffSource source{bytes, static_cast<toff_t>(length), 0};
    // The name is there for libtiff's messages; no such file is opened.
    TIFF *tif = TIFFClientOpen("file.tif", "r", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                               tiffUnmap);
    if (tif == nullptr) {
        return false;
    }
    // A file without these tags leaves the zeros, and sideOk refuses them.
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const uint64_t total = uint64_t(width) * height * 4;
    if (!sideOk(width) || !sideOk(height) || !fits(total)) {
        TIFFClose(tif);
        return false;
    }
    if (!tiffStripsInside(tif, source.size)) {
        TIFFClose(tif);
        return false;
    }
    // Decoded into a block of its own, so a failed read leaves the earlier _data untouched.
    auto *raster = static_cast<uint32_t *>(std::malloc(total));
    if (raster == nullptr) {
        TIFFClose(tif);
        return false;
    }
    // A file that opens but whose pixels cannot be read is a failed decode.
    const bool read = TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 0) != 0;
    // Closed before the result is looked at, so success and failure both release the handle.
    TIFFClose(tif);
    if (!read) {
        std::free(raster);
        return false;
    }
    std::free(_data);
    // The block came from malloc, so the Image can own it. libtiff puts red in the lowest byte of
    // each 32-bit pixel, which a little-endian machine stores as R, G, B, A.
    _data = reinterpret_cast<unsigned char *>(raster);
    _dataLen = static_cast<int64_t>(total);
    _width = static_cast<int32_t>(width);
    _height = static_cast<int32_t>(height);
    _renderFormat = PF::RGBA8888;
    // libtiff's RGBA interface delivers colours already multiplied by their alpha.
    _hasPremultipliedAlpha = true;
    return true;
}

bool Image::decodeWebP(const unsigned char *bytes, ssize_t length) {
    WebPDecoderConfig config;
    // Gives 0 when the library's version does not fit the header this was built with.
    if (WebPInitDecoderConfig(&config) == 0) {
        return false;
    }
    // Reads the header alone, so the size can be checked before memory is taken.
    if (WebPGetFeatures(bytes, static_cast<size_t>(length), &config.input) != VP8_STATUS_OK) {
        return false;
    }
    const int width = config.input.width;
    const int height = config.input.height;
    if (width <= 0 || height <= 0) {
        return false;
    }
    const bool alpha = config.input.has_alpha != 0;
    const int bytesPerPixel = alpha ? 4 : 3;
    const uint64_t total = uint64_t(width) * uint64_t(height) * bytesPerPixel;
    const PF format = alpha ? PF::RGBA8888 : PF::RGB888;
    // A picture of 1000 x 500 without alpha decodes to 1,500,000 bytes but is counted, and
    // allocated, as 2,000,000 when it will be widened.
    if (!fits(deliveredBytes(format, total))) {
        return false;
    }
    std::free(_data);
    _dataLen = 0;
    _data = static_cast<unsigned char *>(std::malloc(deliveredBytes(format, total)));
    if (_data == nullptr) {
        return false;
    }
    // MODE_rgbA is the variant with premultiplied colours, which is why the premultiplied flag
    // below follows alpha.
    config.output.colorspace = alpha ? MODE_rgbA : MODE_RGB;
    // Makes the decoder write straight into _data. It also keeps WebPFreeDecBuffer from freeing
    // that block, so the failure path has to free it itself.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = _data;
    config.output.u.RGBA.stride = width * bytesPerPixel;
    // The size of the packed pixels, not of the larger block: the rows lie together at the start,
    // as widening expects.
    config.output.u.RGBA.size = static_cast<size_t>(total);
    if (WebPDecode(bytes, static_cast<size_t>(length), &config) != VP8_STATUS_OK) {
        WebPFreeDecBuffer(&config.output);
        std::free(_data);
        _data = nullptr;
        return false;
    }
    WebPFreeDecBuffer(&config.output);
    _width = width;
    _height = height;
    _dataLen = static_cast<int64_t>(total);
    _renderFormat = format;
    _hasPremultipliedAlpha = alpha;
    return widenData(true);
}

// ---- Containers read here ----

// Fills the level table of PVR data. Version 2 (untilDataEnd) runs until the data is used up,
// version 3 for levelCount levels; each compressed level is cut to the bytes that remain.
bool Image::fillPVRLevels(int levelCount, bool untilDataEnd, uint64_t dataLength) {
    // at throws for a format without a row, so the callers check the table first. They must also
    // have set _data, _width and _height.
    const PixelFormatInfo &info = kPixelFormatInfo.at(_renderFormat);
    int blockWidth = 1;
    int blockHeight = 1;
    int blockPixels = 1;
    // Block formats store at least 2 x 2 blocks per level; one-pixel formats store what they have,
    // or the last levels of an uncompressed chain would be sized (and placed) wrongly.
    uint64_t minGrid = 1;
    switch (_renderFormat) {
    case PF::PVRTC2:
    case PF::PVRTC2A:
        blockWidth = 8;
        blockHeight = 4;
        blockPixels = 32;
        minGrid = 2;
        break;
    case PF::PVRTC4:
    case PF::PVRTC4A:
    case PF::ETC:
        blockWidth = 4;
        blockHeight = 4;
        blockPixels = 16;
        minGrid = 2;
        break;
    default:
        break;
    }
    uint64_t width = static_cast<uint64_t>(_width);
    uint64_t height = static_cast<uint64_t>(_height);
    uint64_t offset = 0;
    _numberOfMipmaps = 0;
    // In the version 2 mode the loop ends when the levels have used up the data; in the other it
    // ends after the count.
    for (int level = 0; untilDataEnd ? offset < dataLength : level < levelCount; ++level) {
        if (level >= kMipmapMax || offset >= dataLength) {
            // More levels than the table holds, or levels the data does not contain.
            _numberOfMipmaps = 0;
            return false;
        }
        const uint64_t gridWidth = std::max<uint64_t>(width / blockWidth, minGrid);
        const uint64_t gridHeight = std::max<uint64_t>(height / blockHeight, minGrid);
        // For RGB565 a pixel is 1 * 16 / 8 = 2 bytes, so levels of 4 x 4, 2 x 2 and 1 x 1 take 32,
        // 8 and 2 bytes.
        const uint64_t whole = gridWidth * gridHeight * (uint64_t(blockPixels) * info.bpp / 8);
        if (!info.compressed && whole > dataLength - offset) {
            // An uncompressed level is uploaded as width x height pixels whatever its recorded
            // size, so a cut one would be read past its end.
            _numberOfMipmaps = 0;
            return false;
        }
        // Only a compressed level can be cut here, as an uncompressed one that is too long has
        // returned above.
        const uint64_t size = std::min(whole, dataLength - offset);
        _mipmaps[level].address = _data + offset;
        _mipmaps[level].offset = static_cast<int32_t>(offset);
        _mipmaps[level].len = static_cast<int32_t>(size);
        ++_numberOfMipmaps;
        offset += size;
        // A side stops at 1 while the other goes on halving: 8 x 2, 4 x 1, 2 x 1, 1 x 1.
        width = std::max<uint64_t>(width / 2, 1);
        height = std::max<uint64_t>(height / 2, 1);
    }
    // Without levels the whole data is uploaded as the picture: it must hold it.
    if (_numberOfMipmaps == 0 && !info.compressed &&
        uint64_t(_width) * uint64_t(_height) * uint64_t(info.bpp) / 8 > dataLength) {
        return false;
    }
    return true;
}

bool Image::decodePVRv2(const unsigned char *b, ssize_t length) {
    if (length < 52 || std::memcmp(b + 44, "PVR!", 4) != 0) {
        return false;
    }
    // The height comes before the width in this header.
    const uint32_t height = readLE32(b + 4);
    const uint32_t width = readLE32(b + 8);
    const uint32_t flags = readLE32(b + 16);
    const uint32_t dataLength = readLE32(b + 20);
    if (!sideOk(width) || !sideOk(height)) {
        return false;
    }
    // A power of two has a single bit set, so the AND gives 0: 64 & 63 is 0, while 48 & 47 is 32.
    if (!Configuration::getInstance()->supportsNPOT() && ((width & (width - 1)) != 0 || (height & (height - 1)) != 0)) {
        return false;
    }
    auto type = kPVRv2PixelTypes.find(flags & 0xFF);
    if (type == kPVRv2PixelTypes.end()) {
        return false;
    }
    // Compressed data the device cannot take is refused: there is no software decoder, and the bytes
    // would not match the substitute format.
    const PF format = devicePixelFormat(type->second);
    if (format != type->second || kPixelFormatInfo.count(format) == 0) {
        return false;
    }
    if (format == PF::BGRA8888 && !Configuration::getInstance()->supportsBGRA8888()) {
        return false;
    }
    // Can not wrap, as at least 52 bytes were required above.
    const uint64_t available = uint64_t(length) - 52;
    // Everything after the header is copied, but the level table covers only the length the header
    // states, which is no more than was copied.
    if (dataLength == 0 || dataLength > available || !copyData(b + 52, static_cast<size_t>(available))) {
        return false;
    }
    _width = static_cast<int32_t>(width);
    _height = static_cast<int32_t>(height);
    _renderFormat = format;
    _hasPremultipliedAlpha = false;
    // The level count is not used in this mode, hence the 0.
    return fillPVRLevels(0, true, dataLength);
}

bool Image::decodePVRv3(const unsigned char *b, ssize_t length) {
    if (length < 52 || std::memcmp(b, "PVR\x03", 4) != 0) {
        return false;
    }
    const uint32_t flags = readLE32(b + 4);
    // Letters and bit widths are read as one number and looked up in one go.
    const uint64_t pixelFormat = readLE64(b + 8);
    const uint32_t height = readLE32(b + 24);
    const uint32_t width = readLE32(b + 28);
    const uint32_t mipmapCount = readLE32(b + 44);
    const uint32_t metadataLength = readLE32(b + 48);
    auto mapped = kPVRv3PixelFormats.find(pixelFormat);
    if (mapped == kPVRv3PixelFormats.end() || !sideOk(width) || !sideOk(height)) {
        return false;
    }
    if (mapped->second == PF::BGRA8888 && !Configuration::getInstance()->supportsBGRA8888()) {
        return false;
    }
    const PF format = devicePixelFormat(mapped->second);
    if (format != mapped->second || kPixelFormatInfo.count(format) == 0) {
        return false;
    }
    // At least one byte must remain after the metadata. The length was checked to be 52 or more,
    // so the subtraction can not wrap.
    if (mipmapCount > kMipmapMax || uint64_t(metadataLength) >= uint64_t(length) - 52) {
        return false;
    }
    // The metadata is skipped unread.
    const size_t start = 52 + static_cast<size_t>(metadataLength);
    if (!copyData(b + start, static_cast<size_t>(length) - start)) {
        return false;
    }
    _width = static_cast<int32_t>(width);
    _height = static_cast<int32_t>(height);
    _renderFormat = format;
    _hasPremultipliedAlpha = (flags & 2) != 0;
    // With a count of 0 no level is recorded, and fillPVRLevels only checks that the data holds
    // the whole picture.
    return fillPVRLevels(static_cast<int>(mipmapCount), false, static_cast<uint64_t>(_dataLen));
}

bool Image::decodeETC(const unsigned char *b, ssize_t length) {
    if (pkmKind(b, length) != PKMKind::ETC1) {
        return false;
    }
    // The size is recorded even though the result is false.
    _width = readBE16(b + 12);
    _height = readBE16(b + 14);
    // ETC1 data is never kept.
    return false;
}

bool Image::decodeETC2(const unsigned char *b, ssize_t length) {
    if (pkmKind(b, length) != PKMKind::ETC2) {
        return false;
    }
    // Types 1 and 3 are all that pkmKind lets through, so the choice below has two outcomes.
    const uint16_t type = readBE16(b + 6);
    const uint32_t extWidth = readBE16(b + 8);
    const uint32_t extHeight = readBE16(b + 10);
    _width = readBE16(b + 12);
    _height = readBE16(b + 14);
    if (_width == 0 || _height == 0) {
        return false;
    }
    const PF format = type == 1 ? PF::ETC2_RGB : PF::ETC2_RGBA;
    // Blocks of 4 x 4 pixels: 8 bytes each for RGB, 16 with EAC alpha.
    const uint64_t needed = uint64_t((extWidth + 3) / 4) * ((extHeight + 3) / 4) * (format == PF::ETC2_RGB ? 8 : 16);
    const uint64_t available = uint64_t(length) - 16;
    // The need is counted from the padded sides: 16 x 16 in RGB is 4 * 4 blocks of 8 bytes, 128 in
    // all. Bytes beyond it are kept.
    if (available < needed || !copyData(b + 16, static_cast<size_t>(available))) {
        return false;
    }
    _renderFormat = format;
    _hasPremultipliedAlpha = false;
    return true;
}

bool Image::decodeS3TC(const unsigned char *b, ssize_t length) {
    if (length < 128 || std::memcmp(b, "DDS", 3) != 0) {
        return false;
    }
    const uint32_t height = readLE32(b + 12);
    const uint32_t width = readLE32(b + 16);
    // A count of 0 means a file without smaller levels, which still has its main picture.
    const uint32_t mipmapCount = std::max<uint32_t>(readLE32(b + 28), 1);
    PF format = PF::NONE;
    // The block size for DXT3 and DXT5; the DXT1 branch halves it.
    uint64_t blockBytes = 16;
    if (std::memcmp(b + 84, "DXT1", 4) == 0) {
        format = PF::S3TC_DXT1;
        blockBytes = 8;
    } else if (std::memcmp(b + 84, "DXT3", 4) == 0) {
        format = PF::S3TC_DXT3;
    } else if (std::memcmp(b + 84, "DXT5", 4) == 0) {
        format = PF::S3TC_DXT5;
    } else {
        return false;
    }
    if (!sideOk(width) || !sideOk(height)) {
        return false;
    }
    const uint64_t available = uint64_t(length) - 128;
    if (available == 0 || !copyData(b + 128, static_cast<size_t>(available))) {
        return false;
    }
    _width = static_cast<int32_t>(width);
    _height = static_cast<int32_t>(height);
    _renderFormat = format;
    _hasPremultipliedAlpha = false;
    _numberOfMipmaps = 0;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < mipmapCount; ++i) {
        // Sides are at most 2^16, so the table limit below stops i before any shift overflows.
        if ((width >> i) == 0 && (height >> i) == 0) {
            // A file may claim more levels than its size allows: a 4 x 4 picture with a count of 5
            // stops after 4, 2 and 1.
            break;
        }
        const uint64_t w = std::max<uint64_t>(width >> i, 1);
        const uint64_t h = std::max<uint64_t>(height >> i, 1);
        // A level smaller than a block still takes a whole one: DXT1 at 8 x 8 is 2 * 2 * 8 = 32
        // bytes, and 4 x 4, 2 x 2 and 1 x 1 take 8 each.
        const uint64_t size = ((w + 3) / 4) * ((h + 3) / 4) * blockBytes;
        // A level beyond the table or beyond the bytes present fails the whole image.
        if (i >= static_cast<uint32_t>(kMipmapMax) || size > available - offset) {
            _numberOfMipmaps = 0;
            return false;
        }
        _mipmaps[i].address = _data + offset;
        _mipmaps[i].offset = static_cast<int32_t>(offset);
        _mipmaps[i].len = static_cast<int32_t>(size);
        ++_numberOfMipmaps;
        // The size was checked against what is left, so offset stays at or below available and the
        // next subtraction can not wrap.
        offset += size;
    }
    return true;
}

bool Image::decodeTGA(const unsigned char *b, ssize_t length) {
    TgaImage tga = readTGA(b, static_cast<size_t>(length), _maxDataBytes, _widenToRGBA);
    if (tga.status != TGA_OK) {
        std::free(tga.pixels);
        return false;
    }
    PF format = PF::NONE;
    if (tga.type == 2 || tga.type == 10) {
        format = tga.pixelDepth == 32 ? PF::RGBA8888 : tga.pixelDepth == 24 ? PF::RGB888 : PF::RGB5A1;
    } else if (tga.type == 3 && tga.pixelDepth == 8) {
        format = PF::I8;
    }
    if (format == PF::NONE) {
        std::free(tga.pixels);
        return false;
    }
    std::free(_data);
    // Takes over the block readTGA allocated, without a copy.
    _data = tga.pixels;
    // Counts the packed pixels only. The block may be larger, which is what the true passed to
    // widenData stands for.
    _dataLen = int64_t(tga.width) * tga.height * (tga.pixelDepth / 8);
    _width = tga.width;
    _height = tga.height;
    _renderFormat = format;
    // Detection had answered UNKNOWN; the header has now been accepted as TGA, so the type is
    // corrected.
    _fileType = Format::TGA;
    _hasPremultipliedAlpha = false;
    return widenData(true);
}

// ---- Saving ----

bool Image::saveToFile(const std::string &path, bool toRGB) {
    // The writers below handle 3 or 4 bytes a pixel and nothing else.
    if (_data == nullptr || (_renderFormat != PF::RGBA8888 && _renderFormat != PF::RGB888)) {
        return false;
    }
    // The extension picks the writer, and toRGB has no effect on a JPEG, which has no alpha.
    const std::string extension = FileUtils::getInstance()->getFileExtension(path);
    if (extension == ".png") {
        return savePNG(path, toRGB);
    }
    if (extension == ".jpg") {
        return saveJPEG(path);
    }
    return false;
}

namespace {

// A packed RGB copy of RGBA pixels (alpha dropped); null when memory is short.
unsigned char *packRGB(const unsigned char *rgba, size_t pixelCount) {
    // The caller owns the result and releases it with free.
    auto *rgb = static_cast<unsigned char *>(std::malloc(pixelCount * 3));
    if (rgb == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < pixelCount; ++i) {
        rgb[i * 3] = rgba[i * 4];
        rgb[i * 3 + 1] = rgba[i * 4 + 1];
        rgb[i * 3 + 2] = rgba[i * 4 + 2];
    }
    return rgb;
}

} // namespace

bool Image::savePNG(const std::string &path, bool toRGB) {
    const bool writeAlpha = _renderFormat == PF::RGBA8888 && !toRGB;
    const size_t pixelCount = size_t(_width) * size_t(_height);
    const bool needsPacking = _renderFormat == PF::RGBA8888 && !writeAlpha;
    // Made before the file is opened, because opening for writing empties an existing file. The
    // pointer does not change after setjmp, so it keeps its value through a jump without being
    // volatile.
    unsigned char *const packed = needsPacking ? packRGB(_data, pixelCount) : nullptr;
    if (needsPacking && packed == nullptr) {
        return false;
    }
    FILE *fp = std::fopen(FileUtils::getInstance()->getSuitableFOpen(path).c_str(), "wb");
    if (fp == nullptr) {
        std::free(packed);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        // Copes with either pointer being null, so one path serves both failures.
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        std::free(packed);
        return false;
    }
    png_bytep *volatile rows = nullptr;
    // Releases everything taken so far; rows is null until it is allocated, and freeing null does
    // nothing.
    if (setjmp(png_jmpbuf(png))) {
        std::free(rows);
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        std::free(packed);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, static_cast<png_uint_32>(_width), static_cast<png_uint_32>(_height), 8,
                 writeAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    rows = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * size_t(_height)));
    if (rows == nullptr) {
        // Jumps to the clean-up above instead of repeating it here.
        png_error(png, "out of memory");
    }
    const unsigned char *pixels = packed != nullptr ? packed : _data;
    const size_t rowBytes = size_t(_width) * (writeAlpha ? 4 : 3);
    for (int y = 0; y < _height; ++y) {
        // libpng takes rows that are not const but does not change them here.
        rows[y] = const_cast<png_bytep>(pixels + size_t(y) * rowBytes);
    }
    png_write_image(png, rows);
    png_write_end(png, info);
    std::free(rows);
    png_destroy_write_struct(&png, &info);
    std::free(packed);
    // Buffered bytes may reach the disk only now, so a full disk can show up in the result of
    // fclose.
    return std::fclose(fp) == 0;
}

bool Image::saveJPEG(const std::string &path) {
    const size_t pixelCount = size_t(_width) * size_t(_height);
    // JPEG stores no alpha, so RGBA pixels are packed first; RGB888 pixels are written straight
    // from _data.
    const bool needsPacking = _renderFormat == PF::RGBA8888;
    unsigned char *const packed = needsPacking ? packRGB(_data, pixelCount) : nullptr;
    if (needsPacking && packed == nullptr) {
        return false;
    }
    FILE *fp = std::fopen(FileUtils::getInstance()->getSuitableFOpen(path).c_str(), "wb");
    if (fp == nullptr) {
        std::free(packed);
        return false;
    }
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.output_message = jpegSilentMessage;
    // Reached by the error jump; fp and packed were set before it and do not change, so both can
    // be released here.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::fclose(fp);
        std::free(packed);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, fp);
    // The size, the component count and the colour space must be set before jpeg_set_defaults,
    // which chooses its settings from them.
    cinfo.image_width = static_cast<JDIMENSION>(_width);
    cinfo.image_height = static_cast<JDIMENSION>(_height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Comes after the defaults, which would otherwise put their own quality back.
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const unsigned char *pixels = packed != nullptr ? packed : _data;
    const size_t rowBytes = size_t(_width) * 3;
    // The library counts next_scanline up as it takes rows, so the loop needs no counter of its
    // own.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(cinfo.next_scanline) * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes the rest of the compressed data to fp, so it must come before the file is closed.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(packed);
    return std::fclose(fp) == 0;
}

} // namespace kelvo
