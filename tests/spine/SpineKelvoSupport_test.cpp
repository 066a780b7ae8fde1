// The engine side of the Spine runtime that needs no drawing: the shared skeleton-data registry,
// the attachment loader's render data, the runtime extension (file reading and the dispose hook)
// and the vertex-effect delegate.
#include "tests/spine/SpineTestSupport.h"

#include "kelvo/editor-support/spine-kelvo-support/AttachmentVertices.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoAtlasAttachmentLoader.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"
#include "kelvo/editor-support/middleware/IOBuffer.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonDataMgr.h"
#include "kelvo/editor-support/spine-kelvo-support/SlotGeometry.h"
#include "kelvo/editor-support/spine-kelvo-support/VertexEffectDelegate.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/SkeletonClipping.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/editor-support/spine/Skin.h"
#include "kelvo/editor-support/spine/VertexEffect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

using namespace spine;

namespace {

// Checks the registry, loader, staging, extension and effect delegate by watching their side
// effects. The fixture installs two callbacks: one gathers freed addresses in g_disposed, the
// other gathers the texture indexes the registry gives up in destroyed. Tests register the full
// fixture under a uuid, retain and release it, and then compare those records with the expected
// moment of destruction. The set is global because the dispose callback is a plain function with
// no user pointer, so each fixture test starts by clearing it.
std::set<void *> g_disposed;
void recordDispose(void *memory) { g_disposed.insert(memory); }

class SpineKelvoSupport : public testing::Test {
protected:
    // Both hooks are global state that outlives a single test. The destroy callback captures this,
    // so it must be taken out again in TearDown before the fixture object goes.
    void SetUp() override {
        g_disposed.clear();
        spine_set_dispose_callback(recordDispose);
        SkeletonDataMgr::getInstance()->setDestroyCallback([this](int32_t index) { destroyed.push_back(index); });
    }
    void TearDown() override {
        spine_set_dispose_callback(nullptr);
        SkeletonDataMgr::getInstance()->setDestroyCallback(nullptr);
    }

    // Skeleton data of the full fixture with the engine's loader, as scripts register it.
    void registerFull(const std::string &uuid, std::vector<int32_t> indexes) {
        // Atlas and loader are plain heap objects that are handed to the registry together with
        // the data, so the helper does not delete them. The atlas keeps a pointer to the fixture's
        // textures, so a test has to release its uuid down to zero before the fixture ends.
        auto *atlas = new Atlas(String(spinetest::dataPath("full.atlas").c_str()), &textures);
        auto *loader = new KelvoAtlasAttachmentLoader(atlas);
        SkeletonJson reader(loader);
        SkeletonData *data = reader.readSkeletonDataFile(String(spinetest::dataPath("full.json").c_str()));
        // A fatal assertion in a helper returns from the helper alone: the calling test runs on
        // with lastData unchanged and nothing registered.
        ASSERT_NE(data, nullptr);
        lastData = data;
        SkeletonDataMgr::getInstance()->setSkeletonData(uuid, data, atlas, loader, indexes);
    }

    spinetest::RecordingTextureLoader textures;
    std::vector<int32_t> destroyed;
    SkeletonData *lastData = nullptr;
};

// Registration itself counts as one user. With two retains the count is 3, two releases bring it
// to 1 and the data stays, and the third brings it to 0, which frees the data and reports 7 and 9
// in the order they were given. An unknown uuid gives null on retain and is ignored on release.
TEST_F(SpineKelvoSupport, RegistryCountsUsersAndReportsTexturesOnTheLastRelease) {
    SkeletonDataMgr *mgr = SkeletonDataMgr::getInstance();
    registerFull("a", {7, 9});
    SkeletonData *data = lastData;
    EXPECT_TRUE(mgr->hasSkeletonData("a"));
    EXPECT_EQ(mgr->retainByUUID("a"), data);
    EXPECT_EQ(mgr->retainByUUID("a"), data);
    EXPECT_EQ(mgr->retainByUUID("nope"), nullptr);
    mgr->releaseByUUID("nope");
    mgr->releaseByUUID("a");
    mgr->releaseByUUID("a");
    EXPECT_TRUE(mgr->hasSkeletonData("a"));
    EXPECT_TRUE(destroyed.empty());
    // The pointer is looked up as an address in the set and not dereferenced, so the same check is
    // valid after the data has been freed.
    EXPECT_EQ(g_disposed.count(data), 0u);
    mgr->releaseByUUID("a");
    EXPECT_FALSE(mgr->hasSkeletonData("a"));
    EXPECT_EQ(destroyed, (std::vector<int32_t>{7, 9}));
    EXPECT_EQ(g_disposed.count(data), 1u); // freed through the extension, so the hook saw it
    // The atlas goes with the data: each texture it loaded has been handed back to the loader by
    // now.
    EXPECT_EQ(textures.unloaded.size(), textures.loaded.size());
}

// The first data has no user beyond its registration, so replacing it drops its count from 1 to 0
// and index 1 is reported at once. The retain below then lifts the second data to 2, which is why
// two releases are needed to end it.
TEST_F(SpineKelvoSupport, RegisteringAUuidAgainReleasesTheFirstRegistration) {
    SkeletonDataMgr *mgr = SkeletonDataMgr::getInstance();
    registerFull("b", {1});
    SkeletonData *first = lastData;
    registerFull("b", {2});
    EXPECT_EQ(destroyed, (std::vector<int32_t>{1}));
    EXPECT_EQ(g_disposed.count(first), 1u);
    EXPECT_EQ(mgr->retainByUUID("b"), lastData);
    mgr->releaseByUUID("b");
    mgr->releaseByUUID("b");
    EXPECT_FALSE(mgr->hasSkeletonData("b"));
    EXPECT_EQ(destroyed, (std::vector<int32_t>{1, 2}));
}

// Here the old data has a count of 2 when it is replaced, so it keeps 1 and survives beside the
// new data under the same uuid. From then on a release has to pass the data pointer to say which
// of the two it means; without one it applies to the current registration.
TEST_F(SpineKelvoSupport, ReplacedDataLivesOnForItsUsersUntilTheyGiveItBack) {
    SkeletonDataMgr *mgr = SkeletonDataMgr::getInstance();
    registerFull("c", {3});
    SkeletonData *old = lastData;
    EXPECT_EQ(mgr->retainByUUID("c"), old); // a skeleton still uses it
    registerFull("c", {4});
    SkeletonData *current = lastData;
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(g_disposed.count(old), 0u);
    // The current data now counts 2: its registration and this retain. The release naming it below
    // leaves 1, and the final release without a pointer ends it.
    EXPECT_EQ(mgr->retainByUUID("c"), current);
    mgr->releaseByUUID("c", old); // the first skeleton goes: only the replaced data ends
    EXPECT_EQ(destroyed, (std::vector<int32_t>{3}));
    EXPECT_EQ(g_disposed.count(old), 1u);
    EXPECT_EQ(g_disposed.count(current), 0u);
    mgr->releaseByUUID("c", current);
    mgr->releaseByUUID("c", old); // nothing left of it: ignored
    EXPECT_TRUE(mgr->hasSkeletonData("c"));
    mgr->releaseByUUID("c");
    EXPECT_FALSE(mgr->hasSkeletonData("c"));
    EXPECT_EQ(destroyed, (std::vector<int32_t>{3, 4}));
}

TEST_F(SpineKelvoSupport, LoaderGivesRegionsAndMeshesTheirRenderData) {
    Atlas atlas(String(spinetest::dataPath("full.atlas").c_str()), &textures);
    KelvoAtlasAttachmentLoader loader(&atlas);
    SkeletonJson reader(&loader);
    // Declared after the atlas and the loader, so it is destroyed before them.
    std::unique_ptr<SkeletonData> data(reader.readSkeletonDataFile(String(spinetest::dataPath("full.json").c_str())));
    ASSERT_NE(data, nullptr);
    Skin &skin = *data->getDefaultSkin();
    auto *region = dynamic_cast<RegionAttachment *>(skin.getAttachment(0, "body"));
    ASSERT_NE(region, nullptr);
    auto *quad = static_cast<AttachmentVertices *>(region->getRendererObject());
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(quad->_triangles->vertCount, 4);
    EXPECT_EQ(quad->_triangles->indexCount, 6);
    // A pointer comparison: quads refer to one shared index array and hold no copy of their own.
    EXPECT_EQ(quad->_triangles->indices, kQuadTriangles);
    for (int i = 0; i < 4; ++i) {
        // UVs are a flat list of u, v pairs, so vertex i reads floats 2i and 2i + 1; vertex 3
        // reads 6 and 7.
        EXPECT_EQ(quad->_triangles->verts[i].u, region->getUVs()[i * 2]);
        EXPECT_EQ(quad->_triangles->verts[i].v, region->getUVs()[i * 2 + 1]);
        EXPECT_EQ(quad->_triangles->verts[i].a, 0); // colours are the renderer's
    }
    // The page's renderer object (here the stand-in loader's first texture) is the texture.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(quad->_texture), 1u);
    auto *mesh = dynamic_cast<MeshAttachment *>(skin.getAttachment(1, "plain"));
    ASSERT_NE(mesh, nullptr);
    // The length counts floats, two per vertex: 8 floats are the 4 vertices expected below.
    ASSERT_EQ(mesh->getWorldVerticesLength(), 8u);
    auto *meshVertices = static_cast<AttachmentVertices *>(mesh->getRendererObject());
    EXPECT_EQ(meshVertices->_triangles->vertCount, 4);
    EXPECT_EQ(meshVertices->_triangles->indexCount, 6);
    // The indices point into the mesh's own triangle buffer, so they are valid no longer than that
    // buffer is.
    EXPECT_EQ(meshVertices->_triangles->indices, mesh->getTriangles().buffer());
    EXPECT_EQ(meshVertices->_triangles->verts[3].u, mesh->getUVs()[6]);
    // A linked mesh gets render data of its own, over its own region, with its parent's triangles.
    auto *linked = dynamic_cast<MeshAttachment *>(skin.getAttachment(1, "plainLinked"));
    auto *linkedVertices = static_cast<AttachmentVertices *>(linked->getRendererObject());
    ASSERT_NE(linkedVertices, meshVertices);
    EXPECT_EQ(linkedVertices->_triangles->vertCount, 4);
    EXPECT_EQ(linkedVertices->_triangles->verts[0].u, linked->getUVs()[0]);
}

// A mesh given a parent with more vertices than its own render data still stages only as many
// vertices as that data holds: the bytes after them stay as they were.
TEST_F(SpineKelvoSupport, StagingAMeshStaysWithinItsRenderData) {
    Atlas atlas(String(spinetest::dataPath("full.atlas").c_str()), &textures);
    KelvoAtlasAttachmentLoader loader(&atlas);
    SkeletonJson reader(&loader);
    std::unique_ptr<SkeletonData> data(reader.readSkeletonDataFile(String(spinetest::dataPath("full.json").c_str())));
    ASSERT_NE(data, nullptr);
    Skeleton skeleton(data.get());
    skeleton.updateWorldTransform();
    Slot &slot = *skeleton.findSlot("s_weighted");
    auto *small = dynamic_cast<MeshAttachment *>(slot.getAttachment());
    auto *large = dynamic_cast<MeshAttachment *>(skeleton.getAttachment("s_mesh", "plain"));
    ASSERT_TRUE(small && large);
    // Read before the parent is swapped, so it is the size the render data was made with.
    const auto ownVertices = static_cast<std::size_t>(
        static_cast<AttachmentVertices *>(small->getRendererObject())->_triangles->vertCount);
    // The parent's geometry replaces the reported length, but the render data keeps its size. The
    // plain mesh has 8 floats, so the next check passes when the small mesh was made with 3
    // vertices or fewer.
    small->setParentMesh(large);
    ASSERT_GT(small->getWorldVerticesLength(), ownVertices * 2);

    constexpr std::size_t kStride = 6;
    // The stride is in floats, so 3 vertices would take 3 * 6 * 4 = 72 bytes.
    const std::size_t staged = ownVertices * kStride * sizeof(float);
    constexpr std::size_t kGuard = 64;
    // The guard lies inside the buffer's own allocation, so a write past the staged vertices shows
    // up as a changed byte and not as a stray memory access.
    kelvo::middleware::IOBuffer vb(staged + kGuard);
    kelvo::middleware::IOBuffer ib(256);
    std::memset(vb.getCurBuffer(), 0xAB, staged + kGuard);
    SkeletonClipping clipper;
    StagedSlot out;
    bool logged = false;
    ASSERT_TRUE(stageSlot(slot, clipper, vb, ib, kStride, out, logged));
    EXPECT_EQ(out.vertexCount, ownVertices);
    // This address is right as long as stageSlot leaves the buffer's current position where it was
    // when the fill pattern was written.
    const uint8_t *guard = vb.getCurBuffer() + staged;
    for (std::size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(guard[i], 0xAB) << "byte " << i << " past the staged vertices";
    }
}

TEST_F(SpineKelvoSupport, ExtensionReadsThroughFileUtilsAndReportsFrees) {
    // Starts at -1 so that a read which leaves the length unset fails the check below.
    int length = -1;
    char *bytes = SpineExtension::readFile(String(spinetest::dataPath("minimal.atlas").c_str()), &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_GT(length, 10);
    // The block is one byte longer than the reported length, and the terminator is not counted.
    EXPECT_EQ(bytes[length], '\0');
    SpineExtension::free(bytes, __FILE__, __LINE__);
    EXPECT_EQ(g_disposed.count(bytes), 1u);
    EXPECT_EQ(SpineExtension::readFile(String("/nonexistent/file.atlas"), &length), nullptr);
    // The length held the earlier file's size until now, so 0 shows that a failed read resets it.
    EXPECT_EQ(length, 0);
}

TEST(SpineVertexEffectDelegate, HoldsOneEffectAtATime) {
    VertexEffectDelegate delegate;
    EXPECT_EQ(delegate.getEffectType(), "none");
    EXPECT_EQ(delegate.getVertexEffect(), nullptr);
    JitterVertexEffect *jitter = delegate.initJitter(2, 3);
    EXPECT_EQ(delegate.getEffectType(), "jitter");
    EXPECT_EQ(delegate.getJitterVertexEffect(), jitter);
    EXPECT_EQ(delegate.getSwirlVertexEffect(), nullptr);
    EXPECT_EQ(jitter->getJitterY(), 3);
    // Starting a swirl replaces the jitter effect, so the jitter pointer from above must not be
    // used from here on.
    SwirlVertexEffect *swirl = delegate.initSwirlWithPow(50, 2);
    EXPECT_EQ(delegate.getEffectType(), "swirl");
    EXPECT_EQ(delegate.getSwirlVertexEffect(), swirl);
    EXPECT_EQ(delegate.getJitterVertexEffect(), nullptr);
    EXPECT_EQ(swirl->getRadius(), 50);
    delegate.initSwirlWithPowOut(10, 3);
    delegate.clear();
    // The second call finds no effect to drop and must leave the delegate just as empty.
    delegate.clear();
    EXPECT_EQ(delegate.getEffectType(), "none");
    EXPECT_EQ(delegate.getVertexEffect(), nullptr);
}

} // namespace
