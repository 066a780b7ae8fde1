#pragma once
// A GL 2D texture filled from option records, with its mip levels, filters and wraps. Main thread only.
#include "kelvo/renderer/gfx/Texture.h"

namespace kelvo::renderer {

class Texture2D : public Texture {
public:
    struct ImageOption {
        Image image;
        int32_t level = 0;
        uint16_t width = 4;
        uint16_t height = 4;
        bool flipY = false;
        bool premultiplyAlpha = false;
    };

    struct SubImageOption {
        uint32_t imageDataLength = 0;
        uint16_t x = 0;
        uint16_t y = 0;
        uint16_t width = 0;
        uint16_t height = 0;
        uint8_t *imageData = nullptr;
        uint8_t level = 0;
        bool flipY = false;
        bool premultiplyAlpha = false;
    };

    Texture2D() = default;

    [[nodiscard]] bool init(DeviceGraphics *device, const Options &options);
    // Pixel bytes are flipped and premultiplied in place as the options ask; a level whose bytes are
    // fewer than its size and format need is refused with an error line.
    void update(const Options &options);
    void updateImage(const ImageOption &option);
    void updateSubImage(const SubImageOption &option);

private:
    void setImage(const Image &image, int32_t level, uint32_t width, uint32_t height, bool flipY,
                  bool premultiplyAlpha);
    void setSubImage(const SubImageOption &option);
    void setMipmap(const std::vector<Image> &images, bool flipY, bool premultiplyAlpha);
    void setTexInfo();
};

} // namespace kelvo::renderer
