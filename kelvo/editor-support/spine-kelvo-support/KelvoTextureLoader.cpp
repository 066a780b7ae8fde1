/*
 * Connects atlas pages to textures returned by the script callback. load() takes one reference,
 * sets the sampling parameters and stores the texture as the page's renderer object, and unload()
 * gives that reference back, so the two must be paired. A page whose callback yields nothing is
 * left as it was.
 */
#include "kelvo/editor-support/spine-kelvo-support/KelvoTextureLoader.h"

#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"

namespace spine {

namespace {
// The standard OpenGL enum values.
constexpr unsigned int kNearest = 0x2600;
constexpr unsigned int kLinear = 0x2601;
constexpr unsigned int kNearestMipmapNearest = 0x2700;
constexpr unsigned int kLinearMipmapNearest = 0x2701;
constexpr unsigned int kNearestMipmapLinear = 0x2702;
constexpr unsigned int kLinearMipmapLinear = 0x2703;
constexpr unsigned int kRepeat = 0x2901;
constexpr unsigned int kClampToEdge = 0x812F;
} // namespace

// In the mipmap names the first word is the filter within a level and the second the one between
// levels. An unknown value falls back to plain linear.
unsigned int kelvo_spine_filter_to_gl(int filter) {
    switch (filter) {
    case TextureFilter_Nearest:
        return kNearest;
    case TextureFilter_Linear:
        return kLinear;
    case TextureFilter_MipMap:
    case TextureFilter_MipMapLinearLinear:
        return kLinearMipmapLinear;
    case TextureFilter_MipMapNearestNearest:
        return kNearestMipmapNearest;
    case TextureFilter_MipMapLinearNearest:
        return kLinearMipmapNearest;
    case TextureFilter_MipMapNearestLinear:
        return kNearestMipmapLinear;
    default:
        return kLinear;
    }
}

// Every value other than clamp becomes repeat, a mirrored wrap included.
unsigned int kelvo_spine_wrap_to_gl(int wrap) { return wrap == TextureWrap_ClampToEdge ? kClampToEdge : kRepeat; }

KelvoTextureLoader *KelvoTextureLoader::getInstance() {
    static KelvoTextureLoader loader;
    return &loader;
}

void KelvoTextureLoader::load(AtlasPage &page, const String &path) {
    SpineTextureLoadCallback callback = spine_get_texture_load_callback();
    // The callback gets an empty C string rather than null when the path has no buffer.
    kelvo::middleware::Texture2D *texture = callback ? callback(path.buffer() ? path.buffer() : "") : nullptr;
    if (!texture) return;
    // Keeps the texture alive for the page even if the script lets go of it.
    texture->retain();
    kelvo::middleware::Texture2D::TexParams params;
    params.minFilter = kelvo_spine_filter_to_gl(page.minFilter);
    params.magFilter = kelvo_spine_filter_to_gl(page.magFilter);
    params.wrapS = kelvo_spine_wrap_to_gl(page.uWrap);
    params.wrapT = kelvo_spine_wrap_to_gl(page.vWrap);
    texture->setTexParameters(params);
    page.setRendererObject(texture);
    // A script texture without a size yet keeps the size the atlas gives, so its UVs stay finite.
    if (texture->getPixelsWide() > 0 && texture->getPixelsHigh() > 0) {
        page.width = texture->getPixelsWide();
        page.height = texture->getPixelsHigh();
    }
}

void KelvoTextureLoader::unload(void *texture) {
    // Null is accepted for pages that never got a texture.
    if (texture) static_cast<kelvo::middleware::Texture2D *>(texture)->release();
}

} // namespace spine
