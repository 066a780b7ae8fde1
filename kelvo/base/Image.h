#pragma once
// Decoded image data: file type detection, PNG/JPEG/TIFF/WebP through their libraries, PVR, PKM,
// DDS and TGA read here, the pixel-format table, and PNG/JPEG saving. An image is used by one
// thread at a time (decoded on a worker, read on the main thread); the static tables are read-only.
#include "kelvo/base/Ref.h"

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>

namespace kelvo {

class Image : public Ref {
public:
    // Detected file types; 9 is not used.
    enum class Format : int32_t {
        JPG = 0,
        PNG = 1,
        TIFF = 2,
        WEBP = 3,
        PVR = 4,
        ETC = 5,
        ETC2 = 6,
        S3TC = 7,
        TGA = 8,
        UNKNOWN = 10,
    };

    enum class PixelFormat : int32_t {
        NONE = -1,
        BGRA8888 = 1,
        RGBA8888 = 2,
        RGB888 = 3,
        RGB565 = 4,
        A8 = 5,
        I8 = 6,
        AI88 = 7,
        RGBA4444 = 8,
        RGB5A1 = 9,
        PVRTC4 = 10,
        PVRTC4A = 11,
        PVRTC2 = 12,
        PVRTC2A = 13,
        ETC = 14,
        ETC2_RGB = 15,
        ETC2_RGBA = 16,
        S3TC_DXT1 = 17,
        S3TC_DXT3 = 18,
        S3TC_DXT5 = 19,
    };

    // GL enumerations of a pixel format; 0xFFFFFFFF stands for "none" (compressed formats).
    struct PixelFormatInfo {
        uint32_t internalFormat;
        uint32_t format;
        uint32_t type;
        int bpp;
        bool compressed;
        bool alpha;
    };
    using PixelFormatInfoMap = std::map<PixelFormat, PixelFormatInfo>;

    struct MipmapInfo {
        unsigned char *address = nullptr;
        int32_t offset = 0;
        int32_t len = 0;
    };
    static constexpr int kMipmapMax = 16;
    // No decoded or container block may exceed this; it also keeps every level offset in 32 bits.
    static constexpr uint64_t kMaxDataBytes = uint64_t(1) << 30;

    Image();
    ~Image() override;
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    // Reads the file through the search paths and decodes it.
    [[nodiscard]] bool initWithImageFile(const std::string &path);
    // Decodes bytes (unpacking "KLZ!"/"KLZp" containers and gzip first); the bytes stay the caller's.
    [[nodiscard]] bool initWithImageData(const unsigned char *bytes, ssize_t length);
    // Options for the next initialiser. Widening delivers uncompressed RGB888, I8, A8 and AI88 pixels,
    // every level, as RGBA8888 (r, g, b, 255; v, v, v, 255; l, l, l, a); the byte bound then applies
    // to the widened block, so a header whose widened pixels would pass it fails before any pixel is
    // decoded. A JPEG in several scans counts its coefficient buffer, held beside the pixels while it
    // decodes, too. The bound is at most, and by default, 1 GiB.
    void setWidenToRGBA8888(bool widen) { _widenToRGBA = widen; }
    void setMaxDataBytes(uint64_t bytes);
    // Takes a copy of width x height RGBA8888 pixels; bitsPerComponent is not used.
    [[nodiscard]] bool initFromPixels(const unsigned char *bytes, ssize_t length, int width, int height,
                                      int bitsPerComponent, bool premultiplied);
    // RGBA8888 and RGB888 images as ".png" or ".jpg" (extension compared in lower case).
    [[nodiscard]] bool saveToFile(const std::string &path, bool toRGB);

    static Format detectImageFormat(const unsigned char *bytes, ssize_t length);
    // The format the graphics device is given: PVRTC and ETC1 fall back to uncompressed formats on a
    // device without them.
    static PixelFormat devicePixelFormat(PixelFormat format);
    static const PixelFormatInfoMap &getPixelFormatInfoMap();

    unsigned char *getData() const { return _data; }
    // Hands the data block (from malloc) to the caller, who frees it; the other fields stay.
    unsigned char *takeData();
    ssize_t getDataLen() const { return static_cast<ssize_t>(_dataLen); }
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    Format getFileType() const { return _fileType; }
    PixelFormat getRenderFormat() const { return _renderFormat; }
    const MipmapInfo *getMipmaps() const { return _mipmaps; }
    int getNumberOfMipmaps() const { return _numberOfMipmaps; }
    bool hasPremultipliedAlpha() const { return _hasPremultipliedAlpha; }
    const std::string &getFilePath() const { return _filePath; }

    // Readers of the render format's table entry; asked only of initialised images.
    int bitsPerPixel() const;
    bool hasAlpha() const;
    bool isCompressed() const;
    const PixelFormatInfo &pixelFormatInfo() const;

private:
    bool decodePNG(const unsigned char *bytes, ssize_t length);
    bool decodeJPEG(const unsigned char *bytes, ssize_t length);
    bool decodeTIFF(const unsigned char *bytes, ssize_t length);
    bool decodeWebP(const unsigned char *bytes, ssize_t length);
    bool decodePVRv2(const unsigned char *bytes, ssize_t length);
    bool decodePVRv3(const unsigned char *bytes, ssize_t length);
    bool decodeETC(const unsigned char *bytes, ssize_t length);
    bool decodeETC2(const unsigned char *bytes, ssize_t length);
    bool decodeS3TC(const unsigned char *bytes, ssize_t length);
    bool decodeTGA(const unsigned char *bytes, ssize_t length);
    bool fillPVRLevels(int levelCount, bool untilDataEnd, uint64_t dataLength);
    bool copyData(const unsigned char *bytes, size_t length);
    // The bytes a block of format takes once decoded, narrowBytes before any widening.
    uint64_t deliveredBytes(PixelFormat format, uint64_t narrowBytes) const;
    bool fits(uint64_t bytes) const { return bytes <= _maxDataBytes; }
    bool widenData(bool hasRoom);
    bool savePNG(const std::string &path, bool toRGB);
    bool saveJPEG(const std::string &path);

    unsigned char *_data = nullptr;
    int64_t _dataLen = 0;
    int32_t _width = 0;
    int32_t _height = 0;
    Format _fileType = Format::UNKNOWN;
    PixelFormat _renderFormat = PixelFormat::NONE;
    MipmapInfo _mipmaps[kMipmapMax];
    int32_t _numberOfMipmaps = 0;
    bool _hasPremultipliedAlpha = false;
    std::string _filePath;
    uint64_t _maxDataBytes = kMaxDataBytes;
    bool _widenToRGBA = false;
};

} // namespace kelvo
