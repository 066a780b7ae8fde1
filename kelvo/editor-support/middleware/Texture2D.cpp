/*
 * Passes sampling parameters on to the script side and holds a reference to the renderer texture.
 */
#include "kelvo/editor-support/middleware/Texture2D.h"

#include "kelvo/renderer/gfx/Texture2D.h"

namespace kelvo::middleware {

Texture2D::~Texture2D() = default;

void Texture2D::setNativeTexture(renderer::Texture2D *texture) {
    // Setting the texture already held leaves its reference untouched.
    if (_nativeTexture.get() != texture) {
        _nativeTexture = texture;
    }
}

void Texture2D::setTexParameters(const TexParams &params) {
    if (_texParamCallback) {
        _texParamCallback(_realTextureIndex, params.minFilter, params.magFilter, params.wrapS, params.wrapT);
    }
}

} // namespace kelvo::middleware
