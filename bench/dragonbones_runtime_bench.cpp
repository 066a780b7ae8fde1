// The DragonBones runtime's share of a frame: 100 mecha_2903d armatures playing "walk" from
// staggered times, advanced on the runtime's world clock and turned into world vertices (four per
// image slot, through its global matrix and pivot), against a plain loop writing the same vertex
// count through a 2x3 matrix in the same run. Drawing belongs to the engine integration.
#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/BaseFactory.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/dragonbones/IArmatureProxy.h"
#include "kelvo/editor-support/dragonbones/Slot.h"
#include "kelvo/editor-support/dragonbones/TextureAtlasData.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"
#include "tests/dragonbones/PlainFactory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times one step of the DragonBones world clock over a crowd of armatures against a plain matrix
// loop on the same vertex buffer. Setup parses the fixtures, builds the armatures, registers each
// with the clock and gives every slot its own eight floats of one shared array. From then on,
// advancing the clock makes the slots write their corners there, and the baseline loop rewrites
// the same array in place. The order matters: the array gets its final size before slots point
// into it, and the armatures are disposed before the factory is cleared.
constexpr int kArmatures = 100;

// A file that cannot be opened gives an empty string, not an error, so a failure shows only when
// the caller parses the text.
std::string fixture(const char *name) {
    std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/tests/dragonbones/data/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes its four world vertices whenever the runtime says its transform changed.
class BenchSlot : public dragonBones::Slot {
    DRAGONBONES_BIND_CLASS_TYPE(BenchSlot)
public:
    // Borrowed pointer to this slot's eight floats, x and y for each of four corners. It stays
    // null while the armature is being built.
    float *out = nullptr;
    void _initDisplay(void *, bool) override {}
    void _disposeDisplay(void *, bool) override {}
    void _onUpdateDisplay() override {}
    void _addDisplay() override {}
    void _replaceDisplay(void *, bool) override {}
    void _removeDisplay() override {}
    void _updateZOrder() override {}
    void _updateFrame() override {}
    void _updateMesh() override {}
    void _identityTransform() override {}
    void _updateVisible() override {}
    void _updateBlendMode() override {}
    void _updateColor() override {}
    void _updateTransform() override {
        // Updates before the array is attached write nothing, and a slot without an image leaves
        // its floats as they were.
        if (!out || !_textureData)
            return;
        const dragonBones::Matrix &m = globalTransformMatrix;
        const float w = _textureData->region.width, h = _textureData->region.height;
        const float xs[4] = {0, w, 0, w}, ys[4] = {0, 0, h, h};
        for (int i = 0; i < 4; ++i) {
            // Corners are taken relative to the pivot. With a 20 by 10 region and pivot (10, 5),
            // corner 0 becomes (-10, -5); under a = d = 1, b = c = 0, tx = 100, ty = 50 it is
            // written as (90, 55).
            const float x = xs[i] - _pivotX, y = ys[i] - _pivotY;
            out[2 * i] = m.a * x - m.c * y + m.tx;
            out[2 * i + 1] = m.b * x - m.d * y + m.ty;
        }
    }
};

// Only remembers which armature it stands for; events and updates are ignored. getAnimation
// dereferences that pointer, so it may be called only between dbInit and dbClear.
class Proxy : public dragonBones::IArmatureProxy {
public:
    bool hasDBEventListener(const std::string &) const override { return false; }
    void dispatchDBEvent(const std::string &, dragonBones::EventObject *) override {}
    void dbInit(dragonBones::Armature *value) override { armature = value; }
    void dbClear() override { armature = nullptr; }
    void dbUpdate() override {}
    void dispose(bool) override {}
    dragonBones::Armature *getArmature() const override { return armature; }
    dragonBones::Animation *getAnimation() const override { return armature->getAnimation(); }
    dragonBones::Armature *armature = nullptr;
};

using Factory = dbtest::PlainFactory<BenchSlot, Proxy>;

// The baseline is a loop of a few microseconds: kept out of line and aligned, so where the linker
// places the benchmark (which moves with every change to the runtime) does not move the ratio.
[[gnu::noinline, gnu::aligned(64)]] void transformVertices(std::vector<float> &world) {
    // A pure rotation plus an offset: a * d - b * c is 0.64 + 0.36 = 1. Values that pass through
    // it frame after frame therefore neither grow without bound nor shrink towards zero.
    const float a = 0.8f, b = -0.6f, c = 0.6f, d = 0.8f, tx = 3, ty = 4;
    for (std::size_t v = 0; v + 1 < world.size(); v += 2) {
        // Both inputs are read before either is written, because the result replaces them in
        // place.
        const float x = world[v], y = world[v + 1];
        world[v] = x * a + y * b + tx;
        world[v + 1] = x * c + y * d + ty;
    }
}

void BM_DragonBonesRuntimeFrame(benchmark::State &state) {
    Factory factory;
    const std::string skeleton = fixture("mecha_2903_ske.json");
    const std::string atlas = fixture("mecha_2903_tex.json");
    if (!factory.parseDragonBonesData(skeleton.data(), skeleton.size(), "mecha_2903", 1.0f) ||
        !factory.parseTextureAtlasData(atlas.c_str(), nullptr, "mecha_2903")) {
        state.SkipWithError("fixtures did not load");
        return;
    }
    std::vector<dragonBones::Armature *> armatures;
    std::size_t slots = 0;
    for (int i = 0; i < kArmatures; ++i) {
        dragonBones::Armature *armature = factory.buildArmature("mecha_2903d", "mecha_2903");
        // Start times spread over 1.2 seconds so the poses differ: armature 50 starts at 0.6. The
        // final 0 makes the animation loop without end.
        armature->getAnimation()->gotoAndPlayByTime("walk", 1.2f * static_cast<float>(i) / kArmatures, 0);
        factory.instance().getClock()->add(armature);
        armatures.push_back(armature);
        slots += armature->getSlots().size();
    }
    // Must not be resized after this, since the slots keep raw pointers into it.
    std::vector<float> world(slots * 8);
    std::size_t at = 0;
    for (dragonBones::Armature *armature : armatures)
        for (dragonBones::Slot *slot : armature->getSlots()) {
            // The cast relies on the factory creating its slots as BenchSlot.
            static_cast<BenchSlot *>(slot)->out = world.data() + at;
            at += 8;
        }
    using Clock = std::chrono::steady_clock;
    Clock::duration runtime{}, baseline{};
    for (auto _ : state) {
        auto start = Clock::now();
        factory.instance().advanceTime(1 / 60.0f);
        benchmark::DoNotOptimize(world.data());
        // One clock reading ends the runtime's share and starts the baseline's, so nothing falls
        // between them.
        auto middle = Clock::now();
        transformVertices(world);
        benchmark::DoNotOptimize(world.data());
        runtime += middle - start;
        baseline += Clock::now() - middle;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = std::chrono::duration<double, std::milli>(runtime).count() / frames;
    // The floor keeps the division defined if the baseline measured as zero.
    state.counters["ratio"] = std::chrono::duration<double>(runtime).count() /
                              std::max(1e-12, std::chrono::duration<double>(baseline).count());
    state.counters["vertices"] = static_cast<double>(world.size() / 2);
    for (dragonBones::Armature *armature : armatures)
        armature->dispose();
    // Disposing only queues an armature; a step of zero time lets the runtime release it while the
    // factory's data still exists.
    factory.instance().advanceTime(0.0f);
    factory.clear(true);
    factory.instance().advanceTime(0.0f);
}
BENCHMARK(BM_DragonBonesRuntimeFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
