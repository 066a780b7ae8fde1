// Texture coordinates of stripped and rotated regions (meshes and region quads), the region quad's
// corner order and partly applied rotations past +-180 degrees, each read from its JSON file and
// from the binary twin the build writes of it.
#include "tests/spine/SpineTestSupport.h"

#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/AnimationState.h"
#include "kelvo/editor-support/spine/AnimationStateData.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/SkeletonBinary.h"
#include "kelvo/editor-support/spine/Skin.h"
#include "kelvo/editor-support/spine/Slot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace spine;

namespace {

struct Read {
    spinetest::RecordingTextureLoader textures;
    std::unique_ptr<Atlas> atlas;
    std::unique_ptr<SkeletonData> data;
};

// The fixture `name` through the JSON reader, or its twin through the binary reader.
std::unique_ptr<Read> readFixture(const std::string &name, bool binary, const char *atlas = nullptr) {
    auto read = std::make_unique<Read>();
    if (atlas)
        read->atlas = std::make_unique<Atlas>(String(spinetest::dataPath(atlas).c_str()), &read->textures);
    if (binary) {
        SkeletonBinary reader(read->atlas.get());
        const std::string path = std::string(KELVO_SPINE_TWIN_DIR) + "/" + name + ".skel";
        read->data.reset(reader.readSkeletonDataFile(String(path.c_str())));
    } else {
        SkeletonJson reader(read->atlas.get());
        read->data.reset(reader.readSkeletonDataFile(String(spinetest::dataPath(name + ".json").c_str())));
    }
    EXPECT_NE(read->data, nullptr) << name << (binary ? ".skel" : ".json");
    return read;
}

void expectFloats(const Vector<float> &got, const std::vector<float> &want, const std::string &what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-6) << what << " [" << i << "]";
}

class SpineBothReaders : public ::testing::TestWithParam<bool> {
protected:
    const char *reader() const { return GetParam() ? "binary" : "json"; }
};

// Every mesh has the UVs 0,0 1,0 1,1 0,1 over its region's original rectangle.
TEST_P(SpineBothReaders, MeshUVsSpanTheOriginalRectangle) {
    auto read = readFixture("uvs", GetParam(), "uvs.atlas");
    ASSERT_NE(read->data, nullptr);
    const std::vector<float> wide = {0, -0.0625f, 0.3125f, -0.0625f, 0.3125f, 0.25f, 0, 0.25f};
    const std::vector<float> turned = {0.46875f, 0.34375f,  0.46875f, -0.03125f,
                                       0.78125f, -0.03125f, 0.78125f, 0.34375f};
    // 180 and 270 degrees are kept but not turned: 8 x 6 at (20, 20) of a 12 x 10 image at (1, 2).
    const std::vector<float> unturned = {0.59375f, 0.5625f, 0.96875f, 0.5625f, 0.96875f, 0.875f, 0.59375f, 0.875f};
    struct Case {
        const char *slot, *attachment, *what;
        std::vector<float> uvs;
    } cases[] = {
        {"s_small",
         "small",
         "10 x 8 of 10 x 10 on a 16 x 16 page",
         {0, -0.125f, 0.625f, -0.125f, 0.625f, 0.5f, 0, 0.5f}},
        {"s_wide", "wide", "10 x 8 of 10 x 10 on a 32 x 32 page", wide},
        {"s_small", "linked", "a linked mesh on its own region", wide},
        {"s_turned", "turned", "rotate: true, 8 x 11 of 12 x 10 at (1, 2)", turned},
        {"s_turned90", "turned90", "rotate: 90", turned},
        {"s_half", "half", "rotate: 180", unturned},
        {"s_three", "three", "rotate: 270", unturned},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(reader()) + " " + c.what;
        auto *mesh = dynamic_cast<MeshAttachment *>(
            read->data->getDefaultSkin()->getAttachment(read->data->findSlotIndex(c.slot), c.attachment));
        ASSERT_NE(mesh, nullptr) << what;
        expectFloats(mesh->getUVs(), c.uvs, what);
    }
}

TEST_P(SpineBothReaders, RegionCornersRunFromTheBottomLeftClockwise) {
    auto read = readFixture("uvs", GetParam(), "uvs.atlas");
    ASSERT_NE(read->data, nullptr);
    Skeleton skeleton(read->data.get());
    skeleton.updateWorldTransform();
    Slot *slot = skeleton.findSlot("s_quad");
    ASSERT_NE(slot, nullptr);
    auto *quad = dynamic_cast<RegionAttachment *>(slot->getAttachment());
    ASSERT_NE(quad, nullptr);
    // Rotated 8 x 11 at (2, 14) of a 32 x 32 page: u 0.0625..0.40625, v 0.4375..0.6875.
    expectFloats(quad->getUVs(), {0.40625f, 0.6875f, 0.0625f, 0.6875f, 0.0625f, 0.4375f, 0.40625f, 0.4375f},
                 std::string(reader()) + " uvs");
    // 12 x 10 centred, the packed 8 x 11 at (1, 2): x -5..3, y -3..8.
    expectFloats(quad->getOffset(), {-5, -3, -5, 8, 3, 8, 3, -3}, std::string(reader()) + " offset");
    // The holder at (100, 50) turned 90 degrees: (x, y) goes to (100 - y, 50 + x).
    Vector<float> world;
    quad->computeWorldVertices(slot->getBone(), world, 0, 2);
    const float corners[8] = {103, 45, 92, 45, 92, 53, 103, 53};
    ASSERT_EQ(world.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(world[i], corners[i], 1e-4) << reader() << " world [" << i << "]";
}

// Keys at -300 and -320 degrees: half way the bone is at -310, that is 50; half of it is 25.
TEST_P(SpineBothReaders, PartlyAppliedRotationsTurnTheShortWay) {
    auto read = readFixture("rotation", GetParam());
    ASSERT_NE(read->data, nullptr);
    Animation *turn = read->data->findAnimation("turn");
    ASSERT_NE(turn, nullptr);
    auto expect25 = [&](Skeleton &skeleton, const char *how) {
        skeleton.updateWorldTransform();
        Bone &bone = *skeleton.findBone("spin");
        EXPECT_NEAR(bone.getRotation(), 25, 1e-3) << reader() << " " << how;
        EXPECT_NEAR(bone.getA(), 0.906308, 1e-5) << reader() << " " << how;
        EXPECT_NEAR(bone.getB(), -0.422618, 1e-5) << reader() << " " << how;
        EXPECT_NEAR(bone.getC(), 0.422618, 1e-5) << reader() << " " << how;
        EXPECT_NEAR(bone.getD(), 0.906308, 1e-5) << reader() << " " << how;
    };
    {
        Skeleton skeleton(read->data.get());
        turn->apply(skeleton, 0, 0.5f, false, nullptr, 0.5f, MixBlend_Setup, MixDirection_In);
        expect25(skeleton, "from the setup pose");
    }
    {
        Skeleton skeleton(read->data.get());
        turn->apply(skeleton, 0, 0.5f, false, nullptr, 0.5f, MixBlend_Add, MixDirection_In);
        expect25(skeleton, "added to the pose");
    }
    {
        Skeleton skeleton(read->data.get());
        AnimationStateData stateData(read->data.get());
        AnimationState state(&stateData);
        // Track 0 always poses from the setup pose; a higher track may add.
        TrackEntry *entry = state.setAnimation(1, turn, false);
        entry->setAlpha(0.5f);
        entry->setMixBlend(MixBlend_Add);
        state.update(0.5f);
        state.apply(skeleton);
        expect25(skeleton, "on an additive second track");
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, SpineBothReaders, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Binary" : "Json"; });

} // namespace
