/*
 * Turns the texture a script supplies into sprite frames for the atlas's regions and keeps the
 * reference counts of both. setRenderTexture walks the atlas's regions and gives or takes their
 * frames through setSpriteFrame, and clearing either object runs the same setters with null.
 */
#include "kelvo/editor-support/dragonbones-integration/KLTextureAtlasData.h"

namespace dragonBones {

using kelvo::middleware::SpriteFrame;
using kelvo::middleware::Texture2D;

KLTextureData::~KLTextureData() {
    setSpriteFrame(nullptr);
}

void KLTextureData::setSpriteFrame(SpriteFrame *value) {
    if (value == spriteFrame)
        return;
    // The new frame is retained before the old one is released, so it cannot die in between if the
    // old one was what kept it alive.
    if (value != nullptr)
        value->retain();
    if (spriteFrame != nullptr)
        spriteFrame->release();
    spriteFrame = value;
}

void KLTextureData::_onClear() {
    TextureData::_onClear();
    setSpriteFrame(nullptr);
}

KLTextureAtlasData::~KLTextureAtlasData() {
    if (_renderTexture != nullptr) {
        _renderTexture->release();
        _renderTexture = nullptr;
    }
}

TextureData *KLTextureAtlasData::createTexture() const {
    return BaseObject::borrowObject<KLTextureData>();
}

void KLTextureAtlasData::setRenderTexture(Texture2D *value) {
    if (value == _renderTexture)
        return;
    if (value != nullptr)
        value->retain();
    if (_renderTexture != nullptr)
        _renderTexture->release();
    _renderTexture = value;

    for (auto &[name, texture] : textures) {
        auto *region = static_cast<KLTextureData *>(texture);
        if (value == nullptr) {
            region->setSpriteFrame(nullptr);
            continue;
        }
        // A frame that is already set stays, whichever texture it was made on; null is what drops
        // it.
        if (region->spriteFrame != nullptr)
            continue;
        float w = region->region.width;
        float h = region->region.height;
        // A rotated region of 30 by 50 gives a rect 50 wide and 30 high, and the same swapped pair
        // is passed as the frame's size.
        if (region->rotated)
            std::swap(w, h);
        const kelvo::Rect rect(region->region.x, region->region.y, w, h);
        region->setSpriteFrame(SpriteFrame::createWithTexture(value, rect, region->rotated, kelvo::Vec2(0, 0),
                                                              kelvo::Size(w, h)));
    }
}

void KLTextureAtlasData::_onClear() {
    TextureAtlasData::_onClear();
    setRenderTexture(nullptr);
}

} // namespace dragonBones
