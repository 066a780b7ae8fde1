/*
 * Joins a recorder, device, scene, node pool and render flow so that a test can render meshes
 * without a GPU. A test builds a QuadMesh, wraps it with quadAssembler, gives the assembler to a
 * node and calls render(); the models produced can then be read through batcher() and ia().
 */
#pragma once
// A render flow over the stand-in GL with four nodes in plain memory (node 0 the root of 1 to 3,
// all rendering), for batching and assembler tests.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/scene/Assembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/Model.h"
#include "kelvo/renderer/scene/ModelBatcher.h"
#include "kelvo/renderer/scene/RenderFlow.h"
#include "kelvo/renderer/scene/Scene.h"
#include "tests/renderer/NodePoolFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvo::renderer::testing {

// The hash is set by hand, so a test decides which effects look equal and which differ.
inline RefPtr<Effect> makeEffect(double hash) {
    auto effect = RefPtr<Effect>::adopt(new Effect());
    effect->updateHash(hash);
    return effect;
}

// A mesh of `quads` quads in 20-byte vertices (position, uv, colour) and its indices.
struct QuadMesh {
    // Four vertices of five floats and six indices a quad: two quads take 40 floats and 12
    // indices.
    explicit QuadMesh(std::size_t quads) : vertices(quads * 4 * 5, 0.0f), indices(quads * 6) {
        for (std::size_t q = 0; q < quads; ++q) {
            const uint16_t base = static_cast<uint16_t>(q * 4);
            // Two triangles sharing the edge 1-2. For the second quad base is 4, giving 4, 5, 6,
            // 5, 7, 6. The 16-bit indices reach as far as 16384 quads.
            const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
            for (int k = 0; k < 6; ++k) {
                indices[q * 6 + k] = static_cast<uint16_t>(base + quad[k]);
            }
        }
    }
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
};

class BatchFixture : public ::testing::Test {
protected:
    BatchFixture() {
        // The GL state cache outlives a single fixture, so what an earlier test left there must go
        // before the new device is built.
        gl_cache_reset();
        device = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
        // 2 floats, 2 floats and 4 bytes make 8 + 8 + 4 = 20 bytes, which must match the vertices
        // of QuadMesh.
        format = RefPtr<VertexFormat>::adopt(new VertexFormat(
            {{"a_position", 2, GL_FLOAT, false}, {"a_uv0", 2, GL_FLOAT, false}, {"a_color", 4, GL_UNSIGNED_BYTE, true}}));
        flow = std::make_unique<RenderFlow>(device.get(), &scene, nullptr);
        nodes = unit.proxies(pool);
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            unit.setParent(i, 0, 0);
            // proxies() has already notified each node, but with no parent set, so the change
            // needs a second notice.
            nodes[i]->notifyUpdateParent();
        }
    }
    // The body runs before any member is destroyed, so the nodes drop their assemblers while
    // device, pool and recorder still exist.
    ~BatchFixture() override {
        for (auto &node : nodes) {
            node->clearAssembler();
        }
    }

    RefPtr<Assembler> quadAssembler(QuadMesh &mesh, Effect *effect, std::size_t entries = 1) {
        auto assembler = RefPtr<Assembler>::adopt(new Assembler());
        auto list = RefPtr<RenderDataList>::adopt(new RenderDataList());
        // Sizes are in bytes: one quad passes 20 * 4 = 80 for vertices and 6 * 2 = 12 for indices.
        list->updateMeshMemory(0, mesh.vertices.data(), mesh.vertices.size() * 4, mesh.indices.data(),
                               mesh.indices.size() * 2);
        assembler->setRenderDataList(list.get());
        assembler->setVertexFormat(format.get());
        // All entries use mesh 0 and the same effect, so asking for more entries draws the same
        // geometry again.
        for (std::size_t i = 0; i < entries; ++i) {
            assembler->updateEffect(i, effect);
            assembler->updateMeshIndex(i, 0);
        }
        return assembler;
    }
    void render() { flow->render(nodes[0].get(), 0); }
    ModelBatcher &batcher() { return *flow->getModelBatcher(); }
    const VertexInputBinding &ia(std::size_t model) { return batcher().getModel(model)->getInputAssembler(); }

    // Members are destroyed in reverse order: nodes and flow go first, the device later and the
    // recorder last.
    GLRecorder recorder;
    RefPtr<DeviceGraphics> device;
    RefPtr<VertexFormat> format;
    Scene scene;
    NodeMemPool pool;
    PlainUnit unit{4};
    std::unique_ptr<RenderFlow> flow;
    std::vector<RefPtr<NodeProxy>> nodes;
};

} // namespace kelvo::renderer::testing
