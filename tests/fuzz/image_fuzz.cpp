// Image bytes from a bundle or a download: signature detection, the container unpacking in front of
// it and every decoder, as stored and widened to RGBA as scripts get them. A decoded image is then
// read the way the texture upload reads it.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "kelvo/base/Image.h"

namespace {

void decode(const std::uint8_t *data, std::size_t size, bool widen) {
    kelvo::Image *image = new kelvo::Image();
    image->setWidenToRGBA8888(widen);
    if (image->initWithImageData(data, static_cast<ssize_t>(size))) {
        const unsigned char *pixels = image->getData();
        const ssize_t length = image->getDataLen();
        if (pixels == nullptr || length <= 0 || image->getWidth() <= 0 || image->getHeight() <= 0) {
            std::abort();
        }
        kelvo::fuzz::readAll(pixels, static_cast<std::size_t>(length));
        const kelvo::Image::MipmapInfo *levels = image->getMipmaps();
        for (int level = 0; level < image->getNumberOfMipmaps(); ++level) {
            const auto &mip = levels[level];
            if (mip.address < pixels || mip.len < 0 || mip.address + mip.len > pixels + length) {
                std::abort();
            }
        }
        // Uncompressed levels are uploaded as width x height pixels of the format's size.
        if (!image->isCompressed()) {
            const std::uint64_t pixelBytes = std::uint64_t(image->bitsPerPixel());
            std::uint64_t width = std::uint64_t(image->getWidth());
            std::uint64_t height = std::uint64_t(image->getHeight());
            if (image->getNumberOfMipmaps() <= 1 && std::uint64_t(length) < width * height * pixelBytes / 8) {
                std::abort();
            }
            for (int level = 0; level < image->getNumberOfMipmaps(); ++level) {
                if (std::uint64_t(levels[level].len) < width * height * pixelBytes / 8) {
                    std::abort();
                }
                width = width > 1 ? width / 2 : 1;
                height = height > 1 ? height / 2 : 1;
            }
        }
    }
    image->release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    decode(data, size, false);
    decode(data, size, true);
    return 0;
}
