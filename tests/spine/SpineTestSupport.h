#pragma once
// Shared helpers of the Spine runtime tests: fixture paths, a texture loader that records pages,
// and loading a skeleton from the data folder.
#include "kelvo/editor-support/spine/Atlas.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/SkeletonJson.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace spinetest {

inline std::string dataPath(const std::string &name) { return std::string(KELVO_TEST_DATA_DIR) + "/" + name; }

// A fixture file's bytes.
inline std::string fileText(const std::string &name) {
    std::ifstream in(dataPath(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Gives each page a fake texture (its index + 1) and a size when the atlas has none.
class RecordingTextureLoader : public spine::TextureLoader {
public:
    void load(spine::AtlasPage &page, const spine::String &path) override {
        loaded.push_back(path.buffer());
        page.setRendererObject(reinterpret_cast<void *>(loaded.size()));
        if (page.width == 0) page.width = 64, page.height = 64;
    }
    void unload(void *texture) override { unloaded.push_back(reinterpret_cast<size_t>(texture)); }

    std::vector<std::string> loaded;
    std::vector<size_t> unloaded;
};

struct Loaded {
    RecordingTextureLoader textures;
    std::unique_ptr<spine::Atlas> atlas;
    std::unique_ptr<spine::SkeletonData> data;
};

inline std::unique_ptr<Loaded> load(const std::string &json, const std::string &atlas, float scale = 1) {
    auto loaded = std::make_unique<Loaded>();
    loaded->atlas = std::make_unique<spine::Atlas>(spine::String(dataPath(atlas).c_str()), &loaded->textures);
    spine::SkeletonJson reader(loaded->atlas.get());
    reader.setScale(scale);
    loaded->data.reset(reader.readSkeletonDataFile(spine::String(dataPath(json).c_str())));
    return loaded;
}

} // namespace spinetest
