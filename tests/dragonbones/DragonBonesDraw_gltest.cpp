// Armatures drawn under a real GL context through the render flow into a frame buffer, pixels read
// back: upright at an identity node, debug bones over the art, mecha_2903d's walk against its
// reference image, and mecha_1406 from .dbbin drawn exactly as from JSON.
#include "tests/dragonbones/DragonBonesEngineSupport.h"
#include "tests/renderer/GLContextFixture.h"
#include "tests/renderer/NodePoolFixture.h"

#include "kelvo/base/Image.h"
#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/renderer/gfx/FrameBuffer.h"
#include "kelvo/renderer/gfx/RenderBuffer.h"
#include "kelvo/renderer/scene/Camera.h"
#include "kelvo/renderer/scene/Config.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/ForwardRenderer.h"
#include "kelvo/renderer/scene/Pass.h"
#include "kelvo/renderer/scene/RenderFlow.h"
#include "kelvo/renderer/scene/Scene.h"
#include "kelvo/renderer/scene/Technique.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <png.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace dragonBones;
using kelvo::RefPtr;

namespace {

// 400 x 400 pixels over the points x -200 to 200, y -80 to 320: pixel (x, y) shows (x - 200, y - 80).
constexpr int kSize = 400;
constexpr int kOriginX = 200;
constexpr int kOriginY = 80;

class DragonBonesDrawTest : public kelvo::testing::GLContextFixture {
protected:
    void SetUp() override {
        using namespace kelvo::renderer;
        gl_cache_reset();
        ::testing::internal::CaptureStdout();
        device = DeviceGraphics::getInstance();
        ::testing::internal::GetCapturedStdout();
        frameWidth = frameHeight = kSize;
        Texture::Options options;
        options.width = options.height = kSize;
        auto color = RefPtr<Texture2D>::adopt(new Texture2D());
        ASSERT_TRUE(color->init(device, options));
        target = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
        ASSERT_TRUE(target->init(device, kSize, kSize));
        target->setColorBuffer(color.get(), 0);
        RefPtr<RenderBuffer> depth = RenderBuffer::create(device, GL_DEPTH24_STENCIL8, kSize, kSize);
        target->setDepthStencilBuffer(depth.get());

        forward = RefPtr<ForwardRenderer>::adopt(new ForwardRenderer());
        forward->init(device, {{0, "armature", kVert, kFrag, {}}}, nullptr, kSize, kSize);
        Config::addStage("opaque");
        auto pass = RefPtr<Pass>::adopt(new Pass("armature"));
        pass->setCullMode(0);
        pass->setDepth(false, false, GL_LESS);
        auto technique = RefPtr<Technique>::adopt(new Technique({"opaque"}, {pass.get()}));
        effect = RefPtr<Effect>::adopt(new Effect());
        effect->init({technique.get()}, {}, {});

        camera = RefPtr<Camera>::adopt(new Camera());
        camera->setType(1);
        camera->setOrthoHeight(kSize / 2.0f);
        camera->setNear(1);
        camera->setFar(100);
        kelvo::Mat4 world;
        kelvo::Mat4::createTranslation(kelvo::Vec3(kSize / 2.0f - kOriginX, kSize / 2.0f - kOriginY, 10), &world);
        camera->setWorldMatrix(world);
        camera->setFrameBuffer(target.get());
        camera->setStages({"opaque"});
        camera->setColor(0, 0, 0, 1);
        camera->setClearFlags(1 | 2 | 4);
        scene.addCamera(camera.get());

        flow = std::make_unique<RenderFlow>(device, &scene, forward.get());
        unit.registerWith(pool, 0);
        for (std::size_t i = 0; i < unit.dirty.size(); ++i) {
            nodes.push_back(RefPtr<NodeProxy>::adopt(new NodeProxy(0, i, std::to_string(i), "")));
            nodes.back()->notifyUpdateParent();
            unit.dirty[i] |= NodeProxy::RENDER;
        }
        unit.setParent(1, 0, 0);
        nodes[1]->notifyUpdateParent();
        assembler = RefPtr<CustomAssembler>::adopt(new CustomAssembler());
        nodes[1]->setAssembler(assembler.get());
        factory = KLFactory::getFactory();
    }

    void TearDown() override {
        device->setFrameBuffer(target.get());
        GLContextFixture::TearDown();
        EXPECT_EQ(dbtest::tearDownRuntime(), 0u);
        for (auto &node : nodes)
            node->clearAssembler();
        kelvo::middleware::MiddlewareManager::destroyInstance();
    }

    // The atlas of the named fixture with its PNG as the render texture.
    void loadAtlas(const std::string &prefix) {
        using namespace kelvo::renderer;
        auto *atlas = static_cast<KLTextureAtlasData *>(
            factory->parseTextureAtlasData(dbtest::readFile(prefix + "_tex.json").c_str(), nullptr, prefix));
        ASSERT_NE(atlas, nullptr);
        kelvo::Image image;
        ASSERT_TRUE(image.initWithImageFile(dbtest::dataPath(prefix + "_tex.png")));
        Texture::Options options;
        options.width = static_cast<uint16_t>(image.getWidth());
        options.height = static_cast<uint16_t>(image.getHeight());
        options.images.push_back({image.getData(), static_cast<std::size_t>(image.getDataLen())});
        options.mipmap = false;
        options.mipFilter = -1;
        options.wrapS = options.wrapT = GL_CLAMP_TO_EDGE;
        auto native = RefPtr<Texture2D>::adopt(new Texture2D());
        ASSERT_TRUE(native->init(device, options));
        auto texture = RefPtr<kelvo::middleware::Texture2D>::adopt(new kelvo::middleware::Texture2D());
        texture->setPixelsWide(image.getWidth());
        texture->setPixelsHigh(image.getHeight());
        texture->setNativeTexture(native.get());
        atlas->setRenderTexture(texture.get());
        textures.push_back(texture);
    }

    KLArmatureDisplay *show(const std::string &armature, const std::string &data) {
        KLArmatureDisplay *display = factory->buildArmatureDisplay(armature, data);
        EXPECT_NE(display, nullptr);
        factory->add(display->getArmature());
        display->setEffect(effect.get());
        display->bindNodeProxy(nodes[1].get());
        return display;
    }

    // One frame of the render flow, which ticks the middleware manager around its walk.
    std::vector<uint8_t> frame() {
        flow->render(nodes[0].get(), 0.0f);
        device->setFrameBuffer(target.get());
        return readPixels(0, 0, kSize, kSize);
    }

    static bool lit(const std::vector<uint8_t> &pixels, int x, int y) {
        const uint8_t *p = &pixels[(static_cast<std::size_t>(y) * kSize + x) * 4];
        return p[0] + p[1] + p[2] > 30;
    }

    struct Box {
        int minX = kSize, minY = kSize, maxX = -1, maxY = -1;
    };
    // The lit pixels' bounds, in points.
    static Box litBox(const std::vector<uint8_t> &pixels) {
        Box box;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (lit(pixels, x, y)) {
                    box.minX = std::min(box.minX, x - kOriginX);
                    box.maxX = std::max(box.maxX, x - kOriginX);
                    box.minY = std::min(box.minY, y - kOriginY);
                    box.maxY = std::max(box.maxY, y - kOriginY);
                }
        return box;
    }

    static constexpr const char *kVert = R"(attribute vec2 a_position;
attribute vec2 a_uv0;
attribute vec4 a_color;
uniform mat4 kl_matViewProj;
uniform mat4 kl_matWorld;
varying vec4 v_color;
varying vec2 v_uv;
void main() { v_color = a_color; v_uv = a_uv0; gl_Position = kl_matViewProj * kl_matWorld * vec4(a_position, 0.0, 1.0); }
)";
    static constexpr const char *kFrag = R"(uniform sampler2D texture;
varying vec4 v_color;
varying vec2 v_uv;
void main() { gl_FragColor = texture2D(texture, v_uv) * v_color; }
)";

    kelvo::renderer::DeviceGraphics *device = nullptr;
    RefPtr<kelvo::renderer::FrameBuffer> target;
    RefPtr<kelvo::renderer::ForwardRenderer> forward;
    RefPtr<kelvo::renderer::Effect> effect;
    RefPtr<kelvo::renderer::Camera> camera;
    kelvo::renderer::Scene scene;
    kelvo::renderer::NodeMemPool pool;
    kelvo::renderer::testing::PlainUnit unit{2};
    std::unique_ptr<kelvo::renderer::RenderFlow> flow;
    std::vector<RefPtr<kelvo::renderer::NodeProxy>> nodes;
    RefPtr<kelvo::renderer::CustomAssembler> assembler;
    std::vector<RefPtr<kelvo::middleware::Texture2D>> textures;
    KLFactory *factory = nullptr;
};

// Mean absolute channel difference of two frames.
double meanDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    return sum / static_cast<double>(a.size());
}

// The reference PNG as GL rows (bottom first); empty when missing.
std::vector<uint8_t> readReference(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (image.width != kSize || image.height != kSize ||
        !png_image_finish_read(&image, nullptr, pixels.data(), -kSize * 4, nullptr))
        return {};
    return pixels;
}

void writePng(const std::string &path, const std::vector<uint8_t> &pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = kSize;
    image.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), -kSize * 4, nullptr);
}

TEST_F(DragonBonesDrawTest, SetupPoseIsUprightWhereTheFileSaysAndDebugBonesLieOverIt) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    engine->queueRegisterCallback([](se::Object *) { return true; });
    ASSERT_TRUE(engine->start());
    factory->parseDragonBonesData(dbtest::readFile("mecha_2903_ske.json").c_str(), "mecha_2903");
    loadAtlas("mecha_2903");
    KLArmatureDisplay *display = show("mecha_2903", "mecha_2903");
    display->setDebugBonesEnabled(true);
    const std::vector<uint8_t> pixels = frame();

    // The file's bounds (x -164.84, y -197.63, 343.98 x 212.29, y down) drawn with y up: from about
    // y -15 up to y 198, above the feet at the origin but for them (its default "idle" action
    // crouches it a little). Upside down it would reach y -198.
    const Box box = litBox(pixels);
    EXPECT_NEAR(box.minX, -165, 10);
    EXPECT_NEAR(box.maxX, 179, 10);
    EXPECT_NEAR(box.minY, -15, 20);
    EXPECT_NEAR(box.maxY, 198, 20);

    // Every bone's debug segment starts inside the drawn art's bounds.
    uint8_t *bytes = nullptr;
    std::size_t length = 0;
    ASSERT_TRUE(display->getDebugData()->getTypedArrayData(&bytes, &length));
    const auto *values = reinterpret_cast<const float *>(bytes);
    const int count = static_cast<int>(values[0]);
    ASSERT_EQ(count, 4 * static_cast<int>(display->getArmature()->getBones().size()));
    for (int i = 0; i < count; i += 4) {
        EXPECT_GE(values[1 + i], box.minX - 10) << i / 4;
        EXPECT_LE(values[1 + i], box.maxX + 10) << i / 4;
        EXPECT_GE(values[2 + i], box.minY - 10) << i / 4;
        EXPECT_LE(values[2 + i], box.maxY + 10) << i / 4;
    }
    EXPECT_EQ(dbtest::tearDownRuntime(), 0u);
    engine->cleanup();
}

TEST_F(DragonBonesDrawTest, WalkMatchesItsReferenceImage) {
    factory->parseDragonBonesData(dbtest::readFile("mecha_2903_ske.json").c_str(), "mecha_2903");
    loadAtlas("mecha_2903");
    KLArmatureDisplay *display = show("mecha_2903d", "mecha_2903");
    display->getAnimation()->gotoAndStopByTime("walk", 0.4f);
    const std::vector<uint8_t> pixels = frame();
    const std::string reference = dbtest::dataPath("mecha_2903d_walk_reference.png");
    if (std::getenv("KELVO_WRITE_REFERENCE") != nullptr)
        writePng(reference, pixels);
    const std::vector<uint8_t> expected = readReference(reference);
    ASSERT_EQ(expected.size(), pixels.size()) << "reference image missing";
    EXPECT_LT(meanDifference(pixels, expected), 1.0);
    const Box box = litBox(pixels);
    EXPECT_GT(box.maxY, 150) << "upright: the body stands above the feet";
    EXPECT_GT(box.minY, -40);
}

TEST_F(DragonBonesDrawTest, BinaryDataDrawsAsJson) {
    loadAtlas("mecha_1406");
    const std::string bytes = dbtest::readFile("mecha_1406_ske.dbbin");
    ASSERT_NE(factory->parseDragonBonesData(bytes.data(), bytes.size(), "binary", 1.0f), nullptr);
    ASSERT_NE(factory->parseDragonBonesData(dbtest::readFile("mecha_1406_ske.json").c_str(), "json"), nullptr);
    std::vector<uint8_t> frames[2];
    const char *names[2] = {"binary", "json"};
    for (int i = 0; i < 2; ++i) {
        KLArmatureDisplay *display =
            static_cast<KLArmatureDisplay *>(factory->buildArmatureDisplay("mecha_1406", names[i], "", "mecha_1406"));
        ASSERT_NE(display, nullptr);
        factory->add(display->getArmature());
        display->setEffect(effect.get());
        display->bindNodeProxy(nodes[1].get());
        display->getAnimation()->gotoAndStopByTime("walk", 0.3f);
        frames[i] = frame();
        display->dispose();
    }
    const Box box = litBox(frames[1]);
    EXPECT_GT(box.maxY, 150) << "something upright was drawn";
    EXPECT_LT(meanDifference(frames[0], frames[1]), 0.05);
}

} // namespace
