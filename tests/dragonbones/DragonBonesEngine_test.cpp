// The engine side of DragonBones over the stub GL: texture data and sprite frames, slot geometry,
// the armature display's batching, colours, child armatures and debug bones, the factory's loaders
// and ticking, and the teardown of the runtime.
#include "tests/dragonbones/DragonBonesEngineSupport.h"

#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/dragonbones/DeformVertices.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/platform/FileUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/renderer/scene/Config.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/Pass.h"
#include "kelvo/renderer/scene/Technique.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace dragonBones;
using dbtest::EngineFixture;
using kelvo::RefPtr;

namespace {

// An effect with one "opaque" pass, whose copies record the blend a range was given.
RefPtr<kelvo::renderer::Effect> blendEffect() {
    using namespace kelvo::renderer;
    // The stage is registered before the technique that names it is built. The pass and technique
    // handles below are local, so after the return the effect depends on the references it and the
    // technique took.
    Config::addStage("opaque");
    auto pass = RefPtr<Pass>::adopt(new Pass("sprite"));
    auto technique = RefPtr<Technique>::adopt(new Technique({"opaque"}, {pass.get()}));
    auto effect = RefPtr<Effect>::adopt(new Effect());
    effect->init({technique.get()}, {}, {});
    return effect;
}

// Looks at the first pass of the "opaque" technique, so it fits effects from blendEffect() and the
// copies of them that the ranges carry. An effect without that technique must not be passed.
kelvo::renderer::Pass *passOf(kelvo::renderer::Effect *effect) {
    return effect->getTechnique("opaque")->getPasses()[0];
}

// The downcast holds because these armatures come from KLFactory, whose slots are KLSlot objects.
// Callers use the result directly, so the name has to exist in the armature.
KLSlot *slotNamed(Armature *armature, const std::string &name) {
    return static_cast<KLSlot *>(armature->getSlot(name));
}

} // namespace

using DragonBonesEngineTest = EngineFixture;

// Follows one atlas through three states: a texture set, the same texture set again, then null and
// a different texture. Frames are compared by pointer, which tells a kept frame from an equal but
// newly made one.
TEST_F(DragonBonesEngineTest, RenderTextureGivesRegionsSpriteFrames) {
    KLTextureAtlasData *atlas = load("features");
    auto *img = static_cast<KLTextureData *>(atlas->getTexture("img"));
    auto *mesh = static_cast<KLTextureData *>(atlas->getTexture("mesh"));
    ASSERT_NE(img->spriteFrame, nullptr);
    // load() pushed the atlas's texture into the fixture's vector, so the first entry is the one
    // the frame must refer to.
    EXPECT_EQ(img->spriteFrame->getTexture(), textures[0].get());
    // The rotated region's frame has its width and height swapped.
    EXPECT_EQ(img->spriteFrame->getRect().size.width, 20.0f);
    EXPECT_EQ(img->spriteFrame->getRect().size.height, 40.0f);
    EXPECT_TRUE(img->spriteFrame->isRotated());
    EXPECT_EQ(mesh->spriteFrame->getRect().size.width, 32.0f);

    // The same texture again changes nothing, not even reference counts.
    kelvo::middleware::SpriteFrame *frame = img->spriteFrame;
    // Taken before the repeated call, so that an extra retain or release inside it would show as a
    // changed count.
    const unsigned textureRefs = textures[0]->getReferenceCount();
    atlas->setRenderTexture(textures[0].get());
    EXPECT_EQ(img->spriteFrame, frame);
    EXPECT_EQ(textures[0]->getReferenceCount(), textureRefs);

    // Null drops the frames; another texture gives every region a new one on it.
    atlas->setRenderTexture(nullptr);
    EXPECT_EQ(img->spriteFrame, nullptr);
    // The size differs from nothing the test checks; what matters is that this is a second texture
    // object, so the pointers can tell the two apart.
    auto other = dbtest::makeTexture(128, 64);
    atlas->setRenderTexture(other.get());
    // Frames dropped above may still wait in the autorelease pool and hold their texture. Draining
    // the pool first makes the count checked below reflect lasting owners.
    kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
    EXPECT_EQ(img->spriteFrame->getTexture(), other.get());
    EXPECT_EQ(mesh->spriteFrame->getTexture(), other.get());
    // The one reference left is the fixture's own handle in the textures vector.
    EXPECT_EQ(textures[0]->getReferenceCount(), 1u) << "the atlas gave the first texture up";
}

// Slots s and t show regions with the same rectangle, t's being marked as rotated. Any difference
// between their texture coordinates therefore comes from the rotation alone.
TEST_F(DragonBonesEngineTest, SlotGeometryOfImagesMeshesAndColours) {
    // An image region of 100 x 50 at (10, 20) in a 200 x 100 texture.
    const char *atlasText = R"({"name":"quad","imagePath":"q.png","width":200,"height":100,
        "SubTexture":[{"name":"q","x":10,"y":20,"width":100,"height":50},
                      {"name":"r","x":10,"y":20,"width":100,"height":50,"rotated":true}]})";
    // Colour multipliers are percentages: rM 100, gM 50 and bM 25 mean 1, 0.5 and 0.25. The alpha
    // multiplier is left out and stays at 1.
    const char *skeleton = R"({"frameRate":30,"name":"quad","version":"5.5","armature":[{"type":"Armature",
        "frameRate":30,"name":"a","bone":[{"name":"root"}],
        "slot":[{"name":"s","parent":"root","color":{"rM":100,"gM":50,"bM":25}},{"name":"t","parent":"root"}],
        "skin":[{"slot":[{"name":"s","display":[{"name":"q"}]},{"name":"t","display":[{"name":"r"}]}]}],
        "animation":[{"name":"idle","duration":0}]}]})";
    ASSERT_NE(factory->parseDragonBonesData(skeleton, "quad"), nullptr);
    // Skeleton and atlas are parsed under the same name, "quad", which is how the factory finds
    // the regions when it builds the armature.
    auto *atlas = static_cast<KLTextureAtlasData *>(factory->parseTextureAtlasData(atlasText, nullptr, "quad"));
    auto texture = dbtest::makeTexture(200, 100);
    atlas->setRenderTexture(texture.get());
    KLArmatureDisplay *display = factory->buildArmatureDisplay("a", "quad");
    ASSERT_NE(display, nullptr);
    // A step of zero seconds brings the slots up to date without moving the animation.
    display->getArmature()->advanceTime(0.0f);

    KLSlot *s = slotNamed(display->getArmature(), "s");
    ASSERT_EQ(s->vertexCount, 4);
    ASSERT_EQ(s->indexCount, 6);
    // Rows are x, y, u, v for bottom-left, bottom-right, top-left and top-right. The region spans
    // u from 10/200 = 0.05 to 110/200 = 0.55 and v from 20/100 = 0.2 to 70/100 = 0.7. Vertices
    // have y up while v grows downwards in the image, so the bottom corners take 0.7.
    const float expected[4][4] = {{0, 0, 0.05f, 0.7f}, {100, 0, 0.55f, 0.7f}, {0, 50, 0.05f, 0.2f}, {100, 50, 0.55f, 0.2f}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(s->localVertices[k].x, expected[k][0]) << k;
        EXPECT_FLOAT_EQ(s->localVertices[k].y, expected[k][1]) << k;
        EXPECT_FLOAT_EQ(s->localVertices[k].u, expected[k][2]) << k;
        EXPECT_FLOAT_EQ(s->localVertices[k].v, expected[k][3]) << k;
    }
    // The two triangles share the diagonal between vertices 1 and 2 and wind the same way,
    // counter-clockwise with y up.
    EXPECT_EQ(std::vector<uint16_t>(s->indices, s->indices + 6), (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(s->getTexture(), texture.get());
    // Multipliers 1, 0.5, 0.25, 1 give the bytes 255, 127, 63, 255.
    EXPECT_EQ(s->color.r, 255);
    // 0.5 * 255 is 127.5 and 0.25 * 255 is 63.75. The fraction is cut off; rounding would give 128
    // and 64.
    EXPECT_EQ(s->color.g, 127);
    EXPECT_EQ(s->color.b, 63);
    EXPECT_EQ(s->color.a, 255);

    // A rotated region lies turned a quarter: the display's bottom-left corner samples the region's
    // top-left, its top-right the region's bottom-right.
    KLSlot *t = slotNamed(display->getArmature(), "t");
    // Going along the display's bottom edge, from vertex 0 to vertex 1, changes v from 0.2 to 0.7
    // and leaves u at 0.05. In the plain region the same edge changes u.
    const float rotated[4][2] = {{0.05f, 0.2f}, {0.05f, 0.7f}, {0.55f, 0.2f}, {0.55f, 0.7f}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(t->localVertices[k].u, rotated[k][0]) << k;
        EXPECT_FLOAT_EQ(t->localVertices[k].v, rotated[k][1]) << k;
    }

    // Display index -1 keeps the previous geometry through frame updates.
    s->setDisplayIndex(-1);
    display->getArmature()->advanceTime(0.0f);
    // Called directly as well, so the frame update certainly runs with no display selected,
    // whether or not the armature's own step reached it.
    s->_updateFrame();
    EXPECT_EQ(s->vertexCount, 4);
    // Vertex 1 is the bottom-right corner, still at the 100 of the quad built earlier.
    EXPECT_FLOAT_EQ(s->localVertices[1].x, 100.0f);
}

// Compares the slot's vertices with the raw arrays of the parsed data, so the expected values come
// from the file's contents and not from a second copy written here.
TEST_F(DragonBonesEngineTest, MeshSlotsFlipYAndWeightedOnesTakeTheIdentity) {
    load("features");
    KLArmatureDisplay *display = factory->buildArmatureDisplay("body", "features");
    ASSERT_NE(display, nullptr);
    Armature *armature = display->getArmature();
    armature->advanceTime(0.0f);

    KLSlot *mesh = slotNamed(armature, "mesh");
    // The mesh's description is a run of integers starting at offset in the shared intArray:
    // vertex count, triangle count, then the position of its coordinates in floatArray.
    const VerticesData *vertices = mesh->getDeformVertices()->verticesData;
    ASSERT_NE(vertices, nullptr);
    const auto &I = vertices->data->intArray;
    const auto &F = vertices->data->floatArray;
    // The position is read as an unsigned 16-bit number, so large ones survive signed storage: a
    // stored -25536 means 40000.
    const std::size_t f = static_cast<uint16_t>(I[vertices->offset + 2]);
    ASSERT_EQ(mesh->vertexCount, I[vertices->offset]);
    // Three indices per triangle, so 4 triangles would need 12.
    ASSERT_EQ(mesh->indexCount, 3 * I[vertices->offset + 1]);
    for (int k = 0; k < mesh->vertexCount; ++k) {
        // Coordinates lie as x, y pairs from f on: vertex 3 is at f + 6 and f + 7. The y is
        // negated because the files have y pointing down and the slot has y pointing up.
        EXPECT_FLOAT_EQ(mesh->localVertices[k].x, F[f + 2 * k]) << k;
        EXPECT_FLOAT_EQ(mesh->localVertices[k].y, -F[f + 2 * k + 1]) << k;
    }
    EXPECT_GE(mesh->boundingRect[2], 0.0f);

    // The weighted mesh puts its vertices in armature space, so its local matrix is the y flip.
    KLSlot *weighted = slotNamed(armature, "wmesh");
    // Without vertices the matrix checks below would say nothing about a mesh that is really
    // drawn.
    ASSERT_GT(weighted->vertexCount, 0);
    // The matrix is stored by columns: m[0] and m[5] scale x and y, m[12] and m[13] translate. A
    // bone transform left in here would be applied a second time to vertices already placed by
    // their bones.
    const float *m = weighted->localMatrix.m;
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[5], -1.0f);
    EXPECT_EQ(m[12], 0.0f);
    EXPECT_EQ(m[13], 0.0f);
}

// Slots are drawn in the order s1 to s4, and a new range begins where the texture or the blend
// mode changes. That gives s1 with s2, then s3, then s4. s2's different alpha does not split the
// first range, because colour is written per vertex.
TEST_F(DragonBonesEngineTest, RangesBatchByTextureAndBlendMode) {
    // Two normal slots on one texture, then an additive one, then a normal one on another texture.
    const char *skeleton = R"({"frameRate":30,"name":"b","version":"5.5","armature":[{"type":"Armature",
        "frameRate":30,"name":"a","bone":[{"name":"root"}],
        "slot":[{"name":"s1","parent":"root"},{"name":"s2","parent":"root","color":{"aM":50}},
                {"name":"s3","parent":"root","blendMode":"add"},{"name":"s4","parent":"root"}],
        "skin":[{"slot":[{"name":"s1","display":[{"name":"q"}]},{"name":"s2","display":[{"name":"q"}]},
                         {"name":"s3","display":[{"name":"q"}]},{"name":"s4","display":[{"name":"o"}]}]}],
        "animation":[{"name":"idle","duration":0}]}]})";
    const char *atlas1 = R"({"name":"one","imagePath":"1.png","width":64,"height":64,
        "SubTexture":[{"name":"q","x":0,"y":0,"width":16,"height":16}]})";
    const char *atlas2 = R"({"name":"two","imagePath":"2.png","width":64,"height":64,
        "SubTexture":[{"name":"o","x":0,"y":0,"width":8,"height":8}]})";
    ASSERT_NE(factory->parseDragonBonesData(skeleton, "b"), nullptr);
    auto *a1 = static_cast<KLTextureAtlasData *>(factory->parseTextureAtlasData(atlas1, nullptr, "b"));
    // Both atlases go under the name "b". Region "q" is found in the first and "o" in the second,
    // which puts s4 on a texture of its own.
    auto *a2 = static_cast<KLTextureAtlasData *>(factory->parseTextureAtlasData(atlas2, nullptr, "b"));
    auto t1 = dbtest::makeTexture(64, 64), t2 = dbtest::makeTexture(64, 64);
    a1->setRenderTexture(t1.get());
    a2->setRenderTexture(t2.get());

    KLArmatureDisplay *display = factory->buildArmatureDisplay("a", "b");
    ASSERT_NE(display, nullptr);
    // Puts the armature on the factory's clock, so the update in frame() advances it.
    factory->add(display->getArmature());
    auto effect = blendEffect();
    display->setEffect(effect.get());
    // The ranges end up in the assembler of the bound node, so this has to come before the first
    // frame.
    display->bindNodeProxy(node.node.get());
    frame();

    kelvo::renderer::CustomAssembler *assembler = node.assembler.get();
    ASSERT_EQ(assembler->getIACount(), 3u);
    // Each quad contributes six indices, so two of them make 12.
    EXPECT_EQ(assembler->getIA(0)->getCount(), 12) << "s1 and s2 share a range";
    EXPECT_EQ(assembler->getIA(1)->getCount(), 6);
    EXPECT_EQ(assembler->getIA(2)->getCount(), 6);
    // Normal and additive blending are told apart here by the destination factor, 771 against 1.
    EXPECT_EQ(passOf(assembler->getEffect(0))->getBlendDst(), 771);
    EXPECT_EQ(passOf(assembler->getEffect(1))->getBlendSrc(), 770);
    EXPECT_EQ(passOf(assembler->getEffect(1))->getBlendDst(), 1) << "additive";
    // The ranges need different blend factors and textures at the same time, which a single shared
    // effect could not hold.
    EXPECT_NE(assembler->getEffect(0), effect.get()) << "ranges get copies of the template";
    EXPECT_EQ(assembler->getEffect(2)->getProperty("texture").getTexture(), t2->getNativeTexture());
    EXPECT_TRUE(assembler->getUseModel()) << "without batching the node's matrix applies at draw";

    // s2's alpha of 50% is written (with alpha 127), premultiplied alpha scales its colour too.
    auto *s2 = slotNamed(display->getArmature(), "s2");
    // 50% of 255 is 127.5, cut to 127. Red stays at 255 as long as colours are not premultiplied.
    EXPECT_EQ(s2->worldVertices[0].a, 127);
    EXPECT_EQ(s2->worldVertices[0].r, 255);
    display->setOpacityModifyRGB(true);
    // Vertex colours are written while rendering, so the new setting shows after another frame.
    // Red then becomes 255 * 127 / 255 = 127.
    frame();
    EXPECT_EQ(s2->worldVertices[0].r, 127);
    EXPECT_EQ(s2->worldVertices[0].a, 127);

    // Batching writes world space; the assembler then uses no model matrix.
    kelvo::Mat4 world;
    kelvo::Mat4::createTranslation(kelvo::Vec3(100, 50, 0), &world);
    *node.node->getWorldMatrix() = world;
    // The node's translation set above reaches the vertices from here on. Applying it again as a
    // model matrix at draw would move them by (200, 100) instead of (100, 50).
    display->setBatchEnabled(true);
    frame();
    EXPECT_FALSE(assembler->getUseModel());
    auto *s1 = slotNamed(display->getArmature(), "s1");
    // Vertex 0 is the quad's local origin, so its position is the translation of the slot's matrix
    // plus the node's (100, 50). The slot's worldMatrix itself does not include the node.
    EXPECT_FLOAT_EQ(s1->worldVertices[0].x, s1->worldMatrix.m[12] + 100.0f);
    EXPECT_FLOAT_EQ(s1->worldVertices[0].y, s1->worldMatrix.m[13] + 50.0f);
}

// setEffect() is left out on purpose while node and clock are set up as usual, so the missing
// template is the one thing that keeps ranges from opening.
TEST_F(DragonBonesEngineTest, WithoutTemplateEffectEveryRangeLogsAndNoneOpens) {
    load("features");
    KLArmatureDisplay *display = factory->buildArmatureDisplay("body", "features");
    factory->add(display->getArmature());
    display->bindNodeProxy(node.node.get());
    ::testing::internal::CaptureStdout();
    // Output is captured around this frame because the message is the visible sign of the failure;
    // the assembler's count below confirms that nothing was opened.
    frame();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ArmatureDisplay:update get effect failed"), std::string::npos);
    EXPECT_EQ(node.assembler->getIACount(), 0u);
}

// Checks that a child armature takes position and alpha from the slot that holds it, and that
// drawing goes to the root display's assembler even when the child display has a node of its own.
TEST_F(DragonBonesEngineTest, ChildArmaturesDrawInTheParentsPassWithItsAlpha) {
    load("features");
    KLArmatureDisplay *display = factory->buildArmatureDisplay("body", "features");
    Armature *armature = display->getArmature();
    factory->add(armature);
    display->setEffect(node.effect.get());
    display->bindNodeProxy(node.node.get());
    // World matrices, vertices and colours of parent and child are filled by this frame, and the
    // checks below read them.
    frame();

    KLSlot *holder = slotNamed(armature, "child");
    Armature *child = holder->getChildArmature();
    ASSERT_NE(child, nullptr);
    auto *childDisplay = static_cast<KLArmatureDisplay *>(child->getProxy());
    EXPECT_EQ(childDisplay->getRootDisplay(), display);
    auto *inner = static_cast<KLSlot *>(child->getSlots()[0]);
    ASSERT_GT(inner->vertexCount, 0);
    // The child's slot is drawn through the parent slot's world matrix.
    kelvo::Mat4 expected;
    // The inner slot's matrix is applied first and the holder's second: from the inner slot's
    // space to the holder's, then on to the root.
    kelvo::Mat4::multiply(holder->worldMatrix, inner->localMatrix, &expected);
    // These entries make up the 2D part of the matrix: 0, 1, 4 and 5 for rotation and scale, 12
    // and 13 for translation.
    for (int i : {0, 1, 4, 5, 12, 13})
        EXPECT_FLOAT_EQ(inner->worldMatrix.m[i], expected.m[i]) << i;
    const kelvo::Vec2 root = childDisplay->convertToRootSpace({1, 2});
    // For the point (1, 2) the x result is 1 * m[0] + 2 * m[4] + m[12].
    EXPECT_FLOAT_EQ(root.x, holder->worldMatrix.m[0] + 2 * holder->worldMatrix.m[4] + holder->worldMatrix.m[12]);
    // The two alphas multiply as fractions of 255 and the cast cuts the rest: 127 and 200 give
    // 99.6, so 99.
    EXPECT_EQ(inner->worldVertices[0].a, static_cast<uint8_t>(holder->color.a * inner->color.a / 255.0f));

    // Its own render pass only resets its assembler.
    auto other = RefPtr<kelvo::renderer::CustomAssembler>::adopt(new kelvo::renderer::CustomAssembler());
    kelvo::testing::ParticleNode childNode;
    childDisplay->bindNodeProxy(childNode.node.get());
    childDisplay->setEffect(childNode.effect.get());
    // A render without an update, with the child display now bound to its own node and effect. The
    // ranges must still land in the parent's assembler.
    kelvo::middleware::MiddlewareManager::getInstance()->render(0);
    EXPECT_EQ(childNode.assembler->getIACount(), 0u);
    EXPECT_GT(node.assembler->getIACount(), 0u);

    // A display without armature answers safely.
    KLArmatureDisplay *bare = KLArmatureDisplay::create();
    EXPECT_EQ(bare->getAnimation(), nullptr);
    EXPECT_EQ(bare->getRootDisplay(), nullptr);
    // With no armature there is no root to convert to, and the point comes back unchanged.
    EXPECT_FLOAT_EQ(bare->convertToRootSpace({3, 4}).y, 4.0f);
}

// Covers both ends of the factory's registration with the middleware manager: while it exists the
// manager's frames drive the animation, and after its teardown the manager has one timer fewer.
TEST_F(DragonBonesEngineTest, FactoryTicksTheClockFromTheManagerAndLeavesItWhenDestroyed) {
    load("mecha_1406");
    KLArmatureDisplay *display = factory->buildArmatureDisplay("mecha_1406", "mecha_1406");
    ASSERT_NE(display, nullptr);
    factory->add(display->getArmature());
    display->getAnimation()->play("walk");
    display->addDBEventListener("loopComplete");
    int loops = 0;
    // The comparison adds 1 for a matching event and 0 otherwise. The callback holds loops by
    // reference, so the display must not fire after this test's scope; the teardown below ends it
    // in time.
    display->setDBEventCallback([&](EventObject *event) { loops += event->type == "loopComplete"; });
    const std::size_t timers = kelvo::middleware::MiddlewareManager::getInstance()->timerCount();
    EXPECT_GE(timers, 1u);
    // 200 steps of 1/30 s are about 6.7 seconds, time enough for the walk to complete at least one
    // loop.
    for (int i = 0; i < 200; ++i)
        frame(1.0f / 30);
    EXPECT_GT(display->getAnimation()->getLastAnimationState()->getCurrentTime(), 0.0f);
    EXPECT_GE(loops, 1);
    factory->setTimeScale(0.5f);
    EXPECT_EQ(factory->getClock()->timeScale, 0.5f);

    // Destroying the factory takes it off the manager, so the manager ticks nothing dangling.
    EXPECT_EQ(dbtest::tearDownRuntime(), 0u);
    // Measured against the count taken while the factory was alive, so other timers on the manager
    // do not disturb the check.
    EXPECT_EQ(kelvo::middleware::MiddlewareManager::getInstance()->timerCount(), timers - 1);
    frame(0.1f);
    // The fixture's pointer refers to the destroyed factory until it is fetched again. TearDown
    // then disposes of the new instance.
    factory = KLFactory::getFactory();
    EXPECT_NE(factory->getDragonBones(), nullptr) << "the next use makes a new instance";
}

// Goes through how the loaders tell a path from text and JSON from binary, how names act as a
// cache, and how atlases are looked up by texture index.
TEST_F(DragonBonesEngineTest, FactoryLoadersReadPathsTextAndBytes) {
    const std::string dir = dbtest::dataPath("");
    // A cached name returns the cached data without touching the argument.
    DragonBonesData *json = factory->loadDragonBonesData(dir + "mecha_1406_ske.json", "m");
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(factory->parseDragonBonesDataByPath("not json at all", "m"), json);
    // Each load from here on uses a new name, because a name already cached would return its data
    // and hide how the argument is treated.
    EXPECT_EQ(factory->parseDragonBonesDataByPath(dir + "missing.dbbin", "x"), nullptr);
    // Without ".dbbin" the argument is JSON text, even when it names a file.
    ::testing::internal::CaptureStdout();
    // The path itself is handed to the JSON parser and fails there; the capture around the call
    // keeps the parser's message out of the test output.
    EXPECT_EQ(factory->parseDragonBonesDataByPath(dir + "mecha_1406_ske.json", "y"), nullptr);
    ::testing::internal::GetCapturedStdout();
    DragonBonesData *binary = factory->parseDragonBonesDataByPath(dir + "mecha_1406_ske.dbbin", "b");
    ASSERT_NE(binary, nullptr);
    // Both formats describe the same skeleton, so the binary must list the same armatures as the
    // JSON.
    EXPECT_EQ(binary->armatureNames, json->armatureNames);
    // Any existing file whose path has no ".json" is read as bytes.
    DragonBonesData *bytes = factory->loadDragonBonesData(dir + "mecha_1406_ske.dbbin", "c");
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(factory->loadDragonBonesData(dir + "nothing_here.json", "d"), nullptr);

    factory->removeDragonBonesDataByUUID("", false);
    EXPECT_TRUE(factory->getAllDragonBonesData().empty());

    // The atlas's bare image name gets the atlas file's folder, slash included.
    TextureAtlasData *atlas = factory->loadTextureAtlasData(dir + "mecha_1406_tex.json", "atlas");
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(atlas->imagePath, kelvo::FileUtils::getInstance()->fullPathForFilename(dir) + "mecha_1406_tex.png");

    auto texture = dbtest::makeTexture(4, 4);
    // The lookup by index compares with the index of the atlas's render texture. Until a texture
    // with index 7 is set on the atlas, there is nothing to match.
    texture->setRealTextureIndex(7);
    EXPECT_EQ(factory->getTextureAtlasDataByIndex("atlas", 7), nullptr) << "no render texture yet";
    static_cast<KLTextureAtlasData *>(atlas)->setRenderTexture(texture.get());
    EXPECT_EQ(factory->getTextureAtlasDataByIndex("atlas", 7), atlas);
    factory->removeTextureAtlasDataByIndex("atlas", 7);
    EXPECT_EQ(factory->getTextureAtlasData("atlas"), nullptr);
    // Removing the atlas took it off the factory but left the object alive, so the test gives it
    // back itself.
    atlas->returnToPool();
}

TEST_F(DragonBonesEngineTest, DebugBonesLineUpWithTheDrawnSlots) {
    // One bone of length 20 turned 90 degrees in the files' y-down space (pointing down), a 10 x 10
    // image at its origin: the debug segment must start where the image is drawn and point down on
    // screen, as the art does.
    const char *skeleton = R"({"frameRate":30,"name":"d","version":"5.5","armature":[{"type":"Armature",
        "frameRate":30,"name":"a","bone":[{"name":"root"},{"name":"b","parent":"root","length":20,
        "transform":{"x":30,"y":40,"skX":90,"skY":90}}],
        "slot":[{"name":"s","parent":"b"}],
        "skin":[{"slot":[{"name":"s","display":[{"name":"q","transform":{"x":0,"y":0}}]}]}],
        "animation":[{"name":"idle","duration":0}]}]})";
    const char *atlasText = R"({"name":"d","imagePath":"d.png","width":16,"height":16,
        "SubTexture":[{"name":"q","x":0,"y":0,"width":10,"height":10}]})";
    // The debug data is a typed array of the script engine, so the engine has to run before debug
    // bones are switched on.
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    engine->queueRegisterCallback([](se::Object *) { return true; });
    ASSERT_TRUE(engine->start());
    {
        // The inner block ends the local texture handle before the script engine is cleaned up.
        ASSERT_NE(factory->parseDragonBonesData(skeleton, "d"), nullptr);
        auto *atlas = static_cast<KLTextureAtlasData *>(factory->parseTextureAtlasData(atlasText, nullptr, "d"));
        auto texture = dbtest::makeTexture(16, 16);
        atlas->setRenderTexture(texture.get());
        KLArmatureDisplay *display = factory->buildArmatureDisplay("a", "d");
        factory->add(display->getArmature());
        display->setEffect(node.effect.get());
        display->bindNodeProxy(node.node.get());
        display->setDebugBonesEnabled(true);
        frame();

        se::Object *debug = display->getDebugData();
        ASSERT_NE(debug, nullptr);
        uint8_t *bytes = nullptr;
        std::size_t length = 0;
        ASSERT_TRUE(debug->getTypedArrayData(&bytes, &length));
        const auto *values = reinterpret_cast<const float *>(bytes);
        // The first float is the number of floats that follow. Each bone then has start x, start
        // y, end x and end y.
        ASSERT_EQ(values[0], 8.0f) << "two bones, four values each";
        // One count and the four values of "root" come first, so "b" begins at index 5.
        const float *b = values + 5; // bone "b"
        EXPECT_NEAR(b[0], 30.0f, 1e-4);
        // The file puts the bone at (30, 40) with y down, which is (30, -40) with y up. Turned 90
        // degrees it runs 20 further down, to (30, 60) in the file and (30, -60) here.
        EXPECT_NEAR(b[1], -40.0f, 1e-4) << "y up, like the drawn art";
        EXPECT_NEAR(b[2], 30.0f, 1e-4);
        EXPECT_NEAR(b[3], -60.0f, 1e-4) << "pointing down on screen, as it does in the file";

        // The image hangs from the bone's origin: its drawn corners surround the debug start.
        KLSlot *slot = slotNamed(display->getArmature(), "s");
        // The limits start far outside the picture, so the first vertex replaces them.
        float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
        for (int k = 0; k < slot->vertexCount; ++k) {
            minX = std::min(minX, slot->worldVertices[k].x);
            maxX = std::max(maxX, slot->worldVertices[k].x);
            minY = std::min(minY, slot->worldVertices[k].y);
            maxY = std::max(maxY, slot->worldVertices[k].y);
        }
        // The tolerance is half the 10 x 10 image plus 0.01, so the drawn box must reach within
        // that distance of the bone's start in both axes. An image drawn at y = +40 would fail, as
        // its lowest y must be at most -34.99.
        EXPECT_LE(minX, b[0] + 5.01f);
        EXPECT_GE(maxX, b[0] - 5.01f);
        EXPECT_LE(minY, b[1] + 5.01f);
        EXPECT_GE(maxY, b[1] - 5.01f);
        // The runtime is torn down while the script engine still runs, since the display's debug
        // data belongs to that engine. The fixture's own teardown later finds nothing left.
        EXPECT_EQ(dbtest::tearDownRuntime(), 0u);
    }
    engine->cleanup();
}

// Tries to pool a bone, its armature data and the whole skeleton data in turn. Each has a holder
// one level up, and each call must leave the object in use.
TEST_F(DragonBonesEngineTest, DataStillInsideLiveDataRefusesThePool) {
    load("mecha_1406");
    ArmatureData *armatureData = factory->getArmatureData("mecha_1406", "mecha_1406");
    ASSERT_NE(armatureData, nullptr);
    BoneData *bone = armatureData->getBone("root");
    ASSERT_NE(bone, nullptr);
    bone->returnToPool();
    EXPECT_FALSE(bone->isInPool());
    // The refusal must also leave the lookup intact, so the armature still hands out the same
    // bone.
    EXPECT_EQ(armatureData->getBone("root"), bone);
    armatureData->returnToPool();
    EXPECT_FALSE(armatureData->isInPool()) << "its dragonBones data still holds it";
    DragonBonesData *data = factory->getDragonBonesData("mecha_1406");
    data->returnToPool();
    EXPECT_FALSE(data->isInPool()) << "the factory still holds it";
    // Given back by its owner it goes.
    factory->removeDragonBonesData("mecha_1406", true);
    // The removed data reaches the pool by way of the factory's update, which is why the check
    // comes after it. The pool keeps the object, so data can still be asked.
    factory->update(0.0f);
    EXPECT_TRUE(data->isInPool());
}

TEST_F(DragonBonesEngineTest, DbClearReleasesOnlyTheArmatureHooksReference) {
    load("mecha_1406");
    KLArmatureDisplay *display = factory->buildArmatureDisplay("mecha_1406", "mecha_1406");
    // Keeps the display alive through the disposal, so its reference count can still be read
    // afterwards.
    kelvo::RefPtr<KLArmatureDisplay> kept(display);
    const unsigned before = display->getReferenceCount();
    display->dispose();
    // dispose() is completed by this update; the count is compared after it.
    factory->update(0.0f);
    EXPECT_EQ(display->getReferenceCount(), before - 1);
    display->dbClear(); // a second clear must not take another
    EXPECT_EQ(display->getReferenceCount(), before - 1);
    // After the clear the display has no armature, so it answers like a newly created one.
    EXPECT_EQ(display->getAnimation(), nullptr);
}

// The engine's cleanup with armatures alive and playing: the three report lines, no leak, and a
// factory that works again after the restart.
TEST_F(DragonBonesEngineTest, EngineCleanupPoolsEveryRuntimeObject) {
    // Runs the engine through two lives to show that nothing from the first blocks the second.
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    for (int life = 0; life < 2; ++life) {
        // Queued inside the loop, so both starts register the hook. It makes the runtime teardown
        // part of the engine's cleanup, after the script wrappers have ended.
        engine->queueRegisterCallback([](se::Object *) {
            se::ScriptEngine::getInstance()->onAfterCleanup([] { dragonBones::cleanupDragonBonesRuntime(); });
            return true;
        });
        ASSERT_TRUE(engine->start());
        // The cleanup of the previous life destroyed the factory, so the fixture's pointer has to
        // be fetched anew before load() uses it.
        factory = KLFactory::getFactory();
        load("mecha_2903");
        for (const char *name : {"mecha_2903", "mecha_2903d"}) {
            KLArmatureDisplay *display = factory->buildArmatureDisplay(name, "mecha_2903");
            ASSERT_NE(display, nullptr);
            factory->add(display->getArmature());
            display->getAnimation()->play(life == 0 ? "idle" : "walk");
        }
        // 30 steps of 1/30 s make one second, which leaves both armatures on the clock and in the
        // middle of playing when the cleanup comes.
        for (int i = 0; i < 30; ++i)
            frame(1.0f / 30);
        const std::string out = dbtest::cleanupEngine();
        EXPECT_NE(out.find("Starting to cleanup dragonbones object, count: "), std::string::npos) << out;
        EXPECT_NE(out.find("After cleanup, dragonbones object remained count: 0\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Leak dragonbones object"), std::string::npos) << out;
        EXPECT_FALSE(KLFactory::isInit());
        // Checks the list of live objects itself, independent of what the report printed.
        EXPECT_TRUE(BaseObject::getAllObjects().empty());
        // Without this the fixture would carry the first life's textures into the second.
        textures.clear();
    }
}
