// 100 mecha_2903d armatures playing "walk" from staggered times, advanced by the factory's update
// and drawn by its render each frame into the real mesh buffer on the stub GL, against a plain loop
// that transforms and writes the same vertices and indices with a 2x3 matrix in the same run.
// Counters: ms_per_frame (thread CPU time) and ratio (armatures / plain loop).
#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/dragonbones-integration/KLArmatureDisplay.h"
#include "kelvo/editor-support/dragonbones-integration/KLFactory.h"
#include "kelvo/editor-support/dragonbones-integration/KLSlot.h"
#include "kelvo/editor-support/dragonbones-integration/KLTextureAtlasData.h"
#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "tests/renderer/NodePoolFixture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace kelvo;
using namespace dragonBones;

namespace {

constexpr int kArmatures = 100;
constexpr float kDt = 1.0f / 60;

// CPU time of the calling thread alone: waits and the work of other threads are not counted.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A file that cannot be opened gives an empty string and no error here, so a wrong
// KELVO_SOURCE_DIR shows up only when the text is parsed.
std::string readFixture(const std::string &name) {
    std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/tests/dragonbones/data/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same vertices and indices as the armatures', transformed and written with a 2x3 matrix.
struct PlainMesh {
    // Vertices before transformation, with indices that count from this mesh's own first vertex.
    std::vector<middleware::V2F_T2F_C4B> local;
    std::vector<uint16_t> indices;
    // Two columns and a translation: x' = m[0]x + m[2]y + m[4] and y' = m[1]x + m[3]y + m[5]. The
    // default is the identity.
    float matrix[6] = {1, 0, 0, 1, 0, 0};

    // Appends the mesh at the current positions of the two buffers, so several meshes can share
    // one buffer.
    void draw(middleware::IOBuffer &vb, middleware::IOBuffer &ib) const {
        vb.checkSpace(local.size() * sizeof(middleware::V2F_T2F_C4B), true);
        auto *out = reinterpret_cast<middleware::V2F_T2F_C4B *>(vb.getCurBuffer());
        // Number of vertices already in the buffer, taken before move() advances the position.
        // With 12 vertices there, first is 12 and the mesh's index 3 is written as 15. Indices
        // have 16 bits, so a frame's vertices have to stay within 65536.
        const auto first = static_cast<uint16_t>(vb.getCurPos() / sizeof(middleware::V2F_T2F_C4B));
        for (std::size_t k = 0; k < local.size(); ++k) {
            // The whole vertex is copied for its texture coordinates and colour, then its position
            // is replaced. Both sums read from local, so the new x does not leak into y.
            out[k] = local[k];
            out[k].x = matrix[0] * local[k].x + matrix[2] * local[k].y + matrix[4];
            out[k].y = matrix[1] * local[k].x + matrix[3] * local[k].y + matrix[5];
        }
        vb.move(local.size() * sizeof(middleware::V2F_T2F_C4B));
        // Two bytes for each 16-bit index.
        ib.checkSpace(indices.size() * 2, true);
        for (uint16_t index : indices)
            ib.writeUint16(static_cast<uint16_t>(index + first));
    }
};

// Builds the armatures, runs one frame to capture what they draw, then times the armatures and the
// captured meshes in turn within each iteration, so a change in machine speed falls on both sides.
void BM_DragonBonesWalk100(benchmark::State &state) {
    renderer::GLRecorder recorder;
    recorder.setLogging(false);
    renderer::gl_cache_reset();
    renderer::DeviceGraphics::getInstance();

    KLFactory *factory = KLFactory::getFactory();
    const std::string ske = readFixture("mecha_2903_ske.json");
    const std::string tex = readFixture("mecha_2903_tex.json");
    factory->parseDragonBonesData(ske.c_str(), "mecha_2903");
    auto *atlas = static_cast<KLTextureAtlasData *>(factory->parseTextureAtlasData(tex.c_str(), nullptr, "mecha_2903"));
    // No image is loaded. The texture gets the atlas's size and a native texture with default
    // options, and is attached to the atlas before any display is built.
    auto texture = RefPtr<middleware::Texture2D>::adopt(new middleware::Texture2D());
    texture->setPixelsWide(static_cast<int32_t>(atlas->width));
    texture->setPixelsHigh(static_cast<int32_t>(atlas->height));
    auto native = RefPtr<renderer::Texture2D>::adopt(new renderer::Texture2D());
    renderer::Texture::Options options;
    (void)native->init(renderer::DeviceGraphics::getInstance(), options);
    texture->setNativeTexture(native.get());
    atlas->setRenderTexture(texture.get());

    // One node per armature in one plain unit, each with its own custom assembler.
    renderer::NodeMemPool pool;
    renderer::testing::PlainUnit unit(kArmatures);
    unit.registerWith(pool, 0);
    auto effect = RefPtr<renderer::Effect>::adopt(new renderer::Effect());
    // These vectors hold the references that keep nodes and assemblers alive through the run. The
    // displays are plain pointers and are disposed of by hand at the end.
    std::vector<RefPtr<renderer::NodeProxy>> nodes;
    std::vector<RefPtr<renderer::CustomAssembler>> assemblers;
    std::vector<KLArmatureDisplay *> displays;
    for (int i = 0; i < kArmatures; ++i) {
        KLArmatureDisplay *display = factory->buildArmatureDisplay("mecha_2903d", "mecha_2903");
        nodes.push_back(RefPtr<renderer::NodeProxy>::adopt(
            new renderer::NodeProxy(0, static_cast<std::size_t>(i), std::to_string(i), "")));
        assemblers.push_back(RefPtr<renderer::CustomAssembler>::adopt(new renderer::CustomAssembler()));
        nodes.back()->setAssembler(assemblers.back().get());
        display->bindNodeProxy(nodes.back().get());
        display->setEffect(effect.get());
        factory->add(display->getArmature());
        // Start times run from 0 to 0.99 s in steps of 0.01 s, so the armatures are not all in the
        // same pose.
        display->getAnimation()->gotoAndPlayByTime("walk", 0.01f * static_cast<float>(i));
        displays.push_back(display);
    }
    middleware::MiddlewareManager *manager = middleware::MiddlewareManager::getInstance();
    // This untimed frame must come before the slots are read below, which take their vertices and
    // world matrices as this frame left them.
    manager->update(kDt);
    manager->render(kDt);

    // The plain loop draws what the armatures drew in that frame.
    std::vector<PlainMesh> plain;
    for (KLArmatureDisplay *display : displays)
        for (Slot *base : display->getArmature()->getSlots()) {
            // Hidden slots and slots without a texture are left out, so the plain loop does not
            // write meshes for them.
            auto *slot = static_cast<KLSlot *>(base);
            if (!slot->getVisible() || slot->getTexture() == nullptr)
                continue;
            PlainMesh mesh;
            // The data is copied, so later updates of the armatures leave the plain meshes as they
            // were in this one frame.
            mesh.local.assign(slot->localVertices, slot->localVertices + slot->vertexCount);
            mesh.indices.assign(slot->indices, slot->indices + slot->indexCount);
            const float *m = slot->worldMatrix.m;
            // Picks the 2D part of a column-major 4x4 matrix: the x and y of the first two
            // columns, then those of the translation column.
            const float matrix[6] = {m[0], m[1], m[4], m[5], m[12], m[13]};
            std::memcpy(mesh.matrix, matrix, sizeof matrix);
            plain.push_back(std::move(mesh));
        }
    middleware::MeshBuffer *mb = manager->getMeshBuffer(5);

    double armatureTime = 0, plainTime = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        double start = threadSeconds();
        manager->update(kDt);
        manager->render(kDt);
        armatureTime += threadSeconds() - start;

        start = threadSeconds();
        // Reset every frame, so the meshes do not pile up from one iteration to the next. Its cost
        // counts towards the plain loop.
        mb->reset();
        for (const PlainMesh &mesh : plain)
            mesh.draw(mb->getVB(), mb->getIB());
        // Keeps the compiler from dropping the writes, whose result nothing here reads.
        benchmark::DoNotOptimize(mb->getVB().getBuffer());
        plainTime += threadSeconds() - start;
        ++frames;
    }
    // 0.5 s over 250 frames gives 2 ms. The ratio below needs no frame count, since both sums
    // cover the same frames: 0.5 s against 0.125 s is 4.
    state.counters["ms_per_frame"] = armatureTime * 1000.0 / static_cast<double>(frames);
    state.counters["ratio"] = armatureTime / plainTime;

    for (KLArmatureDisplay *display : displays)
        display->dispose();
    // In DragonBones a disposed armature is only buffered and goes back to its pool on the next
    // advance. A step of zero time does that while the factory still exists; clearPool() after
    // destroyFactory() then frees the pooled objects.
    factory->update(0);
    ReleasePoolStack::getInstance()->currentPool()->clear();
    KLFactory::destroyFactory();
    BaseObject::clearPool();
    // Nodes let go of their assemblers while the vectors still hold both.
    for (auto &node : nodes)
        node->clearAssembler();
    middleware::MiddlewareManager::destroyInstance();
}

} // namespace

// The time the library reports covers both halves of an iteration, so the armatures' own cost is
// in ms_per_frame.
BENCHMARK(BM_DragonBonesWalk100)->Unit(benchmark::kMillisecond);
