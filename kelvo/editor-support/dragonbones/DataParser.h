#pragma once
// Reads skeleton data (JSON text or .dbbin bytes) and texture-atlas JSON into the runtime's data
// objects. Every index, count and offset that armatures and timelines read later is checked here:
// a file that fails a check gives no data and one error line, naming the input by source (a file,
// or the name its caller gave it; without one, the data's own name). Script thread only.
#include <cstddef>
#include <string>

namespace dragonBones {

class DragonBonesData;
class TextureAtlasData;

class DataParser {
public:
    virtual ~DataParser() = default;
    // Text or bytes: a buffer starting with "DBDT" is read as .dbbin.
    virtual DragonBonesData *parseDragonBonesData(const char *rawData, std::size_t size, float scale = 1.0f,
                                                  const std::string &source = "") = 0;
    virtual bool parseTextureAtlasData(const char *rawData, std::size_t size, TextureAtlasData &textureAtlasData,
                                       float scale = 1.0f, const std::string &source = "") = 0;
};

} // namespace dragonBones
