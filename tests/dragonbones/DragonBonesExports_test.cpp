// What real exports write and the runtime must read as the editor meant it: string booleans, long
// 5.0 slot timelines, actions on display keys, 5.0 display keys, display switches onto deformed
// meshes, features the runtime lacks, and child armatures that share their parent's animations.
#include "tests/dragonbones/DragonBonesTestSupport.h"

#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/AnimationState.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/dragonbones/DeformVertices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

using namespace dragonBones;
using dbtest::TestFactory;

namespace {

// Passes the length along with the text and a scale of 1, so positions in the tests equal those in
// the JSON. The result is null when parsing fails.
DragonBonesData *parse(TestFactory &factory, const std::string &text, const std::string &name) {
    return factory.parseDragonBonesData(text.data(), text.size(), name, 1.0f);
}

// The rate of 10 frames per second sets the times used below: frame n is at n / 10 seconds, so
// 0.25 s is frame 2.5. The name "hand" is what warnings about the file must mention.
std::string skeleton(const std::string &version, const std::string &armatures) {
    return R"({"frameRate": 10, "name": "hand", "version": ")" + version + R"(", "armature": [)" + armatures + "]}";
}

// A two-bone leg reaching for a target: which way the knee bends shows bendPositive; the calf's
// length along x shows whether it inherits the thigh's scale.
std::string leg(const std::string &bend, const std::string &inheritScale) {
    // Both arguments go into the JSON as they are, so the caller decides whether a value is a bare
    // true or a quoted "true".
    return skeleton("5.5", R"({"name": "leg", "bone": [
        {"name": "root"},
        {"name": "thigh", "parent": "root", "length": 100, "transform": {"scX": 2}},
        {"name": "calf", "parent": "thigh", "length": 100, "inheritScale": )" +
                               inheritScale + R"(, "transform": {"x": 100}},
        {"name": "target", "parent": "root", "transform": {"x": 150}}],
      "slot": [], "ik": [{"name": "knee", "bone": "calf", "target": "target", "chain": 1, "bendPositive": )" +
                               bend + "}]}");
}

// The matrix is copied out before the armature and the local factory go. If parsing or building
// fails, the default matrix comes back and the comparisons in the test fail instead of crashing.
Matrix calfOf(const std::string &bend, const std::string &inheritScale) {
    TestFactory factory;
    Matrix calf;
    if (!parse(factory, leg(bend, inheritScale), "leg"))
        return calf;
    Armature *armature = factory.buildArmature("leg", "leg");
    if (!armature)
        return calf;
    armature->advanceTime(0.0f);
    calf = armature->getBone("calf")->globalTransformMatrix;
    armature->dispose();
    return calf;
}

// Real booleans supply the reference poses, and the quoted spellings must then reproduce them.
TEST(DragonBonesExports, BooleansWrittenAsStringsReadAsBooleans) {
    const Matrix bent = calfOf("true", "true");
    const Matrix straight = calfOf("false", "false");
    // If the reference poses were alike, a string read with the wrong value would go unnoticed.
    // The bend shows in ty, the inherited scale in the length of the x axis, hypot(a, b).
    ASSERT_GT(std::fabs(bent.ty - straight.ty), 1.0f) << "the two bends must differ";
    ASSERT_GT(std::fabs(std::hypot(bent.a, bent.b) - std::hypot(straight.a, straight.b)), 0.5f);
    struct Case {
        const char *bend, *inheritScale;
        bool value;
    };
    // Mixed letter case is included, because a comparison with lower-case "true" or "false" alone
    // would misread these files.
    const Case cases[] = {
        {"\"false\"", "\"false\"", false}, {"\"FALSE\"", "\"False\"", false}, {"\"true\"", "\"TRUE\"", true}};
    for (const Case &c : cases) {
        const Matrix calf = calfOf(c.bend, c.inheritScale);
        const Matrix &expected = c.value ? bent : straight;
        // The position answers for the bend and the a and b entries for the inherited scale, which
        // is why the messages name different fields.
        EXPECT_NEAR(calf.tx, expected.tx, 1e-4f) << c.bend;
        EXPECT_NEAR(calf.ty, expected.ty, 1e-4f) << c.bend;
        EXPECT_NEAR(calf.a, expected.a, 1e-5f) << c.inheritScale;
        EXPECT_NEAR(calf.b, expected.b, 1e-5f) << c.inheritScale;
    }
}

// A 5.0 slot timeline of `keys` one-frame keys, every tenth with a colour, the rest without.
std::string longSlotTimeline(int keys) {
    std::string frames;
    for (int i = 0; i < keys; ++i) {
        if (i)
            frames += ",";
        // Keys 0, 10, 20 and so on carry half alpha and a red offset of i % 200, so neighbouring
        // coloured keys can be told apart: 4080 has 80 and 4090 has 90.
        frames += i % 10 == 0 ? R"({"duration": 1, "color": {"aM": 50, "rO": )" + std::to_string(i % 200) + "}}"
                              : R"({"duration": 1})";
    }
    return skeleton("5.0", R"({"name": "a", "bone": [{"name": "root"}],
        "slot": [{"name": "s", "parent": "root"}],
        "skin": [{"slot": [{"name": "s", "display": [{"name": "img"}]}]}],
        "animation": [{"name": "blink", "duration": )" +
                               std::to_string(keys) + R"(, "slot": [{"name": "s", "frame": [)" + frames + "]}]}]}");
}

TEST(DragonBonesExports, LongFiveZeroSlotTimelinesLoad) {
    TestFactory factory;
    // 4100 keys put the frames checked below near the end of a long timeline, where a wrong
    // position in the stored data would show.
    ASSERT_NE(parse(factory, longSlotTimeline(4100), "long"), nullptr);
    Armature *armature = factory.buildArmature("a", "long");
    ASSERT_NE(armature, nullptr);
    const Slot *slot = armature->getSlot("s");
    // Frame 4090.5 is keyed with a colour; 4091.5 is not, and shows the default.
    armature->getAnimation()->gotoAndStopByTime("blink", 409.05f);
    armature->advanceTime(0.0f);
    EXPECT_NEAR(slot->getColorTransform().alphaMultiplier, 0.5f, 1e-6f);
    // 4090 % 200 is 90, an offset that a shift by one coloured key would turn into 80.
    EXPECT_EQ(slot->getColorTransform().redOffset, 4090 % 200);
    // Stopping at half frames keeps float rounding from landing on the neighbouring key.
    armature->getAnimation()->gotoAndStopByTime("blink", 409.15f);
    armature->advanceTime(0.0f);
    EXPECT_NEAR(slot->getColorTransform().alphaMultiplier, 1.0f, 1e-6f);
    // A key without a colour means the default one. It does not carry on the values of key 4090.
    EXPECT_EQ(slot->getColorTransform().redOffset, 0);
    armature->dispose();
}

// A parent whose slot shows a child armature; "go" and "enter" key that slot's display with
// actions, in "displayFrame" or, as 5.0 files write them, in "frame".
std::string nested(const std::string &displayKeys = "displayFrame") {
    // The child's "hide" and "walk" both move the arm linearly from x 0 to 100 in 10 frames, so
    // the arm's x tells the time played: 10 units per 0.1 s. "go" has its action at frame 2,
    // "enter" at frame 0.
    return R"(
  {"name": "child", "bone": [{"name": "root"}, {"name": "arm", "parent": "root"}], "slot": [],
   "animation": [
     {"name": "idle", "duration": 10, "playTimes": 0},
     {"name": "hide", "duration": 10, "bone": [{"name": "arm", "translateFrame": [{"duration": 10, "tweenEasing": 0, "x": 0}, {"duration": 0, "x": 100}]}]},
     {"name": "walk", "duration": 10, "playTimes": 0, "bone": [{"name": "arm", "translateFrame": [{"duration": 10, "tweenEasing": 0, "x": 0}, {"duration": 0, "x": 100}]}]}]},
  {"name": "parent", "bone": [{"name": "root"}], "slot": [{"name": "holder", "parent": "root"}],
   "skin": [{"slot": [{"name": "holder", "display": [{"type": "armature", "name": "child"}]}]}],
   "animation": [
     {"name": "go", "duration": 10, "slot": [{"name": "holder", ")" +
           displayKeys + R"(": [{"duration": 2}, {"duration": 8, "actions": [{"gotoAndPlay": "hide"}]}]}]},
     {"name": "enter", "duration": 10, "slot": [{"name": "holder", ")" +
           displayKeys + R"(": [{"duration": 10, "actions": [{"gotoAndPlay": "hide"}]}]}]},
     {"name": "walk", "duration": 10, "playTimes": 0}]})";
}

// The parent of nested() built by a factory of its own, with the child armature its slot shows.
struct NestedArmatures {
    // A fatal assertion cannot be used in a constructor, so a failure here is recorded and leaves
    // child null. The tests check child before they go on.
    explicit NestedArmatures(const char *version = "5.5", const char *displayKeys = "displayFrame") {
        EXPECT_NE(parse(factory, skeleton(version, nested(displayKeys)), "nested"), nullptr) << displayKeys;
        parent = factory.buildArmature("parent", "nested");
        if (parent)
            child = parent->getSlot("holder")->getChildArmature();
    }
    // The destructor's body runs before the members are destroyed, so the parent is disposed while
    // its factory still exists.
    ~NestedArmatures() {
        if (parent)
            parent->dispose();
    }
    TestFactory factory;
    Armature *parent = nullptr;
    // Belongs to the holder slot's display, so it is not disposed separately.
    Armature *child = nullptr;
};

// Runs the same skeleton in both spellings of the display keys and expects the same timing from
// them.
TEST(DragonBonesExports, DisplayKeyActionsPlayWhenTheKeyIsReached) {
    for (auto [version, keys] : {std::pair{"5.5", "displayFrame"}, std::pair{"5.0", "frame"}}) {
        NestedArmatures armatures(version, keys);
        Armature *parent = armatures.parent;
        Armature *child = armatures.child;
        ASSERT_NE(child, nullptr) << keys;
        parent->getAnimation()->play("go");
        // A zero step starts the animation at frame 0, so the steps below can be added up from
        // there: 0.15, then 0.25, then 0.35 s.
        parent->advanceTime(0.0f);
        parent->advanceTime(0.15f); // frame 1.5: the key at frame 2 is not reached yet
        EXPECT_NE(child->getAnimation()->getLastAnimationName(), "hide") << keys;
        parent->advanceTime(0.1f); // frame 2.5
        // A further step before the check, so the child's new animation need not show in the very
        // step that crosses the key.
        parent->advanceTime(0.1f);
        EXPECT_EQ(child->getAnimation()->getLastAnimationName(), "hide") << keys;
    }
}

// Checks that an action on frame 0 waits for the play head. Started with the fade, the child would
// be ahead of the parent's state.
TEST(DragonBonesExports, FirstFrameActionsOfAFadingInStateRunWhenItsPlayHeadStarts) {
    NestedArmatures armatures;
    Armature *parent = armatures.parent;
    Armature *child = armatures.child;
    ASSERT_NE(child, nullptr);
    // A first animation cuts in: walk plays first so that enter fades. The child's walk goes, so
    // that hide alone moves the arm.
    parent->getAnimation()->play("walk");
    child->getAnimation()->reset();
    parent->getAnimation()->fadeIn("enter", 0.3f);
    // Half of the 0.3 s fade has passed, and enter's play head has not moved yet.
    parent->advanceTime(0.15f);
    // The fade ends within this step, at 0.3 of 0.35 s. The play head still takes the whole 0.2 s
    // and not the 0.05 s left after the fade.
    parent->advanceTime(0.2f); // ends the fade: enter's play head runs 0.2 s
    AnimationState *hide = child->getAnimation()->getState("hide");
    ASSERT_NE(hide, nullptr);
    // The child's hide started with enter's play head, not with its fade: both are 0.2 s in.
    EXPECT_NEAR(parent->getAnimation()->getState("enter")->getCurrentTime(), 0.2f, 1e-5f);
    EXPECT_NEAR(hide->getCurrentTime(), 0.2f, 1e-5f);
    // 0.2 s is frame 2 of 10, so the arm has gone a fifth of the way to 100.
    EXPECT_NEAR(child->getBone("arm")->globalTransformMatrix.tx, 20.0f, 1e-3f);
}

// Playing "walk" on the parent starts the child's animation of the same name. The second play must
// neither add another state nor rewind the child's.
TEST(DragonBonesExports, ChildArmatureStartsItsSameNameAnimationOnce) {
    NestedArmatures armatures;
    Armature *parent = armatures.parent;
    Armature *child = armatures.child;
    ASSERT_NE(child, nullptr);
    parent->getAnimation()->play("walk");
    parent->advanceTime(0.0f);
    parent->advanceTime(0.2f);
    parent->getAnimation()->play("walk"); // played again: the child's walk goes on
    parent->advanceTime(0.2f);
    int walks = 0;
    // Counts states by name, since a restart by fading would leave an older walk beside the new
    // one.
    for (const AnimationState *state : child->getAnimation()->getStates())
        walks += state->name == "walk";
    EXPECT_EQ(walks, 1);
    // 0.4 s into the child's walk: frame 4 of 10, arm at x 40.
    EXPECT_NEAR(child->getBone("arm")->globalTransformMatrix.tx, 40.0f, 1e-3f);
}

// The keys cover frames 0 to 2, 2 to 3 and 3 to 4, and carry the index under "displayIndex" inside
// "frame".
TEST(DragonBonesExports, FiveZeroFrameKeysCarryTheDisplayIndex) {
    TestFactory factory;
    const std::string data = skeleton("5.0", R"({"name": "a", "bone": [{"name": "root"}],
        "slot": [{"name": "s", "parent": "root"}],
        "skin": [{"slot": [{"name": "s", "display": [{"name": "one"}, {"name": "two"}]}]}],
        "animation": [{"name": "swap", "duration": 4, "slot": [{"name": "s", "frame": [
            {"duration": 2, "displayIndex": 0}, {"duration": 1, "displayIndex": 1}, {"duration": 1, "displayIndex": -1}]}]}]})");
    ASSERT_NE(parse(factory, data, "swap"), nullptr);
    Armature *armature = factory.buildArmature("a", "swap");
    ASSERT_NE(armature, nullptr);
    // The times are frames 1.5, 2.5 and 3.5, the middle of a frame under each of the three keys.
    // The last key's -1 means that no display is shown.
    for (auto [seconds, index] : {std::pair{0.15f, 0}, std::pair{0.25f, 1}, std::pair{0.35f, -1}}) {
        armature->getAnimation()->gotoAndStopByTime("swap", seconds);
        armature->advanceTime(0.0f);
        EXPECT_EQ(armature->getSlot("s")->getDisplayIndex(), index) << seconds;
    }
    armature->dispose();
}

// The deform timeline runs from frame 0, while the slot still shows the image; the mesh appears at
// frame 2. The offsets must be in place in the step that switches the display, with no further
// step in between.
TEST(DragonBonesExports, SwitchingOntoADeformedMeshShowsItDeformedAtOnce) {
    TestFactory factory;
    const std::string data = skeleton("5.5", R"({"name": "a", "bone": [{"name": "root"}],
        "slot": [{"name": "s", "parent": "root"}],
        "skin": [{"slot": [{"name": "s", "display": [{"name": "img"},
            {"type": "mesh", "name": "m", "vertices": [0, 0, 10, 0, 0, 10], "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2]}]}]}],
        "animation": [{"name": "morph", "duration": 4,
            "slot": [{"name": "s", "displayFrame": [{"duration": 2}, {"duration": 2, "value": 1}]}],
            "ffd": [{"name": "m", "slot": "s", "frame": [{"duration": 4, "vertices": [5, 6]}]}]}]})");
    ASSERT_NE(parse(factory, data, "morph"), nullptr);
    Armature *armature = factory.buildArmature("a", "morph");
    ASSERT_NE(armature, nullptr);
    armature->getAnimation()->play("morph");
    armature->advanceTime(0.0f);
    // Frame 1.5, so the image at index 0 is still up.
    armature->advanceTime(0.15f);
    EXPECT_EQ(armature->getSlot("s")->getDisplayIndex(), 0);
    armature->advanceTime(0.1f); // frame 2.5: the first frame on the mesh
    const Slot *slot = armature->getSlot("s");
    ASSERT_EQ(slot->getDisplayIndex(), 1);
    const DeformVertices *deform = slot->getDeformVertices();
    ASSERT_NE(deform, nullptr);
    // The vertices hold offsets in x, y pairs, not positions: (5, 6) belongs to the first vertex,
    // which lies at (0, 0) in the mesh.
    ASSERT_GE(deform->vertices.size(), 2u);
    EXPECT_FLOAT_EQ(deform->vertices[0], 5.0f);
    EXPECT_FLOAT_EQ(deform->vertices[1], 6.0f);
    armature->dispose();
}

// The skeleton mixes two surface bones, a slot zIndex and a "timeline" block with an ordinary bone
// animation. The first three must produce warnings, while the arm must still move.
TEST(DragonBonesExports, UnsupportedFeaturesWarnOnceEachAndTheRestLoads) {
    TestFactory factory;
    const std::string data = skeleton("5.5", R"({"name": "a", "bone": [{"name": "root"},
            {"name": "surf", "type": "surface", "parent": "root", "segmentX": 2, "segmentY": 2, "vertices": [0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1, 0, 2, 1, 2, 2, 2]},
            {"name": "surf2", "type": "surface", "parent": "root"},
            {"name": "arm", "parent": "root", "transform": {"x": 7}}],
        "slot": [{"name": "s", "parent": "arm", "zIndex": 2}],
        "animation": [{"name": "idle", "duration": 2,
            "timeline": [{"type": 40, "frame": [{"duration": 2}]}],
            "bone": [{"name": "arm", "translateFrame": [{"duration": 2, "x": 3}]}]}]})");
    testing::internal::CaptureStdout();
    DragonBonesData *parsed = parse(factory, data, "surfaces");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(parsed, nullptr);
    // One line per feature (two surface bones make one), each naming the file.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    for (const char *feature : {"surface bones", "slot zIndex", "animation timelines \"timeline\""}) {
        const std::size_t at = out.find(feature);
        ASSERT_NE(at, std::string::npos) << feature << " in " << out;
        // Finds where the line with this feature begins: at the line end before it, or at 0 when
        // it is in the first line. The file's name is then looked for from there on.
        const std::size_t line = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at);
        EXPECT_NE(out.find("\"hand\"", line), std::string::npos) << out;
    }
    Armature *armature = factory.buildArmature("a", "surfaces");
    ASSERT_NE(armature, nullptr);
    armature->getAnimation()->gotoAndStopByTime("idle", 0.05f);
    armature->advanceTime(0.0f);
    // The animation's offset of 3 is added to the arm's own x of 7.
    EXPECT_NEAR(armature->getBone("arm")->globalTransformMatrix.tx, 10.0f, 1e-4f);
    armature->dispose();
}

} // namespace
