// Armature caches and the cached display over the stub GL: recording on demand, completion and the
// 120 s cap, colour runs and segments, replay equal to the live frame, the synthesised events,
// the split of segments that would pass 16-bit indices, and displays that outlive the factory.
#include "tests/dragonbones/DragonBonesEngineSupport.h"

#include "kelvo/editor-support/dragonbones-integration/ArmatureCache.h"
#include "kelvo/editor-support/dragonbones-integration/KLArmatureCacheDisplay.h"
#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/AnimationState.h"
#include "kelvo/editor-support/dragonbones/EventObject.h"
#include "kelvo/renderer/scene/CustomAssembler.h"

#include <cstring>
#include <sstream>

using namespace dragonBones;
using Cache = ArmatureCache;
using kelvo::RefPtr;

namespace {

class DragonBonesCacheTest : public dbtest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        load("mecha_2903");
    }
    void TearDown() override {
        ArmatureCacheMgr::destroyInstance();
        kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
        EngineFixture::TearDown();
    }
    RefPtr<Cache> privateCache() {
        return RefPtr<Cache>::adopt(new Cache("mecha_2903d", "mecha_2903", "mecha_2903"));
    }
};

TEST_F(DragonBonesCacheTest, FramesAreRecordedOnDemandUpToCompletion) {
    RefPtr<Cache> cache = privateCache();
    ASSERT_NE(cache->getArmatureDisplay(), nullptr);
    EXPECT_EQ(cache->buildAnimationData("no such animation"), nullptr);
    Cache::AnimationData *walk = cache->buildAnimationData("walk");
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(cache->buildAnimationData("walk"), walk);

    cache->updateToFrame("walk", 10);
    EXPECT_EQ(walk->getFrameCount(), 11u);
    cache->updateToFrame("walk", 5);
    EXPECT_EQ(walk->getFrameCount(), 11u) << "frames already there are not recorded again";

    // Switching to another animation first records the rest of the current one.
    Cache::AnimationData *idle = cache->buildAnimationData("idle");
    cache->updateToFrame("idle", 0);
    EXPECT_TRUE(walk->isComplete);
    const std::size_t walkFrames = walk->getFrameCount();
    EXPECT_GT(walkFrames, 11u);
    EXPECT_EQ(idle->getFrameCount(), 1u);
    cache->updateToFrame("walk", -1);
    EXPECT_EQ(walk->getFrameCount(), walkFrames) << "a complete animation records nothing more";

    // Every frame has textured segments and colour runs that end at the frame's last vertex float.
    const Cache::FrameData *frame = walk->getFrameData(3);
    ASSERT_NE(frame, nullptr);
    ASSERT_FALSE(frame->segments.empty());
    EXPECT_EQ(frame->colors.back()->vertexFloatOffset, frame->vb.getCurPos() / 4);
    std::size_t floats = 0, indices = 0;
    for (const Cache::SegmentData *segment : frame->segments) {
        floats += segment->vertexFloatCount;
        indices += segment->indexCount;
        EXPECT_EQ(segment->getTexture(), textures[0].get());
    }
    EXPECT_EQ(floats * 4, frame->vb.getCurPos());
    EXPECT_EQ(indices * 2, frame->ib.getCurPos());

    cache->updateAnimationCache("walk");
    EXPECT_EQ(walk->getFrameCount(), 0u);
    EXPECT_FALSE(walk->isComplete);
    cache->updateAllAnimationCache();
    EXPECT_EQ(idle->getFrameCount(), 0u);
}

TEST_F(DragonBonesCacheTest, ReplayEqualsTheLiveFrame) {
    RefPtr<Cache> cache = privateCache();
    Cache::AnimationData *walk = cache->buildAnimationData("walk");
    cache->updateToFrame("walk", 20);
    const Cache::FrameData *frame = walk->getFrameData(20);
    ASSERT_NE(frame, nullptr);

    // A live armature stepped the same way gives the same vertices, slot after slot.
    KLArmatureDisplay *live = factory->buildArmatureDisplay("mecha_2903d", "mecha_2903");
    live->getAnimation()->play("walk", 1);
    for (int i = 0; i <= 20; ++i)
        live->getArmature()->advanceTime(Cache::FrameTime);
    std::vector<KLSlot::Vertex> expected;
    for (Slot *base : live->getArmature()->getSlots()) {
        auto *slot = static_cast<KLSlot *>(base);
        if (!slot->getVisible() || slot->getTexture() == nullptr)
            continue;
        slot->updateWorldMatrix();
        const float *m = slot->worldMatrix.m;
        for (int k = 0; k < slot->vertexCount; ++k) {
            KLSlot::Vertex v = slot->localVertices[k];
            const float x = v.x, y = v.y;
            v.x = m[0] * x + m[4] * y + m[12];
            v.y = m[1] * x + m[5] * y + m[13];
            expected.push_back(v);
        }
    }
    ASSERT_EQ(expected.size() * sizeof(KLSlot::Vertex), frame->vb.getCurPos());
    const auto *recorded = reinterpret_cast<const KLSlot::Vertex *>(frame->vb.getBuffer());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_FLOAT_EQ(recorded[i].x, expected[i].x) << i;
        ASSERT_FLOAT_EQ(recorded[i].y, expected[i].y) << i;
        ASSERT_FLOAT_EQ(recorded[i].u, expected[i].u) << i;
    }

    // The cached display copies that frame: with default colour, full opacity and no premultiplied
    // alpha, byte for byte; the indices move by the page position.
    auto display = RefPtr<KLArmatureCacheDisplay>::adopt(
        new KLArmatureCacheDisplay("mecha_2903d", "mecha_2903", "mecha_2903", false));
    display->bindNodeProxy(node.node.get());
    display->setEffect(node.effect.get());
    display->playAnimation("walk", 0);
    kelvo::middleware::MiddlewareManager *manager = kelvo::middleware::MiddlewareManager::getInstance();
    manager->update(20.5f * Cache::FrameTime);
    ASSERT_EQ(display->getCurFrameIndex(), 20);
    manager->render(0);
    const Cache::FrameData *own = display->getArmatureCache()->getAnimationData("walk")->getFrameData(20);
    kelvo::middleware::MeshBuffer *mb = manager->getMeshBuffer(5);
    ASSERT_EQ(mb->getVB().getCurPos(), own->vb.getCurPos());
    EXPECT_EQ(std::memcmp(mb->getVB().getBuffer(), own->vb.getBuffer(), own->vb.getCurPos()), 0);
    EXPECT_EQ(node.assembler->getIACount(), own->segments.size());
    display->dispose();
}

TEST_F(DragonBonesCacheTest, CachedDisplayEventsAndLoops) {
    auto display = RefPtr<KLArmatureCacheDisplay>::adopt(
        new KLArmatureCacheDisplay("mecha_2903d", "mecha_2903", "mecha_2903", true));
    std::vector<std::string> events;
    display->setDBEventCallback([&](EventObject *event) { events.push_back(event->type); });
    for (const char *type : {"start", "complete", "loopComplete"})
        display->addDBEventListener(type);
    kelvo::middleware::MiddlewareManager *manager = kelvo::middleware::MiddlewareManager::getInstance();

    // Two plays: "start" once, "complete" then "loopComplete" after each loop, then the last frame.
    display->playAnimation("attack_01", 2);
    for (int i = 0; i < 600; ++i)
        manager->update(1.0f / 60);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "complete", "loopComplete", "complete", "loopComplete"}));
    Cache::AnimationData *data = display->getArmatureCache()->getAnimationData("attack_01");
    EXPECT_EQ(display->getCurFrameIndex(), static_cast<int>(data->getFrameCount()) - 1);

    // Endless: a complete and a loopComplete after every loop.
    events.clear();
    display->playAnimation("attack_01", 0);
    const std::size_t frames = data->getFrameCount();
    for (std::size_t i = 0; i < 3 * frames + 2; ++i)
        manager->update(1.0f / 60);
    EXPECT_EQ(std::count(events.begin(), events.end(), "complete"), 3);
    EXPECT_EQ(std::count(events.begin(), events.end(), "loopComplete"), 3);
    EXPECT_EQ(std::count(events.begin(), events.end(), "start"), 1);

    // Time scale 0: the play time stays 0, so "start" comes at every update.
    events.clear();
    display->setTimeScale(0);
    display->playAnimation("idle", 0);
    for (int i = 0; i < 3; ++i)
        manager->update(1.0f / 60);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "start", "start"}));

    // A second display on the shared cache plays on its own but records into the same frames.
    auto other = RefPtr<KLArmatureCacheDisplay>::adopt(
        new KLArmatureCacheDisplay("mecha_2903d", "mecha_2903", "mecha_2903", true));
    EXPECT_EQ(other->getArmatureCache(), display->getArmatureCache());
    EXPECT_EQ(other->getArmature(), display->getArmature());
    other->playAnimation("attack_01", 0);
    manager->update(5.5f / 60);
    EXPECT_EQ(other->getCurFrameIndex(), 5);
    EXPECT_EQ(display->getCurFrameIndex(), 0);

    // An unknown animation gives no data and draws nothing; a disposed display does nothing.
    other->bindNodeProxy(node.node.get());
    other->setEffect(node.effect.get());
    other->playAnimation("no such animation", 0);
    manager->update(0.1f);
    manager->render(0.1f);
    EXPECT_EQ(node.assembler->getIACount(), 0u);
    other->dispose();
    EXPECT_EQ(other->getArmature(), nullptr);
    EXPECT_EQ(other->getAnimation(), nullptr);
    other->playAnimation("walk", 0);
    manager->update(0.1f);
    manager->render(0.1f);
    display->dispose();
}

TEST_F(DragonBonesCacheTest, ManagerSharesOneCachePerKey) {
    ArmatureCacheMgr *manager = ArmatureCacheMgr::getInstance();
    Cache *first = manager->buildArmatureCache("mecha_2903d", "mecha_2903", "mecha_2903");
    EXPECT_EQ(manager->buildArmatureCache("mecha_2903d", "mecha_2903", "mecha_2903"), first);
    RefPtr<Cache> kept(first);
    manager->removeArmatureCache("");
    kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
    EXPECT_EQ(first->getReferenceCount(), 1u) << "only ours is left";
    EXPECT_NE(manager->buildArmatureCache("mecha_2903d", "mecha_2903", "mecha_2903"), first);
}

// The engine may destroy the factory while cached displays live on (a scene torn down late): from
// then on they stand still on their last frame, which they still draw, nothing makes the factory
// again behind the engine's back, and disposing them is still safe.
TEST_F(DragonBonesCacheTest, DisplaysOutliveTheDestroyedFactory) {
    kelvo::middleware::MiddlewareManager *manager = kelvo::middleware::MiddlewareManager::getInstance();
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared cache" : "own cache");
        if (!KLFactory::isInit()) {
            factory = KLFactory::getFactory();
            load("mecha_2903");
        }
        auto display = RefPtr<KLArmatureCacheDisplay>::adopt(
            new KLArmatureCacheDisplay("mecha_2903d", "mecha_2903", "mecha_2903", shared));
        display->bindNodeProxy(node.node.get());
        display->setEffect(node.effect.get());
        display->playAnimation("walk", 0);
        manager->update(0.1f);
        manager->render(0.1f);

        KLFactory::destroyFactory();
        ASSERT_NE(display->getArmature(), nullptr);
        EXPECT_EQ(display->getArmature()->_getDragonBones(), nullptr) << "the armature forgot the deleted instance";
        const int frameIndex = display->getCurFrameIndex();
        EXPECT_GT(frameIndex, 0);
        for (int i = 0; i < 3; ++i) {
            manager->update(0.1f);
            manager->render(0.1f);
        }
        EXPECT_FALSE(KLFactory::isInit()) << "a display's update made the factory again";
        EXPECT_EQ(KLFactory::sharedInstance(), nullptr);
        EXPECT_EQ(display->getCurFrameIndex(), frameIndex);
        EXPECT_GT(node.assembler->getIACount(), 0u) << "the last frame still draws";
        display->playAnimation("attack_01", 1);
        manager->update(0.1f);
        display->dispose();
        display = nullptr;
        ArmatureCacheMgr::destroyInstance();
        EXPECT_FALSE(KLFactory::isInit());
    }
}

// Five slots of one texture showing one mesh of 16,000 vertices: one segment would pass 65,535
// vertices, so the fifth slot starts a segment of its own with indices from 0.
TEST_F(DragonBonesCacheTest, SegmentsSplitBeforeSixteenBitIndicesWrap) {
    constexpr int n = 16000;
    std::ostringstream mesh;
    mesh << R"({"type":"mesh","name":"q","width":16,"height":16,"vertices":[)";
    for (int k = 0; k < n; ++k)
        mesh << (k ? "," : "") << (k % 200) << "," << (k / 200);
    mesh << R"(],"uvs":[)";
    for (int k = 0; k < n; ++k)
        mesh << (k ? "," : "") << "0.5,0.5";
    mesh << R"(],"triangles":[0,1,2,15997,15998,15999]})";
    std::string slots, displays;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "s" + std::to_string(i);
        slots += std::string(i > 1 ? "," : "") + R"({"name":")" + name + R"(","parent":"root"})";
        displays += std::string(i > 1 ? "," : "") + R"({"name":")" + name + R"(","display":[)" +
                    (i == 1 ? mesh.str() : R"({"type":"mesh","name":"q)" + name + R"(","path":"q","share":"q"})") + "]}";
    }
    const std::string skeleton = R"({"frameRate":30,"name":"big","version":"5.5","armature":[{"type":"Armature",
        "frameRate":30,"name":"a","bone":[{"name":"root"}],"slot":[)" + slots + R"(],"skin":[{"slot":[)" +
                                 displays + R"(]}],"animation":[{"name":"idle","duration":1}]}]})";
    ASSERT_NE(factory->parseDragonBonesData(skeleton.c_str(), "big"), nullptr);
    auto *atlas = static_cast<KLTextureAtlasData *>(factory->parseTextureAtlasData(
        R"({"name":"big","imagePath":"b.png","width":16,"height":16,"SubTexture":[{"name":"q","x":0,"y":0,"width":16,"height":16}]})",
        nullptr, "big"));
    auto texture = dbtest::makeTexture(16, 16);
    atlas->setRenderTexture(texture.get());

    auto cache = RefPtr<Cache>::adopt(new Cache("a", "big", "big"));
    ASSERT_NE(cache->buildAnimationData("idle"), nullptr);
    cache->updateToFrame("idle", 0);
    const Cache::FrameData *frame = cache->getAnimationData("idle")->getFrameData(0);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->segments.size(), 2u);
    EXPECT_EQ(frame->segments[0]->vertexFloatCount, 5u * 4 * n);
    EXPECT_EQ(frame->segments[1]->indexCount, 6u);
    const auto *indices = reinterpret_cast<const uint16_t *>(frame->ib.getBuffer());
    EXPECT_EQ(indices[6], n) << "the second slot follows the first in its segment";
    EXPECT_EQ(indices[24], 0) << "the fifth slot's segment counts from its own first vertex";
    EXPECT_EQ(indices[29], n - 1);
}

} // namespace
