// Poses of the fixture armatures at chosen times against values computed from the files by
// tests/dragonbones/pose_reference.py (independent of the runtime), IK bends included.
#include "tests/dragonbones/DragonBonesTestSupport.h"

#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/Bone.h"

#include <gtest/gtest.h>

using namespace dragonBones;
using dbtest::TestFactory;

namespace {

struct PoseCase {
    const char *file;
    const char *armature;
    const char *animation;
    float seconds;
    const char *bone;
    float a, b, c, d, tx, ty;
};

const PoseCase kCases[] = {
#include "tests/dragonbones/pose_reference.inc"
};

TEST(DragonBonesPose, BonesMatchTheReferenceMirroredToYUp) {
    TestFactory factory;
    ASSERT_NE(dbtest::parseFile(factory, "mecha_1406_ske.json", "mecha_1406"), nullptr);
    ASSERT_NE(dbtest::parseFile(factory, "mecha_2903_ske.json", "mecha_2903"), nullptr);
    for (const PoseCase &c : kCases) {
        const std::string data = std::string(c.file).find("1406") != std::string::npos ? "mecha_1406" : "mecha_2903";
        Armature *armature = factory.buildArmature(c.armature, data);
        ASSERT_NE(armature, nullptr);
        ASSERT_NE(armature->getAnimation()->gotoAndPlayByTime(c.animation, c.seconds), nullptr);
        Bone *bone = armature->getBone(c.bone);
        ASSERT_NE(bone, nullptr) << c.bone;
        const Matrix &m = bone->globalTransformMatrix;
        const std::string where =
            std::string(c.armature) + " " + c.animation + " " + std::to_string(c.seconds) + " " + c.bone;
        // The runtime draws y up: its globals are the files' mirrored at the root.
        EXPECT_NEAR(m.a, c.a, 2e-4f) << where;
        EXPECT_NEAR(m.b, -c.b, 2e-4f) << where;
        EXPECT_NEAR(m.c, c.c, 2e-4f) << where;
        EXPECT_NEAR(m.d, -c.d, 2e-4f) << where;
        EXPECT_NEAR(m.tx, c.tx, 2e-3f) << where;
        EXPECT_NEAR(m.ty, -c.ty, 2e-3f) << where;
        armature->dispose();
    }
}

TEST(DragonBonesPose, IdleOffsetOfTheFormatExample) {
    TestFactory factory;
    ASSERT_NE(dbtest::parseFile(factory, "mecha_1406_ske.dbbin", "mecha_1406"), nullptr);
    Armature *armature = factory.buildArmature("mecha_1406");
    ASSERT_NE(armature, nullptr);
    armature->getAnimation()->gotoAndStopByTime("idle", 0.625f);
    const Transform &pose = armature->getBone("shouder_l")->animationPose;
    EXPECT_NEAR(pose.x, 0.705f, 1e-5f);
    EXPECT_NEAR(pose.y, 0.51f, 1e-5f);
    armature->dispose();
}

} // namespace
