#include "kelvo/editor-support/dragonbones/TextureAtlasData.h"

namespace dragonBones {

TextureData::~TextureData() {
    delete frame;
}

void TextureData::copyFrom(const TextureData &value) {
    rotated = value.rotated;
    name = value.name;
    region = value.region;
    parent = value.parent;
    delete frame;
    frame = value.frame ? new Rectangle(*value.frame) : nullptr;
}

void TextureData::setFrame(Rectangle *value) {
    if (value == frame)
        return;
    delete frame;
    frame = value;
}

void TextureData::_onClear() {
    rotated = false;
    name.clear();
    region.clear();
    delete frame;
    frame = nullptr;
    parent = nullptr;
}

void TextureAtlasData::addTexture(TextureData *value) {
    if (!value)
        return;
    auto found = textures.find(value->name);
    if (found != textures.end()) {
        if (found->second == value)
            return;
        found->second->_returnFromOwner();
    }
    value->parent = this;
    value->_setOwner(this);
    textures[value->name] = value;
}

void TextureAtlasData::_onClear() {
    for (auto &[name, texture] : textures)
        texture->returnToPool();
    autoSearch = false;
    width = height = 0;
    scale = 1.0f;
    name.clear();
    imagePath.clear();
    textures.clear();
}

} // namespace dragonBones
