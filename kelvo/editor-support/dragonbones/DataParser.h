#pragma once
// Reads skeleton data (JSON text or .dbbin bytes) and texture-atlas JSON into the runtime's data
// objects. Every index, count and offset that armatures and timelines read later is checked here:
// a file that fails a check gives no data and one error line. Script thread only.
#include <cstddef>

namespace dragonBones {

class DragonBonesData;
class TextureAtlasData;

class DataParser {
public:
    virtual ~DataParser() = default;
    // Text or bytes: a buffer starting with "DBDT" is read as .dbbin.
    virtual DragonBonesData *parseDragonBonesData(const char *rawData, std::size_t size, float scale = 1.0f) = 0;
    virtual bool parseTextureAtlasData(const char *rawData, std::size_t size, TextureAtlasData &textureAtlasData,
                                       float scale = 1.0f) = 0;
};

} // namespace dragonBones
