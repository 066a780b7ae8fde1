#pragma once
// A texture atlas page and its named regions. The engine derives both to attach its textures.
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/Rectangle.h"

#include <map>
#include <string>

namespace dragonBones {

class TextureAtlasData;

class TextureData : public BaseObject {
public:
    static Rectangle *createRectangle() { return new Rectangle(); }

    bool rotated = false;
    std::string name;
    Rectangle region;
    Rectangle *frame = nullptr; // owned; the untrimmed frame when the region is trimmed
    TextureAtlasData *parent = nullptr;

    ~TextureData() override;
    void copyFrom(const TextureData &value);
    Rectangle *getRegion() { return &region; }
    Rectangle *getFrame() const { return frame; }
    void setFrame(Rectangle *value);
    TextureAtlasData *getParent() const { return parent; }
    void setParent(TextureAtlasData *value) { parent = value; }

protected:
    void _onClear() override;
};

class TextureAtlasData : public BaseObject {
public:
    bool autoSearch = false;
    unsigned width = 0;
    unsigned height = 0;
    float scale = 1.0f;
    std::string name;
    std::string imagePath;
    std::map<std::string, TextureData *> textures;

    // A new region of this atlas's kind, not yet added.
    virtual TextureData *createTexture() const = 0;
    void addTexture(TextureData *value);
    TextureData *getTexture(const std::string &textureName) const {
        auto found = textures.find(textureName);
        return found == textures.end() ? nullptr : found->second;
    }

protected:
    void _onClear() override;
};

} // namespace dragonBones
