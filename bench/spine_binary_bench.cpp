// Loading a large skeleton from memory (200 bones, 150 slots, ten weighted meshes of 300 vertices,
// 20 animations keying every timeline kind; written at build time): its binary twin against its
// JSON, with the same atlas and attachment loader, in the same run.
#include "kelvo/editor-support/spine/Atlas.h"
#include "kelvo/editor-support/spine/AtlasAttachmentLoader.h"
#include "kelvo/editor-support/spine/SkeletonBinary.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/SkeletonJson.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Binary mode and stream buffer iterators keep the bytes as they are, zeros and whitespace
// included. A file that cannot be opened gives an empty string and no error here.
std::string readFile(const char *name) {
    std::ifstream in(std::string(KELVO_SPINE_BENCH_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lets the atlas be read without decoding an image or touching a graphics device.
class NoTextures : public spine::TextureLoader {
public:
    // The page gets a non-null renderer object that owns nothing, so unload has nothing to free.
    void load(spine::AtlasPage &page, const spine::String &) override { page.setRendererObject(this); }
    void unload(void *) override {}
};

// The files are read once, before the loop, so disk access stays out of the times. Within an
// iteration the JSON is parsed first and the binary second, through one loader.
void LoadBinaryAgainstJson(benchmark::State &state) {
    const std::string json = readFile("large.json"), binary = readFile("large.skel"), atlasText = readFile("large.atlas");
    // Declared before the atlas, which is given its address, and so destroyed after it.
    NoTextures textures;
    spine::Atlas atlas(atlasText.c_str(), static_cast<int>(atlasText.size()), "", &textures);
    spine::AtlasAttachmentLoader loader(&atlas);
    double jsonSeconds = 0, binarySeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Making the reader counts as part of the load, on both sides.
        spine::SkeletonJson jsonReader(&loader);
        std::unique_ptr<spine::SkeletonData> fromJson(jsonReader.readSkeletonData(json.c_str()));
        auto middle = std::chrono::steady_clock::now();
        spine::SkeletonBinary binaryReader(&loader);
        // The size goes along because binary data may hold zero bytes, while the JSON text ends at
        // its terminator.
        std::unique_ptr<spine::SkeletonData> fromBinary(binaryReader.readSkeletonData(
            reinterpret_cast<const unsigned char *>(binary.data()), static_cast<int>(binary.size())));
        auto end = std::chrono::steady_clock::now();
        // Checked after the last clock reading. Both results are freed at the end of the
        // iteration, so the freeing is in the library's own time but not in the counters.
        if (!fromJson || !fromBinary) {
            state.SkipWithError("the large skeleton did not load");
            return;
        }
        jsonSeconds += std::chrono::duration<double>(middle - start).count();
        binarySeconds += std::chrono::duration<double>(end - middle).count();
        benchmark::DoNotOptimize(fromBinary.get());
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["json_ms"] = jsonSeconds * 1000 / runs;
    state.counters["binary_ms"] = binarySeconds * 1000 / runs;
    // Below 1 the binary loads faster: 10 ms against 40 ms gives 0.25.
    state.counters["ratio"] = binarySeconds / jsonSeconds;
}
BENCHMARK(LoadBinaryAgainstJson)->Unit(benchmark::kMillisecond);

} // namespace
