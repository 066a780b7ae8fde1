// Loading skeleton JSON and atlas text: the data model a file gives, and the files refused.
#include "tests/spine/SpineTestSupport.h"

#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/AnimationState.h"
#include "kelvo/editor-support/spine/AnimationStateData.h"
#include "kelvo/editor-support/spine/BoneData.h"
#include "kelvo/editor-support/spine/BoundingBoxAttachment.h"
#include "kelvo/editor-support/spine/ClippingAttachment.h"
#include "kelvo/editor-support/spine/EventData.h"
#include "kelvo/editor-support/spine/Event.h"
#include "kelvo/editor-support/spine/IkConstraintData.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/PathAttachment.h"
#include "kelvo/editor-support/spine/PathConstraintData.h"
#include "kelvo/editor-support/spine/PointAttachment.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/Skin.h"
#include "kelvo/editor-support/spine/SlotData.h"
#include "kelvo/editor-support/spine/Timelines.h"
#include "kelvo/editor-support/spine/TransformConstraintData.h"
#include "kelvo/editor-support/spine/AtlasAttachmentLoader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <typeinfo>

using namespace spine;
using spinetest::load;

namespace {

// Loads skeleton and atlas text and checks the resulting objects field by field, then feeds in
// broken text and checks that it is refused. Accepted files go through the shared load helper,
// whose result owns the data, and the tests look objects up by name or index and cast them down to
// their concrete type. Refused input has to give no data and exactly one logged line, which is
// counted by its newlines in captured stdout. The last part swaps in an allocation-tracking
// extension around a full load and playback, to show that memory taken through the extension also
// returns through it.
int lineCount(const std::string &text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

TEST(SpineLoader, MinimalFileGivesItsDataModel) {
    auto loaded = load("minimal.json", "minimal.atlas");
    // A borrowed pointer: loaded owns the data, so this and everything looked up through it is
    // valid only while loaded lives.
    SkeletonData *data = loaded->data.get();
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data->getHash().buffer(), "t");
    EXPECT_STREQ(data->getVersion().buffer(), "3.8.99");
    EXPECT_EQ(data->getWidth(), 40);
    EXPECT_EQ(data->getFps(), 30);
    EXPECT_EQ(data->getImagesPath().buffer(), nullptr); // absent text stays unset
    ASSERT_EQ(data->getBones().size(), 2u);
    BoneData *arm = data->findBone("arm");
    ASSERT_NE(arm, nullptr);
    // The parent is held as a pointer to the very BoneData in the list, not as a name or a copy.
    EXPECT_EQ(arm->getParent(), data->getBones()[0]);
    EXPECT_EQ(arm->getIndex(), 1);
    EXPECT_EQ(arm->getLength(), 50);
    EXPECT_EQ(arm->getX(), 10);
    EXPECT_EQ(arm->getRotation(), 90);
    EXPECT_EQ(arm->getScaleX(), 1);
    EXPECT_EQ(arm->getTransformMode(), TransformMode_Normal);
    EXPECT_EQ(data->findBone("nope"), nullptr);
    // The index lookups report a missing name as -1, where the pointer lookups return null.
    EXPECT_EQ(data->findBoneIndex("nope"), -1);
    EXPECT_EQ(data->findSlotIndex("body"), 0);
    EXPECT_EQ(data->findPathConstraintIndex("nope"), -1);
    ASSERT_NE(data->getDefaultSkin(), nullptr);
    // Skin entries are keyed by slot index and attachment name together, so the same name may
    // appear under different slots.
    auto *box = dynamic_cast<RegionAttachment *>(data->getDefaultSkin()->getAttachment(0, "box"));
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(box->getPath().buffer(), "box");
    EXPECT_EQ(box->getWidth(), 20);
    EventData *hit = data->findEvent("hit");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->getIntValue(), 3);
    EXPECT_STREQ(hit->getStringValue().buffer(), "");
    Animation *swing = data->findAnimation("swing");
    ASSERT_NE(swing, nullptr);
    EXPECT_EQ(swing->getDuration(), 1);
    ASSERT_EQ(swing->getTimelines().size(), 2u);
    auto *events = dynamic_cast<EventTimeline *>(swing->getTimelines()[1]);
    ASSERT_NE(events, nullptr);
    // Each key owns an event with its own values: the int equals that of the event data, while the
    // string is the key's own.
    EXPECT_EQ(events->getEvents()[0]->getIntValue(), 3);
    EXPECT_STREQ(events->getEvents()[0]->getStringValue().buffer(), "half");
    EXPECT_EQ(events->getFrames()[0], 0.5f);
}

TEST(SpineLoader, FullFileHoldsEveryAttachmentKind) {
    auto loaded = load("full.json", "full.atlas");
    SkeletonData *data = loaded->data.get();
    ASSERT_NE(data, nullptr);
    Skin *skin = data->getDefaultSkin();
    // Slot indexes are looked up by name, so these checks do not depend on the slot order in the
    // file.
    int body = data->findSlotIndex("s_body"), mesh = data->findSlotIndex("s_mesh");

    // Region on the 16x16 "box" region of a 64x64 page: u2 = v2 = 0.25, corners from the geometry.
    auto *region = dynamic_cast<RegionAttachment *>(skin->getAttachment(body, "body"));
    ASSERT_NE(region, nullptr);
    // The corners run from bottom left to top left, top right and bottom right. v grows downwards
    // while y grows upwards, so the first corner pairs v = 0.25 with y = -8 in the offsets.
    const float uvs[8] = {0, 0.25f, 0, 0, 0.25f, 0, 0.25f, 0.25f};
    // Half of 16 is 8, so x runs from 2 - 8 = -6 to 2 + 8 = 10, and y stays at -8 to 8.
    const float offset[8] = {-6, -8, -6, 8, 10, 8, 10, -8}; // x = 2 moves the 16x16 quad right
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(region->getUVs()[i], uvs[i]) << i;
        EXPECT_FLOAT_EQ(region->getOffset()[i], offset[i]) << i;
    }

    // Plain mesh on the rotated "skin" region (u 0.25..0.5, v 0..0.5): u = u0 + v' w, v = v0 + (1 - u') h.
    auto *plain = dynamic_cast<MeshAttachment *>(skin->getAttachment(mesh, "plain"));
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->getRegionRotate());
    // Here w = 0.25 and h = 0.5. The first vertex has u' = 0 and v' = 0, which gives u = 0.25 and
    // v = 0 + 1 * 0.5 = 0.5. The second has u' = 1 and v' = 0, so v drops to 0 while u stays.
    // Turning the region is what makes u' move along v on the page.
    const float plainUVs[8] = {0.25f, 0.5f, 0.25f, 0, 0.5f, 0, 0.5f, 0.5f};
    ASSERT_EQ(plain->getUVs().size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(plain->getUVs()[i], plainUVs[i]) << i;
    // An empty bone list is what marks a mesh as unweighted; its vertices are then plain x, y
    // pairs.
    EXPECT_EQ(plain->getBones().size(), 0u);
    EXPECT_EQ(plain->getWorldVerticesLength(), 8u);
    // The hull length counts floats like the world length, so 8 means that all 4 vertices are on
    // the hull.
    EXPECT_EQ(plain->getHullLength(), 8);
    EXPECT_EQ(plain->getTriangles().size(), 6u);
    EXPECT_EQ(plain->getEdges().size(), 8u);

    // Weighted: per vertex a bone count and bone indices; per group x, y, weight.
    auto *weighted = dynamic_cast<MeshAttachment *>(skin->getAttachment(data->findSlotIndex("s_weighted"), "weighted"));
    ASSERT_NE(weighted, nullptr);
    // Reads as three vertices: 1 bone (bone 1), then 2 bones (1 and 2), then 1 bone (bone 2). That
    // makes 4 groups of 3 floats, hence the 12 floats below, while the world length is 3 vertices
    // * 2 = 6.
    const size_t bones[] = {1, 1, 2, 1, 2, 1, 2};
    ASSERT_EQ(weighted->getBones().size(), 7u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(weighted->getBones()[i], bones[i]) << i;
    ASSERT_EQ(weighted->getVertices().size(), 12u);
    // Float 5 closes the second group, so it is the weight of bone 1 on the second vertex.
    EXPECT_EQ(weighted->getVertices()[5], 0.5f);
    EXPECT_EQ(weighted->getWorldVerticesLength(), 6u);

    // Linked meshes share the parent's geometry, keep their own region and colour.
    auto *linked = dynamic_cast<MeshAttachment *>(skin->getAttachment(mesh, "plainLinked"));
    auto *still = dynamic_cast<MeshAttachment *>(skin->getAttachment(mesh, "plainStill"));
    ASSERT_NE(linked, nullptr);
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(linked->getParentMesh(), plain);
    EXPECT_EQ(linked->getTriangles().size(), 6u);
    EXPECT_EQ(linked->getVertices()[4], 10);
    EXPECT_FLOAT_EQ(linked->getColor().a, 128 / 255.0f);
    // "trimmed" packs 8 x 8 of a 16 x 16 image at (4, 2) into u 0..0.125: the UVs span the whole image.
    EXPECT_FLOAT_EQ(linked->getUVs()[0], -0.0625f);
    EXPECT_FLOAT_EQ(linked->getUVs()[2], 0.1875f);
    // Tells whether deform keys made for another attachment also move this one. The first linked
    // mesh follows keys made for its parent; the second refuses those and accepts just its own.
    EXPECT_TRUE(linked->applyDeform(plain));
    EXPECT_FALSE(still->applyDeform(plain));
    EXPECT_TRUE(still->applyDeform(still));

    auto *box = dynamic_cast<BoundingBoxAttachment *>(skin->getAttachment(data->findSlotIndex("s_box"), "hitbox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getWorldVerticesLength(), 8u);
    auto *path = dynamic_cast<PathAttachment *>(skin->getAttachment(data->findSlotIndex("s_path"), "curve"));
    ASSERT_NE(path, nullptr);
    EXPECT_FALSE(path->isClosed());
    EXPECT_TRUE(path->isConstantSpeed());
    EXPECT_EQ(path->getLengths().size(), 2u);
    auto *point = dynamic_cast<PointAttachment *>(skin->getAttachment(data->findSlotIndex("s_point"), "tip"));
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->getRotation(), 45);
    auto *clip = dynamic_cast<ClippingAttachment *>(skin->getAttachment(data->findSlotIndex("s_clip"), "clip"));
    ASSERT_NE(clip, nullptr);
    // The clip names its end slot in the file, and the loader resolves the name to the slot data
    // itself.
    EXPECT_EQ(clip->getEndSlot(), data->findSlot("s_cape"));

    // Ids are unique per vertex attachment.
    std::set<int> ids = {plain->getId(), weighted->getId(), linked->getId(), box->getId(), path->getId()};
    EXPECT_EQ(ids.size(), 5u);
    // The text is the mangled name that GCC and Clang give: N and E enclose a nested name, and
    // each part is preceded by its length, 5 for spine and 14 for MeshAttachment. Another compiler
    // may spell it differently. The cast to the base class makes typeid look up the dynamic type,
    // so the check also fails if the class is renamed, moved to another namespace or loses its
    // virtual functions.
    EXPECT_STREQ(typeid(*static_cast<Attachment *>(plain)).name(), "N5spine14MeshAttachmentE");
}

TEST(SpineLoader, FullFileHoldsSlotsConstraintsEventsAndTimelines) {
    auto loaded = load("full.json", "full.atlas");
    SkeletonData *data = loaded->data.get();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->getFps(), 24);
    EXPECT_STREQ(data->getAudioPath().buffer(), "./audio/");
    EXPECT_TRUE(data->findBone("cape")->isSkinRequired());
    EXPECT_EQ(data->findBone("chain2")->getTransformMode(), TransformMode_NoScale);
    SlotData *slot = data->findSlot("s_mesh");
    EXPECT_TRUE(slot->hasDarkColor());
    // Each two-digit hex channel is divided by 255, so 0x20 becomes about 0.125 and 0x80 about
    // 0.502.
    EXPECT_FLOAT_EQ(slot->getDarkColor().g, 0x20 / 255.0f);
    EXPECT_FLOAT_EQ(slot->getColor().g, 0x80 / 255.0f);
    EXPECT_EQ(data->findSlot("s_cape")->getBlendMode(), BlendMode_Additive);
    EXPECT_EQ(data->findSlot("s_top")->getBlendMode(), BlendMode_Multiply);
    EXPECT_FALSE(data->findSlot("s_body")->hasDarkColor());

    IkConstraintData *ik = data->findIkConstraint("reach");
    ASSERT_NE(ik, nullptr);
    EXPECT_EQ(ik->getBendDirection(), -1);
    EXPECT_EQ(ik->getBones().size(), 2u);
    // Constraints hold resolved pointers: this one targets a bone, whereas the path constraint
    // below targets a slot, the one that carries the path attachment.
    EXPECT_EQ(ik->getTarget(), data->findBone("target"));
    TransformConstraintData *follow = data->findTransformConstraint("follow");
    ASSERT_NE(follow, nullptr);
    EXPECT_EQ(follow->getOrder(), 1u);
    EXPECT_TRUE(follow->isLocal());
    EXPECT_EQ(follow->getOffsetRotation(), 10);
    EXPECT_EQ(follow->getOffsetY(), 2);
    PathConstraintData *rail = data->findPathConstraint("rail");
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->getPositionMode(), PositionMode_Fixed);
    EXPECT_EQ(rail->getSpacingMode(), SpacingMode_Percent);
    EXPECT_EQ(rail->getRotateMode(), RotateMode_ChainScale);
    EXPECT_EQ(rail->getTarget(), data->findSlot("s_path"));
    Skin *caped = data->findSkin("caped");
    ASSERT_NE(caped, nullptr);
    EXPECT_EQ(caped->getBones().size(), 1u);

    EventData *step = data->findEvent("step");
    EXPECT_STREQ(step->getAudioPath().buffer(), "step.ogg");
    EXPECT_EQ(step->getVolume(), 0.5f);
    EXPECT_EQ(step->getBalance(), -1);

    // Every timeline kind, with its property id.
    std::set<int> kinds;
    for (size_t i = 0; i < data->getAnimations().size(); ++i) {
        // The property id has the timeline kind in its top 8 bits and what the timeline acts on
        // below them. Shifting by 24 leaves the kind, and the set counts each kind once over all
        // the animations.
        Vector<Timeline *> &timelines = data->getAnimations()[i]->getTimelines();
        for (size_t t = 0; t < timelines.size(); ++t) kinds.insert(timelines[t]->getPropertyId() >> 24);
    }
    EXPECT_EQ(kinds.size(), 15u);
    Animation *bonesAnimation = data->findAnimation("bones");
    EXPECT_EQ(bonesAnimation->getDuration(), 1);
    auto *rotate = dynamic_cast<RotateTimeline *>(bonesAnimation->getTimelines()[0]);
    ASSERT_NE(rotate, nullptr);
    // The id equals the bare bone index, so rotation is kind 0.
    EXPECT_EQ(rotate->getPropertyId(), data->findBoneIndex("torso"));
    // Curve types belong to the step from one frame to the next, so 3 frames have 2 of them: frame
    // 0 to 1 is stepped and frame 1 to 2 is linear.
    EXPECT_EQ(rotate->getCurveType(0), CurveTimeline::STEPPED);
    EXPECT_EQ(rotate->getCurveType(1), CurveTimeline::LINEAR);
    EXPECT_EQ(rotate->getFrameCount(), 3u);
    auto *deform = dynamic_cast<DeformTimeline *>(data->findAnimation("deform")->getTimelines()[0]);
    ASSERT_NE(deform, nullptr);
    // Unweighted deform keys hold whole positions: setup plus the keyed offsets from float 2 on.
    EXPECT_EQ(deform->getVertices()[1][2], 15);
    EXPECT_EQ(deform->getVertices()[1][4], 10);
    // Kind 6 sits in the top bits, and attachment id and slot index are added below it, so deforms
    // of different attachments in one slot get different ids.
    EXPECT_EQ(deform->getPropertyId(), (6 << 24) + deform->getAttachment()->getId() + data->findSlotIndex("s_mesh"));
    auto *order = dynamic_cast<DrawOrderTimeline *>(data->findAnimation("order")->getTimelines()[0]);
    ASSERT_NE(order, nullptr);
    // s_body (0) moves to 2; the others keep their order in the free places.
    const int expected[] = {1, 2, 0, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(order->getDrawOrders()[0].size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(order->getDrawOrders()[0][i], expected[i]) << i;
    // An empty list is the key that returns to the setup order; it does not mean that nothing is
    // drawn.
    EXPECT_EQ(order->getDrawOrders()[1].size(), 0u);
    auto *events = dynamic_cast<EventTimeline *>(data->findAnimation("once")->getTimelines()[1]);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->getEvents()[0]->getFloatValue(), 0.5f);
    EXPECT_STREQ(events->getEvents()[1]->getStringValue().buffer(), "left");
    EXPECT_EQ(events->getEvents()[1]->getVolume(), 0.25f);
}

TEST(SpineLoader, ScaleMultipliesLengthsOnly) {
    // The third argument is the scale given to the reader. Every expected length below is twice
    // the file's value, while angles, UVs, weights and factors have to come through unchanged.
    auto loaded = load("full.json", "full.atlas", 2);
    SkeletonData *data = loaded->data.get();
    ASSERT_NE(data, nullptr);
    BoneData *torso = data->findBone("torso");
    EXPECT_EQ(torso->getY(), 40);
    EXPECT_EQ(torso->getLength(), 60);
    EXPECT_EQ(torso->getRotation(), 90);
    EXPECT_EQ(data->findTransformConstraint("follow")->getOffsetX(), 2);
    EXPECT_EQ(data->findIkConstraint("reach")->getSoftness(), 6); // softness is a length
    EXPECT_EQ(data->findPathConstraint("rail")->getPosition(), 10); // fixed position is a length
    EXPECT_FLOAT_EQ(data->findPathConstraint("rail")->getSpacing(), 0.1f); // percent spacing is not
    auto *plain = dynamic_cast<MeshAttachment *>(data->getDefaultSkin()->getAttachment(1, "plain"));
    EXPECT_EQ(plain->getVertices()[2], 20);
    // The same value as in the unscaled load: UVs are fractions of a page.
    EXPECT_EQ(plain->getUVs()[0], 0.25f);
    auto *weighted = dynamic_cast<MeshAttachment *>(data->getDefaultSkin()->getAttachment(2, "weighted"));
    // Weighted groups are x, y, weight, so the second group starts at float 3. Its x is scaled and
    // its weight, two floats on, is not.
    EXPECT_EQ(weighted->getVertices()[3], 20);  // x
    EXPECT_EQ(weighted->getVertices()[5], 0.5f); // weight
    auto *translate = dynamic_cast<TranslateTimeline *>(data->findAnimation("bones")->getTimelines()[1]);
    ASSERT_NE(translate, nullptr);
    // Translate frames are time, x, y triples, so index 4 = 1 * 3 + 1 is the x of the second
    // frame.
    EXPECT_EQ(translate->getFrames()[4], 20);
    auto *scale = dynamic_cast<ScaleTimeline *>(data->findAnimation("bones")->getTimelines()[2]);
    ASSERT_NE(scale, nullptr);
    // The same triple layout, but this is a factor and not a length, so the scale of 2 leaves it
    // alone.
    EXPECT_EQ(scale->getFrames()[4], 2);
}

TEST(SpineLoader, ReadsThe37Forms) {
    auto loaded = load("legacy37.json", "minimal.atlas");
    SkeletonData *data = loaded->data.get();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->getSkins().size(), 2u);
    ASSERT_NE(data->findSkin("alt"), nullptr);
    // Each skin has its own attachment under the same slot and name, so the lookup goes through
    // the skin it was declared in.
    auto *alt = dynamic_cast<RegionAttachment *>(data->findSkin("alt")->getAttachment(0, "box"));
    ASSERT_NE(alt, nullptr);
    EXPECT_EQ(alt->getWidth(), 10);
    Animation *turn = data->findAnimation("turn");
    ASSERT_EQ(turn->getTimelines().size(), 2u);
    auto *rotate = dynamic_cast<RotateTimeline *>(turn->getTimelines()[0]);
    ASSERT_NE(rotate, nullptr);
    // Rotate frames are time, angle pairs, so index 3 is the angle of the second frame.
    EXPECT_EQ(rotate->getFrames()[3], 180); // "value" read where "angle" is absent
    EXPECT_EQ(rotate->getCurveType(0), CurveTimeline::BEZIER);
    // The curve is evaluated from a table of sampled points with straight lines between them, so
    // the midpoint is compared with a tolerance and not exactly.
    EXPECT_NEAR(rotate->getCurvePercent(0, 0.5f), 0.5f, 0.005f);
    EXPECT_NE(dynamic_cast<DrawOrderTimeline *>(turn->getTimelines()[1]), nullptr);
    EXPECT_EQ(turn->getDuration(), 2);
}

TEST(SpineAtlas, PagesAndRegionsFromText) {
    spinetest::RecordingTextureLoader textures;
    {
        // The inner scope ends the atlas before the unload check below, while the texture loader,
        // declared outside, is still there to record the calls.
        Atlas atlas(spine::String(spinetest::dataPath("full.atlas").c_str()), &textures);
        ASSERT_EQ(atlas.getPages().size(), 2u);
        AtlasPage *page = atlas.getPages()[0];
        EXPECT_STREQ(page->name.buffer(), "full.png");
        // The texture path is the folder of the atlas file joined to the page name with a slash,
        // since page names in an atlas are relative to it.
        EXPECT_EQ(page->texturePath, spine::String((std::string(KELVO_TEST_DATA_DIR) + "/full.png").c_str()));
        EXPECT_EQ(page->format, Format_RGBA4444);
        EXPECT_EQ(page->minFilter, TextureFilter_Nearest);
        EXPECT_EQ(page->magFilter, TextureFilter_MipMapLinearLinear);
        EXPECT_EQ(page->uWrap, TextureWrap_Repeat);
        EXPECT_EQ(page->vWrap, TextureWrap_ClampToEdge);
        EXPECT_EQ(atlas.getPages()[1]->vWrap, TextureWrap_Repeat);
        // The recording loader hands out running numbers from 1 as texture pointers. They serve to
        // tell textures apart and must not be dereferenced.
        EXPECT_EQ(page->getRendererObject(), reinterpret_cast<void *>(1));
        ASSERT_EQ(atlas.getRegions().size(), 4u);
        AtlasRegion *skin = atlas.findRegion("skin");
        ASSERT_NE(skin, nullptr);
        EXPECT_TRUE(skin->rotate);
        EXPECT_EQ(skin->degrees, 90);
        // The extents are those on the page, after turning: 0.25 in u and 0.5 in v.
        EXPECT_FLOAT_EQ(skin->u, 0.25f);
        EXPECT_FLOAT_EQ(skin->u2, 0.5f);
        EXPECT_FLOAT_EQ(skin->v2, 0.5f);
        AtlasRegion *trimmed = atlas.findRegion("trimmed");
        EXPECT_EQ(trimmed->index, 3);
        EXPECT_EQ(trimmed->offsetX, 4);
        EXPECT_EQ(trimmed->originalWidth, 16);
        ASSERT_EQ(trimmed->splits.size(), 4u);
        EXPECT_EQ(trimmed->splits[3], 4);
        EXPECT_EQ(atlas.findRegion("cape")->page, atlas.getPages()[1]);
        EXPECT_EQ(atlas.findRegion("none"), nullptr);
    }
    // Destroying the atlas unloads both pages, in the order in which they were loaded.
    EXPECT_EQ(textures.unloaded, (std::vector<size_t>{1, 2}));
}

TEST(SpineAtlas, TextWithEmptyFolderAndCrLfAndNoPageSize) {
    const std::string text = "\r\npage.png\r\nformat: RGBA8888\r\nfilter: Linear,Linear\r\nrepeat: none\r\n"
                             "r\r\n  rotate: false\r\n  xy: 32, 16\r\n  size: 16, 8\r\n";
    spinetest::RecordingTextureLoader textures; // gives the page 64 x 64
    Atlas atlas(text.c_str(), static_cast<int>(text.size()), "", &textures);
    // The name carries no trailing carriage return, so the line ends were stripped whole; a name
    // with one left on would not match a file.
    ASSERT_EQ(textures.loaded, std::vector<std::string>{"page.png"});
    AtlasRegion *r = atlas.findRegion("r");
    ASSERT_NE(r, nullptr);
    // With no size line the page takes the loader's 64 x 64: u = 32/64 = 0.5 and v = 16/64 = 0.25.
    // The far edges are (32 + 16)/64 = 0.75 and (16 + 8)/64 = 0.375.
    EXPECT_FLOAT_EQ(r->u, 0.5f);
    EXPECT_FLOAT_EQ(r->v, 0.25f);
    EXPECT_FLOAT_EQ(r->u2, 0.75f);
    EXPECT_FLOAT_EQ(r->v2, 0.375f);
    EXPECT_EQ(r->originalWidth, 16); // orig defaults to size
}

// One input that must be refused. The label is printed when a check fails, since the loops below
// run many texts through the same assertions.
struct BrokenCase {
    const char *what;
    const char *text;
};

TEST(SpineAtlas, BrokenAtlasIsRefusedWithOneLine) {
    // The bounds cases pass the page edge by size and not by position alone: 10 + 8 = 18 on a page
    // of 16, and a side of 20 that does not fit in either direction. The huge number has more
    // digits than a 32-bit int can hold, so it has to be caught while parsing and must not wrap
    // round to a usable size.
    const BrokenCase cases[] = {
        {"region before any page", "  xy: 0, 0\n"},
        {"malformed number", "p.png\nsize: 64,64\nr\n  xy: 0, x\n  size: 4, 4\n"},
        {"region outside the page", "p.png\nsize: 16,16\nr\n  xy: 10, 10\n  size: 8, 8\n"},
        {"rotated region outside the page", "p.png\nsize: 16,16\nr\n  rotate: true\n  xy: 0, 0\n  size: 8, 20\n"},
        {"unknown filter", "p.png\nsize: 16,16\nfilter: Blurry,Linear\n"},
        {"region without xy", "p.png\nsize: 16,16\nr\n  size: 8, 8\n"},
        {"negative size", "p.png\nsize: 16,16\nr\n  xy: 0, 0\n  size: -8, 8\n"},
        {"huge number", "p.png\nsize: 99999999999999,16\n"},
    };
    for (const BrokenCase &c : cases) {
        spinetest::RecordingTextureLoader textures;
        // The constructor does the parsing and logging, so capture has to start before it and end
        // before the checks, whose own messages would otherwise be swallowed.
        testing::internal::CaptureStdout();
        Atlas atlas(c.text, static_cast<int>(std::strlen(c.text)), "", &textures);
        std::string out = testing::internal::GetCapturedStdout();
        // A refused atlas ends up empty: pages and regions read before the bad line are dropped as
        // well, so no caller sees half an atlas.
        EXPECT_EQ(atlas.getPages().size(), 0u) << c.what;
        EXPECT_EQ(atlas.getRegions().size(), 0u) << c.what;
        EXPECT_EQ(lineCount(out), 1) << c.what << ": " << out;
        // The atlas is still alive here, so textures loaded before the error were given back by
        // the failure path itself and not by the destructor.
        EXPECT_EQ(textures.loaded.size(), textures.unloaded.size()) << c.what;
    }
}

TEST(SpineLoader, BrokenFilesGiveNullAndOneLine) {
    // The texts follow a file's structure: syntax, bones, slots, constraints, skins, then
    // animations. Some limits are worth tracing. The triangle uses index 3 where three vertices
    // allow 0 to 2. The weighted mesh names bone 5 with one bone present. The deform key writes 2
    // floats from offset 3, reaching 5 where the attachment has 4. In the repeated draw order,
    // slot t (index 1) would go to places 1 and 0; both are in range, so the refusal has to come
    // from naming the slot twice.
    const BrokenCase cases[] = {
        {"not JSON", "{\"bones\": ["},
        {"not an object", "[1, 2]"},
        {"no bones", "{}"},
        {"unknown parent", R"({"bones":[{"name":"root"},{"name":"a","parent":"ghost"}]})"},
        {"parent after child", R"({"bones":[{"name":"root"},{"name":"a","parent":"b"},{"name":"b","parent":"root"}]})"},
        {"second root", R"({"bones":[{"name":"root"},{"name":"a"}]})"},
        {"slot bone missing", R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"x"}]})"},
        {"bad colour", R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root","color":"zz"}]})"},
        {"ik target missing", R"({"bones":[{"name":"root"}],"ik":[{"name":"i","bones":["root"],"target":"t"}]})"},
        {"skin slot missing", R"({"bones":[{"name":"root"}],"skins":[{"name":"default","attachments":{"x":{}}}]})"},
        {"region not in atlas",
         R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
             "skins":[{"name":"default","attachments":{"s":{"a":{"path":"ghost"}}}}]})"},
        {"triangle index out of range",
         R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
             "skins":[{"name":"default","attachments":{"s":{"box":{"type":"mesh","uvs":[0,0,1,0,1,1],
             "triangles":[0,1,3],"vertices":[0,0,1,0,1,1]}}}}]})"},
        {"weighted bone index out of range",
         R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
             "skins":[{"name":"default","attachments":{"s":{"box":{"type":"mesh","uvs":[0,0,1,0,1,1],
             "triangles":[0,1,2],"vertices":[1,5,0,0,1,1,0,1,0,1,1,0,1,1,1]}}}}]})"},
        {"uvs and vertices disagree",
         R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
             "skins":[{"name":"default","attachments":{"s":{"box":{"type":"mesh","uvs":[0,0,1,0,1,1],
             "triangles":[0,1,2],"vertices":[0,0,1,0]}}}}]})"},
        {"vertex count past the vertices",
         R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
             "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox","vertexCount":1000000,
             "vertices":[0,0]}}}}]})"},
        {"linked mesh without parent",
         R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
             "skins":[{"name":"default","attachments":{"s":{"l":{"type":"linkedmesh","path":"box","parent":"p"}}}}]})"},
        {"unknown attachment type",
         R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
             "skins":[{"name":"default","attachments":{"s":{"x":{"type":"hologram"}}}}]})"},
        {"timeline bone missing", R"({"bones":[{"name":"root"}],"animations":{"a":{"bones":{"x":{"rotate":[{}]}}}}})"},
        {"keys out of time order",
         R"({"bones":[{"name":"root"}],"animations":{"a":{"bones":{"root":{"rotate":[{"time":1},{"time":0.5}]}}}}})"},
        {"event missing", R"({"bones":[{"name":"root"}],"animations":{"a":{"events":[{"name":"boom"}]}}})"},
        {"draw order offset out of range",
         R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
             "animations":{"a":{"drawOrder":[{"offsets":[{"slot":"s","offset":5}]}]}}})"},
        {"draw order slots repeated",
         R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"},{"name":"t","bone":"root"}],
             "animations":{"a":{"drawOrder":[{"offsets":[{"slot":"t","offset":0},{"slot":"t","offset":-1}]}]}}})"},
        {"deform attachment missing",
         R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],"skins":[{"name":"default"}],
             "animations":{"a":{"deform":{"default":{"s":{"m":[{}]}}}}}})"},
        {"deform offset out of range",
         R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],
             "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox","vertexCount":2,
             "vertices":[0,0,1,1]}}}}],
             "animations":{"a":{"deform":{"default":{"s":{"b":[{"offset":3,"vertices":[1,1]}]}}}}}})"},
    };
    spinetest::RecordingTextureLoader textures;
    // The one region is called box. Attachments with that name or path find their region, so their
    // cases get as far as the fault they are about, while the path ghost finds none.
    const std::string atlasText = "p.png\nsize: 64,64\nbox\n  xy: 0, 0\n  size: 8, 8\n";
    Atlas atlas(atlasText.c_str(), static_cast<int>(atlasText.size()), "", &textures);
    for (const BrokenCase &c : cases) {
        // A new reader for each case, so an error text left by the previous one cannot satisfy the
        // check on getError.
        SkeletonJson reader(&atlas);
        testing::internal::CaptureStdout();
        SkeletonData *data = reader.readSkeletonData(c.text);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(data, nullptr) << c.what;
        // Does nothing on the expected null; if a broken file is ever accepted, it keeps the
        // failing test from leaking the data as well.
        delete data;
        // One line per refusal: a second one would mean that a caller further up reported the same
        // error again.
        EXPECT_EQ(lineCount(out), 1) << c.what << ": " << out;
        EXPECT_FALSE(reader.getError().isEmpty()) << c.what;
    }
}

TEST(SpineLoader, NamesKeepEveryByteOfTheirJsonText) {
    // Each name holds a zero byte, as a name handed in by a script may: it is part of the name.
    const char *json = R"({
      "bones":[{"name":"root"},{"name":"b\u0000x","parent":"root"}],
      "slots":[{"name":"s\u0000lot","bone":"b\u0000x","attachment":"p\u0000t"}],
      "path":[{"name":"pa\u0000th","bones":["b\u0000x"],"target":"s\u0000lot"}],
      "skins":[{"name":"sk\u0000in","attachments":{"s\u0000lot":{"p\u0000t":{"type":"point"}}}}],
      "events":{"e\u0000v":{"string":"a\u0000b"}},
      "animations":{
        "sw":{"bones":{"root":{"rotate":[{"time":1}]}}},
        "sw\u0000ay":{"bones":{"b\u0000x":{"rotate":[{"time":2}]}},
                      "events":[{"time":0.5,"name":"e\u0000v","string":"c\u0000d"}]}
      }})";
    // The cast picks the constructor that takes an atlas, since a bare nullptr would fit the one
    // for attachment loaders too. No atlas is needed because the sole attachment is a point, which
    // has no region.
    SkeletonJson reader(static_cast<Atlas *>(nullptr));
    std::unique_ptr<SkeletonData> data(reader.readSkeletonData(json));
    ASSERT_NE(data, nullptr) << reader.getError().buffer();
    // The length is passed explicitly because a String made from a bare literal would end at the
    // zero byte: "b\0x" needs 3, "s\0lot" needs 5. In new names, avoid a digit from 0 to 7
    // straight after \0, since the compiler would read it as part of the escape.
    auto whole = [](const char *bytes, size_t length) { return String(bytes, length); };

    BoneData *bone = data->findBone(whole("b\0x", 3));
    ASSERT_NE(bone, nullptr);
    EXPECT_EQ(bone->getName().length(), 3u);
    // The part before the zero byte must not match; a comparison that stops there would find the
    // bone.
    EXPECT_EQ(data->findBone("b"), nullptr);
    ASSERT_EQ(data->findSlotIndex(whole("s\0lot", 5)), 0);
    EXPECT_EQ(data->findSlotIndex("s"), -1);
    EXPECT_TRUE(data->getSlots()[0]->getAttachmentName() == whole("p\0t", 3));
    PathConstraintData *path = data->findPathConstraint(whole("pa\0th", 5));
    ASSERT_NE(path, nullptr);
    // References inside the file are matched on the full name too: the constraint found its slot
    // although both names hold a zero byte.
    EXPECT_EQ(path->getTarget(), data->getSlots()[0]);
    Skin *skin = data->findSkin(whole("sk\0in", 5));
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(data->findSkin("sk"), nullptr);
    Attachment *point = skin->getAttachment(0, whole("p\0t", 3));
    ASSERT_NE(point, nullptr);
    EXPECT_TRUE(point->getName() == whole("p\0t", 3));
    EXPECT_EQ(skin->getAttachment(0, "p"), nullptr);
    EventData *event = data->findEvent(whole("e\0v", 3));
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->getStringValue() == whole("a\0b", 3));

    Animation *sway = data->findAnimation(whole("sw\0ay", 5));
    Animation *sw = data->findAnimation("sw");
    ASSERT_NE(sway, nullptr);
    ASSERT_NE(sw, nullptr);
    // Cut at the zero byte, both animations would be called sw. The duration of 2 below shows that
    // the longer name reached its own animation and not the one that lasts 1.
    EXPECT_NE(sway, sw);
    EXPECT_EQ(sway->getName().length(), 5u);
    EXPECT_EQ(sway->getDuration(), 2);
    ASSERT_EQ(sway->getTimelines().size(), 2u);
    auto *events = dynamic_cast<EventTimeline *>(sway->getTimelines()[1]);
    ASSERT_NE(events, nullptr);
    // The key's own string replaces the default a\0b of the event data, and it too keeps all 3
    // bytes.
    EXPECT_TRUE(events->getEvents()[0]->getStringValue() == whole("c\0d", 3));
}

// 200000 open arrays would exhaust the stack of a parser that calls itself for each level, and
// that ends the process instead of returning null. Reaching the check at all is therefore part of
// the test.
TEST(SpineLoader, DeeplyNestedJsonIsRefusedWithoutRecursion) {
    std::string text = "{\"bones\":";
    text.append(200000, '[');
    SkeletonJson reader(static_cast<Atlas *>(nullptr));
    testing::internal::CaptureStdout();
    SkeletonData *data = reader.readSkeletonData(text.c_str());
    // The captured text is dropped: the capture just keeps the log quiet, and the number of lines
    // is not checked here.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(data, nullptr);
}

// Counts the extension's blocks; every block a run allocates must come back through it.
class CountingExtension : public DefaultSpineExtension {
public:
    void *_alloc(size_t size, const char *file, int line) override {
        return track(DefaultSpineExtension::_alloc(size, file, line));
    }
    void *_calloc(size_t size, const char *file, int line) override {
        return track(DefaultSpineExtension::_calloc(size, file, line));
    }
    void *_realloc(void *ptr, size_t size, const char *file, int line) override {
        // The old address is taken out first, because the block may move. If it stays in place,
        // track puts the same address back.
        live.erase(ptr);
        return track(DefaultSpineExtension::_realloc(ptr, size, file, line));
    }
    void _free(void *mem, const char *file, int line) override {
        // Freeing null is allowed and counts as nothing. For other pointers the records are
        // updated before the base class frees the block, while the address still belongs to it.
        if (mem) {
            freed.insert(mem);
            // erase returns 0 when the address is not live, which means that it was freed twice or
            // was not allocated through this extension.
            if (!live.erase(mem)) ++foreignFrees;
        }
        DefaultSpineExtension::_free(mem, file, line);
    }
    // Passes the pointer through, so it can wrap an allocation in the return statement. A failed
    // allocation gives null and is not recorded.
    void *track(void *p) {
        if (p) live.insert(p);
        return p;
    }
    // live shrinks again with each free, while freed only grows. An address that is handed out
    // again can therefore be in both.
    std::set<void *> live, freed;
    int foreignFrees = 0;
};

TEST(SpineExtension, EveryBlockReturnsThroughTheExtensionAndObjectsAreBlocks) {
    CountingExtension extension;
    // Installed before anything is loaded: a block allocated earlier and freed during the run
    // would be counted as foreign.
    SpineExtension::setInstance(&extension);
    // Kept as bare addresses, to be looked up once the objects are gone.
    void *boneData = nullptr, *entry = nullptr;
    {
        // This scope has to close before the extension is taken out, or the frees would bypass the
        // counter and leave their blocks in live.
        auto loaded = load("full.json", "full.atlas");
        ASSERT_NE(loaded->data, nullptr);
        boneData = loaded->data->getBones()[1];
        {
            // The pose objects refer to the loaded data, so they get an inner scope and are
            // destroyed before it.
            Skeleton skeleton(loaded->data.get());
            AnimationStateData stateData(loaded->data.get());
            AnimationState state(&stateData);
            entry = state.setAnimation(0, "bones", true);
            // The order matters: update advances the time, apply writes the animated pose into the
            // bones, and updateWorldTransform derives the world transforms from that pose.
            state.update(0.3f);
            state.apply(skeleton);
            skeleton.updateWorldTransform();
            EXPECT_TRUE(extension.live.count(entry)); // a bound object's pointer is its block
        }
    }
    // Takes the counter out while it still exists; it is a local, and later allocations must not
    // reach it.
    SpineExtension::setInstance(nullptr);
    EXPECT_TRUE(extension.live.empty()) << extension.live.size() << " blocks not freed";
    EXPECT_EQ(extension.foreignFrees, 0);
    // The address of the object itself was passed to _free, so object and block start at the same
    // place. Code that recognises a disposed object by its pointer, as the dispose hook allows,
    // depends on this.
    EXPECT_TRUE(extension.freed.count(boneData));
    EXPECT_TRUE(extension.freed.count(entry));
}

} // namespace
