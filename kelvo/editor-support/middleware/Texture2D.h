#pragma once
// The native counterpart of a texture that scripts own, for the animation integrations: its size,
// the index by which scripts know it, the renderer texture to draw with (whose GL name batches
// draws), and a callback that applies filtering and wrapping on the script side. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"

#include <cstdint>
#include <functional>

namespace kelvo::renderer {
class Texture2D;
}

namespace kelvo::middleware {

class Texture2D : public Ref {
public:
    // GL enumeration values.
    struct TexParams {
        uint32_t minFilter = 0;
        uint32_t magFilter = 0;
        uint32_t wrapS = 0;
        uint32_t wrapT = 0;
    };
    // (realTextureIndex, minFilter, magFilter, wrapS, wrapT)
    using TexParamCallback = std::function<void(int32_t, uint32_t, uint32_t, uint32_t, uint32_t)>;

    Texture2D() = default;
    ~Texture2D() override;

    int32_t getPixelsWide() const { return _pixelsWide; }
    void setPixelsWide(int32_t wide) { _pixelsWide = wide; }
    int32_t getPixelsHigh() const { return _pixelsHigh; }
    void setPixelsHigh(int32_t high) { _pixelsHigh = high; }
    int32_t getRealTextureIndex() const { return _realTextureIndex; }
    void setRealTextureIndex(int32_t index) { _realTextureIndex = index; }
    renderer::Texture2D *getNativeTexture() const { return _nativeTexture.get(); }
    // Retains the new texture and releases the old one.
    void setNativeTexture(renderer::Texture2D *texture);

    void setTexParamCallback(TexParamCallback callback) { _texParamCallback = std::move(callback); }
    // Hands the values with the texture's index to the callback; nothing without one.
    void setTexParameters(const TexParams &params);

private:
    int32_t _pixelsWide = 0;
    int32_t _pixelsHigh = 0;
    int32_t _realTextureIndex = 0;
    TexParamCallback _texParamCallback;
    RefPtr<renderer::Texture2D> _nativeTexture;
};

} // namespace kelvo::middleware
