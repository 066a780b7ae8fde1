// The skeleton animation node without drawing: its listeners hear the state's events in order, the
// time scales multiply, a paused node still takes a new animation's first pose, unknown names and
// track indices change nothing, state data ownership, listeners that let the node or themselves go,
// and a node initialised again.
#include "tests/spine/SpineTestSupport.h"

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonAnimation.h"
#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/AnimationStateData.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/Event.h"
#include "kelvo/editor-support/spine/EventData.h"
#include "kelvo/editor-support/spine/Atlas.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoAtlasAttachmentLoader.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoTextureLoader.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonDataMgr.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/Slot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace spine;
using kelvo::RefPtr;

namespace {

// Drives skeleton nodes without drawing and checks what comes back through listeners, track
// entries, bones and printed lines. The fixture builds a node from the minimal skeleton for its
// tests and gathers listener calls in one shared log. The later tests make their own nodes from
// JSON, binary, borrowed or registered data, and destroy the MiddlewareManager singleton
// themselves at the end. Ownership is checked through a dispose callback that records freed blocks
// in g_freed, which has to be cleared just before the step under test.
class SkeletonAnimationTest : public testing::Test {
protected:
    // adopt takes over the reference that new gives, so setting node to null destroys the node.
    // One test calls this a second time to get a fresh node after that.
    void SetUp() override {
        node = RefPtr<SkeletonAnimation>::adopt(new SkeletonAnimation());
        node->initWithJsonFile(spinetest::dataPath("minimal.json"), spinetest::dataPath("minimal.atlas"));
        ASSERT_NE(node->getSkeleton(), nullptr);
        ASSERT_NE(node->getState(), nullptr);
    }
    // The node goes while the manager still exists. The global time scale is static, so a test's
    // 0.5 would otherwise carry over into the next test.
    void TearDown() override {
        node = nullptr;
        SkeletonAnimation::setGlobalTimeScale(1);
        kelvo::middleware::MiddlewareManager::destroyInstance();
    }
    // The closures live in the node and write to the fixture's log. They hold name by copy because
    // the local ends with this call. An event line carries animation, event name and string value,
    // as in "event swing hit half".
    void listen() {
        auto name = [](TrackEntry *e) { return std::string(e->getAnimation()->getName().buffer()); };
        node->setStartListener([this, name](TrackEntry *e) { log.push_back("start " + name(e)); });
        node->setInterruptListener([this, name](TrackEntry *e) { log.push_back("interrupt " + name(e)); });
        node->setEndListener([this, name](TrackEntry *e) { log.push_back("end " + name(e)); });
        node->setDisposeListener([this, name](TrackEntry *e) { log.push_back("dispose " + name(e)); });
        node->setCompleteListener([this, name](TrackEntry *e) { log.push_back("complete " + name(e)); });
        node->setEventListener([this, name](TrackEntry *e, Event *event) {
            log.push_back("event " + name(e) + " " + event->getData().getName().buffer() + " " +
                          event->getStringValue().buffer());
        });
    }
    // The local rotation, relative to the parent bone, so no world transform has to be updated
    // before it is read.
    float armRotation() { return node->findBone("arm")->getRotation(); }

    RefPtr<SkeletonAnimation> node;
    std::vector<std::string> log;
};

TEST_F(SkeletonAnimationTest, ListenersHearTheStateInOrder) {
    listen();
    node->setAnimation(0, "swing", false);
    EXPECT_EQ(log, (std::vector<std::string>{"start swing"})) << "delivered before setAnimation returns";
    // The two updates take the track to 1.1 s, past the end of swing, so its event and its one
    // completion are both in the log before the next call interrupts it.
    node->update(0.6f);
    node->update(0.5f);
    node->setEmptyAnimation(0, 0);
    node->update(0.1f);
    // Ends the current entry first and then the one it was mixing from, which is why <empty> ends
    // before swing.
    node->clearTrack(0);
    // The mix from swing has not been applied yet after one update, so clearTrack ends both.
    const std::vector<std::string> want = {"start swing",      "event swing hit half", "complete swing",
                                           "interrupt swing",  "start <empty>",        "complete <empty>",
                                           "end <empty>",      "dispose <empty>",      "end swing",
                                           "dispose swing"};
    EXPECT_EQ(log, want);
}

TEST_F(SkeletonAnimationTest, TimeScalesMultiplyAndPauseStopsTime) {
    node->setTimeScale(2);
    SkeletonAnimation::setGlobalTimeScale(0.5f);
    TrackEntry *entry = node->setAnimation(0, "swing", true);
    ASSERT_NE(entry, nullptr);
    // 0.25 s times the node's 2 times the global 0.5 gives 0.25. With just one of the scales
    // applied the track would stand at 0.5 or 0.125.
    node->update(0.25f);
    EXPECT_FLOAT_EQ(entry->getTrackTime(), 0.25f);

    node->paused(true);
    node->update(1);
    EXPECT_FLOAT_EQ(entry->getTrackTime(), 0.25f);
    // A rotation that is not part of the pose: reading 90 afterwards shows that setAnimation
    // itself posed the bone, as no update runs in between.
    node->findBone("arm")->setRotation(7);
    node->setAnimation(0, "swing", false);
    EXPECT_FLOAT_EQ(armRotation(), 90) << "the first pose (setup 90 plus key 0) is applied at once";
}

TEST_F(SkeletonAnimationTest, UnknownNamesAndTracksChangeNothing) {
    TrackEntry *entry = node->setAnimation(0, "swing", true);
    // The capture spans just the two unknown names, so the exact text also proves one line per
    // call. The refused indices below are outside it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(node->setAnimation(0, "nope", false), nullptr);
    EXPECT_EQ(node->addAnimation(0, "nope", false, 0), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Spine: Animation not found: nope\nSpine: Animation not found: nope\n");
    // The same entry is still current, so a failed lookup neither interrupted nor replaced the
    // running animation.
    EXPECT_EQ(node->getCurrent(0), entry);
    EXPECT_EQ(node->setAnimation(1024, "swing", false), nullptr) << "track indices above 1,023 are refused";
    EXPECT_EQ(node->setAnimation(-1, "swing", false), nullptr);
    // The highest index accepted: the range is 0 to 1023, with both neighbours, -1 and 1024,
    // refused above.
    EXPECT_NE(node->setAnimation(1023, "swing", false), nullptr);
    EXPECT_EQ(node->getCurrent(-1), nullptr);
    EXPECT_EQ(node->findAnimation("nope"), nullptr);
    EXPECT_NE(node->findAnimation("swing"), nullptr);
    node->setMix("swing", "nope", 1); // nothing to mix with, nothing happens
}

TEST_F(SkeletonAnimationTest, BoundingBoxCoversTheWorldVertices) {
    // The 20 x 20 box on the arm bone at (10, 0), turned 90 degrees.
    const kelvo::Rect box = node->getBoundingBox();
    // The box reaches 10 units from the bone on both local axes, and a quarter turn maps it onto
    // itself: x runs from 10 - 10 = 0 to 20, y from -10 to 10. The tolerance allows for a cosine
    // of 90 degrees that is not exactly zero in floats.
    EXPECT_NEAR(box.origin.x, 0, 1e-4);
    EXPECT_NEAR(box.origin.y, -10, 1e-4);
    EXPECT_NEAR(box.size.width, 20, 1e-4);
    EXPECT_NEAR(box.size.height, 20, 1e-4);
    // With its one contributing attachment gone the skeleton has no vertices to measure, and the
    // result is a zero rectangle.
    node->findSlot("body")->setAttachment(nullptr);
    const kelvo::Rect none = node->getBoundingBox();
    EXPECT_EQ(none.size.width, 0);
    EXPECT_EQ(none.origin.x, 0);
}

TEST_F(SkeletonAnimationTest, OnlyStateDataItMadeIsDeleted) {
    AnimationStateData own(node->getSkeleton()->getData());
    own.setDefaultMix(0.25f);
    node->setAnimationStateData(&own); // deletes the data initialize made (ASan tells)
    EXPECT_EQ(node->getState()->getData(), &own);
    // Leaves a track playing, so the state is torn down with a live entry while it still refers to
    // own.
    node->setAnimation(0, "swing", true);
    node = nullptr; // must not delete `own`
    // The skeleton data that own was built from went with the node, so what is read here is a
    // plain number held in own itself.
    EXPECT_FLOAT_EQ(own.getDefaultMix(), 0.25f);
}

TEST_F(SkeletonAnimationTest, DestructionCallsNoListenerAndAListenerMayReleaseTheNode) {
    int calls = 0;
    node->setAnimation(0, "swing", true);
    node->setEndListener([&](TrackEntry *) { ++calls; });
    node->setDisposeListener([&](TrackEntry *) { ++calls; });
    // The looping track is still active here. Ending it through the listeners would raise calls,
    // and would run script or user code against a node that is being destroyed.
    node = nullptr;
    EXPECT_EQ(calls, 0);

    SetUp();
    node->setAnimation(0, "swing", false);
    // The listener empties node in the middle of the call, so the call goes through a plain
    // pointer. That pointer dangles once update returns and must not be used again.
    SkeletonAnimation *raw = node.get();
    raw->setCompleteListener([this](TrackEntry *) { node = nullptr; });
    raw->update(1.5f); // the node outlives its own update (ASan tells)
    EXPECT_EQ(node, nullptr);
}

TEST_F(SkeletonAnimationTest, AListenerMayReplaceItselfWhileItRuns) {
    std::vector<std::string> heard;
    const std::string tag(40, 'x'); // held by the closure on the heap: a closure freed mid-call shows (ASan)
    node->setStartListener([&, tag](TrackEntry *) {
        // Replaces the closure that is running at this moment. The next line then reads tag out of
        // that closure's captures, so the order of the two lines is what makes the test bite.
        node->setStartListener([&](TrackEntry *) { heard.push_back("second"); });
        heard.push_back(tag);
    });
    node->setAnimation(0, "swing", false);
    // The second start reaches the replacement, which gives one entry from each listener.
    node->setAnimation(0, "swing", false);
    EXPECT_EQ(heard, (std::vector<std::string>{tag, "second"}));
}

// The file forms of both readers give the same node: a binary twin poses as its JSON.
TEST(SkeletonAnimationFiles, BinaryTwinsPoseAsTheirJsonInEveryForm) {
    const std::string twin = std::string(KELVO_SPINE_TWIN_DIR) + "/full.skel";
    const std::string json = spinetest::dataPath("full.json");
    const std::string atlasFile = spinetest::dataPath("full.atlas");
    // Two of the nodes below borrow this atlas, so it is declared before them and outlives them.
    // The other two load their own from the path.
    spine::Atlas atlas(spine::String(atlasFile.c_str()), spine::KelvoTextureLoader::getInstance());
    std::vector<RefPtr<SkeletonAnimation>> nodes = {
        SkeletonAnimation::createWithJsonFile(json, atlasFile, 0.5f),
        SkeletonAnimation::createWithBinaryFile(twin, atlasFile, 0.5f),
        SkeletonAnimation::createWithJsonFile(json, &atlas, 0.5f),
        SkeletonAnimation::createWithBinaryFile(twin, &atlas, 0.5f),
    };
    auto renderer = RefPtr<SkeletonRenderer>::adopt(new SkeletonRenderer());
    renderer->initWithBinaryFile(twin, atlasFile, 0.5f);
    // The create functions leave a reference in the autorelease pool. Clearing it makes the vector
    // the sole holder, so nodes.clear() below really destroys the nodes before the manager goes.
    kelvo::ReleasePoolStack::getInstance()->currentPool()->clear(); // the creation references
    ASSERT_NE(renderer->getSkeleton(), nullptr);
    for (auto &node : nodes) {
        ASSERT_NE(node->getSkeleton(), nullptr);
        ASSERT_NE(node->setAnimation(0, "bones", true), nullptr);
        // Seven steps of 0.15 s bring each node to 1.05 s. All nodes take the same steps, so
        // rounding in the track time cannot make them differ.
        for (int i = 0; i < 7; ++i) node->update(0.15f);
    }
    // Node 0, read from JSON with its own atlas, is the reference. The vector belongs to its
    // skeleton and is valid until nodes.clear().
    Vector<Bone *> &bones = nodes[0]->getSkeleton()->getBones();
    for (std::size_t n = 1; n < nodes.size(); ++n) {
        Vector<Bone *> &other = nodes[n]->getSkeleton()->getBones();
        ASSERT_EQ(other.size(), bones.size());
        for (std::size_t b = 0; b < bones.size(); ++b) {
            // World positions also take in the parents' rotation and scale, so a difference higher
            // up in the hierarchy shows in the children.
            EXPECT_FLOAT_EQ(other[b]->getWorldX(), bones[b]->getWorldX()) << n << " " << b;
            EXPECT_FLOAT_EQ(other[b]->getWorldY(), bones[b]->getWorldY()) << n << " " << b;
        }
    }
    nodes.clear();
    kelvo::middleware::MiddlewareManager::destroyInstance();
}

TEST(SkeletonAnimationFiles, ATruncatedBinaryGivesOneLineAndNoSkeleton) {
    std::ifstream in(std::string(KELVO_SPINE_TWIN_DIR) + "/minimal.skel", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened gives an empty string, and half of that would not exercise a
    // read that breaks off midway.
    ASSERT_GT(bytes.size(), 40u);
    const std::string path = testing::TempDir() + "/truncated.skel";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the node reads them.
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    testing::internal::CaptureStdout();
    auto node = RefPtr<SkeletonAnimation>::adopt(new SkeletonAnimation());
    node->initWithBinaryFile(path, spinetest::dataPath("minimal.atlas"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(node->getSkeleton(), nullptr);
    EXPECT_EQ(node->getState(), nullptr);
    // After a failed load the node stays usable as an empty one: lookups and setAnimation give
    // null, and update returns without a state to advance.
    EXPECT_EQ(node->findBone("root"), nullptr);
    EXPECT_EQ(node->setAnimation(0, "swing", false), nullptr);
    node->update(1);
    node = nullptr;
    std::remove(path.c_str());
    kelvo::middleware::MiddlewareManager::destroyInstance();
}

} // namespace

// Initialising a node again: what the node owned is freed (and only that), and the new skeleton
// plays with a fresh state that still reaches the node's listeners.
namespace reinit {

// Addresses to compare, not to dereference. The allocator may hand an address out again, so
// entries left from an earlier step could give a false match.
std::vector<void *> g_freed;
void recordFree(void *block) { g_freed.push_back(block); }
bool wasFreed(const void *block) { return std::find(g_freed.begin(), g_freed.end(), block) != g_freed.end(); }

// Opens the inherited members to the test and adds no state. The cast leaves the address as it is,
// and the address is all the test compares.
struct Probe : SkeletonAnimation {
    Atlas *atlas() const { return _atlas; }
    AttachmentLoader *loader() const { return reinterpret_cast<AttachmentLoader *>(_attachmentLoader); }
};

// Member order matters: the skeleton is built from full's data and, as members are destroyed in
// reverse, goes before it.
struct Borrowed {
    std::unique_ptr<spinetest::Loaded> full = spinetest::load("full.json", "full.atlas");
    std::unique_ptr<Skeleton> skeleton{new Skeleton(full->data.get())};
};

struct Case {
    const char *name;
    // The second initialisation, run on a node that is already playing an animation.
    std::function<void(Probe &, Borrowed &)> init;
};

TEST(SkeletonAnimationReinit, FreesWhatItOwnedAndPlaysTheNewSkeleton) {
    const std::string full = spinetest::dataPath("full.json");
    const std::string fullAtlas = spinetest::dataPath("full.atlas");
    const std::string twin = std::string(KELVO_SPINE_TWIN_DIR) + "/full.skel";
    const std::vector<Case> cases = {
        {"json with an atlas file", [&](Probe &n, Borrowed &) { n.initWithJsonFile(full, fullAtlas); }},
        {"binary with an atlas file", [&](Probe &n, Borrowed &) { n.initWithBinaryFile(twin, fullAtlas); }},
        {"json with a borrowed atlas", [&](Probe &n, Borrowed &b) { n.initWithJsonFile(full, b.full->atlas.get()); }},
        {"binary with a borrowed atlas",
         [&](Probe &n, Borrowed &b) { n.initWithBinaryFile(twin, b.full->atlas.get()); }},
        {"a borrowed skeleton", [&](Probe &n, Borrowed &b) { n.initWithSkeleton(b.skeleton.get()); }},
        {"borrowed data",
         [&](Probe &n, Borrowed &b) {
             // The false leaves ownership of the data with the caller. This path sets the data
             // alone, so initialize has to follow.
             n.setSkeletonData(b.full->data.get(), false);
             n.initialize();
         }},
    };
    // The callback is global, so it is taken out again after the loop.
    spine_set_dispose_callback(recordFree);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and declared before the node, so what a node borrows outlives
        // it.
        Borrowed borrowed;
        auto node = RefPtr<Probe>::adopt(new Probe());
        node->initWithJsonFile(spinetest::dataPath("minimal.json"), spinetest::dataPath("minimal.atlas"));
        std::vector<std::string> heard;
        node->setStartListener([&](TrackEntry *e) { heard.push_back(std::string("start ") + e->getAnimation()->getName().buffer()); });
        node->setCompleteListener([&](TrackEntry *e) { heard.push_back(std::string("complete ") + e->getAnimation()->getName().buffer()); });
        ASSERT_NE(node->setAnimation(0, "swing", true), nullptr);
        node->update(0.1f);
        // The addresses have to be taken now, because the next initialisation frees these objects.
        const void *oldSkeleton = node->getSkeleton();
        const void *oldData = node->getSkeleton()->getData();
        const void *oldAtlas = node->atlas();
        const void *oldLoader = node->loader();
        const void *oldState = node->getState();
        g_freed.clear();
        heard.clear();

        c.init(*node, borrowed);

        // The checks use the recorded frees and do not compare old pointers with new ones, since a
        // new object may land at the address of a freed one.
        EXPECT_TRUE(wasFreed(oldSkeleton));
        EXPECT_TRUE(wasFreed(oldData));
        EXPECT_TRUE(wasFreed(oldAtlas));
        EXPECT_TRUE(wasFreed(oldLoader));
        EXPECT_TRUE(wasFreed(oldState));
        ASSERT_NE(node->getSkeleton(), nullptr);
        ASSERT_NE(node->getState(), nullptr);
        EXPECT_EQ(node->getState()->getData()->getSkeletonData(), node->getSkeleton()->getData());
        // swing exists in the minimal skeleton but not in the full one, so the lookup has moved to
        // the new data.
        EXPECT_EQ(node->findAnimation("swing"), nullptr);
        heard.clear(); // the old track's end is not asserted on
        ASSERT_NE(node->setAnimation(0, "once", false), nullptr);
        // 0.6 + 0.6 = 1.2 s runs past the end of once. The listeners were set before the second
        // initialisation, so hearing both events shows they were kept.
        node->update(0.6f);
        node->update(0.6f);
        EXPECT_EQ(heard, (std::vector<std::string>{"start once", "complete once"}));

        // Starts a fresh record for the node's destruction, which must leave the borrowed objects
        // alone. In the cases that load everything from files they were not given to the node at
        // all.
        g_freed.clear();
        node = nullptr;
        EXPECT_FALSE(wasFreed(borrowed.full->atlas.get()));
        EXPECT_FALSE(wasFreed(borrowed.full->data.get()));
        EXPECT_FALSE(wasFreed(borrowed.skeleton.get()));
    }
    spine_set_dispose_callback(nullptr);
    kelvo::middleware::MiddlewareManager::destroyInstance();
}

// A node initialised twice from registered data holds one use of it at a time: the registry's own
// release then frees the data, once.
TEST(SkeletonAnimationReinit, RegisteredDataIsHeldOnce) {
    spine_set_dispose_callback(recordFree);
    SkeletonDataMgr *mgr = SkeletonDataMgr::getInstance();
    auto *textures = KelvoTextureLoader::getInstance();
    auto *atlas = new Atlas(String(spinetest::dataPath("minimal.atlas").c_str()), textures);
    auto *loader = new KelvoAtlasAttachmentLoader(atlas);
    SkeletonData *data = SkeletonJson(loader).readSkeletonDataFile(String(spinetest::dataPath("minimal.json").c_str()));
    ASSERT_NE(data, nullptr);
    // Hands the data over together with the atlas and loader it was read with. The test keeps
    // plain pointers and deletes none of them.
    mgr->setSkeletonData("reinit", data, atlas, loader, {});
    auto node = RefPtr<SkeletonAnimation>::adopt(new SkeletonAnimation());
    node->initWithUUID("reinit");
    // Has to give back the first use before taking another. With two uses held, the switch to the
    // JSON file would return just one and the release below would not free the data.
    node->initWithUUID("reinit");
    ASSERT_NE(node->setAnimation(0, "swing", true), nullptr);
    node->update(0.1f);
    node->initWithJsonFile(spinetest::dataPath("full.json"), spinetest::dataPath("full.atlas"));
    // Comes after the node has let go, so the free found below must come from releaseByUUID. Data
    // freed any earlier would be wiped from the record and fail the check.
    g_freed.clear();
    mgr->releaseByUUID("reinit");
    EXPECT_TRUE(wasFreed(data)) << "the node no longer holds the registered data";
    EXPECT_FALSE(mgr->hasSkeletonData("reinit"));
    node = nullptr;
    spine_set_dispose_callback(nullptr);
    SkeletonDataMgr::destroyInstance();
    kelvo::middleware::MiddlewareManager::destroyInstance();
}

} // namespace reinit
