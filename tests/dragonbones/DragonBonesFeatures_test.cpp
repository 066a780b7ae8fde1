// What the exports lack, from a hand-written 5.5 file: meshes packed into the data arrays, shared
// and weighted meshes, child armatures, bounding boxes, blend modes, atlas regions, slot, deform,
// z-order, IK and event timelines, and the easing forms.
#include "tests/dragonbones/DragonBonesTestSupport.h"

#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/AnimationData.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/dragonbones/BoundingBoxData.h"
#include "kelvo/editor-support/dragonbones/Constraint.h"
#include "kelvo/editor-support/dragonbones/DeformVertices.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"
#include "kelvo/editor-support/dragonbones/UserData.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dragonBones;
using dbtest::TestFactory;

namespace {

// Each test starts from one skeleton and one atlas parsed into its own factory. Two tests read
// only the parsed data: packed arrays, slots, displays and regions. The other three build the
// "body" armature from that data, drive it by jumping to frames or by stepping the clock, read the
// result and dispose of it. The numbers they expect follow from the small feature files, so a
// change to those files must be matched here.
constexpr float kDeg = 3.14159265f / 180.0f;

class DragonBonesFeatures : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test and skips the test body when an ASSERT fails
    // here. That is why the tests use data, atlas and body without checking them again. Skeleton
    // and atlas are parsed under the same name, "features", which the tests then give to
    // buildArmature.
    void SetUp() override {
        data = dbtest::parseFile(factory, "features_ske.json", "features");
        ASSERT_NE(data, nullptr);
        const std::string atlasText = dbtest::readFile("features_tex.json");
        atlas = factory.parseTextureAtlasData(atlasText.c_str(), nullptr, "features");
        ASSERT_NE(atlas, nullptr);
        body = data->getArmature("body");
        ASSERT_NE(body, nullptr);
    }
    // The callers dereference the result at once, so slot and name must match a mesh in the file.
    MeshDisplayData *mesh(const char *slot, const char *name) { return body->getMesh("", slot, name); }

    // The pointers below are borrowed from what this factory parsed; the fixture deletes none of
    // them.
    TestFactory factory;
    DragonBonesData *data = nullptr;
    TextureAtlasData *atlas = nullptr;
    ArmatureData *body = nullptr;
};

// A mesh block in the int array is vertex count, triangle count, float offset, weight offset (-1
// for none), then three indices per triangle. Two triangles therefore fill o + 4 up to o + 10.
TEST_F(DragonBonesFeatures, MeshesArePackedAsTheSlotReadsThem) {
    const auto &I = data->intArray;
    const auto &F = data->floatArray;
    const VerticesData &plain = mesh("mesh", "mesh")->vertices;
    const unsigned o = plain.offset;
    EXPECT_EQ(I[o], 4);
    EXPECT_EQ(I[o + 1], 2);
    EXPECT_EQ(I[o + 3], -1);
    EXPECT_EQ(std::vector<int>(I.begin() + o + 4, I.begin() + o + 10), (std::vector<int>{0, 1, 2, 1, 3, 2}));
    // Offsets are read as unsigned 16-bit values: 40000 held in a signed element would read as
    // -25536, and the cast turns it back.
    const unsigned f = static_cast<std::uint16_t>(I[o + 2]);
    // Four vertices take eight floats for positions, and their eight uv floats follow directly.
    EXPECT_EQ(std::vector<float>(F.begin() + f, F.begin() + f + 8), (std::vector<float>{0, 0, 20, 0, 0, 20, 20, 20}));
    EXPECT_EQ(std::vector<float>(F.begin() + f + 8, F.begin() + f + 16), (std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1}));
    // A shared mesh points at the block of the mesh it shares, so its geometry is not packed a
    // second time.
    const VerticesData &shared = mesh("mesh", "mesh_shared")->vertices;
    EXPECT_TRUE(shared.isShared);
    EXPECT_EQ(shared.offset, o);

    const VerticesData &weighted = mesh("wmesh", "wmesh")->vertices;
    ASSERT_NE(weighted.weight, nullptr);
    // The weight block holds the bone count, a float offset and the bone list, then for each
    // vertex its influence count and bone indices. The element at w + 6 is thus vertex 1's count:
    // two header entries, two bones, and vertex 0's count and single index come before it.
    const unsigned w = weighted.weight->offset;
    EXPECT_EQ(I[weighted.offset + 3], static_cast<int>(w));
    EXPECT_EQ(I[w], 2); // bones used: root and arm
    // This counts influences, not vertices: 1 + 2 + 1 over the three vertices.
    EXPECT_EQ(weighted.weight->count, 4u);
    const unsigned g = static_cast<std::uint16_t>(I[w + 1]);
    // Vertex 1 at (10, 0) is half root, half arm; in arm's bind space (at 10, 0, turned 90°) it is (0, 0).
    EXPECT_EQ(I[w + 2 + 2 + 2], 2);
    // Each influence is three floats: weight, then x and y in that bone's space. Vertex 0 uses g
    // to g + 2, vertex 1 uses g + 3 to g + 8 for its two bones, and vertex 2 starts at g + 9.
    EXPECT_FLOAT_EQ(F[g + 3], 0.5f);
    EXPECT_NEAR(F[g + 6], 0.5f, 1e-6f);
    EXPECT_NEAR(F[g + 7], 0.0f, 1e-5f);
    EXPECT_NEAR(F[g + 8], 0.0f, 1e-5f);
    // Vertex 2 at (20, 0) all arm: (0, -10) in its space.
    EXPECT_NEAR(F[g + 10], 0.0f, 1e-5f);
    // Seen from arm's origin at (10, 0) the vertex lies at (10, 0); turning that back by 90° gives
    // (0, -10).
    EXPECT_NEAR(F[g + 11], -10.0f, 1e-5f);
}

TEST_F(DragonBonesFeatures, SlotsDisplaysAndRegions) {
    EXPECT_EQ(body->getSlot("img")->blendMode, BlendMode::Add);
    EXPECT_EQ(body->getSlot("mesh")->blendMode, BlendMode::Multiply);
    EXPECT_EQ(body->getSlot("wmesh")->blendMode, BlendMode::Screen);
    EXPECT_EQ(body->getSlot("box")->blendMode, BlendMode::Normal) << "unknown modes draw normally";
    EXPECT_FLOAT_EQ(body->getSlot("img")->color->alphaMultiplier, 0.5f);
    std::vector<DisplayData *> *displays = body->defaultSkin->getDisplays("img");
    ASSERT_EQ(displays->size(), 3u);
    // Displays are chosen by position, so dropping the entry would shift those after it. Code that
    // walks the list must expect null.
    EXPECT_EQ((*displays)[2], nullptr) << "an unknown display type keeps its index";
    EXPECT_EQ((*displays)[1]->path, "mesh");
    auto *image = static_cast<ImageDisplayData *>((*displays)[0]);
    EXPECT_FLOAT_EQ(image->pivot.x, 0.25f);
    auto *box = static_cast<BoundingBoxDisplayData *>(body->defaultSkin->getDisplay("box", "box"))->boundingBox;
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->containsPoint(5, 5));
    EXPECT_FALSE(box->containsPoint(15, 5));
    TextureData *rotated = atlas->getTexture("img");
    ASSERT_NE(rotated, nullptr);
    EXPECT_TRUE(rotated->rotated);
    // The region's sides are not swapped for a rotated image, so width has to be read together
    // with the rotated flag.
    EXPECT_EQ(rotated->region.width, 40) << "kept as written";
    TextureData *trimmed = atlas->getTexture("mesh");
    ASSERT_NE(trimmed->frame, nullptr);
    EXPECT_EQ(trimmed->frame->x, -2);
    EXPECT_EQ(trimmed->frame->height, 40);
}

TEST_F(DragonBonesFeatures, BuiltArmatureShowsItsDisplaysAndChild) {
    Armature *armature = factory.buildArmature("body", "features");
    ASSERT_NE(armature, nullptr);
    auto *img = static_cast<dbtest::TestSlot *>(armature->getSlot("img"));
    EXPECT_EQ(img->getTextureData(), atlas->getTexture("img"));
    // Pivot (0.25, 0.75) of a 40 x 20 region, measured up from the image's bottom edge.
    EXPECT_FLOAT_EQ(img->_pivotX, 10.0f);
    EXPECT_FLOAT_EQ(img->_pivotY, 5.0f);
    // Building alone must already have updated the slot's frame, since nothing has advanced the
    // armature yet.
    EXPECT_GE(img->frameUpdates, 1);
    Slot *child = armature->getSlot("child");
    ASSERT_NE(child->getChildArmature(), nullptr);
    EXPECT_EQ(child->getChildArmature()->getParent(), child);
    EXPECT_EQ(child->getChildArmature()->getAnimation()->getLastAnimationName(), "spin") << "the display's action";
    EXPECT_NE(armature->getSlot("box")->getBoundingBoxData(), nullptr);
    EXPECT_EQ(armature->containsPoint(5, 5), armature->getSlot("box"));
    EXPECT_EQ(armature->containsPoint(30, 0), nullptr);
    Point a, b;
    EXPECT_EQ(armature->intersectsSegment(-30, 0, 30, 0, &a, &b), armature->getSlot("box"));
    // Only the distance from the middle is checked, so a hit at -10 or at 10 passes.
    EXPECT_NEAR(std::fabs(a.x), 10.0f, 1.0f) << "enters the rotated square near its edge";
    auto *weighted = armature->getSlot("wmesh");
    ASSERT_NE(weighted->getDeformVertices(), nullptr);
    EXPECT_EQ(weighted->getDeformVertices()->bones.size(), 2u);
    armature->dispose();
}

// Poses are read straight after each jump with no clock step between, so gotoAndStopByFrame has to
// apply the frame itself.
TEST_F(DragonBonesFeatures, TimelinesAtChosenFrames) {
    Armature *armature = factory.buildArmature("body", "features");
    Animation *animation = armature->getAnimation();
    Bone *root = armature->getBone("root");
    // frame 5 (0.25 s at 20 fps): the symmetric curve is halfway, 170° to 190° the short way.
    animation->gotoAndStopByFrame("swap", 5);
    EXPECT_NEAR(root->animationPose.rotation, 180.0f * kDeg, 0.005f);
    // ease in-out (tweenEasing 2) at a quarter: (1 - cos(π/4)) / 2 of 40.
    EXPECT_NEAR(root->animationPose.x, 40.0f * (1.0f - std::cos(3.14159265f / 4)) / 2, 1e-3f);
    // The weight is tweened, 0.5 here and 0 at frame 10, while the bend direction is a flag that
    // keeps its value until the next key.
    auto *ik = static_cast<IKConstraint *>(armature->getConstraints().front());
    EXPECT_NEAR(ik->_weight, 0.5f, 1e-5f);
    EXPECT_TRUE(ik->_bendPositive);
    animation->gotoAndStopByFrame("swap", 10);
    // ease in (tweenEasing -1) at half: 0.25 of the way to (2, 3).
    EXPECT_NEAR(root->animationPose.scaleX, 1.25f, 1e-5f);
    // With the scale starting at 1, a quarter of the way gives 1 + 0.25 × 1 = 1.25 for x and 1 +
    // 0.25 × 2 = 1.5 for y.
    EXPECT_NEAR(root->animationPose.scaleY, 1.5f, 1e-5f);
    EXPECT_EQ(armature->getSlot("img")->getDisplayIndex(), 1);
    EXPECT_FLOAT_EQ(armature->getSlot("img")->getColorTransform().alphaMultiplier, 0.0f);
    EXPECT_EQ(armature->getSlot("img")->getColorTransform().redOffset, 100);
    // The z-order key moves slot 0 ("img") three places on.
    std::vector<std::string> order;
    for (Slot *slot : armature->getSlots())
        order.push_back(slot->getName());
    // The slots that were passed close up and keep their own order.
    EXPECT_EQ(order, (std::vector<std::string>{"mesh", "wmesh", "child", "img", "box"}));
    EXPECT_FALSE(ik->_bendPositive);
    EXPECT_FLOAT_EQ(ik->_weight, 0.0f);
    // A full ease out at half time gives 0.75; strength 0.5 mixes that evenly with the linear 0.5
    // to 0.625, so the angle is 296.25°.
    animation->gotoAndStopByFrame("swap", 15);
    // ease out 0.5 at half: 0.625 of 190° to 360°.
    EXPECT_NEAR(root->animationPose.rotation, (190.0f + 170.0f * 0.625f) * kDeg, 1e-4f);
    EXPECT_NEAR(armature->getSlot("img")->getColorTransform().alphaMultiplier, 0.0f, 1e-6f) << "last key holds";
    // These are x and y offsets from the rest shape, not positions: entries 2 and 3 move vertex 1,
    // which rests at (20, 0), and vertex 0 stays put.
    const std::vector<float> &deform = armature->getSlot("mesh")->getDeformVertices()->vertices;
    ASSERT_EQ(deform.size(), 8u);
    EXPECT_NEAR(deform[2], 3.0f, 1e-5f);
    EXPECT_NEAR(deform[3], 4.5f, 1e-5f);
    EXPECT_EQ(deform[0], 0.0f);
    // Jumping backwards must undo the z-order key as well, not just pose the bones.
    animation->gotoAndStopByFrame("swap", 0);
    order.clear();
    for (Slot *slot : armature->getSlots())
        order.push_back(slot->getName());
    EXPECT_EQ(order.front(), "img") << "back to the setup order";
    armature->dispose();
}

TEST_F(DragonBonesFeatures, FrameAndSoundEvents) {
    Armature *armature = factory.buildArmature("body", "features");
    auto &proxy = *static_cast<dbtest::TestProxy *>(armature->getProxy()); // the child's was built last
    // The steps below reach the armature through the factory's clock, so it has to be added first.
    factory.instance().getClock()->add(armature);
    armature->getAnimation()->play(); // its default animation: a top-level armature runs no default actions
    std::vector<std::pair<std::string, int>> seen;
    proxy.onEvent = [&](EventObject *event) {
        if (event->type == EventObject::FRAME_EVENT && event->name == "hit") {
            EXPECT_EQ(event->bone, armature->getBone("hand"));
            // ASSERT in a lambda leaves only the lambda; the test goes on, and the comparison of
            // seen then fails too.
            ASSERT_NE(event->data, nullptr);
            seen.push_back({event->data->getString(0), event->data->getInt(0)});
        }
    };
    for (int i = 0; i < 70; ++i)
        factory.instance().advanceTime(0.02f); // 1.4 s: one full loop and more
    factory.instance().advanceTime(0.0f);
    EXPECT_EQ(proxy.count(EventObject::FRAME_EVENT), 3) << "hit at 0.25 s, end at 1 s, hit again at 1.25 s";
    // The sound key is not reached again in the 0.4 s of the second loop.
    EXPECT_EQ(proxy.count(EventObject::SOUND_EVENT), 1);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"x", 7}, {"x", 7}}));
    std::vector<std::string> names;
    for (const auto &event : proxy.events)
        if (event.type == EventObject::FRAME_EVENT || event.type == EventObject::LOOP_COMPLETE)
            names.push_back(event.type + ":" + event.name);
    // The first entry is the hit at 0.25 s; the check keeps the two indexed reads below in range.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[1], "frameEvent:end");
    EXPECT_EQ(names[2], "loopComplete:") << "a key at the loop's end comes before the loop ends";
    armature->dispose();
}

} // namespace
