// The forward renderer on a real GL context: one hand-built scene per test drawn into a 128 × 64 frame
// buffer and read back, and the GL calls of steady frames counted through the recorder.
#include "tests/renderer/GLContextFixture.h"
#include "tests/renderer/NodeUnit.h"
#include "tests/renderer/OffscreenTarget.h"
#include "tests/renderer/QuietDevice.h"

#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/ForwardRenderer.h"
#include "kelvo/renderer/scene/KeyHash.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;
using kelvo::renderer::testing::makeFrameBuffer;
using kelvo::renderer::testing::orthoCamera;
using Param = Technique::Parameter;
using Pixel = std::array<uint8_t, 4>;

namespace {

// The camera shows one unit per pixel around the centre, so the quads from (-64, -32) to (64, 32)
// fill the frame. Those numbers are half of these two and have to change with them.
constexpr int kWidth = 128;
constexpr int kHeight = 64;

const char *kVert = R"(attribute vec3 a_position;
uniform mat4 kl_matViewProj;
uniform mat4 kl_matWorld;
void main() { gl_Position = kl_matViewProj * kl_matWorld * vec4(a_position, 1.0); }
)";
const char *kColorFrag = R"(uniform vec4 u_color;
void main() { gl_FragColor = u_color; }
)";
// Samples the middle of the texture for each fragment, so quads need no texture coordinates and
// come out in one flat colour.
const char *kTextureFrag = R"(uniform sampler2D u_texture;
void main() { gl_FragColor = texture2D(u_texture, vec2(0.5)); }
)";
// Light colours summed by an unrolled loop, or two textures named by a loop, chosen by a define.
const char *kLitFrag = R"(precision highp float;
#if KL_NUM_DIR_LIGHTS > 0
uniform mediump vec4 kl_dirLightColor[KL_NUM_DIR_LIGHTS];
#endif
#pragma for i in range(0, 2)
uniform sampler2D tex{i};
#pragma endFor
void main() {
    vec4 c = vec4(0.0, 0.0, 0.0, 1.0);
#if USE_TEXTURES
#pragma for i in range(0, 2)
    c.rgb += texture2D(tex{i}, vec2(0.5)).rgb;
#pragma endFor
#elif KL_NUM_DIR_LIGHTS > 0
#pragma for i in range(0, KL_NUM_DIR_LIGHTS)
    c.rgb += kl_dirLightColor[{i}].rgb;
#pragma endFor
#endif
    gl_FragColor = c;
}
)";
// Turns the light counts into a colour, a quarter per light: 4 lights give 255 and 1 light gives
// 64. The counts are compiled in as macros, so a wrong program shows as a wrong colour.
const char *kCountFrag = R"(void main() {
    gl_FragColor = vec4(float(KL_NUM_DIR_LIGHTS) / 4.0, float(KL_NUM_POINT_LIGHTS) / 4.0, 0.0, 1.0);
}
)";
// Projects with the light's matrix where the other vertex shader uses the camera's.
const char *kShadowVert = R"(attribute vec3 a_position;
uniform mat4 kl_shadow_map_lightViewProjMatrix;
uniform mat4 kl_matWorld;
void main() { gl_Position = kl_shadow_map_lightViewProjMatrix * kl_matWorld * vec4(a_position, 1.0); }
)";
// A fixed colour unlike the white of the shadow view's clear; in bytes it reads 64, 128, 191.
const char *kShadowFrag = R"(void main() { gl_FragColor = vec4(0.25, 0.5, 0.75, 1.0); }
)";
// Fails to compile by intention, to exercise the path for a template that yields no program.
const char *kBrokenFrag = "void main() { this does not compile }\n";
// The light array is sized by the light count and element 0 is read without an #if, so a scene
// using this needs at least one directional light.
const char *kSteadyFrag = R"(uniform vec4 kl_dirLightColor[KL_NUM_DIR_LIGHTS];
uniform sampler2D tex0;
uniform vec4 u_tint;
void main() { gl_FragColor = u_tint * texture2D(tex0, vec2(0.5)) + kl_dirLightColor[0]; }
)";

// A renderer whose pools the tests can watch.
class ProbedRenderer : public ForwardRenderer {
public:
    // Capacity, unlike size, changes only when a container reallocates. Equal numbers before and
    // after a run of frames mean that none of the four pools grew.
    std::array<std::size_t, 4> poolCapacities() const {
        return {_drawItems.capacity(), _stageInfos.capacity(), _views.capacity(), _arrayPool.capacity()};
    }
};

class ForwardRendererGLTest : public kelvo::testing::GLContextFixture {
protected:
    void SetUp() override {
        frameWidth = kWidth;
        frameHeight = kHeight;
        device = kelvo::renderer::testing::quietDevice();
        target = makeFrameBuffer(device.get(), kWidth, kHeight, GL_DEPTH_COMPONENT16);
        // A fatal failure here keeps the test body from running without a frame buffer.
        ASSERT_NE(target, nullptr);

        // One tightly packed position of three floats, 12 bytes per vertex. The name has to match
        // the attribute in the vertex shaders above.
        format = RefPtr<VertexFormat>::adopt(new VertexFormat({{"a_position", 3, GL_FLOAT, false}}));
        // Green, so a quad drawn with the default texture stands apart from the red that the
        // cameras clear to.
        defaultTexture = solidTexture({0, 255, 0, 255});
        renderer = RefPtr<ProbedRenderer>::adopt(new ProbedRenderer());
        // Each entry pairs a name with its two shader sources. Passes pick their program by that
        // name, so the strings here must match those given to effect() and setProgramName().
        renderer->init(device.get(),
                       {{0, "color", kVert, kColorFrag, {}},
                        {1, "texture", kVert, kTextureFrag, {}},
                        {2, "lit", kVert, kLitFrag, {}},
                        {3, "count", kVert, kCountFrag, {}},
                        {4, "shadow", kShadowVert, kShadowFrag, {}},
                        {5, "broken", kVert, kBrokenFrag, {}},
                        {6, "steady", kVert, kSteadyFrag, {}}},
                       defaultTexture.get(), kWidth, kHeight);
    }

    void TearDown() override {
        device->setFrameBuffer(target.get()); // what a failure's PNG shows
        GLContextFixture::TearDown();
    }

    RefPtr<Texture2D> solidTexture(Pixel pixel) {
        std::array<uint8_t, 4> bytes = pixel;
        Texture::Options options;
        options.width = 1;
        options.height = 1;
        // The options only point at the local bytes, so these have to stay alive until init has
        // uploaded them.
        options.images = {{bytes.data(), bytes.size()}};
        auto texture = RefPtr<Texture2D>::adopt(new Texture2D());
        EXPECT_TRUE(texture->init(device.get(), options));
        return texture;
    }

    // A quad from (x0, y0) to (x1, y1) in its model's space.
    VertexInputBinding quad(float x0, float y0, float x1, float y1) {
        // The corners run counter-clockwise at z = 0 and the two triangles share the diagonal from
        // corner 0 to corner 2. That makes 4 vertices of 12 bytes and 6 indices.
        const float vertices[] = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0};
        const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        auto vb = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
        vb->init(device.get(), format.get(), GL_STATIC_DRAW, vertices, sizeof vertices, 4);
        auto ib = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
        ib->init(device.get(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, indices, sizeof indices, 6);
        // The binding has to keep its own references, because the two local ones end with this
        // function.
        return VertexInputBinding(vb.get(), ib.get());
    }

    // Builds an effect of one technique with one pass. Culling is off, so the winding of a quad
    // cannot hide it, and the other pass states keep their defaults, which leaves blending and the
    // depth test off.
    RefPtr<Effect> effect(const std::string &program, const std::vector<std::string> &stages,
                          const PropertyMap &properties = {}, const std::vector<ValueMap> &defines = {}) {
        auto pass = RefPtr<Pass>::adopt(new Pass(program));
        pass->setCullMode(0);
        auto technique = RefPtr<Technique>::adopt(new Technique(stages, {pass.get()}));
        auto made = RefPtr<Effect>::adopt(new Effect());
        made->init({technique.get()}, properties, defines);
        return made;
    }

    // The parameter copies the four floats, so the local array may end here. Alpha is fixed at 1.
    RefPtr<Effect> colorEffect(float r, float g, float b, const std::vector<std::string> &stages = {"opaque"}) {
        const float rgba[4] = {r, g, b, 1};
        return effect("color", stages, {{"u_color", Param("u_color", Param::Type::COLOR4, rgba, 1)}});
    }

    // Creates a model owned by the fixture and returns a plain pointer. The models are held
    // through unique_ptr, so that pointer stays valid while the list grows. The default mask 1
    // matches the default camera mask; the position goes straight into the world matrix.
    Model *model(Effect *made, const VertexInputBinding &binding, int32_t mask = 1, Vec3 at = {}) {
        models.push_back(std::make_unique<Model>());
        Model *m = models.back().get();
        m->setEffect(made, nullptr);
        m->setInputAssembler(binding);
        m->setCullingMask(mask);
        Mat4::createTranslation(at, &m->getWorldMatrix());
        return m;
    }

    // Orthographic, 1 unit per pixel, at z = 10 looking down -z: pixel (x, y) shows (x - 64, y - 32).
    RefPtr<Camera> camera(int32_t priority = 0, int32_t mask = 1, uint8_t clearFlags = 3) {
        RefPtr<Camera> made = orthoCamera(target.get(), kHeight);
        // Only these two stages are drawn by a camera, so shadow casters show up in a light's view
        // alone.
        made->setStages({"opaque", "transparent"});
        // Red is the background of each test: a pixel that no model covered reads as red.
        made->setColor(1, 0, 0, 1);
        made->setPriority(priority);
        made->setCullingMask(mask);
        made->setClearFlags(clearFlags);
        return made;
    }

    // Rendering empties the scene's model list, so the models have to be added again for each
    // frame. Tests choose the models and their order through frameModels.
    void render(Scene &scene) {
        for (const auto &m : frameModels) {
            scene.addModel(m);
        }
        renderer->render(&scene);
    }

    Pixel at(int x, int y) {
        // Rebinds the target first, since the read takes whatever frame buffer is bound.
        device->setFrameBuffer(target.get());
        return pixelAt(x, y);
    }

    // Allows one step of difference per channel, because values such as 0.25 × 255 = 63.75 may be
    // rounded either way.
    static void expectNear(const Pixel &actual, const Pixel &expected, const char *what) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(actual[i], expected[i], 1) << what << ", channel " << i;
        }
    }

    // Declared first and so destroyed last, after the fixture's models, renderer, textures and
    // frame buffer have let go of their GL objects.
    RefPtr<DeviceGraphics> device;
    RefPtr<FrameBuffer> target;
    RefPtr<VertexFormat> format;
    RefPtr<Texture2D> defaultTexture;
    RefPtr<ProbedRenderer> renderer;
    std::vector<std::unique_ptr<Model>> models;
    // Not owned: these point into the list above and give the order in which a frame adds its
    // models.
    std::vector<Model *> frameModels;
};

constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};

TEST_F(ForwardRendererGLTest, CamerasDrawByPriorityAndClearsIgnoreTheViewport) {
    auto green = colorEffect(0, 1, 0);
    // Mask 2 hides the quad from the first camera, so any green in the frame comes from the second
    // one.
    frameModels = {model(green.get(), quad(-64, -32, 64, 32), 2)};
    auto first = camera(0, 1);
    auto second = camera(1, 2, 0); // right half, no clear
    // The rectangle is in fractions of the frame: it starts at pixel 64 and is 64 wide, so x = 10
    // lies outside it and x = 100 inside.
    second->setRect(0.5f, 0, 0.5f, 1);
    Scene scene;
    scene.addCamera(second.get()); // added first, drawn second
    scene.addCamera(first.get());
    render(scene);
    expectNear(at(10, 32), kRed, "left half keeps the first camera's clear");
    expectNear(at(100, 32), kGreen, "right half drawn by the second camera");
    EXPECT_TRUE(scene.getModels().empty()) << "the frame's models are handed back";
}

TEST_F(ForwardRendererGLTest, CullingMasksSelectWhatACameraSees) {
    auto white = colorEffect(1, 1, 1);
    // Masks are compared bit by bit: 4 & 1 is 0, so the quad is skipped, while 4 & 5 is 4, so it
    // is drawn.
    Model *masked = model(white.get(), quad(-64, -32, 64, 32), 4);
    Scene scene;
    auto cam = camera(0, 1);
    scene.addCamera(cam.get());
    frameModels = {masked};
    render(scene);
    expectNear(at(64, 32), kRed, "mask 4 unseen by camera mask 1");
    cam->setCullingMask(5);
    render(scene);
    expectNear(at(64, 32), (Pixel{255, 255, 255, 255}), "seen once the camera has bit 2");
}

TEST_F(ForwardRendererGLTest, LitModelsSeeLightColoursAndDefinesPickTheirProgram) {
    auto red = solidTexture(kRed);
    auto blue = solidTexture(kBlue);
    // Both effects use the same template; only this define decides whether the shader sums lights
    // or textures.
    auto lit = effect("lit", {"opaque"}, {}, {ValueMap{{"name", Value("USE_TEXTURES")}, {"value", Value(false)}}});
    auto textured = effect("lit", {"opaque"},
                           {{"tex0", Param("tex0", Param::Type::TEXTURE_2D, red.get())},
                            {"tex1", Param("tex1", Param::Type::TEXTURE_2D, blue.get())}},
                           {ValueMap{{"name", Value("USE_TEXTURES")}, {"value", Value(true)}}});
    frameModels = {model(lit.get(), quad(-64, -32, 0, 32)), model(textured.get(), quad(0, -32, 64, 32))};
    auto light = RefPtr<Light>::adopt(new Light());
    light->setColor(0.5f, 0.25f, 0);
    light->setIntensity(2);
    Scene scene;
    auto cam = camera();
    scene.addCamera(cam.get());
    scene.addLight(light.get());
    render(scene);
    // 0.5 × 2 is full red and 0.25 × 2 is half green, which reads as 255 and 128.
    expectNear(at(20, 32), (Pixel{255, 128, 0, 255}), "colour × intensity");
    expectNear(at(100, 32), (Pixel{255, 0, 255, 255}), "tex0 + tex1");

    auto second = RefPtr<Light>::adopt(new Light());
    // A second light raises the light count from 1 to 2, so a program with a longer array and one
    // more unrolled line is needed. It adds half blue, read as 128.
    second->setColor(0, 0, 0.5f);
    scene.addLight(second.get());
    render(scene);
    expectNear(at(20, 32), (Pixel{255, 128, 128, 255}), "both lights summed by the unrolled loop");
}

TEST_F(ForwardRendererGLTest, TransparentItemsDrawFarFirstAndEqualKeysKeepTheirOrder) {
    NodeMemPool pool;
    // Four nodes whose positions repeat the translations given to the models below. The two have
    // to be kept in step, or a model would be sorted by one place and drawn at another.
    kelvo::testing::NodeUnit unit(pool, 0, 4);
    unit.setTRS(0, {0, 0, 0}, {0, 0, 0, 1});
    unit.setTRS(1, {0, 0, -5}, {0, 0, 0, 1});
    unit.setTRS(2, {0, 0, -2}, {0, 0, 0, 1});
    unit.setTRS(3, {0, 0, -2}, {0, 0, 0, 1});
    auto nearEffect = colorEffect(0, 1, 0, {"transparent"});
    auto farEffect = colorEffect(0, 0, 1, {"transparent"});
    auto whiteEffect = colorEffect(1, 1, 1, {"transparent"});
    auto blackEffect = colorEffect(0, 0, 0, {"transparent"});
    std::vector<RefPtr<NodeProxy>> nodes;
    for (int i = 0; i < 4; ++i) {
        nodes.push_back(kelvo::testing::makeNode(0, i));
    }
    // Near and far cover the same left half, white and black the same right half. The depth test
    // is off by default, so the last one drawn decides the colour. From the camera at z = 10 the
    // distances are 10 and 15 on the left and 12 for both on the right.
    Model *nearModel = model(nearEffect.get(), quad(-64, -32, 0, 32), 1, {0, 0, 0});
    Model *farModel = model(farEffect.get(), quad(-64, -32, 0, 32), 1, {0, 0, -5});
    Model *white = model(whiteEffect.get(), quad(0, -32, 64, 32), 1, {0, 0, -2});
    Model *black = model(blackEffect.get(), quad(0, -32, 64, 32), 1, {0, 0, -2});
    nearModel->setNode(nodes[0].get());
    farModel->setNode(nodes[1].get());
    white->setNode(nodes[2].get());
    black->setNode(nodes[3].get());
    Scene scene;
    auto cam = camera();
    scene.addCamera(cam.get());

    frameModels = {nearModel, farModel, white, black};
    render(scene);
    expectNear(at(20, 32), kGreen, "near drawn last");
    expectNear(at(100, 32), (Pixel{0, 0, 0, 255}), "equal keys: the later one last");
    // Both pairs are swapped. The left must stay green because its distances differ, while the
    // right must turn from black to white because only the order of adding separates the two. A
    // sort that is not stable could break the second.
    frameModels = {farModel, nearModel, black, white};
    render(scene);
    expectNear(at(20, 32), kGreen, "near drawn last whatever the order");
    expectNear(at(100, 32), (Pixel{255, 255, 255, 255}), "equal keys keep their order");
}

TEST_F(ForwardRendererGLTest, AnEmptyTexturePropertyDrawsWithTheDefaultTexture) {
    // The property has a texture type but no texture, so the renderer has to find one to bind.
    auto textured = effect("texture", {"opaque"}, {{"u_texture", Param("u_texture", Param::Type::TEXTURE_2D)}});
    frameModels = {model(textured.get(), quad(-64, -32, 64, 32))};
    Scene scene;
    auto cam = camera();
    scene.addCamera(cam.get());
    render(scene);
    expectNear(at(64, 32), kGreen, "the default texture is green");
    // Drawing writes the default texture into the effect itself, so the property is no longer
    // empty after the first frame.
    EXPECT_EQ(textured->getProperty("u_texture").getTexture(), defaultTexture.get()) << "the substitution stays";
}

TEST_F(ForwardRendererGLTest, ShadowCastersDrawIntoTheLightsShadowMap) {
    auto pass = RefPtr<Pass>::adopt(new Pass("shadow"));
    pass->setCullMode(0);
    auto caster = RefPtr<Technique>::adopt(new Technique({"shadowcast"}, {pass.get()}));
    auto casting = RefPtr<Effect>::adopt(new Effect());
    casting->init({caster.get()}, {}, {ValueMap{{"name", Value("KL_SHADOW_CASTING")}, {"value", Value(true)}}});
    // The same program and stage as the caster; only the define differs, so a difference in the
    // map comes from that value.
    auto silent =
        effect("shadow", {"shadowcast"}, {}, {ValueMap{{"name", Value("KL_SHADOW_CASTING")}, {"value", Value(false)}}});
    // Mask -1 has all bits set, so culling masks cannot be the reason why one of the two is
    // missing.
    frameModels = {model(casting.get(), quad(-5, -5, 5, 5), -1, {0, 0, -5}),
                   model(silent.get(), quad(10, 10, 20, 20), -1, {0, 0, -5})};
    auto light = RefPtr<Light>::adopt(new Light());
    light->setShadowType(1);
    light->setShadowResolution(64);
    // No camera is added: the light's shadow view alone has to lead to a draw.
    Scene scene;
    scene.addLight(light.get());
    render(scene);
    ASSERT_NE(light->getShadowFrameBuffer(), nullptr);
    // The map is read from the light's own frame buffer, not from the fixture's target. At 64 × 64
    // its centre is pixel (32, 32).
    device->setFrameBuffer(light->getShadowFrameBuffer());
    expectNear(pixelAt(32, 32), (Pixel{64, 128, 191, 255}), "the caster");
    expectNear(pixelAt(2, 2), (Pixel{255, 255, 255, 255}), "the shadow view's clear");
    expectNear(pixelAt(51, 51), (Pixel{255, 255, 255, 255}), "a model without KL_SHADOW_CASTING is not drawn");
}

TEST_F(ForwardRendererGLTest, LightCountsThatShareTheirKeyTextStillSelectTheirOwnPrograms) {
    auto counted = effect("count", {"opaque"});
    frameModels = {model(counted.get(), quad(-64, -32, 64, 32))};
    auto cam = camera();
    std::vector<RefPtr<Light>> lights;
    // Builds a scene with the directional lights first and the point lights after them. The outer
    // vector holds a reference to each light, so they outlive this call.
    auto scene = [&](int directional, int point) {
        auto made = std::make_unique<Scene>();
        made->addCamera(cam.get());
        for (int i = 0; i < directional + point; ++i) {
            lights.push_back(RefPtr<Light>::adopt(new Light()));
            lights.back()->setType(i < directional ? Light::DIRECTIONAL : Light::POINT);
            made->addLight(lights.back().get());
        }
        return made;
    };
    auto elevenAndOne = scene(11, 1);
    render(*elevenAndOne);
    // The key joins the counts without a separator and before they are capped: 11 and 1 give
    // "111", and so do 1 and 11. The text alone therefore cannot tell the two scenes apart, and
    // choosing a program by it would draw the second with the first's counts.
    EXPECT_EQ(renderer->getDefinesKey(), "111000");
    // Of the 11 lights 4 count, and 4 / 4 gives 255; the single point light gives 1 / 4, read as
    // 64.
    expectNear(at(64, 32), (Pixel{255, 64, 0, 255}), "4 directional (capped), 1 point");
    auto oneAndEleven = scene(1, 11);
    render(*oneAndEleven);
    EXPECT_EQ(renderer->getDefinesKey(), "111000");
    expectNear(at(64, 32), (Pixel{64, 255, 0, 255}), "1 directional, 4 point (capped)");
}

TEST_F(ForwardRendererGLTest, ABrokenTemplateReportsOnceWhileOtherModelsDraw) {
    auto broken = colorEffect(1, 1, 1);
    // Everything but the program name is a working colour effect, so the failure can only come
    // from the template.
    broken->getTechniques()[0]->getPasses()[0]->setProgramName("broken");
    auto green = colorEffect(0, 1, 0);
    frameModels = {model(broken.get(), quad(-64, -32, 0, 32)), model(green.get(), quad(0, -32, 64, 32))};
    Scene scene;
    auto cam = camera();
    scene.addCamera(cam.get());
    ::testing::internal::CaptureStdout();
    // The failure has to be remembered after the first attempt; compiling again in each frame
    // would print the report up to 20 times.
    for (int frame = 0; frame < 20; ++frame) {
        render(scene);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::size_t reports = 0;
    // Counts the reports by searching on from one character past the last hit. The loop variable
    // hides the fixture's at() only inside the loop.
    for (auto at = out.find("E/renderer (86)"); at != std::string::npos; at = out.find("E/renderer (86)", at + 1)) {
        ++reports;
    }
    EXPECT_EQ(reports, 1u) << out.substr(0, 2000);
    expectNear(at(100, 32), kGreen, "the other model draws");
}

TEST_F(ForwardRendererGLTest, APassDrawsWithTheProgramOfItsNewName) {
    auto textured = effect("texture", {"opaque"}, {{"u_texture", Param("u_texture", Param::Type::TEXTURE_2D)}});
    auto blue = colorEffect(0, 0, 1);
    // The effect now has a value for the uniforms of both programs, so after the rename only the
    // program changes.
    textured->setProperty("u_color", blue->getProperty("u_color"));
    frameModels = {model(textured.get(), quad(-64, -32, 64, 32))};
    Scene scene;
    auto cam = camera();
    scene.addCamera(cam.get());
    render(scene);
    expectNear(at(64, 32), kGreen, "first name: the texture program");
    // The pass has already been drawn, so a program remembered under its old name must not be used
    // again.
    textured->getTechniques()[0]->getPasses()[0]->setProgramName("color");
    render(scene);
    expectNear(at(64, 32), kBlue, "second name: the colour program");
}

// Adds nothing to the fixture; it puts the tests that count GL calls into a suite of their own.
class ForwardRendererRecorderTest : public ForwardRendererGLTest {};

TEST_F(ForwardRendererRecorderTest, ASteadyFrameIssuesOnlyDrawsAndPerItemUniforms) {
    auto red = solidTexture(kRed);
    // A white tint leaves the texture's colour unchanged when the shader multiplies by it.
    const float tint[4] = {1, 1, 1, 1};
    auto steady = effect("steady", {"opaque"},
                         {{"tex0", Param("tex0", Param::Type::TEXTURE_2D, red.get())},
                          {"u_tint", Param("u_tint", Param::Type::FLOAT4, tint, 1)}});
    // Two ranges of one buffer pair, as batched models are.
    const float vertices[] = {-64, -32, 0, 0, -32, 0, 0, 32, 0, -64, 32, 0, 0, -32, 0, 64, -32, 0, 64, 32, 0, 0, 32, 0};
    // The second six indices name vertices 4 to 7, so each model draws its own quad from the
    // shared pair: indices 0 to 5 and 6 to 11.
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    auto vb = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
    vb->init(device.get(), format.get(), GL_STATIC_DRAW, vertices, sizeof vertices, 8);
    auto ib = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
    ib->init(device.get(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, indices, sizeof indices, 12);
    frameModels = {model(steady.get(), VertexInputBinding(vb.get(), ib.get(), GL_TRIANGLES, 0, 6)),
                   model(steady.get(), VertexInputBinding(vb.get(), ib.get(), GL_TRIANGLES, 6, 6))};
    auto light = RefPtr<Light>::adopt(new Light());
    // The shader needs one directional light for its array, and a black one adds no colour.
    light->setColor(0, 0, 0);
    Scene scene;
    auto cam = camera();
    scene.addCamera(cam.get());
    scene.addLight(light.get());
    render(scene);
    expectNear(at(20, 32), kRed, "left range");
    expectNear(at(100, 32), kRed, "right range");
    // Taken after a first frame, when the pools have already grown to what this scene needs.
    const auto capacities = renderer->poolCapacities();

    // Created only now, so the calls of the first frame, compiling and first bindings included,
    // are not in the counts.
    GLRecorder recorder(GLRecorder::Backend::Forward);
    render(scene);
    // Both items share program, texture and buffers, and the previous frame left them bound, so
    // none of these calls may be repeated. The target is still bound as well, from the pixel reads
    // above.
    for (const char *name : {"UseProgram", "BindTexture", "BindBuffer", "VertexAttribPointer", "ActiveTexture",
                             "EnableVertexAttribArray", "BindFramebuffer"}) {
        EXPECT_EQ(recorder.count(name), 0u) << name << "\n" << recorder.dump();
    }
    EXPECT_EQ(recorder.count("DrawElements"), 2u);

    // Light colours are set once per stage: uploaded before the first item, unchanged for the second.
    GLint program = 0;
    // One program draws the whole frame, so the one left current is the one whose uniform is
    // looked up.
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
    const GLint location = gl.GetUniformLocation(static_cast<GLuint>(program), "kl_dirLightColor");
    ASSERT_GE(location, 0);
    std::size_t lightUploads = 0;
    // Other vec4 uniforms may use the same GL call, so uploads are picked out by location. The
    // comma keeps location 1 from matching arguments that start with 12.
    for (const std::string &args : recorder.argsOf("Uniform4fv")) {
        lightUploads += args.rfind(std::to_string(location) + ",", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(lightUploads, 1u) << recorder.dump();
    // kl_matWorld per item, kl_matViewProj once per stage (kl_matWorldIT is not used by the shader).
    EXPECT_EQ(recorder.count("UniformMatrix4fv"), 2u + 1u) << recorder.dump();

    // Thirty more frames through renderCamera, with the models added before each call. A pool that
    // grew a little per frame, or defines added again each time, would show after this many.
    for (int frame = 0; frame < 30; ++frame) {
        for (Model *m : frameModels) {
            scene.addModel(m);
        }
        renderer->renderCamera(cam.get(), &scene);
    }
    EXPECT_EQ(renderer->poolCapacities(), capacities) << "the pools only rewind";
    for (const auto &m : models) {
        EXPECT_LE(m->getDefines().size(), 2u) << "the renderer's defines are appended once";
    }
}

TEST_F(ForwardRendererRecorderTest, EachDistinctProgramKeyCompilesOnce) {
    auto plain = effect("lit", {"opaque"}, {}, {ValueMap{{"name", Value("USE_TEXTURES")}, {"value", Value(false)}}});
    auto textured = effect("lit", {"opaque"}, {}, {ValueMap{{"name", Value("USE_TEXTURES")}, {"value", Value(true)}}});
    // Another effect object with the same program name and define as the first, so it has to reuse
    // that program.
    auto twin = effect("lit", {"opaque"}, {}, {ValueMap{{"name", Value("USE_TEXTURES")}, {"value", Value(false)}}});
    frameModels = {model(plain.get(), quad(-64, -32, 0, 32)), model(textured.get(), quad(0, -32, 64, 32)),
                   model(twin.get(), quad(-10, -10, 10, 10))};
    auto light = RefPtr<Light>::adopt(new Light());
    Scene scene;
    auto cam = camera();
    scene.addCamera(cam.get());
    scene.addLight(light.get());
    // Created before the first frame, so the compile and link calls made while drawing are
    // counted.
    GLRecorder recorder(GLRecorder::Backend::Forward);
    // More than one frame, so a program compiled again later would raise the counts.
    for (int frame = 0; frame < 5; ++frame) {
        render(scene);
    }
    EXPECT_EQ(recorder.count("CompileShader"), 2u * 2u) << "two keys, a vertex and a fragment shader each";
    EXPECT_EQ(recorder.count("LinkProgram"), 2u);
}

} // namespace
