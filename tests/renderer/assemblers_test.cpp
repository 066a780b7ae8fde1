// What the assemblers write: positions into world space (and nothing else), opacity bytes, sprite
// corners from local data, masks' stencil stages, tiled layers and meshes bound to other nodes.
#include "kelvo/renderer/scene/MaskAssembler.h"
#include "kelvo/renderer/scene/MeshAssembler.h"
#include "kelvo/renderer/scene/MeshBuffer.h"
#include "kelvo/renderer/scene/SimpleSprite2D.h"
#include "kelvo/renderer/scene/SimpleSprite3D.h"
#include "kelvo/renderer/scene/SlicedSprite2D.h"
#include "kelvo/renderer/scene/StencilManager.h"
#include "kelvo/renderer/scene/TiledMapAssembler.h"
#include "tests/renderer/BatchFixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvo;
using namespace kelvo::renderer;
using kelvo::renderer::testing::makeEffect;
using kelvo::renderer::testing::QuadMesh;

namespace {

// Each test hangs assemblers on the fixture's nodes, edits the unit's memory, calls render() and
// reads the result back from the batcher. Vertices land in the buffer in draw order, so a vertex
// number passed to batched() counts across everything drawn in the fixture's format since the
// start of the buffer.
class AssemblersTest : public kelvo::renderer::testing::BatchFixture {
protected:
    // The float at vertex v, float f of the batched vertex data.
    float batched(std::size_t v, std::size_t f) {
        float value;
        // A vertex is 20 bytes: two position floats, two uv floats and four colour bytes. Vertex
        // 4, float 0 is therefore at byte 80. The copy avoids reading a float through a byte
        // pointer.
        std::memcpy(&value, batcher().getBuffer(format.get())->getVertexData() + v * 20 + f * 4, 4);
        return value;
    }
    // Builds an assembler of type T with one mesh, one effect and its local data. The mesh and the
    // local vector are passed as raw pointers with sizes in bytes, so the caller keeps both alive
    // and unresized while the assembler is drawn; later edits to local are read in place.
    template <class T> RefPtr<T> sprite(QuadMesh &mesh, Effect *effect, std::vector<float> &local) {
        auto assembler = RefPtr<T>::adopt(new T());
        auto list = RefPtr<RenderDataList>::adopt(new RenderDataList());
        list->updateMeshMemory(0, mesh.vertices.data(), mesh.vertices.size() * 4, mesh.indices.data(),
                               mesh.indices.size() * 2);
        assembler->setRenderDataList(list.get());
        assembler->setVertexFormat(format.get());
        assembler->updateEffect(0, effect);
        assembler->setLocalDataMemory(local.data(), local.size() * 4);
        return assembler;
    }
};

// Node 1 is moved by (100, 200) and scaled by 2 and 3, so vertex 3 with local x 3 lands at 100 + 2
// × 3 = 106. The uv floats sit where a third coordinate would be and must come through untouched.
TEST_F(AssemblersTest, PositionsMoveIntoWorldSpaceAndTheRestOfTheVertexStays) {
    auto effect = makeEffect(1);
    QuadMesh mesh(1);
    for (int v = 0; v < 4; ++v) {
        mesh.vertices[v * 5 + 0] = float(v);
        mesh.vertices[v * 5 + 2] = 0.25f; // the uv right after the 2D position
        mesh.vertices[v * 5 + 3] = 0.75f;
    }
    auto assembler = quadAssembler(mesh, effect.get());
    nodes[1]->setAssembler(assembler.get());
    unit.setTRS(1, 100, 200, 0, 2, 3);
    render();
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(batched(v, 0), 100.0f + 2.0f * v);
        EXPECT_EQ(batched(v, 1), 200.0f);
        EXPECT_EQ(batched(v, 2), 0.25f);
        EXPECT_EQ(batched(v, 3), 0.75f);
    }
    // This is the x of vertex 1, which the loop above set to 1. Its batched copy is 102, so the
    // transform is applied to the copy.
    EXPECT_EQ(mesh.vertices[5], 1.0f) << "the script's render data is not moved";

    // A 3D position (x, y, z) is moved as a point.
    auto format3 = RefPtr<VertexFormat>::adopt(
        new VertexFormat({{"a_position", 3, GL_FLOAT, false}, {"a_color", 4, GL_UNSIGNED_BYTE, true}}));
    // Three floats and four colour bytes make 16 bytes, which is four floats per vertex. Element 2
    // is then the z of the first vertex.
    std::vector<float> vertices(4 * 4, 0.0f);
    std::vector<uint16_t> indices{0, 1, 2};
    vertices[2] = 5.0f;
    auto list = RefPtr<RenderDataList>::adopt(new RenderDataList());
    // The last argument is in bytes: three 16-bit indices.
    list->updateMeshMemory(0, vertices.data(), vertices.size() * 4, indices.data(), 6);
    assembler->setRenderDataList(list.get());
    assembler->setVertexFormat(format3.get());
    // The node is flagged as 3D before it gets a z of 3, so that its z takes part in the
    // transform.
    unit.is3D[1] = 1;
    unit.setTRS(1, 1, 2, 3);
    render();
    float z;
    std::memcpy(&z, batcher().getBuffer(format3.get())->getVertexData() + 8, 4);
    // 5 + 3 = 8. Transformed as a direction, without the translation, it would have stayed 5.
    EXPECT_EQ(z, 8.0f);
}

// Two quads give 8 vertices and 12 indices, and the entry is the second quad. Both ranges ask for
// far more than is left and are cut to the end of the mesh.
TEST_F(AssemblersTest, IndicesAndRangesFromScriptsStayInsideTheEntry) {
    auto effect = makeEffect(1);
    QuadMesh mesh(2);
    mesh.indices[7] = 60000; // names no vertex
    mesh.indices[8] = 1;     // before the entry's vertices
    auto assembler = quadAssembler(mesh, effect.get());
    assembler->updateVerticesRange(0, 4, 100); // 4 vertices remain
    assembler->updateIndicesRange(0, 6, 1000); // 6 indices remain
    nodes[1]->setAssembler(assembler.get());
    render();
    MeshBuffer *buffer = batcher().getBuffer(format.get());
    // The offset counts vertices: four were written, not the hundred asked for.
    EXPECT_EQ(buffer->vertexOffset, 4u);
    const std::vector<uint16_t> written(buffer->getIndexData(), buffer->getIndexData() + 6);
    // The entry starts at vertex 4, so 4 is subtracted from each index: the source 4, 60000, 1, 5,
    // 7, 6 becomes 0, 0, 0, 1, 3, 2. The two bad indices fall back to 0, which keeps the draw
    // inside the vertices that were copied.
    EXPECT_EQ(written, (std::vector<uint16_t>{0, 0, 0, 1, 3, 2})) << "outside the entry: its first vertex";
}

// Unlike positions, opacity is written into the render data itself, so this test looks at the mesh
// and never renders.
TEST_F(AssemblersTest, OpacityIsWrittenOnlyIntoTheAlphaOfAColour) {
    auto effect = makeEffect(1);
    QuadMesh mesh(1);
    // A known byte everywhere makes a stray write visible.
    std::memset(mesh.vertices.data(), 0x11, mesh.vertices.size() * 4);
    auto assembler = quadAssembler(mesh, effect.get());
    uint32_t dirty = AssemblerBase::kOpacityDirty;
    assembler->setDirtyMemory(&dirty, 4);
    assembler->writeOpacity(0, 0x80);
    const auto *bytes = reinterpret_cast<const uint8_t *>(mesh.vertices.data());
    for (int v = 0; v < 4; ++v) {
        // The colour starts at byte 16 and alpha is its fourth byte, hence 19. Byte 18 is the
        // neighbouring colour channel and keeps its 0x11.
        EXPECT_EQ(bytes[v * 20 + 19], 0x80);
        EXPECT_EQ(bytes[v * 20 + 18], 0x11);
    }
    // The flag is cleared through the pointer once the alpha is written, so the owner of the word
    // sees that the work is done.
    EXPECT_EQ(dirty, 0u);

    auto noColour = RefPtr<VertexFormat>::adopt(new VertexFormat({{"a_position", 2, GL_FLOAT, false}}));
    assembler->setVertexFormat(noColour.get());
    dirty = AssemblerBase::kOpacityDirty;
    assembler->writeOpacity(0, 0x20);
    EXPECT_EQ(dirty, AssemblerBase::kOpacityDirty) << "no a_color: nothing written, still dirty";

    // The dirty word is read as 32 bits, and two bytes cannot hold it. The assembler has to treat
    // this memory as absent, for reading flags and for setting them.
    uint16_t shortWord = 0xFFFF;
    assembler->setDirtyMemory(&shortWord, 2);
    EXPECT_FALSE(assembler->isDirty(AssemblerBase::kOpacityDirty)) << "under 4 bytes counts as none";
    // Naming entry 3 grows the list up to it, which is why the count below is 4 although just
    // entries 0 and 3 were touched.
    assembler->updateVerticesRange(3, 0, 1);
    EXPECT_EQ(shortWord, 0xFFFF);
    EXPECT_EQ(assembler->getIACount(), 4u) << "entries 0 to 3 exist";
}

TEST_F(AssemblersTest, ASimpleSpriteCoversItsLocalRectangleMovedByTheNode) {
    auto effect = makeEffect(1);
    QuadMesh mesh(1);
    // Left, bottom, right, top. Moved by (5, 5) the corners are written bottom row first, left
    // before right: (5, 5), (15, 5), (5, 25), (15, 25).
    std::vector<float> local{0, 0, 10, 20};
    // The new variable hides the fixture's method of the same name, even inside its own
    // initialiser, so the call needs this->.
    auto sprite = this->sprite<SimpleSprite2D>(mesh, effect.get(), local);
    nodes[1]->setAssembler(sprite.get());
    unit.setTRS(1, 5, 5, 0);
    render();
    const float corners[4][2] = {{5, 5}, {15, 5}, {5, 25}, {15, 25}};
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(batched(v, 0), corners[v][0]) << v;
        EXPECT_EQ(batched(v, 1), corners[v][1]) << v;
    }
    local[2] = 30; // unchanged node, clean sprite: the previous vertices are copied
    render();
    EXPECT_EQ(batched(1, 0), 15.0f);
    unit.setTRS(1, 6, 5, 0); // moved: regenerated in the same frame
    render();
    // The edited right edge 30 is picked up now: 30 + 6 = 36.
    EXPECT_EQ(batched(1, 0), 36.0f);

    // Two floats are half of the rectangle. The node moves to the origin, which asks for new
    // positions, but none can be made, so x stays 36 where the full data would have given 30.
    std::vector<float> shortLocal{1, 2};
    sprite->setLocalDataMemory(shortLocal.data(), 8);
    unit.setTRS(1, 0, 0, 0);
    render();
    EXPECT_EQ(batched(1, 0), 36.0f) << "short local data writes no positions";
    QuadMesh tooSmall(1);
    // Two triangles need six indices; five are too few, so the sprite must not reach the batch at
    // all.
    tooSmall.indices.resize(5);
    auto shortMesh = this->sprite<SimpleSprite2D>(tooSmall, effect.get(), local);
    nodes[1]->setAssembler(shortMesh.get());
    render();
    EXPECT_EQ(batcher().getModelCount(), 0) << "a mesh under 6 indices writes nothing";
}

TEST_F(AssemblersTest, ASlicedSpriteWritesSixteenVerticesInRows) {
    auto effect = makeEffect(1);
    QuadMesh mesh(4);
    // Four (x, y) pairs, one for each grid line: x runs 0, 1, 2, 3 and y runs 0, 10, 20, 30.
    // Vertex 4 × i + j takes its x from pair j and its y from pair i, so vertex 6 is (2, 10).
    std::vector<float> local{0, 0, 1, 10, 2, 20, 3, 30};
    auto sprite = this->sprite<SlicedSprite2D>(mesh, effect.get(), local);
    nodes[1]->setAssembler(sprite.get());
    render();
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(batched(4 * i + j, 0), float(j)) << i << "," << j;
            EXPECT_EQ(batched(4 * i + j, 1), 10.0f * i) << i << "," << j;
        }
    }
}

// Node 1 carries the assembler and node 3 is bound to it. The matrix comes from the bound node,
// giving x = 40, while the culling mask 8 comes from the node that carries it.
TEST_F(AssemblersTest, AMeshAssemblerDrawsWithAnotherNodesMatrixAndItsOwnNodesMask) {
    auto effect = makeEffect(1);
    QuadMesh mesh(1);
    auto assembler = RefPtr<MeshAssembler>::adopt(new MeshAssembler());
    auto list = RefPtr<RenderDataList>::adopt(new RenderDataList());
    list->updateMeshMemory(0, mesh.vertices.data(), 80, mesh.indices.data(), 12);
    assembler->setRenderDataList(list.get());
    assembler->setVertexFormat(format.get());
    assembler->updateEffect(0, effect.get());
    assembler->setNode(nodes[3].get());
    nodes[1]->setAssembler(assembler.get());
    unit.setTRS(3, 40, 0, 0);
    unit.cullingMask[1] = 8;
    render();
    EXPECT_EQ(batched(0, 0), 40.0f);
    EXPECT_EQ(batcher().getModel(0)->getCullingMask(), 8);
    // The binding to node 3 is dropped before the test's objects go away.
    assembler->setNode(nullptr);
}

// The tiles and the object use different effects, so the order of the models shows the order of
// drawing: first tile entry, node 3, second tile entry.
TEST_F(AssemblersTest, ATiledLayerDrawsItsNodesBetweenTheTilesOfTheirEntries) {
    auto tiles = makeEffect(1), object = makeEffect(2);
    QuadMesh tileMesh(2), objectMesh(1);
    auto layer = RefPtr<TiledMapAssembler>::adopt(new TiledMapAssembler());
    auto list = RefPtr<RenderDataList>::adopt(new RenderDataList());
    list->updateMeshMemory(0, tileMesh.vertices.data(), 160, tileMesh.indices.data(), 24);
    layer->setRenderDataList(list.get());
    layer->setVertexFormat(format.get());
    // Both entries share mesh 0 and split it: vertices 0 to 3 with indices 0 to 5, then vertices 4
    // to 7 with indices 6 to 11.
    for (std::size_t i = 0; i < 2; ++i) {
        layer->updateEffect(i, tiles.get());
        layer->updateMeshIndex(i, 0);
        layer->updateVerticesRange(i, static_cast<int32_t>(4 * i), 4);
        layer->updateIndicesRange(i, static_cast<int32_t>(6 * i), 6);
    }
    // Nodes listed under entry 1 are drawn just before that entry's tiles. They are looked up by
    // id, and an id that matches no node is passed over.
    layer->updateNodes(1, {"3", "missing"});
    // Node 3 becomes a child of the layer's node 1.
    unit.setParent(3, 0, 1);
    nodes[3]->notifyUpdateParent();
    auto thing = quadAssembler(objectMesh, object.get());
    nodes[1]->setAssembler(layer.get());
    nodes[3]->setAssembler(thing.get());
    unit.setTRS(1, 1000, 0, 0);
    unit.setTRS(3, 1, 0, 0);
    render();
    // A second drawing of node 3 by the regular walk would show up here as a fourth model.
    ASSERT_EQ(batcher().getModelCount(), 3);
    EXPECT_EQ(batcher().getModel(0)->getEffect(), tiles.get());
    EXPECT_EQ(batcher().getModel(1)->getEffect(), object.get());
    EXPECT_EQ(batcher().getModel(2)->getEffect(), tiles.get());
    // Vertices 0 to 3 belong to the first tile entry, so vertex 4 is the object's first: 1000 from
    // the layer plus 1 of its own.
    EXPECT_EQ(batched(4, 0), 1001.0f) << "drawn once, under the layer's matrix";
    EXPECT_EQ(nodes[3]->visitEnabled, 0) << "the regular walk skipped it";
}

// Each nesting level owns one stencil bit: 1 for the outer mask, 2 for the inner. Content inside
// both compares against 1 + 2 = 3.
TEST_F(AssemblersTest, MasksGiveTheirBatchesTheStencilStagesOfTheirNesting) {
    auto effect = makeEffect(1), shape = makeEffect(2);
    QuadMesh a(1), b(1), c(1), d(1);
    std::vector<float> local{0, 0, 1, 1};
    auto outer = this->sprite<MaskAssembler>(a, shape.get(), local);
    auto inner = this->sprite<MaskAssembler>(b, shape.get(), local);
    outer->setImageStencil(true);
    inner->setImageStencil(true);
    inner->setMaskInverted(true);
    auto content = quadAssembler(c, effect.get());
    auto outside = quadAssembler(d, effect.get());
    // 0 (outside, drawn first) ─ 1 (outer mask) ─ 2 (inner mask) ─ 3 (content).
    unit.setParent(2, 0, 1);
    nodes[2]->notifyUpdateParent();
    unit.setParent(3, 0, 2);
    nodes[3]->notifyUpdateParent();
    nodes[0]->setAssembler(outside.get());
    nodes[1]->setAssembler(outer.get());
    nodes[2]->setAssembler(inner.get());
    nodes[3]->setAssembler(content.get());
    // The flag asks for a visit after the node's children, which is when a mask closes its level.
    // The depth check at the end depends on it.
    unit.dirty[1] |= NodeProxy::POST_RENDER;
    unit.dirty[2] |= NodeProxy::POST_RENDER;
    render();
    using Mode = StencilState::Mode;
    // With GL_NEVER each fragment fails the stencil test, so a mask's shape draws no colour and
    // acts through failOp alone. Content does the reverse: it tests with GL_EQUAL and keeps the
    // stencil as it is.
    struct Expected {
        Effect *effect;
        Mode mode;
        uint16_t func;
        int32_t ref;
        uint16_t failOp;
    } expected[] = {
        {effect.get(), Mode::Off, GL_ALWAYS, 0, GL_KEEP},    // the root, before any mask
        {shape.get(), Mode::On, GL_NEVER, 1, GL_REPLACE},    // outer shape into bit 1
        {shape.get(), Mode::On, GL_NEVER, 2, GL_ZERO},       // inverted inner shape clears bit 2
        {effect.get(), Mode::On, GL_EQUAL, 3, GL_KEEP},      // content inside both
    };
    // The two masks share an effect and still make separate models, since their stencil states
    // differ.
    ASSERT_EQ(batcher().getModelCount(), 4);
    for (int i = 0; i < 4; ++i) {
        const StencilState &state = batcher().getModel(i)->getStencilState();
        EXPECT_EQ(batcher().getModel(i)->getEffect(), expected[i].effect) << i;
        EXPECT_EQ(state.mode, expected[i].mode) << i;
        EXPECT_EQ(state.func, expected[i].func) << i;
        EXPECT_EQ(state.ref, expected[i].ref) << i;
        EXPECT_EQ(state.failOp, expected[i].failOp) << i;
    }
    // The manager is one shared instance, so a level left open here would carry over into later
    // tests in the same process.
    EXPECT_EQ(StencilManager::getInstance()->getDepth(), 0u) << "both masks closed after their children";
}

} // namespace
