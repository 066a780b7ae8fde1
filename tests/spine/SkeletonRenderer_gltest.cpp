// The skeleton renderer on a real device: the draw fixture's pixels for normal, additive and
// multiply slots, clipping, two-colour tint and premultiplied alpha; the draw ranges it hands the
// assembler (joined runs, a zero alpha that keeps a run open, a slot range); the failure paths; and
// the debug records scripts read.
#include "tests/spine/SpineDrawFixture.h"

#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvo;
using kelvo::testing::SpineDrawFixture;

namespace {

// These tests draw a small skeleton on a real device, then check the pixels read back and the
// index count of each draw range. A test usually calls loadDraw(), changes settings on the
// skeleton or its node, and calls frame() before it looks at pixels() or rangeCounts(), since both
// describe the last frame drawn. The skeleton, the assembler, the template effect and the node
// arrays in unit come from the fixture and are shared by all steps of a test, so loops reload or
// restore what they change. A derived fixture also runs the script engine, which the debug records
// need.
class SkeletonRendererGLTest : public SpineDrawFixture {
protected:
    // Index counts in draw order, one per range; a single quad counts 6, so a larger number shows
    // that slots were joined or clipped into more triangles.
    std::vector<int32_t> rangeCounts() const {
        std::vector<int32_t> counts;
        for (std::size_t i = 0; i < assembler->getIACount(); ++i) counts.push_back(assembler->getIA(i)->getCount());
        return counts;
    }
    // Compares red, green and blue only, within 2 for blending and rounding; alpha is left out.
    void expectNear(const std::vector<int> &got, std::vector<int> want, const char *what) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 2) << what << " channel " << c;
    }
};

using Pixel = std::vector<int>;

TEST_F(SkeletonRendererGLTest, DrawsBlendModesClippingAndTheTextureFromTheCallback) {
    loadDraw();
    ASSERT_NE(skeleton->getSkeleton(), nullptr);
    ASSERT_EQ(pagePaths.size(), 1u);
    EXPECT_NE(pagePaths[0].find("draw.png"), std::string::npos) << pagePaths[0];
    ASSERT_EQ(texParams.size(), 1u) << "filters and wraps reach the script side once per page";
    EXPECT_EQ(texParams[0].index, 5);
    EXPECT_EQ(texParams[0].min, 9728u);
    EXPECT_EQ(texParams[0].mag, 9728u);
    EXPECT_EQ(texParams[0].s, 33071u) << "repeat none: clamp to edge";
    EXPECT_EQ(texParams[0].t, 33071u);

    frame();
    const std::vector<uint8_t> image = pixels();
    expectNear(at(image, -20, 14), {255, 0, 0}, "normal red alone");
    // The additive pass adds source times alpha to what is there: green on red gives yellow, and
    // green on the black background stays green.
    expectNear(at(image, -8, 14), {255, 255, 0}, "additive green over red");
    expectNear(at(image, 0, 14), {0, 255, 0}, "additive green over the clear colour");
    // With the multiply factors checked below, opaque grey over white gives 128 * 1 + 255 * (1 -
    // 1) = 128.
    expectNear(at(image, 14, 14), {128, 128, 128}, "multiplied grey over white, on the turned bone");
    expectNear(at(image, 4, 14), {255, 255, 255}, "white outside the multiplied square");
    expectNear(at(image, -14, -14), {255, 0, 0}, "one-colour format: the dark colour has no effect");
    expectNear(at(image, 14, -14), {255, 255, 255}, "inside the clipping rectangle");
    expectNear(at(image, 4, -14), {0, 0, 0}, "clipped away");
    expectNear(at(image, 24, -24), {0, 0, 0}, "clipped away");

    // base | add | under | mul | tint + clipped (same texture and blend: one range).
    const std::vector<int32_t> counts = rangeCounts();
    ASSERT_EQ(counts.size(), 5u);
    EXPECT_EQ(counts[0], 6);
    EXPECT_EQ(counts[3], 6);
    // The clipping rectangle's corners lie on the square's diagonal (bottom-left to top-right), so
    // clipping its two triangles leaves two polygons of 5 and 4 corners.
    EXPECT_EQ(counts[4], 21) << "the tint quad, then the five triangles left of the clipped square";
    EXPECT_EQ(assembler->getEffectCount(), 5u);
    // Ranges need different blend states, so setting them on the shared template would change the
    // other ranges too.
    EXPECT_NE(assembler->getEffect(0), effect) << "each range draws with a copy of the template";
    const renderer::Pass *additive = assembler->getEffect(1)->getTechnique("opaque")->getPasses()[0];
    EXPECT_EQ(additive->getBlendSrc(), GL_SRC_ALPHA);
    EXPECT_EQ(additive->getBlendDst(), GL_ONE);
    const renderer::Pass *multiply = assembler->getEffect(3)->getTechnique("opaque")->getPasses()[0];
    EXPECT_EQ(multiply->getBlendSrc(), GL_DST_COLOR);
    EXPECT_EQ(multiply->getBlendDst(), GL_ONE_MINUS_SRC_ALPHA);

    // Kept to compare addresses after a second frame: the same pointer means the copy was not
    // built anew.
    renderer::Effect *first = assembler->getEffect(0);
    frame();
    EXPECT_EQ(assembler->getEffect(0), first) << "effects are reused from frame to frame";
}

TEST_F(SkeletonRendererGLTest, TwoColourTintUsesTheDarkColour) {
    loadDraw();
    // The tint switch and the effect go together: the vertices then carry a second colour, and the
    // two-colour effect reads it.
    skeleton->setUseTint(true);
    skeleton->setEffect(makeEffect("spine2"));
    frame();
    const std::vector<uint8_t> image = pixels();
    // The light colour is scaled by the texel and the dark colour by its inverse. A red texel
    // keeps the red of the light colour and, having no blue, lets the blue dark colour through in
    // full.
    expectNear(at(image, -14, -14), {255, 0, 255}, "red page texels with a blue dark colour");
    expectNear(at(image, -20, 14), {255, 0, 0}, "no dark colour: the light colour alone");
}

TEST_F(SkeletonRendererGLTest, HalfAlphaLooksTheSameWithAndWithoutPremultipliedAlpha) {
    for (bool premultiplied : {false, true}) {
        loadDraw();
        skeleton->setOpacityModifyRGB(premultiplied);
        // Half-transparent red over black ends at about 128 either way. Straight alpha halves it
        // in the blend through GL_SRC_ALPHA; premultiplied alpha halves the vertex colour first
        // and blends with GL_ONE.
        skeleton->findSlot("base")->getColor().a = 0.5f;
        frame();
        const std::vector<uint8_t> image = pixels();
        expectNear(at(image, -20, 14), {128, 0, 0}, premultiplied ? "premultiplied" : "straight");
        const renderer::Pass *pass = assembler->getEffect(0)->getTechnique("opaque")->getPasses()[0];
        EXPECT_EQ(pass->getBlendSrc(), premultiplied ? GL_ONE : GL_SRC_ALPHA);
        // Dropping the skeleton and the effect copies makes the next mode build its blend state
        // from scratch; loadDraw() then sets up a new skeleton.
        skeleton = nullptr;
        assembler->clearEffect();
    }
}

TEST_F(SkeletonRendererGLTest, RangesOfSlotsAndZeroAlphas) {
    // One row of settings and the index counts expected from it. A null transparentSlot leaves the
    // slot alphas alone, and nodeOpacity is a byte value from 0 to 255.
    struct Case {
        const char *what;
        int start, end;
        const char *transparentSlot;
        float nodeOpacity;
        std::vector<int32_t> counts;
    };
    // Both ends of a slot range are inclusive, and -1 leaves that end open. In the third row the
    // invisible multiply slot no longer splits the normal run, so under, tint and the clipped
    // square join into 6 + 6 + 15 = 27 indices.
    const Case cases[] = {
        {"all slots", -1, -1, nullptr, 255, {6, 6, 6, 6, 21}},
        {"slots 2 to 4: under, mul, tint", 2, 4, nullptr, 255, {6, 6, 6}},
        {"a transparent multiply slot keeps the normal run open", -1, -1, "mul", 255, {6, 6, 27}},
        {"node opacity 0 draws nothing", -1, -1, nullptr, 0, {}},
    };
    for (const Case &c : cases) {
        // A new skeleton for each row, so an alpha set to 0 in one row doesn't carry over into the
        // next.
        loadDraw();
        skeleton->setSlotsRange(c.start, c.end);
        if (c.transparentSlot) skeleton->findSlot(c.transparentSlot)->getColor().a = 0;
        // The opacity is written straight into the node's array, so the dirty bit must be set by
        // hand for the change to be noticed.
        unit.opacity[1] = static_cast<uint8_t>(c.nodeOpacity);
        unit.dirty[1] |= renderer::NodeProxy::OPACITY;
        frame();
        EXPECT_EQ(rangeCounts(), c.counts) << c.what;
        skeleton = nullptr;
    }
    // Loading a skeleton doesn't reset the node. Left at 0 from the last row, its opacity alone
    // would make the transparent skeleton check below pass.
    unit.opacity[1] = 255;
    unit.dirty[1] |= renderer::NodeProxy::OPACITY;

    loadDraw();
    skeleton->getSkeleton()->getColor().a = 0;
    frame();
    EXPECT_TRUE(rangeCounts().empty()) << "a transparent skeleton draws nothing";
}

TEST_F(SkeletonRendererGLTest, BatchedVerticesAreInWorldSpace) {
    loadDraw();
    // Moves node 1 by (4, -2); the bones and slots stay as they are.
    unit.setTRS(1, 4, -2, 0);
    for (bool batch : {false, true}) {
        skeleton->setBatchEnabled(batch);
        frame();
        // Without batching the vertices stay local and the model matrix moves them at draw time.
        // With batching they are already moved, and applying the matrix as well would shift them
        // twice.
        EXPECT_EQ(assembler->getUseModel(), !batch);
        const std::vector<uint8_t> image = pixels();
        expectNear(at(image, -20 + 4, 14 - 2), {255, 0, 0}, "moved with the node either way");
        const auto *v = reinterpret_cast<const float *>(
            middleware::MiddlewareManager::getInstance()->getMeshBuffer(5)->getVB().getBuffer());
        // The base square is 24 wide around (-14, 14), so its bottom-left corner is (-26, 2)
        // locally and (-22, 0) once the node's offset is added.
        EXPECT_FLOAT_EQ(v[0], -26 + (batch ? 4 : 0)) << "first corner (bottom-left) of the base square";
        EXPECT_FLOAT_EQ(v[1], 2 + (batch ? -2 : 0));
    }
}

TEST_F(SkeletonRendererGLTest, FailuresDrawNothing) {
    // No template effect: one line per run opened, nothing drawn.
    loadDraw();
    // Both steps are needed to leave no effect to draw with: one takes away the skeleton's
    // template, the other the copies the assembler kept.
    skeleton->setEffect(nullptr);
    assembler->clearEffect();
    ::testing::internal::CaptureStdout();
    frame();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SkeletonRenderer:update get effect failed"), std::string::npos);
    EXPECT_TRUE(rangeCounts().empty());

    // A renderer over no data, an unknown UUID or a missing file: a log line, no skeleton, no crash.
    ::testing::internal::CaptureStdout();
    auto empty = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
    empty->initWithUUID("nobody");
    auto missing = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
    missing->initWithJsonFile(spinetest::dataPath("absent.json"), spinetest::dataPath("draw.atlas"));
    const std::string lines = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(empty->getSkeleton(), nullptr);
    EXPECT_EQ(missing->getSkeleton(), nullptr);
    // Each failed load writes exactly one line, hence two newlines for the two objects.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    // Calls on an object without a skeleton return null instead of reaching into it.
    EXPECT_EQ(empty->setAnimation(0, "fade", false), nullptr);
    EXPECT_EQ(missing->findBone("root"), nullptr);
    empty->bindNodeProxy(nodes[1].get());
    empty->setEffect(effect);
    // Leaves the object without data as the one bound to the node, so the frame shows what it
    // alone draws.
    skeleton = nullptr;
    frame();
    EXPECT_TRUE(rangeCounts().empty());
}

// The page of stripped.atlas: one 8 x 6 picture (every pixel its own colour) packed three ways: with
// its 2-pixel transparent border as a 12 x 10 image, stripped of the border, and stripped and turned
// a quarter (its top along the page's left side).
std::vector<uint8_t> strippedPage() {
    // Zero-filled, so whatever put() doesn't write is fully transparent, including the border
    // around the first copy.
    std::vector<uint8_t> page(32 * 32 * 4, 0);
    // Red encodes the column and green the row, so a shifted, flipped or turned copy shows up in
    // the pixels. The largest values are 40 + 7 * 25 = 215 and 40 + 5 * 35 = 215, which fit a
    // byte. The constant blue of 200 marks picture pixels for counting.
    auto put = [&page](int x, int y, int ix, int iy) {
        uint8_t *p = &page[(y * 32 + x) * 4];
        p[0] = static_cast<uint8_t>(40 + ix * 25);
        p[1] = static_cast<uint8_t>(40 + iy * 35);
        p[2] = 200;
        p[3] = 255;
    };
    for (int iy = 0; iy < 6; ++iy) {
        for (int ix = 0; ix < 8; ++ix) {
            put(2 + ix, 2 + iy, ix, iy);
            put(16 + ix, 2 + iy, ix, iy);
            // The turned copy is 6 wide and 8 high: the page column follows the picture's row, and
            // the page row runs against its column. Picture pixel (0, 0) lands at (2, 23) and (7,
            // 0) at (2, 16).
            put(2 + iy, 16 + 7 - ix, ix, iy);
        }
    }
    return page;
}

TEST_F(SkeletonRendererGLTest, StrippedRegionsDrawTheSamePixelsAsTheWholeImage) {
    addPage("stripped.png", 32, 32, strippedPage());
    skeleton = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
    skeleton->initWithJsonFile(spinetest::dataPath("stripped.json"), spinetest::dataPath("stripped.atlas"));
    skeleton->bindNodeProxy(nodes[1].get());
    skeleton->setEffect(effect);
    ASSERT_NE(skeleton->getSkeleton(), nullptr);

    frame();
    const std::vector<uint8_t> whole = pixels();
    int lit = 0;
    // Steps through whole RGBA pixels and tests the blue byte, which marks the picture.
    for (std::size_t i = 0; i < whole.size(); i += 4) lit += whole[i + 2] == 200 ? 1 : 0;
    EXPECT_EQ(lit, 16 * 12) << "the picture at twice its size, its border transparent";
    for (const char *name : {"mesh/stripped", "mesh/turned", "region/whole", "region/stripped", "region/turned"}) {
        ASSERT_TRUE(skeleton->setAttachment("art", name)) << name;
        frame();
        // An exact comparison without tolerance: the regions differ only in packing, so an offset
        // wrong by one pixel or a wrong turn fails here.
        EXPECT_TRUE(pixels() == whole) << name << " draws other pixels than mesh/whole";
    }
}

// Debug records are handed out as a script typed array, so these tests need a running engine
// around the usual drawing fixture.
class SkeletonRendererDebugTest : public SkeletonRendererGLTest {
protected:
    void SetUp() override {
        SkeletonRendererGLTest::SetUp();
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        // Queued before start(), with nothing to register; returning true reports success.
        engine->queueRegisterCallback([](se::Object *) { return true; });
        ASSERT_TRUE(engine->start());
    }
    void TearDown() override {
        // The skeleton can hold the script array with the debug data, so it is released while the
        // engine is still running.
        skeleton = nullptr;
        se::ScriptEngine::getInstance()->cleanup();
        SkeletonRendererGLTest::TearDown();
    }
    // Returns a copy, so a result kept from one frame can be compared after the live buffer
    // changes. It is empty when there is no array or its data can't be read.
    std::vector<float> debugData() {
        se::Object *array = skeleton->getDebugData();
        uint8_t *bytes = nullptr;
        std::size_t length = 0;
        if (!array || !array->getTypedArrayData(&bytes, &length)) return {};
        std::vector<float> floats(length / 4);
        std::memcpy(floats.data(), bytes, floats.size() * 4);
        return floats;
    }
};

TEST_F(SkeletonRendererDebugTest, SlotAndBoneRecordsEndWithATerminator) {
    loadDraw();
    EXPECT_EQ(skeleton->getDebugData(), nullptr) << "no buffer before debug output";
    // Limits the output to slot 0, the base square, so the bone records start at a known index.
    skeleton->setSlotsRange(0, 0);
    skeleton->setDebugSlotsEnabled(true);
    skeleton->setDebugBonesEnabled(true);
    frame();
    const std::vector<float> d = debugData();
    // The array always spans the whole buffer, not just the records written, so readers have to
    // stop at the terminator.
    ASSERT_EQ(d.size(), spine::SkeletonRenderer::kMaxDebugBufferSize / 4);
    // The base square (24 wide at (-14, 14)): corners bottom-left, top-left, top-right, bottom-right.
    const float slot[10] = {1, 8, -26, 2, -26, 26, -2, 26, -2, 2};
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(d[i], slot[i], 1e-4) << i;
    // Bones: root (length 0) and arm at (14, 14), length 10 turned 90 degrees.
    EXPECT_EQ(d[10], 3);
    // All bones share one record of type 3 with four floats each, start point then end point. The
    // root fills d[12] to d[15] and the arm d[16] to d[19], which puts the terminator at 10 + 2 +
    // 8 = 20.
    EXPECT_EQ(d[11], 8);
    const float arm[4] = {d[16], d[17], d[18], d[19]};
    EXPECT_FLOAT_EQ(arm[0], 14);
    EXPECT_FLOAT_EQ(arm[1], 14);
    // The arm points straight up, so its end is (14, 14 + 10). The cosine of 90 degrees isn't
    // exactly 0 in floats, hence the tolerance here but not on the start point.
    EXPECT_NEAR(arm[2], 14, 1e-4);
    EXPECT_NEAR(arm[3], 24, 1e-4);
    EXPECT_EQ(d[20], 0) << "terminator";

    skeleton->setDebugSlotsEnabled(false);
    skeleton->setDebugBonesEnabled(false);
    skeleton->setDebugMeshEnabled(false);
    // Moves the square far away, so records written again in this frame would differ from d.
    skeleton->findSlot("base")->getBone().setX(100);
    frame();
    EXPECT_EQ(debugData(), d) << "with every flag off the last data stays";
    skeleton->stopSchedule();
    // The buffer keeps its size and only its contents are cleared, so a reader finds a terminator
    // at the very first float.
    EXPECT_EQ(debugData(), std::vector<float>(d.size(), 0.0f)) << "stopping zeroes the buffer";
}

} // namespace
