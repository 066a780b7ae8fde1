#pragma once
// The skeleton and atlas reader. JSON skeletons are packed into the same int16/float arrays a .dbbin
// file carries, so both forms are played by one set of timeline readers.
#include "kelvo/editor-support/dragonbones/DataParser.h"

namespace dragonBones {

class JSONDataParser : public DataParser {
public:
    DragonBonesData *parseDragonBonesData(const char *rawData, std::size_t size, float scale = 1.0f,
                                          const std::string &source = "") override;
    bool parseTextureAtlasData(const char *rawData, std::size_t size, TextureAtlasData &textureAtlasData,
                               float scale = 1.0f, const std::string &source = "") override;
};

} // namespace dragonBones
