// One frame of the render flow (through the forward renderer) on the stub GL: 10,000 moving sprites
// of one effect against the same arithmetic as one flat loop, and the matrix passes over 10,000 and
// 100,000 dirty nodes with and without the worker thread.
#include "bench/Repetitions.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/ForwardRenderer.h"
#include "kelvo/renderer/scene/ModelBatcher.h"
#include "kelvo/renderer/scene/NodeTransform.h"
#include "kelvo/renderer/scene/RenderFlow.h"
#include "kelvo/renderer/scene/Scene.h"
#include "kelvo/renderer/scene/SimpleSprite2D.h"
#include "tests/renderer/NodePoolFixture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;
using kelvo::renderer::testing::PlainUnit;

namespace {

// Times the render flow against a rival run in the same process. SpriteScene builds a root node
// with one sprite on each child, all working on vectors the scene owns, while FlatLoop does the
// sums on a unit of its own; moveSprite gives both the same positions for the same frame number.
// The node benchmark draws nothing and runs one flow with its worker switched on and off. Both
// benchmarks alternate the two sides frame by frame, take a median per side in each repetition,
// and pass the list of ratios to reportRatio.
constexpr std::size_t kSprites = 10000;
constexpr std::size_t kStride = 20; // position, uv, colour

// Lays the nodes out 100 to a row, 9 apart across and 5 apart up, and shifts x by 0 to 7 with the
// frame. Node 250 in frame 10 gets x = 50 * 9 + 2 = 452 and y = 2 * 5 = 10. Both sides call this,
// so its cost falls on both.
void moveSprite(PlainUnit &unit, std::size_t i, int frame) {
    unit.setTRS(i, float(i % 100) * 9 + float(frame & 7), float(i / 100) * 5, 0);
}

// Owns all that the flow reads while drawing. The sprites hold raw pointers into vertices, indices
// and local, so these vectors must not be resized after the constructor has handed the pointers
// out.
class SpriteScene {
public:
    SpriteScene() {
        recorder.setLogging(false);
        // The shader sources below are empty, so the attributes of the program are told to the
        // stub here, before the device and renderer are made.
        recorder.stub().attributes = {{"a_position", 1, GL_FLOAT_VEC2}, {"a_color", 1, GL_FLOAT_VEC4}};
        gl_cache_reset();
        device = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
        // Two floats, two floats and four bytes make 20 bytes, which must stay equal to kStride.
        format = RefPtr<VertexFormat>::adopt(new VertexFormat(
            {{"a_position", 2, GL_FLOAT, false}, {"a_uv0", 2, GL_FLOAT, false}, {"a_color", 4, GL_UNSIGNED_BYTE, true}}));
        renderer = RefPtr<ForwardRenderer>::adopt(new ForwardRenderer());
        renderer->init(device.get(), {{0, "sprite", "void main() {}", "void main() {}", {}}}, nullptr, 960, 540);
        auto pass = RefPtr<Pass>::adopt(new Pass("sprite"));
        // The stage name ties the technique to the camera, which is given the same "opaque" below;
        // the pass in turn names the program passed to init.
        auto technique = RefPtr<Technique>::adopt(new Technique({"opaque"}, {pass.get()}));
        effect = RefPtr<Effect>::adopt(new Effect());
        effect->init({technique.get()}, {}, {});
        effect->updateHash(1);
        camera = RefPtr<Camera>::adopt(new Camera());
        camera->setStages({"opaque"});
        scene.addCamera(camera.get());
        flow = std::make_unique<RenderFlow>(device.get(), &scene, renderer.get());
        unit.registerWith(pool, 0);
        // Counted in floats, not bytes: 10,000 * 4 * 20 / 4 = 200,000. Full size is set before the
        // loops because they take addresses inside it.
        vertices.assign(kSprites * 4 * kStride / 4, 0.0f);
        indices.resize(kSprites * 6);
        local.resize(kSprites * 4);
        // Runs to kSprites inclusive: node 0 is the root and sprite s sits on node s + 1. The
        // parent link is written into the unit before notifyUpdateParent is called.
        for (std::size_t i = 0; i <= kSprites; ++i) {
            nodes.push_back(RefPtr<NodeProxy>::adopt(new NodeProxy(0, i, "", "")));
            unit.dirty[i] |= NodeProxy::RENDER;
            if (i > 0) {
                unit.setParent(i, 0, 0);
            }
            nodes.back()->notifyUpdateParent();
        }
        for (std::size_t s = 0; s < kSprites; ++s) {
            // Indices count from the sprite's own first vertex, so each sprite holds the same six.
            // Shifting them to a place in a shared batch is left to the drawing side, as FlatLoop
            // does for itself.
            const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
            std::memcpy(&indices[s * 6], quad, sizeof quad);
            const float rect[4] = {0, 0, 8, 4};
            std::memcpy(&local[s * 4], rect, sizeof rect);
            auto sprite = RefPtr<SimpleSprite2D>::adopt(new SimpleSprite2D());
            auto list = RefPtr<RenderDataList>::adopt(new RenderDataList());
            // The vertex offset is in floats and the two sizes are in bytes. Sprite 2 starts at
            // float 40, which is byte 160, and spans 80 bytes of vertices and 12 of indices.
            list->updateMeshMemory(0, &vertices[s * 4 * kStride / 4], 4 * kStride, &indices[s * 6], 12);
            sprite->setRenderDataList(list.get());
            sprite->setVertexFormat(format.get());
            sprite->updateEffect(0, effect.get());
            sprite->setLocalDataMemory(&local[s * 4], 16);
            nodes[s + 1]->setAssembler(sprite.get());
        }
    }
    // Members are destroyed in reverse order, so the vectors would go before the nodes. Clearing
    // the assemblers first detaches the sprites while the memory they point into still exists.
    ~SpriteScene() {
        for (auto &node : nodes) {
            node->clearAssembler();
        }
    }

    // Declared first, so it is built before the device and renderer and destroyed after them.
    GLRecorder recorder{GLRecorder::Backend::Stub};
    RefPtr<DeviceGraphics> device;
    RefPtr<VertexFormat> format;
    RefPtr<ForwardRenderer> renderer;
    RefPtr<Effect> effect;
    RefPtr<Camera> camera;
    Scene scene;
    NodeMemPool pool;
    PlainUnit unit{kSprites + 1};
    std::unique_ptr<RenderFlow> flow;
    std::vector<RefPtr<NodeProxy>> nodes;
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    std::vector<float> local;
};

// The same per-sprite work as one loop over plain arrays: local matrix from TRS, parent × local,
// four corners, 20-byte vertices and six indices.
class FlatLoop {
public:
    void frame(int number) {
        // Index 0 is the root; the loop starts at 1 and leaves this matrix unchanged, so one
        // reference serves all sprites.
        const Mat4 &parent = unit.world[0];
        const float rect[4] = {0, 0, 8, 4};
        const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
        for (std::size_t i = 1; i <= kSprites; ++i) {
            moveSprite(unit, i, number);
            composeLocalMatrix(&unit.trs[i * 10], false, &unit.local[i]);
            Mat4::multiply(parent, unit.local[i], &unit.world[i]);
            const float *m = unit.world[i].m;
            uint8_t *mesh = &meshes[(i - 1) * 4 * kStride];
            const float corners[4][2] = {{rect[0], rect[1]}, {rect[2], rect[1]}, {rect[0], rect[3]}, {rect[2], rect[3]}};
            for (int c = 0; c < 4; ++c) {
                // The matrix is stored by columns, with the translation in m[12] and m[13]; the z
                // column is left out because the corners have z = 0. With no rotation or scale and
                // a translation of (452, 10), corner (8, 4) lands at (460, 14).
                const float xy[2] = {m[0] * corners[c][0] + m[4] * corners[c][1] + m[12],
                                     m[1] * corners[c][0] + m[5] * corners[c][1] + m[13]};
                // Writes only the first 8 of each vertex's 20 bytes; the rest keeps the zeros it
                // started with.
                std::memcpy(mesh + c * kStride, xy, sizeof xy);
            }
            // The quad goes to the sprite's own mesh and is then copied whole into the batch, so
            // the loop pays for both stores.
            std::memcpy(&batch[(i - 1) * 4 * kStride], mesh, 4 * kStride);
            for (int k = 0; k < 6; ++k) {
                // Moves the quad's indices to its place in the batch: the second sprite gets 4, 5,
                // 6, 5, 7, 6. The highest index is 39,999, which fits 16 bits.
                batchIndices[(i - 1) * 6 + k] = static_cast<uint16_t>((i - 1) * 4 + quad[k]);
            }
        }
        benchmark::DoNotOptimize(batch.data());
        benchmark::DoNotOptimize(batchIndices.data());
        benchmark::ClobberMemory();
    }

private:
    PlainUnit unit{kSprites + 1};
    std::vector<uint8_t> meshes = std::vector<uint8_t>(kSprites * 4 * kStride, 0);
    std::vector<uint8_t> batch = std::vector<uint8_t>(kSprites * 4 * kStride);
    std::vector<uint16_t> batchIndices = std::vector<uint16_t>(kSprites * 6);
};

// 10,000 sprites through the flow against the flat loop in wall time, frame by frame in turn; one
// iteration is one repetition of kFramesPerRepetition frames of each, compared by their medians.
void BM_Sprites10kAgainstFlatLoop(benchmark::State &state) {
    constexpr int kFramesPerRepetition = 20;
    SpriteScene scene;
    FlatLoop flat;
    int number = 0;
    uint32_t draws = 0;
    double flowSeconds = 0;
    double flatSeconds = 0;
    std::vector<double> ratios;
    // Captures number by reference, so the caller must raise it before each call. Moving the nodes
    // is part of the timed work, as it is inside FlatLoop::frame.
    const auto flowFrame = [&] {
        for (std::size_t i = 1; i <= kSprites; ++i) {
            moveSprite(scene.unit, i, number);
        }
        scene.device->resetDrawCalls();
        scene.flow->render(scene.nodes[0].get(), 0.016f);
    };
    for (int f = 0; f < kFramesPerRepetition; ++f) { // untimed warm-up: buffers reach their sizes
        ++number;
        flowFrame();
        flat.frame(number);
    }
    for (auto _ : state) {
        std::vector<double> flowFrames, flatFrames;
        for (int f = 0; f < kFramesPerRepetition; ++f) {
            ++number;
            flowFrames.push_back(bench::wallSeconds(flowFrame));
            // The count is reset at the start of each flow frame, so this is the draw count of
            // that one frame.
            draws = scene.device->getDrawCalls();
            flatFrames.push_back(bench::wallSeconds([&] { flat.frame(number); }));
        }
        // A median lets a few slow frames among the 20 pass without moving the figure, where a
        // mean would carry them.
        flowSeconds += bench::medianOf(flowFrames);
        flatSeconds += bench::medianOf(flatFrames);
        ratios.push_back(bench::medianOf(flowFrames) / bench::medianOf(flatFrames));
    }
    // Median frames, averaged over the repetitions.
    const double repetitions = static_cast<double>(state.iterations());
    state.counters["draws_per_frame"] = draws;
    state.counters["flow_us"] = flowSeconds / repetitions * 1e6;
    state.counters["flat_us"] = flatSeconds / repetitions * 1e6;
    bench::reportRatio(state, "ratio", ratios);
}
// The iteration count is fixed so that each run yields one ratio per repetition, kRepetitions in
// all.
BENCHMARK(BM_Sprites10kAgainstFlatLoop)->Unit(benchmark::kMillisecond)->Iterations(bench::kRepetitions);

// N nodes (the argument) in 10 units, N / 5 per level in a 5-level tree, all dirty every frame; no
// assemblers. The flow with its worker against the flow on the calling thread alone, frame by frame
// in turn: a ratio under 1 is what the split saves.
void BM_NodesWorkerAgainstAlone(benchmark::State &state) {
    constexpr std::size_t kUnits = 10;
    constexpr int kFramesPerRepetition = 20;
    const auto count = static_cast<std::size_t>(state.range(0));
    // For 10,000 nodes a unit holds 1,000 and a level 2,000, so each level spans two units and
    // parents lie in a different unit from their children.
    const std::size_t perUnit = count / kUnits, perLevel = count / 5;
    GLRecorder recorder{GLRecorder::Backend::Stub};
    recorder.setLogging(false);
    Scene scene;
    NodeMemPool pool;
    std::vector<std::unique_ptr<PlainUnit>> units;
    std::vector<RefPtr<NodeProxy>> nodes; // outlive the flow: no level bookkeeping at teardown
    PlainUnit rootUnit(1);
    RefPtr<NodeProxy> root;
    // Gets neither device nor renderer, as no node here has anything to draw.
    RenderFlow flow(nullptr, &scene, nullptr);
    for (std::size_t u = 0; u < kUnits; ++u) {
        units.push_back(std::make_unique<PlainUnit>(perUnit));
        units.back()->registerWith(pool, u);
    }
    for (std::size_t n = 0; n < kUnits * perUnit; ++n) {
        PlainUnit &unit = *units[n / perUnit];
        nodes.push_back(RefPtr<NodeProxy>::adopt(new NodeProxy(n / perUnit, n % perUnit, "", "")));
        // The first level gets no parent here and is put under the root later. Otherwise the
        // parent is the node one level back: with 10,000 nodes, node 2,500 (unit 2, slot 500)
        // hangs under node 500 (unit 0, slot 500). Parents have smaller numbers, so they already
        // exist.
        if (n >= perLevel) {
            const std::size_t parentNode = n - perLevel;
            unit.setParent(n % perUnit, static_cast<uint32_t>(parentNode / perUnit),
                           static_cast<uint32_t>(parentNode % perUnit));
        }
        nodes.back()->notifyUpdateParent();
    }
    // One root over the first level, so the walk reaches every node.
    rootUnit.registerWith(pool, kUnits);
    // Takes unit number 10, the first after the ten node units.
    root = RefPtr<NodeProxy>::adopt(new NodeProxy(kUnits, 0, "", ""));
    for (std::size_t n = 0; n < perLevel; ++n) {
        root->addChild(nodes[n].get());
    }
    const auto frame = [&](bool worker) {
        // Switched outside the timed part. Marking the nodes is inside it, so it adds the same
        // work to both figures and pulls the ratio slightly towards 1.
        flow.setWorkerEnabledForTesting(worker);
        return bench::wallSeconds([&] {
            for (auto &unit : units) {
                for (uint32_t &flags : unit->dirty) {
                    // Sets one bit and keeps whatever other flags the node carries.
                    flags |= NodeProxy::LOCAL_TRANSFORM;
                }
            }
            flow.render(root.get(), 0.016f);
        });
    };
    // One untimed frame with the worker on, so first-use costs stay out of the medians.
    frame(true);
    int parallelPasses = 0;
    double workerSeconds = 0;
    double aloneSeconds = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        std::vector<double> withWorker, alone;
        for (int f = 0; f < kFramesPerRepetition; ++f) {
            withWorker.push_back(frame(true));
            // Read straight after the worker frame, before the frame without the worker can
            // replace it.
            parallelPasses = flow.getLastParallelPasses();
            alone.push_back(frame(false));
        }
        workerSeconds += bench::medianOf(withWorker);
        aloneSeconds += bench::medianOf(alone);
        ratios.push_back(bench::medianOf(withWorker) / bench::medianOf(alone));
    }
    const double repetitions = static_cast<double>(state.iterations());
    state.counters["worker_us"] = workerSeconds / repetitions * 1e6;
    state.counters["alone_us"] = aloneSeconds / repetitions * 1e6;
    state.counters["parallel_passes"] = parallelPasses;
    bench::reportRatio(state, "ratio", ratios);
}
BENCHMARK(BM_NodesWorkerAgainstAlone)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::kRepetitions);

} // namespace
