#pragma once
// The engine's texture atlas and region types: an atlas holds the middleware texture a script
// supplies, each region a sprite frame on it. Both are pooled runtime objects. Main thread only.
#include "kelvo/editor-support/dragonbones/TextureAtlasData.h"
#include "kelvo/editor-support/middleware/SpriteFrame.h"
#include "kelvo/editor-support/middleware/Texture2D.h"

namespace dragonBones {

class KLTextureData : public TextureData {
    DRAGONBONES_BIND_CLASS_TYPE(KLTextureData)
public:
    KLTextureData() = default;
    ~KLTextureData() override;

    kelvo::middleware::SpriteFrame *getSpriteFrame() const { return spriteFrame; }
    // Keeps the frame with a reference and gives up the previous one.
    void setSpriteFrame(kelvo::middleware::SpriteFrame *value);

    kelvo::middleware::SpriteFrame *spriteFrame = nullptr; // one reference

protected:
    void _onClear() override;
};

class KLTextureAtlasData : public TextureAtlasData {
    DRAGONBONES_BIND_CLASS_TYPE(KLTextureAtlasData)
public:
    KLTextureAtlasData() = default;
    ~KLTextureAtlasData() override;

    TextureData *createTexture() const override;
    // The same texture again changes nothing. Otherwise the previous one is given up; a texture
    // gives every region without a sprite frame one on it, null drops every region's frame.
    void setRenderTexture(kelvo::middleware::Texture2D *value);
    kelvo::middleware::Texture2D *getRenderTexture() const { return _renderTexture; }

protected:
    void _onClear() override;

private:
    kelvo::middleware::Texture2D *_renderTexture = nullptr; // one reference
};

} // namespace dragonBones
