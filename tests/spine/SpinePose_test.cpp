// Posing: world transforms per transform mode, attachment world vertices, timeline values per kind
// and curve form, skins, and the constraint properties. Expected numbers follow from the format's
// definitions (cos/sin of the keyed angles, the Bezier of the control points), not from the runtime.
#include "tests/spine/SpineTestSupport.h"

#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/Event.h"
#include "kelvo/editor-support/spine/IkConstraint.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/PathConstraint.h"
#include "kelvo/editor-support/spine/PointAttachment.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/Skin.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/editor-support/spine/Timelines.h"
#include "kelvo/editor-support/spine/TransformConstraint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace spine;

namespace {

double cosd(double deg) { return std::cos(deg * M_PI / 180); }
double sind(double deg) { return std::sin(deg * M_PI / 180); }

// The caller owns the result. Each Skeleton below is built on the raw pointer from it, so the data
// is declared first and outlives the skeleton. The cast gives the null pointer a type, so that the
// reader's constructor taking an Atlas pointer is the one chosen.
std::unique_ptr<SkeletonData> inlineData(const std::string &json) {
    SkeletonJson reader(static_cast<Atlas *>(nullptr));
    return std::unique_ptr<SkeletonData>(reader.readSkeletonData(json.c_str()));
}

// y of the cubic through (0,0), (cx1,cy1), (cx2,cy2), (1,1) where its x equals p.
double bezierAt(double cx1, double cy1, double cx2, double cy2, double p) {
    // One coordinate of the cubic at parameter t. The end point at 0 adds nothing and the one at 1
    // adds t cubed, so only the two control values are passed in.
    auto coord = [](double a, double b, double t) {
        double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    double lo = 0, hi = 1;
    // Bisection for the t whose x equals p. It needs x to rise with t, which holds while both
    // control x values lie in 0..1. Sixty halvings of the unit interval go past the precision of a
    // double, so the search adds no error that matters to the tolerances here.
    for (int i = 0; i < 60; ++i) {
        double mid = (lo + hi) / 2;
        (coord(cx1, cx2, mid) < p ? lo : hi) = mid;
    }
    return coord(cy1, cy2, (lo + hi) / 2);
}

// The matrix is given by rows: (a, c) is the image of the bone's x axis and (b, d) that of its y
// axis. A local point maps to (a*px + b*py + x, c*px + d*py + y). Positions get the looser
// tolerance because their values are larger than the matrix entries.
void expectMatrix(Bone &bone, double a, double b, double c, double d, double x, double y, const char *what) {
    EXPECT_NEAR(bone.getA(), a, 1e-4) << what;
    EXPECT_NEAR(bone.getB(), b, 1e-4) << what;
    EXPECT_NEAR(bone.getC(), c, 1e-4) << what;
    EXPECT_NEAR(bone.getD(), d, 1e-4) << what;
    EXPECT_NEAR(bone.getWorldX(), x, 1e-3) << what;
    EXPECT_NEAR(bone.getWorldY(), y, 1e-3) << what;
}

TEST(SpinePose, MinimalFileAtHalfOfSwing) {
    auto loaded = spinetest::load("minimal.json", "minimal.atlas");
    ASSERT_NE(loaded->data, nullptr);
    Skeleton skeleton(loaded->data.get());
    Vector<Event *> events;
    // The step runs from 0.25 to 0.5 and gathers the events met on the way, which is why exactly
    // one is expected below. Setup blending at full weight makes the result independent of the
    // pose the skeleton had before.
    loaded->data->findAnimation("swing")->apply(skeleton, 0.25f, 0.5f, false, &events, 1, MixBlend_Setup,
                                                MixDirection_In);
    // Applying the animation changes local values only. The world matrix read below follows from
    // them in this call, so it has to come after apply.
    skeleton.updateWorldTransform();
    Bone &arm = *skeleton.findBone("arm");
    // The tolerance is half a percent of a 90 degree swing, 0.45 degrees. The matrix check after
    // it is the stricter one, since an error of that size would move cos 135 by about 0.0055, far
    // over 1e-4.
    EXPECT_NEAR(arm.getRotation(), 135, 0.005 * 90);
    expectMatrix(arm, cosd(135), cosd(225), sind(135), sind(225), 10, 0, "arm");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->getIntValue(), 3);
    EXPECT_STREQ(events[0]->getStringValue().buffer(), "half");

    // The region's corners (+-10) through the arm's world matrix, in BL, TL, TR, BR order.
    Slot &slot = *skeleton.findSlot("body");
    auto *box = dynamic_cast<RegionAttachment *>(slot.getAttachment());
    ASSERT_NE(box, nullptr);
    float world[8];
    // Writes four x, y pairs from index 0 with a stride of 2, which fills the eight floats
    // exactly.
    box->computeWorldVertices(arm, world, 0, 2);
    const double corners[8] = {-10, -10, -10, 10, 10, 10, 10, -10};
    for (int i = 0; i < 8; i += 2) {
        double ox = corners[i], oy = corners[i + 1];
        // For the first corner, (-10, -10), x is 7.071 + 7.071 + 10 = 24.142 and y is -7.071 +
        // 7.071 = 0.
        EXPECT_NEAR(world[i], ox * cosd(135) + oy * cosd(225) + 10, 1e-3) << i;
        EXPECT_NEAR(world[i + 1], ox * sind(135) + oy * sind(225), 1e-3) << i;
    }
}

TEST(SpinePose, WorldMatrixPerTransformMode) {
    // A child (x 10, rotation 30) under parents that rotate, scale unevenly or reflect.
    struct Case {
        const char *mode;
        double parentRotation, parentScaleX, parentScaleY;
        double a, b, c, d, x, y;
    };
    // The child's own axes are (c30, s30) and (-s30, c30). Each expected matrix below is built
    // from these two.
    const double c30 = cosd(30), s30 = sind(30);
    // noScale under the [0 -1; 2 0] parent: the x axis is the parent's image of (cos 30, sin 30),
    // normalised; y is 90 degrees on.
    const double zx = -0.5 / std::sqrt(0.25 + 3), zy = std::sqrt(3.0) / std::sqrt(0.25 + 3);
    // A parent with rotation 90 and scale (2, 1) has the matrix [0 -1; 2 0]. In normal mode it
    // sends the child's x axis to (-s30, 2 * c30) and its y axis to (-c30, -2 * s30). The origin
    // goes through the full parent matrix in every mode, so (10, 0) lands on (0, 20) each time. In
    // noRotationOrReflection the parent's stretch remains as a doubling of world y, so the second
    // row is twice (s30, c30), that is 1 and 2 * c30.
    const Case cases[] = {
        {"normal", 90, 2, 1, -s30, -c30, 2 * c30, -2 * s30, 0, 20},
        {"onlyTranslation", 90, 2, 1, c30, -s30, s30, c30, 0, 20},
        {"noRotationOrReflection", 90, 2, 1, c30, -s30, 1, 2 * c30, 0, 20},
        {"noScale", 90, 2, 1, zx, -zy, zy, zx, 0, 20},
        {"noScaleOrReflection", 90, 2, 1, zx, -zy, zy, zx, 0, 20},
        // Under a reflected parent (scaleY -1) noScale keeps the reflection, noScaleOrReflection drops it.
        {"normal", 0, 1, -1, c30, -s30, -s30, -c30, 10, 0},
        {"noScale", 0, 1, -1, c30, -s30, -s30, -c30, 10, 0},
        {"noScaleOrReflection", 0, 1, -1, c30, s30, -s30, c30, 10, 0},
    };
    // Each case builds its own two-bone skeleton, so no pose carries over from the case before.
    for (const Case &c : cases) {
        std::string json = R"({"bones":[{"name":"root","rotation":)" + std::to_string(c.parentRotation) +
                           R"(,"scaleX":)" + std::to_string(c.parentScaleX) + R"(,"scaleY":)" +
                           std::to_string(c.parentScaleY) +
                           R"(},{"name":"child","parent":"root","x":10,"rotation":30,"transform":")" + c.mode +
                           R"("}]})";
        auto data = inlineData(json);
        ASSERT_NE(data, nullptr) << json;
        Skeleton skeleton(data.get());
        skeleton.updateWorldTransform();
        // Some modes occur under both parents, so the label adds the parent's scaleY to tell the
        // failures apart.
        std::string what = std::string(c.mode) + " under scaleY " + std::to_string(c.parentScaleY);
        expectMatrix(*skeleton.findBone("child"), c.a, c.b, c.c, c.d, c.x, c.y, what.c_str());
    }
}

TEST(SpinePose, SkeletonScalePositionAndYDown) {
    auto data = inlineData(R"({"bones":[{"name":"root","x":3,"y":4,"rotation":30},
                              {"name":"child","parent":"root","x":10}]})");
    ASSERT_NE(data, nullptr);
    Skeleton skeleton(data.get());
    // Position and scale belong to the skeleton and enter at the root. The root's (3, 4) becomes
    // (100 + 2 * 3, 200 + 4) = (106, 204), and only the first matrix row is doubled.
    skeleton.setPosition(100, 200);
    skeleton.setScaleX(2);
    skeleton.updateWorldTransform();
    Bone &root = *skeleton.getRootBone();
    expectMatrix(root, 2 * cosd(30), 2 * cosd(120), sind(30), sind(120), 106, 204, "scaled root");
    // The child inherits the root's matrix unchanged and sits 10 units along its x axis, (2 cos
    // 30, sin 30), so it is at about (123.32, 209).
    expectMatrix(*skeleton.findBone("child"), 2 * cosd(30), 2 * cosd(120), sind(30), sind(120),
                 106 + 20 * cosd(30), 204 + 10 * sind(30), "child");
    // World scale x is the length of the x axis image (a, c): sqrt(4 * 0.75 + 0.25) = 1.803, not
    // the plain 2, because the stretch is along world x while the bone is turned by 30 degrees.
    EXPECT_NEAR(root.getWorldScaleX(), std::sqrt(4 * cosd(30) * cosd(30) + sind(30) * sind(30)), 1e-4);

    // The flag is static, so it affects every skeleton in the process. It is switched back
    // straight after the update, before any check, and the matrices already computed keep their
    // flipped values.
    Bone::setYDown(true);
    skeleton.setScaleX(1);
    skeleton.updateWorldTransform();
    Bone::setYDown(false);
    // The second row changes sign and the root's y is taken off the skeleton's position: 200 - 4 =
    // 196. With scale x back at 1, x is 100 + 3 = 103.
    expectMatrix(root, cosd(30), cosd(120), -sind(30), -sind(120), 103, 196, "y down");
    EXPECT_FALSE(Bone::isYDown());
}

TEST(SpinePose, AppliedValuesFromTheWorldMatrix) {
    auto data = inlineData(R"({"bones":[{"name":"root","rotation":20},
                              {"name":"b","parent":"root","x":5,"y":6,"rotation":40,"scaleX":2,"scaleY":3,"shearY":10}]})");
    ASSERT_NE(data, nullptr);
    Skeleton skeleton(data.get());
    skeleton.updateWorldTransform();
    Bone &b = *skeleton.findBone("b");
    // Recovers local values from the world matrices of the bone and its parent, so the world
    // transform has to be up to date first.
    b.updateAppliedTransform();
    EXPECT_NEAR(b.getAX(), 5, 1e-4);
    EXPECT_NEAR(b.getAY(), 6, 1e-4);
    EXPECT_NEAR(b.getAppliedRotation(), 40, 1e-3);
    EXPECT_NEAR(b.getAScaleX(), 2, 1e-4);
    // The decomposition keeps the area (scale y = det / scale x) and measures shear from it, so a
    // shear of 10 comes back as a y scale of 3 cos 10 and a shear of -10.
    EXPECT_NEAR(b.getAScaleY(), 3 * cosd(10), 1e-4);
    EXPECT_NEAR(b.getAShearY(), -10, 1e-3);
    // The parent's 20 degrees are taken out again, leaving the bone's own 40. The root has no
    // parent, so its local and world rotation agree.
    EXPECT_NEAR(b.getWorldToLocalRotationX(), 40, 1e-3);
    EXPECT_NEAR(skeleton.getRootBone()->getWorldToLocalRotationX(), 20, 1e-4);
    // Turns the world matrix itself, to 20 + 40 + 30 = 90 degrees. The applied values taken from
    // the old matrix no longer match it, so they must be marked invalid.
    b.rotateWorld(30);
    EXPECT_FALSE(b.isAppliedValid());
    EXPECT_NEAR(b.getWorldRotationX(), 90, 1e-3);
}

TEST(SpinePose, MeshWorldVerticesPlainWeightedAndDeformed) {
    auto loaded = spinetest::load("full.json", "full.atlas");
    ASSERT_NE(loaded->data, nullptr);
    Skeleton skeleton(loaded->data.get());
    skeleton.updateWorldTransform();
    // torso: [0 -1; 1 0] at (0, 30); arm: identity at (0, 60).
    Slot &weightedSlot = *skeleton.findSlot("s_weighted");
    auto *weighted = dynamic_cast<MeshAttachment *>(weightedSlot.getAttachment());
    ASSERT_NE(weighted, nullptr);
    float world[8] = {};
    // Start and count are in floats, not vertices: 6 covers three x, y pairs. The last two entries
    // of the array stay unused until the four-vertex mesh below.
    weighted->computeWorldVertices(weightedSlot, 0, 6, world, 0, 2);
    const float expected[6] = {0, 10, 5, 25, -10, 30};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(world[i], expected[i], 1e-4) << i;

    Slot &meshSlot = *skeleton.findSlot("s_mesh");
    auto *plain = dynamic_cast<MeshAttachment *>(meshSlot.getAttachment());
    ASSERT_NE(plain, nullptr);
    Animation *deform = loaded->data->findAnimation("deform");
    // The deform offsets go into the slots, and computeWorldVertices is handed the slot so that it
    // can read them. That is why both meshes below see this one call.
    deform->apply(skeleton, 0, 0.5f, false, nullptr, 1, MixBlend_Setup, MixDirection_In);
    skeleton.updateWorldTransform();
    plain->computeWorldVertices(meshSlot, 0, 8, world, 0, 2);
    const float deformed[8] = {0, 60, 12.5f, 62.5f, 10, 70, 0, 70};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(world[i], deformed[i], 1e-4) << i;
    // Weighted deform offsets move a group's bone-space position: vertex 0 by (1, 1) in hip space.
    weighted->computeWorldVertices(weightedSlot, 0, 6, world, 0, 2);
    // Vertex 0 was at (0, 10) before the deform, so the offset (1, 1) must bring it to (1, 11).
    EXPECT_NEAR(world[0], 1, 1e-4);
    EXPECT_NEAR(world[1], 11, 1e-4);
    // A range past the vertices is cut short, not read beyond them.
    float guard[12];
    // The fill value differs from every expected coordinate, so a stray write shows up.
    for (float &g : guard) g = -7;
    // Asks for floats 4 to 11 of a mesh that has six. Only the third vertex is left, so two floats
    // are written and the third one must still hold the fill.
    weighted->computeWorldVertices(weightedSlot, 4, 8, guard, 0, 2);
    EXPECT_NEAR(guard[0], -10, 1e-4);
    EXPECT_EQ(guard[2], -7);
}

// One timeline check: apply the animation at the given time to a fresh skeleton and compare a
// single property. The property is written as "owner.field", for example "hip.scaleX", and is
// resolved by probe().
struct TimelineCase {
    const char *animation;
    float time;
    const char *what;
    double expected;
    double tolerance;
};

// Splits the name at the dot and looks for the owner among the bones first, then the slots, then
// the three named constraints. A bone therefore wins over a slot of the same name, unless the
// field is not a bone field, in which case the search goes on.
double probe(Skeleton &skeleton, const std::string &what) {
    auto dot = what.find('.');
    std::string owner = what.substr(0, dot), field = what.substr(dot + 1);
    if (Bone *bone = skeleton.findBone(owner.c_str())) {
        if (field == "rotation") return bone->getRotation();
        if (field == "x") return bone->getX();
        if (field == "y") return bone->getY();
        if (field == "scaleX") return bone->getScaleX();
        if (field == "scaleY") return bone->getScaleY();
        if (field == "shearX") return bone->getShearX();
        if (field == "shearY") return bone->getShearY();
    }
    if (Slot *slot = skeleton.findSlot(owner.c_str())) {
        if (field == "r") return slot->getColor().r;
        if (field == "b") return slot->getColor().b;
        if (field == "a") return slot->getColor().a;
        if (field == "darkG") return slot->getDarkColor().g;
        if (field == "attachment") {
            Attachment *a = slot->getAttachment();
            // Turns the attachment into a number so that it fits the table: 0 for none, 1 for
            // "plain", 2 for "plainLinked" and 3 for anything else.
            return !a ? 0 : a->getName() == String("plain") ? 1 : a->getName() == String("plainLinked") ? 2 : 3;
        }
        // The slot's place in the current draw order, not its index in the data.
        if (field == "order") return skeleton.getDrawOrder().indexOf(slot);
    }
    // Any field of this owner other than "mix" reads the softness. The rail owner below treats
    // "position" and spacing alike.
    if (owner == "reach") return field == "mix" ? skeleton.findIkConstraint("reach")->getMix()
                                                : skeleton.findIkConstraint("reach")->getSoftness();
    if (owner == "follow") return skeleton.findTransformConstraint("follow")->getTranslateMix();
    if (owner == "rail") return field == "position" ? skeleton.findPathConstraint("rail")->getPosition()
                                                    : skeleton.findPathConstraint("rail")->getSpacing();
    // Reports the bad name as a test failure, then returns a number so that the remaining cases
    // still run.
    ADD_FAILURE() << "unknown probe " << what;
    return 0;
}

TEST(SpinePose, TimelineValuesPerKindAndCurve) {
    // With these control points the curve reaches x = 0.25 at t of about 0.273, where y is about
    // 0.182. So hip.x is expected near 1.82 and hip.y near 10 - 3.65 = 6.35.
    const double eased25 = bezierAt(0.25, 0, 0.75, 1, 0.25);
    // Rotation keys are offsets from the setup pose. The torso's setup rotation is 90, so the
    // middle of a key pair 30 to 90 gives 90 + 60 = 150. Bezier rows allow half a percent of the
    // keyed range, while stepped and linear rows are held to tight limits.
    const TimelineCase cases[] = {
        {"bones", 0.25f, "torso.rotation", 90, 1e-3},       // stepped: holds key 0
        {"bones", 0.75f, "torso.rotation", 90 + 60, 1e-3},  // linear 30 -> 90
        {"bones", 5, "torso.rotation", 90 + 90, 1e-3},      // after the last key
        {"bones", 0.5f, "hip.x", 5, 0.005 * 10},            // symmetric Bezier at the middle
        {"bones", 0.25f, "hip.x", 10 * eased25, 0.005 * 10},
        {"bones", 0.25f, "hip.y", 10 - 20 * eased25, 0.005 * 20},
        {"bones", 0.5f, "hip.scaleX", 1.5, 1e-4},
        {"bones", 0.5f, "hip.scaleY", 0.75, 1e-4},
        {"bones", 0.25f, "hip.shearX", 0, 1e-4},            // before the only key: setup
        {"bones", 0.75f, "hip.shearY", 20, 1e-4},
        {"slots", 0.25f, "s_body.r", 0.75, 1e-4},
        {"slots", 0.25f, "s_body.a", 0.75, 1e-4},
        {"slots", 0.5f, "s_mesh.r", 0.5, 1e-4},
        {"slots", 0.5f, "s_mesh.b", 0.5, 1e-4},
        {"slots", 0.5f, "s_mesh.darkG", 0.5, 1e-4},
        {"slots", 0.25f, "s_mesh.attachment", 1, 0},        // before the first key: setup "plain"
        {"slots", 0.6f, "s_mesh.attachment", 2, 0},
        {"slots", 0.8f, "s_mesh.attachment", 0, 0},         // null key clears
        {"order", 0.25f, "s_body.order", 0, 0},
        {"order", 0.6f, "s_body.order", 2, 0},
        {"order", 0.6f, "s_mesh.order", 0, 0},
        {"order", 1, "s_body.order", 0, 0},                 // a key without offsets is the setup order
        {"constraints", 0.5f, "reach.mix", 0.75, 1e-4},
        {"constraints", 0.5f, "reach.softness", 2, 1e-4},
        {"constraints", 0.5f, "follow.translateMix", 0.5, 1e-4},
        {"constraints", 0.5f, "rail.position", 25, 1e-4},
        {"constraints", 0.5f, "rail.spacing", 0.2, 1e-4},
    };
    auto loaded = spinetest::load("full.json", "full.atlas");
    ASSERT_NE(loaded->data, nullptr);
    for (const TimelineCase &c : cases) {
        // A new skeleton for each case starts from the setup pose. This matters for times before
        // the first key, where the expected value is the setup value.
        Skeleton skeleton(loaded->data.get());
        loaded->data->findAnimation(c.animation)->apply(skeleton, -1, c.time, false, nullptr, 1, MixBlend_Setup,
                                                         MixDirection_In);
        // The probed values are local or belong to slots and constraints, so no world transform
        // update is needed before reading them.
        EXPECT_NEAR(probe(skeleton, c.what), c.expected, c.tolerance) << c.animation << " at " << c.time << ": " << c.what;
    }
}

TEST(SpinePose, TimelineBlendsAgainstTheCurrentPose) {
    auto data = inlineData(R"({"bones":[{"name":"root","x":10,"rotation":170}],
        "animations":{"a":{"bones":{"root":{"translate":[{"x":20}],"rotate":[{"angle":20}]}}}}})");
    ASSERT_NE(data, nullptr);
    Skeleton skeleton(data.get());
    Animation *a = data->findAnimation("a");
    Bone &root = *skeleton.getRootBone();
    // Moves the current x away from its setup value of 10, so that blending from the current pose
    // and blending from the setup pose give different results.
    root.setX(0);
    a->apply(skeleton, 0, 0, false, nullptr, 0.5f, MixBlend_Replace, MixDirection_In);
    EXPECT_NEAR(root.getX(), 15, 1e-4); // 0 + (30 - 0) * 0.5
    // Replace turns the short way: from 170 toward 190 passes 180, not back through 0.
    EXPECT_NEAR(root.getRotation(), 180, 1e-3);
    root.setX(1);
    // Add puts the weighted key offset on top of the current value and leaves the setup value out:
    // 1 + 20 * 0.5 = 11.
    a->apply(skeleton, 0, 0, false, nullptr, 0.5f, MixBlend_Add, MixDirection_In);
    EXPECT_NEAR(root.getX(), 11, 1e-4);
    // Setup starts from the setup value and ignores the current 11: 10 + 20 * 0.5 = 20.
    a->apply(skeleton, 0, 0, false, nullptr, 0.5f, MixBlend_Setup, MixDirection_In);
    EXPECT_NEAR(root.getX(), 20, 1e-4);
}

TEST(SpinePose, OutOfRangeIndicesWriteNothing) {
    // Two frames of a time and an angle each make four floats. The writes to frames 2 and -1 must
    // neither grow the array nor change it, so the last float is still the 20 of frame 1.
    RotateTimeline rotate(2);
    rotate.setFrame(0, 0, 10);
    rotate.setFrame(1, 1, 20);
    rotate.setFrame(2, 9, 99);
    rotate.setFrame(-1, 9, 99);
    EXPECT_EQ(rotate.getFrames().size(), 4u);
    EXPECT_EQ(rotate.getFrames()[3], 20);
    rotate.setCurve(1, 0.1f, 0.2f, 0.3f, 0.4f); // the last frame has no curve
    EXPECT_EQ(rotate.getCurveType(1), CurveTimeline::LINEAR);
    // An index without a curve acts as linear and hands the percent back unchanged, so exact
    // equality can be asked for.
    EXPECT_EQ(rotate.getCurvePercent(7, 0.3f), 0.3f);
    // Percents beyond the segment are clamped to 1.
    EXPECT_EQ(rotate.getCurvePercent(0, 1.5f), 1.0f);
    // A stepped frame holds its own value until the next key, so a percent of 0.7 counts as 0.
    rotate.setStepped(0);
    EXPECT_EQ(rotate.getCurvePercent(0, 0.7f), 0.0f);

    auto data = inlineData(R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}]})");
    Skeleton skeleton(data.get());
    // The skeleton has a single bone, so index 5 points past the end. Applying the timeline must
    // leave the skeleton alone rather than read a bone there.
    rotate.setBoneIndex(5);
    rotate.apply(skeleton, 0, 0.5f, nullptr, 1, MixBlend_Setup, MixDirection_In);
    ColorTimeline color(1);
    color.setSlotIndex(-3);
    // The key is all zeros while the slot's red starts at 1, so a write that reached the slot in
    // spite of the negative index would be seen in the check below.
    color.setFrame(0, 0, 0, 0, 0, 0);
    color.apply(skeleton, 0, 0.5f, nullptr, 1, MixBlend_Setup, MixDirection_In);
    EXPECT_EQ(skeleton.getSlots()[0]->getColor().r, 1);
    EventTimeline events(1);
    events.setFrame(0, nullptr);
    // The timeline holds one frame, so this index is out of range and must be ignored.
    events.setFrame(3, nullptr);
    EXPECT_EQ(events.getEvents()[0], nullptr);
}

TEST(SpineSkeleton, SkinsAttachmentsAndSkinOnlyBones) {
    auto loaded = spinetest::load("full.json", "full.atlas");
    ASSERT_NE(loaded->data, nullptr);
    Skeleton skeleton(loaded->data.get());
    Bone &cape = *skeleton.findBone("cape");
    Slot &body = *skeleton.findSlot("s_body");
    Slot &capeSlot = *skeleton.findSlot("s_cape");
    // Without a skin that names it, a skin-only bone is inactive and has no entry in the update
    // cache.
    EXPECT_FALSE(cape.isActive());
    EXPECT_FALSE(skeleton.getUpdateCacheList().contains(&cape));
    EXPECT_EQ(capeSlot.getAttachment(), nullptr); // "cape" lives only in the caped skin
    // Kept so that later checks can compare by identity with the attachment the default skin
    // supplies.
    Attachment *defaultBody = body.getAttachment();

    // An unknown name leaves the current skin, here none, in place.
    skeleton.setSkin("nope");
    EXPECT_EQ(skeleton.getSkin(), nullptr);
    skeleton.setSkin("caped");
    ASSERT_EQ(skeleton.getSkin(), loaded->data->findSkin("caped"));
    EXPECT_TRUE(cape.isActive());
    EXPECT_TRUE(skeleton.getUpdateCacheList().contains(&cape));
    // No skin before: slots with a setup attachment take the new skin's attachment of that name.
    EXPECT_NE(body.getAttachment(), defaultBody);
    EXPECT_EQ(body.getAttachment(), loaded->data->findSkin("caped")->getAttachment(0, "body"));
    EXPECT_EQ(skeleton.getAttachment(7, "cape"), loaded->data->findSkin("caped")->getAttachment(7, "cape"));
    // Lookups fall back to the default skin.
    EXPECT_NE(skeleton.getAttachment(1, "plain"), nullptr);

    // setSkin also takes a name, so the cast selects the pointer form. Removing the skin
    // deactivates its bones but does not touch the attachments already shown.
    skeleton.setSkin(static_cast<Skin *>(nullptr));
    EXPECT_EQ(skeleton.getSkin(), nullptr);
    EXPECT_FALSE(cape.isActive());
    EXPECT_EQ(body.getAttachment(), loaded->data->findSkin("caped")->getAttachment(0, "body")); // left as it was

    // Index and name checks.
    EXPECT_EQ(skeleton.getAttachment(-1, "body"), nullptr);
    EXPECT_EQ(skeleton.getAttachment(999, "body"), nullptr);
    EXPECT_EQ(loaded->data->getDefaultSkin()->getAttachment(999, "body"), nullptr);
    // A failed lookup must leave the slot as it was. The check after it still finds the attachment
    // from the caped skin.
    EXPECT_FALSE(skeleton.setAttachment("s_body", "ghost"));
    EXPECT_EQ(body.getAttachment(), loaded->data->findSkin("caped")->getAttachment(0, "body"));
    EXPECT_FALSE(skeleton.setAttachment("ghost", "body"));
    // No skin is set by now, so the name resolves through the default skin and brings back the
    // attachment saved at the start.
    EXPECT_TRUE(skeleton.setAttachment("s_body", "body"));
    EXPECT_EQ(body.getAttachment(), defaultBody);
    EXPECT_TRUE(skeleton.setAttachment("s_body", ""));
    EXPECT_EQ(body.getAttachment(), nullptr);
    skeleton.setSlotsToSetupPose();
    EXPECT_EQ(body.getAttachment(), defaultBody);
    EXPECT_EQ(skeleton.findBone("nope"), nullptr);
    EXPECT_EQ(skeleton.findSlotIndex("nope"), -1);

    // Slot and skin index checks.
    Skin skin("scratch");
    // One past the largest slot index allowed: the entry is dropped and the skin stays empty.
    skin.addAttachment(Skin::kMaxSlotIndex + 1, "x", defaultBody);
    EXPECT_EQ(skin.getAttachments().size(), 0u);
    VertexAttachment *box = dynamic_cast<VertexAttachment *>(skeleton.getAttachment(3, "hitbox"));
    ASSERT_NE(box, nullptr);
    box->setWorldVerticesLength(-2);
    // After the requests for -2 and then 10 the length must read 8. The smaller value 4 further
    // down is taken as given.
    box->setWorldVerticesLength(10);
    EXPECT_EQ(box->getWorldVerticesLength(), 8u);
    box->setWorldVerticesLength(4);
    EXPECT_EQ(box->getWorldVerticesLength(), 4u);
    // The attachment belongs to the loaded data, not to this skeleton, so its length is put back.
    box->setWorldVerticesLength(8);
}

TEST(SpineSkeleton, UpdateOrderPutsConstraintsAfterTheirInputs) {
    auto loaded = spinetest::load("full.json", "full.atlas");
    ASSERT_NE(loaded->data, nullptr);
    Skeleton skeleton(loaded->data.get());
    Vector<Updatable *> &cache = skeleton.getUpdateCacheList();
    // Gives the position in the update cache, or -1 for something that has no entry. The assertion
    // on the constraint comes first, so the comparisons are made against a real position.
    auto index = [&](Updatable *u) { return cache.indexOf(u); };
    IkConstraint *ik = skeleton.findIkConstraint("reach");
    TransformConstraint *follow = skeleton.findTransformConstraint("follow");
    PathConstraint *rail = skeleton.findPathConstraint("rail");
    ASSERT_GE(index(ik), 0);
    EXPECT_LT(index(skeleton.findBone("target")), index(ik));
    EXPECT_LT(index(skeleton.findBone("torso")), index(ik)); // the parent of the constrained chain
    // The child of a two-bone chain is posed by the constraint itself, so it has no entry.
    EXPECT_EQ(index(skeleton.findBone("hand")), -1);
    // The three constraints run in a fixed order, each seeing the bones as the one before left
    // them.
    EXPECT_LT(index(ik), index(follow));
    EXPECT_LT(index(follow), index(rail));
    EXPECT_LT(index(rail), index(skeleton.findBone("chain2")));
    // Every active bone once.
    int bones = 0;
    // The cache mixes bones and constraints, so the cast picks out the bones. A bone entered twice
    // would raise the count above 7.
    for (size_t i = 0; i < cache.size(); ++i) bones += dynamic_cast<Bone *>(cache[i]) != nullptr;
    EXPECT_EQ(bones, 7); // all but the skin-only cape and the IK child
}

// ---- constraints: properties with hand-chosen geometry

std::unique_ptr<SkeletonData> ikData(const char *ik, float targetX, float targetY, int bones) {
    // The chain lies along the x axis: p starts at the root's origin with length 10.
    std::string json = R"({"bones":[{"name":"root"},{"name":"p","parent":"root","length":10})";
    // The second bone starts at the tip of p and is also 10 long, so a two-bone chain reaches 20.
    if (bones == 2) json += R"(,{"name":"c","parent":"p","x":10,"length":10})";
    // The target hangs on the root, outside the chain, so solving the chain cannot move it. Extra
    // constraint members are passed as raw JSON and get a comma only when there are some, as a
    // trailing comma would break the JSON.
    json += R"(,{"name":"t","parent":"root","x":)" + std::to_string(targetX) + R"(,"y":)" + std::to_string(targetY) +
            R"(}],"ik":[{"name":"ik","target":"t","bones":)" + std::string(bones == 2 ? R"(["p","c"])" : R"(["p"])") +
            (ik[0] ? "," : "") + ik + "}]}";
    return inlineData(json);
}

TEST(SpineConstraints, IkOneBone) {
    struct Case {
        const char *flags;
        float tx, ty;
        double rotation, scaleX, scaleY;
    };
    // The bone is 10 long and starts at rotation 0. A mix of 0.5 goes half the way to 90, giving
    // 45. Compress acts only on a target nearer than the length, 5 / 10 = 0.5, and stretch only on
    // one farther away, 20 / 10 = 2. Uniform carries the factor over to y.
    const Case cases[] = {
        {"", 0, 10, 90, 1, 1},
        {R"("mix":0.5)", 0, 10, 45, 1, 1},
        {R"("mix":0)", 0, 10, 0, 1, 1},
        {R"("compress":true)", 0, 5, 90, 0.5, 1},
        {R"("compress":true)", 0, 20, 90, 1, 1},
        {R"("stretch":true)", 0, 20, 90, 2, 1},
        {R"("stretch":true,"uniform":true)", 0, 20, 90, 2, 2},
        {R"("stretch":true)", 0, 5, 90, 1, 1},
    };
    for (const Case &c : cases) {
        auto data = ikData(c.flags, c.tx, c.ty, 1);
        ASSERT_NE(data, nullptr) << c.flags;
        Skeleton skeleton(data.get());
        skeleton.updateWorldTransform();
        Bone &p = *skeleton.findBone("p");
        EXPECT_NEAR(p.getWorldRotationX(), c.rotation, 1e-3) << c.flags;
        EXPECT_NEAR(p.getWorldScaleX(), c.scaleX, 1e-4) << c.flags;
        EXPECT_NEAR(p.getWorldScaleY(), c.scaleY, 1e-4) << c.flags;
    }
}

TEST(SpineConstraints, IkTwoBones) {
    // The end of the child: its world origin plus 10 units along its x axis (a, c).
    auto tip = [](Bone &c) {
        return std::pair<double, double>(c.getWorldX() + c.getA() * 10, c.getWorldY() + c.getC() * 10);
    };
    // Reachable: the child's tip lands on the target; the bend direction picks the joint's side.
    double side[2];
    for (int bend = 0; bend < 2; ++bend) {
        auto data = ikData(bend ? R"("bendPositive":false)" : "", 10, 10, 2);
        ASSERT_NE(data, nullptr);
        Skeleton skeleton(data.get());
        skeleton.updateWorldTransform();
        Bone &c = *skeleton.findBone("c");
        auto [x, y] = tip(c);
        EXPECT_NEAR(x, 10, 0.01);
        EXPECT_NEAR(y, 10, 0.01);
        // The sign of this cross product tells the side. With target (10, 10) and two bones of 10,
        // the joint can only be at (10, 0) or (0, 10), which gives 100 or -100, so the product of
        // the two runs must be negative.
        side[bend] = c.getWorldX() * 10 - c.getWorldY() * 10; // which side of the root-target line
    }
    EXPECT_LT(side[0] * side[1], 0);

    // Unreachable: the chain straightens toward the target; stretch lengthens the parent.
    auto far = ikData("", 50, 0, 2);
    Skeleton straight(far.get());
    straight.updateWorldTransform();
    EXPECT_NEAR(straight.findBone("p")->getWorldRotationX(), 0, 1e-3);
    EXPECT_NEAR(straight.findBone("c")->getWorldRotationX(), 0, 1e-3);
    auto stretchData = ikData(R"("stretch":true)", 50, 0, 2);
    Skeleton stretched(stretchData.get());
    stretched.updateWorldTransform();
    // The target is 50 away and the chain is 20 long, so the parent is scaled by 50 / 20 = 2.5.
    EXPECT_NEAR(stretched.findBone("p")->getWorldScaleX(), 2.5, 1e-3);
    auto [sx, sy] = tip(*stretched.findBone("c"));
    EXPECT_NEAR(sx, 50, 0.01); // the child inherits the stretch: its tip reaches the target
    EXPECT_NEAR(sy, 0, 0.01);

    // Softness straightens before full reach: the tip stops short of a target just inside reach.
    auto hard = ikData("", 19.5f, 0, 2), soft = ikData(R"("softness":5)", 19.5f, 0, 2);
    Skeleton hardSkeleton(hard.get()), softSkeleton(soft.get());
    hardSkeleton.updateWorldTransform();
    softSkeleton.updateWorldTransform();
    EXPECT_NEAR(tip(*hardSkeleton.findBone("c")).first, 19.5, 0.01);
    EXPECT_LT(tip(*softSkeleton.findBone("c")).first, 19.4);
}

TEST(SpineConstraints, Transform) {
    struct Case {
        const char *options;
        double rotation, x, y;
    };
    // Bone b sits at the origin with rotation 20, the target at (10, 0) with rotation 60. Half mix
    // gives 20 + 40 * 0.5 = 40, an offset of 10 gives 70, and relative adds the target's rotation,
    // 20 + 60 = 80. The root is untransformed, so local and world agree. In the last row the
    // offset (0, 5) is turned by the target's 60 degrees, which puts b at about (5.67, 2.5).
    const Case cases[] = {
        {R"("translateMix":0)", 60, 0, 0},
        {R"("rotateMix":0.5,"translateMix":0)", 40, 0, 0},
        {R"("rotateMix":0)", 20, 10, 0},
        {R"("rotateMix":0,"translateMix":0.5)", 20, 5, 0},
        {R"("rotation":10,"translateMix":0)", 70, 0, 0},
        {R"("local":true,"translateMix":0)", 60, 0, 0},
        {R"("relative":true,"translateMix":0)", 80, 0, 0},
        {R"("local":true,"relative":true,"translateMix":0)", 80, 0, 0},
        {R"("rotateMix":0,"scaleMix":0,"shearMix":0,"x":0,"y":5)", 20, 10 - 5 * sind(60), 5 * cosd(60)},
    };
    for (const Case &c : cases) {
        // Scale and shear mixes are set to 0 for every case. A mix that a case does not name keeps
        // its full weight, as the first row shows by reaching 60. The last row repeats the two
        // zero mixes with the same value, so it does not matter which copy the reader takes.
        std::string json = R"({"bones":[{"name":"root"},{"name":"b","parent":"root","rotation":20},
            {"name":"t","parent":"root","x":10,"rotation":60}],
            "transform":[{"name":"tc","bones":["b"],"target":"t","scaleMix":0,"shearMix":0,)" +
                           std::string(c.options) + "}]}";
        auto data = inlineData(json);
        ASSERT_NE(data, nullptr) << json;
        Skeleton skeleton(data.get());
        skeleton.updateWorldTransform();
        Bone &b = *skeleton.findBone("b");
        EXPECT_NEAR(b.getWorldRotationX(), c.rotation, 1e-3) << c.options;
        EXPECT_NEAR(b.getWorldX(), c.x, 1e-3) << c.options;
        EXPECT_NEAR(b.getWorldY(), c.y, 1e-3) << c.options;
    }
}

TEST(SpineConstraints, PathPlacesAndTurnsBones) {
    struct Case {
        const char *options;
        const char *vertices; // two points of an open path: in-handle, point, out-handle each
        double x, y, rotation;
    };
    // The inner handles lie at thirds of the segment, so equal steps along the curve's parameter
    // are equal steps along the line and the expected points can be read off directly.
    const char *line = "[-10,0, 0,0, 33.3333,0, 66.6667,0, 100,0, 110,0]";
    const char *diagonal = "[-10,-10, 0,0, 33.3333,33.3333, 66.6667,66.6667, 100,100, 110,110]";
    // A fixed position of 30 is a distance along the path, while 0.5 without that mode is a share
    // of its length. The diagonal is 100 * sqrt(2) = 141.42 long, so its middle is (50, 50) with a
    // direction of 45 degrees. A mix of 0 leaves that part of the bone at its setup value of 0.
    const Case cases[] = {
        {R"("positionMode":"fixed","position":30)", line, 30, 0, 0},
        {R"("position":0.5)", line, 50, 0, 0},
        {R"("position":0.5)", diagonal, 50, 50, 45},
        {R"("position":0.5,"rotateMix":0)", diagonal, 50, 50, 0},
        {R"("position":0.5,"translateMix":0)", diagonal, 0, 0, 45},
        {R"("position":0.5,"rotateMix":0,"translateMix":0)", diagonal, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The pointer comparison is enough to choose the lengths, because the cases hold the very
        // pointers declared above. The vertex count of 6 is two path points with three positions
        // each.
        std::string json = std::string(R"({"bones":[{"name":"root"},{"name":"b","parent":"root","length":10}],
            "slots":[{"name":"s","bone":"root","attachment":"p"}],
            "skins":[{"name":"default","attachments":{"s":{"p":{"type":"path","vertexCount":6,
            "lengths":)") + (c.vertices == line ? "[100,100]" : "[141.42,141.42]") +
                           R"(,"vertices":)" + std::string(c.vertices) + R"(}}}}],
            "path":[{"name":"pc","bones":["b"],"target":"s",)" + c.options + "}]}";
        auto data = inlineData(json);
        ASSERT_NE(data, nullptr) << json;
        Skeleton skeleton(data.get());
        skeleton.updateWorldTransform();
        Bone &b = *skeleton.findBone("b");
        // The handles and lengths in the JSON are rounded decimals, so the tolerance is wider than
        // in the other constraint tests.
        EXPECT_NEAR(b.getWorldX(), c.x, 0.05) << c.options << " " << c.vertices;
        EXPECT_NEAR(b.getWorldY(), c.y, 0.05) << c.options << " " << c.vertices;
        EXPECT_NEAR(b.getWorldRotationX(), c.rotation, 0.05) << c.options << " " << c.vertices;
    }
}

TEST(SpineConstraints, MissingTargetOrBonesDoNothing) {
    auto data = ikData("", 0, 10, 1);
    ASSERT_NE(data, nullptr);
    Skeleton skeleton(data.get());
    IkConstraint *ik = skeleton.findIkConstraint("ik");
    // With its target at (0, 10) this constraint would turn p to 90 degrees. A rotation of 0
    // therefore shows that nothing was applied.
    ik->setTarget(nullptr);
    // The update order depends on the constraints' targets, so it is rebuilt after the change, and
    // the rebuild itself has to cope with a null target.
    skeleton.updateCache();
    skeleton.updateWorldTransform();
    EXPECT_NEAR(skeleton.findBone("p")->getWorldRotationX(), 0, 1e-4);
    ik->apply();
    // The reverse case: a target but no bones. The constraint is called directly, so the check
    // does not depend on its place in the update order.
    ik->getBones().clear();
    ik->setTarget(skeleton.findBone("t"));
    ik->update();
    EXPECT_NEAR(skeleton.findBone("p")->getWorldRotationX(), 0, 1e-4);

    auto transform = inlineData(R"({"bones":[{"name":"root"},{"name":"t","parent":"root","rotation":45}],
        "transform":[{"name":"tc","bones":[],"target":"t"}]})");
    ASSERT_NE(transform, nullptr);
    Skeleton transformed(transform.get());
    // This constraint lacks both bones and target. The steps have no value to compare and pass by
    // running to the end.
    transformed.findTransformConstraint("tc")->setTarget(nullptr);
    transformed.findTransformConstraint("tc")->apply();
    transformed.updateWorldTransform();

    auto path = inlineData(R"({"bones":[{"name":"root"},{"name":"b","parent":"root"}],
        "slots":[{"name":"s","bone":"root"}],"path":[{"name":"pc","bones":["b"],"target":"s"}]})");
    ASSERT_NE(path, nullptr);
    Skeleton pathed(path.get());
    pathed.updateWorldTransform(); // the target slot shows no path
    // First the slot has no path to follow, then there is no target slot at all. Both must leave b
    // at its setup x of 0.
    pathed.findPathConstraint("pc")->setTarget(nullptr);
    pathed.findPathConstraint("pc")->apply();
    EXPECT_EQ(pathed.findBone("b")->getWorldX(), 0);
}

} // namespace
