// Frame caches and their players: how many frames are recorded and when recording stops, switching
// animations, a transparent skeleton's empty frame, the shared manager; playback passes, listeners,
// queued delays; and a cached replay drawn equal to the live frame of the same pose.
#include "tests/spine/SpineDrawFixture.h"

#include "kelvo/base/AutoreleasePool.h"

#include "kelvo/editor-support/spine-kelvo-support/KelvoAtlasAttachmentLoader.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoTextureLoader.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonCache.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonCacheAnimation.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonDataMgr.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/SkeletonJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace kelvo;
using kelvo::testing::SpineDrawFixture;
using spine::SkeletonCache;
using spine::SkeletonCacheAnimation;

namespace {

// These tests record skeleton animations into frame caches and play them back, checking frame
// counts, buffer sizes, listener order and pixels. SetUp registers two skeletons under the UUIDs
// "draw" and "minimal", and both caches and players find their data through those names. The
// recording tests drive a cache directly by frame index, while the playback tests go through
// play() and advance the player by time. Players and caches depend on the registered data, so they
// have to be gone before it is released.
class SkeletonCacheTest : public SpineDrawFixture {
protected:
    void SetUp() override {
        SpineDrawFixture::SetUp();
        registerData("draw", "draw.json", "draw.atlas");
        registerData("minimal", "minimal.json", "minimal.atlas");
    }
    // The order matters: first the player, then the manager with its shared caches, then whatever
    // the pool still holds, and only then the skeleton data they were built on.
    void TearDown() override {
        player = nullptr;
        spine::SkeletonCacheMgr::destroyInstance();
        drain();
        spine::SkeletonDataMgr::getInstance()->releaseByUUID("draw");
        spine::SkeletonDataMgr::getInstance()->releaseByUUID("minimal");
        SpineDrawFixture::TearDown();
    }
    // Performs the releases deferred to the current pool at once, so a test can tell what survives
    // without the pool's reference.
    static void drain() { ReleasePoolStack::getInstance()->currentPool()->clear(); }
    // Atlas, loader and data are handed to the manager together and leave it through releaseByUUID
    // in TearDown, so nothing is deleted here. ASSERT_NE returns from this helper alone; after a
    // failed read SetUp still goes on to its next step.
    void registerData(const std::string &uuid, const std::string &json, const std::string &atlasFile) {
        auto *atlas = new spine::Atlas(spine::String(spinetest::dataPath(atlasFile).c_str()),
                                       spine::KelvoTextureLoader::getInstance());
        auto *loader = new spine::KelvoAtlasAttachmentLoader(atlas);
        // The reader is needed only while parsing and can live on the stack, unlike the loader,
        // which goes to the manager with the data.
        spine::SkeletonJson reader(loader);
        spine::SkeletonData *data = reader.readSkeletonDataFile(spine::String(spinetest::dataPath(json).c_str()));
        ASSERT_NE(data, nullptr);
        spine::SkeletonDataMgr::getInstance()->setSkeletonData(uuid, data, atlas, loader, {});
    }
    // Builds a cache outside the shared manager, so frames recorded in one test can't show up in
    // another. adopt takes over the reference that new created, without adding one.
    RefPtr<SkeletonCache> privateCache(const std::string &uuid) {
        auto cache = RefPtr<SkeletonCache>::adopt(new SkeletonCache());
        cache->initWithUUID(uuid);
        return cache;
    }
    // Replaces the previous player, and with it the listeners and queue set on it. With share set,
    // the test uses the manager's cache for the UUID, which is why TearDown destroys the manager.
    void play(const std::string &uuid, bool share = false) {
        player = RefPtr<SkeletonCacheAnimation>::adopt(new SkeletonCacheAnimation(uuid, share));
        player->bindNodeProxy(nodes[1].get());
        player->setEffect(makeEffect("spine2"));
    }

    RefPtr<SkeletonCacheAnimation> player;
};

TEST_F(SkeletonCacheTest, FramesAreRecordedOnDemandUntilTheAnimationCompletes) {
    RefPtr<SkeletonCache> cache = privateCache("minimal");
    EXPECT_EQ(cache->buildAnimationData("nope"), nullptr);
    cache->updateToFrame("nope", 3); // nothing to record
    SkeletonCache::AnimationData *swing = cache->buildAnimationData("swing");
    ASSERT_NE(swing, nullptr);
    EXPECT_EQ(cache->buildAnimationData("swing"), swing);
    // The argument is a zero-based frame index, so reaching frame 10 takes 11 frames.
    cache->updateToFrame("swing", 10);
    EXPECT_EQ(swing->getFrameCount(), 11u);
    cache->updateToFrame("swing", 5);
    EXPECT_EQ(swing->getFrameCount(), 11u) << "frames already there are not recorded again";

    std::size_t framesAtComplete = 0;
    // The listener runs inside the completing step, before that step's frame is stored; the 1
    // added counts that frame.
    cache->setCompleteListener([&](spine::TrackEntry *) { framesAtComplete = swing->getFrameCount() + 1; });
    // A negative index sets no upper bound: recording goes on until the animation completes.
    cache->updateToFrame("swing", -1);
    EXPECT_TRUE(swing->isComplete);
    EXPECT_EQ(swing->getFrameCount(), framesAtComplete) << "up to and including the completing step";
    EXPECT_NEAR(static_cast<double>(swing->getFrameCount()), 60, 1) << "a one-second animation";
    cache->updateToFrame("swing", 500);
    EXPECT_EQ(swing->getFrameCount(), framesAtComplete) << "a complete animation records nothing more";

    // The reset empties the same AnimationData object, so the pointer taken earlier stays usable
    // and recording can begin again from frame 0.
    cache->updateAnimationCache("swing");
    EXPECT_EQ(swing->getFrameCount(), 0u);
    EXPECT_FALSE(swing->isComplete);
}

TEST_F(SkeletonCacheTest, SwitchingFinishesTheCurrentAnimationAndATransparentFrameIsEmpty) {
    RefPtr<SkeletonCache> cache = privateCache("draw");
    SkeletonCache::AnimationData *fade = cache->buildAnimationData("fade");
    SkeletonCache::AnimationData *still = cache->buildAnimationData("still");
    cache->updateToFrame("fade", 2);
    ASSERT_EQ(fade->getFrameCount(), 3u);
    SkeletonCache::FrameData *frame = fade->getFrameData(0);
    // base | add | under | mul | tint + clipped; five quads, then the clipped square's five
    // triangles over nine vertices.
    EXPECT_EQ(frame->getSegmentCount(), 5u);
    // That is 29 vertices of 6 floats, 696 bytes, and 30 + 15 = 45 indices, 90 bytes. The last
    // colour entry's offset is the end of the vertices counted in floats: 696 / 4 = 174.
    EXPECT_EQ(frame->vb.getCurPos(), (4 * 5 + 9) * 6 * sizeof(float));
    EXPECT_EQ(frame->ib.getCurPos(), (6 * 5 + 15) * sizeof(uint16_t));
    EXPECT_EQ(frame->colors.back()->vertexFloatOffset, static_cast<int32_t>(frame->vb.getCurPos() / 4));

    cache->updateToFrame("still", 0);
    EXPECT_TRUE(fade->isComplete) << "the rest of fade was recorded first";
    EXPECT_NEAR(static_cast<double>(fade->getFrameCount()), 60, 1);
    EXPECT_EQ(still->getFrameCount(), 1u);

    // Frames already recorded keep their old colours, so the cache of "still" is emptied before
    // frame 0 is recorded again with the new alpha.
    cache->getSkeleton()->getColor().a = 0;
    cache->updateAnimationCache("still");
    cache->updateToFrame("still", 0);
    SkeletonCache::FrameData *empty = still->getFrameData(0);
    // A transparent pose still takes up a frame, which keeps frame indices in step with time; it
    // just has no segments or colours.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getSegmentCount(), 0u);
    EXPECT_EQ(empty->getColorCount(), 0u);

    spine::SkeletonCacheMgr *mgr = spine::SkeletonCacheMgr::getInstance();
    SkeletonCache *shared = mgr->buildSkeletonCache("draw");
    EXPECT_EQ(mgr->buildSkeletonCache("draw"), shared);
    mgr->removeSkeletonCache("nobody");
    drain();
    EXPECT_EQ(mgr->buildSkeletonCache("draw"), shared) << "the manager keeps it past the pool";
}

TEST_F(SkeletonCacheTest, PlaybackPassesListenersAndQueuedDelays) {
    play("minimal");
    std::vector<std::string> log;
    player->setStartListener([&](std::string name) { log.push_back("start " + name); });
    player->setEndListener([&](std::string name) { log.push_back("end " + name); });
    player->setCompleteListener([&](std::string name) { log.push_back("complete " + name); });

    player->setAnimation("swing", false);
    // A pass takes about 60 updates. The 10 or so left over show that a finished pass doesn't fire
    // its listeners again.
    for (int i = 0; i < 70; ++i) player->update(SkeletonCache::FrameTime);
    EXPECT_EQ(log, (std::vector<std::string>{"start swing", "end swing", "complete swing"}));
    const int last = static_cast<int>(player->getSkeletonCache()->getAnimationData("swing")->getFrameCount()) - 1;
    EXPECT_EQ(player->getCurrentFrameIndex(), last) << "the last frame stays shown";

    log.clear();
    player->setAnimation("swing", true);
    // At 59 to 61 frames a pass, 200 updates hold three full passes and part of a fourth, so the
    // counts below don't hang on the exact frame count. The start listener fires once per
    // setAnimation, not once per loop.
    for (int i = 0; i < 200; ++i) player->update(SkeletonCache::FrameTime);
    EXPECT_EQ(std::count(log.begin(), log.end(), "start swing"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "end swing"), 3);
    EXPECT_EQ(std::count(log.begin(), log.end(), "complete swing"), 3);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], "end swing");
    EXPECT_EQ(log[2], "complete swing");

    // Queued after a non-looping pass: starts once 0.5 s have passed since the end.
    play("minimal");
    int starts = 0;
    bool ended = false;
    player->setStartListener([&](std::string) { ++starts; });
    player->setEndListener([&](std::string) { ended = true; });
    player->setAnimation("swing", false);
    player->addAnimation("swing", false, 0.5f);
    // Stops on the very update that reports the end, so the delay is measured from there. The
    // limit of 100 keeps a missing end event from looping forever.
    for (int i = 0; i < 100 && !ended; ++i) player->update(SkeletonCache::FrameTime);
    ASSERT_TRUE(ended);
    EXPECT_EQ(starts, 1);
    // 29 steps come to 29/60 = 0.483 s and the two further on to 31/60 = 0.517 s. Step 30 would
    // land right on 0.5 s, where float rounding would decide the result.
    for (int i = 0; i < 29; ++i) player->update(SkeletonCache::FrameTime);
    player->update(0); // a start listener runs on the update after setAnimation
    EXPECT_EQ(starts, 1) << "0.48 s after the end";
    player->update(2 * SkeletonCache::FrameTime);
    player->update(0);
    EXPECT_EQ(starts, 2) << "0.52 s after the end";
}

TEST_F(SkeletonCacheTest, ACachedReplayLooksLikeTheLiveFrame) {
    const int frames = 11;
    loadDraw();
    skeleton->setUseTint(true);
    skeleton->setEffect(makeEffect("spine2"));
    skeleton->setAnimation(0, "fade", false);
    for (int i = 0; i < frames; ++i) skeleton->update(SkeletonCache::FrameTime);
    frame(0);
    const std::vector<uint8_t> live = pixels();
    // Both players draw through nodes[1], so the live one must go before the cached frame is
    // drawn.
    skeleton = nullptr;

    play("draw", true);
    player->setAnimation("fade", false);
    player->update(0);
    // 10.5 frame times fall in the middle of frame 10, clear of rounding at a frame boundary.
    // Frame 10 is the eleventh recorded, the same pose as the live skeleton after 11 steps.
    player->update((frames - 0.5f) * SkeletonCache::FrameTime);
    ASSERT_EQ(player->getCurrentFrameIndex(), frames - 1);
    frame(0);
    const std::vector<uint8_t> cached = pixels();
    int differing = 0;
    // Compares every channel byte, alpha included, and allows a difference of 2 for rounding.
    for (std::size_t i = 0; i < live.size(); ++i) differing += std::abs(live[i] - cached[i]) > 2;
    EXPECT_EQ(differing, 0);
    // After 11 of 60 steps the fade leaves 255 * 49/60, about 208, of the red over black.
    EXPECT_NEAR(at(cached, -20, 14)[0], 255 * (1 - frames / 60.0f), 3) << "the fading square";
}

} // namespace
