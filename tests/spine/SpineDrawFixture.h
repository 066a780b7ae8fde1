#pragma once
// A real device, forward renderer and render flow over a 64 × 64 frame buffer, with node 1 carrying a
// custom assembler that a skeleton renderer draws through, and the page texture of draw.atlas (white
// left half, red right half) handed out by the texture-load callback. Pixel (x, y) shows the point
// (x - 32, y - 32). Two programs: "spine" (one colour) and "spine2" (two-colour tint).
#include "tests/renderer/GLContextFixture.h"
#include "tests/renderer/NodePoolFixture.h"
#include "tests/spine/SpineTestSupport.h"

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonAnimation.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/FrameBuffer.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/RenderBuffer.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/Camera.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/ForwardRenderer.h"
#include "kelvo/renderer/scene/Pass.h"
#include "kelvo/renderer/scene/RenderFlow.h"
#include "kelvo/renderer/scene/Scene.h"
#include "kelvo/renderer/scene/Technique.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvo::testing {

class SpineDrawFixture : public GLContextFixture {
public:
    static constexpr int kSize = 64;

    static inline middleware::Texture2D *pageTexture = nullptr;
    static inline std::vector<std::string> pagePaths;
    static middleware::Texture2D *loadPage(const char *path) {
        pagePaths.emplace_back(path);
        return pageTexture;
    }

    void SetUp() override {
        using namespace kelvo::renderer;
        gl_cache_reset();
        ::testing::internal::CaptureStdout();
        device = DeviceGraphics::getInstance();
        ::testing::internal::GetCapturedStdout();
        Texture::Options options;
        options.width = kSize;
        options.height = kSize;
        auto color = RefPtr<renderer::Texture2D>::adopt(new renderer::Texture2D());
        ASSERT_TRUE(color->init(device, options));
        RefPtr<RenderBuffer> depth = RenderBuffer::create(device, GL_DEPTH24_STENCIL8, kSize, kSize);
        target = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
        ASSERT_TRUE(target->init(device, kSize, kSize));
        target->setColorBuffer(color.get(), 0);
        target->setDepthStencilBuffer(depth.get());

        forward = RefPtr<ForwardRenderer>::adopt(new ForwardRenderer());
        forward->init(device, {{0, "spine", kVert, kFrag, {}}, {1, "spine2", kVert2, kFrag2, {}}}, nullptr, kSize,
                      kSize);
        effect = makeEffect("spine");

        camera = RefPtr<Camera>::adopt(new Camera());
        camera->setType(1);
        camera->setOrthoHeight(kSize / 2.0f);
        camera->setNear(1);
        camera->setFar(100);
        Mat4 world;
        Mat4::createTranslation(Vec3(0, 0, 10), &world);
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
        assembler->setUseModel(true);
        nodes[1]->setAssembler(assembler.get());

        // The page: white left half, red right half.
        std::vector<uint8_t> page(16 * 16 * 4);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                uint8_t *p = &page[(y * 16 + x) * 4];
                p[0] = 255;
                p[1] = p[2] = x < 8 ? 255 : 0;
                p[3] = 255;
            }
        }
        Texture::Options pageOptions;
        pageOptions.width = 16;
        pageOptions.height = 16;
        pageOptions.minFilter = 0;
        pageOptions.magFilter = 0;
        pageOptions.mipFilter = -1;
        pageOptions.images.push_back({page.data(), page.size()});
        auto native = RefPtr<renderer::Texture2D>::adopt(new renderer::Texture2D());
        ASSERT_TRUE(native->init(device, pageOptions));
        texture = RefPtr<middleware::Texture2D>::adopt(new middleware::Texture2D());
        texture->setNativeTexture(native.get());
        texture->setPixelsWide(16);
        texture->setPixelsHigh(16);
        texture->setRealTextureIndex(5);
        texture->setTexParamCallback([this](int32_t index, uint32_t min, uint32_t mag, uint32_t s, uint32_t t) {
            texParams.push_back({index, min, mag, s, t});
        });
        pageTexture = texture.get();
        pagePaths.clear();
        spine_set_texture_load_callback(&loadPage);
    }

    void TearDown() override {
        device->setFrameBuffer(target.get());
        GLContextFixture::TearDown();
        skeleton = nullptr;
        for (auto &node : nodes) {
            node->clearAssembler();
        }
        spine_set_texture_load_callback(nullptr);
        pageTexture = nullptr;
        middleware::MiddlewareManager::destroyInstance();
    }

    renderer::Effect *makeEffect(const std::string &program) {
        using namespace kelvo::renderer;
        auto pass = RefPtr<Pass>::adopt(new Pass(program));
        pass->setCullMode(0);
        auto technique = RefPtr<Technique>::adopt(new Technique({"opaque"}, {pass.get()}));
        auto made = RefPtr<Effect>::adopt(new Effect());
        made->init({technique.get()}, {}, {});
        effects.push_back(made);
        return made.get();
    }

    // The draw fixture as an animation on node 1 with the one-colour effect.
    void loadDraw() {
        skeleton = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
        skeleton->initWithJsonFile(spinetest::dataPath("draw.json"), spinetest::dataPath("draw.atlas"));
        skeleton->bindNodeProxy(nodes[1].get());
        skeleton->setEffect(effect);
    }

    void frame(float dt = 0.016f) { flow->render(nodes[0].get(), dt); }

    std::vector<uint8_t> pixels() {
        device->setFrameBuffer(target.get());
        return readPixels(0, 0, kSize, kSize);
    }
    // The colour drawn at the point (x, y).
    static std::vector<int> at(const std::vector<uint8_t> &image, float x, float y) {
        const int px = static_cast<int>(x + 32);
        const int py = static_cast<int>(y + 32);
        const uint8_t *p = &image[(py * kSize + px) * 4];
        return {p[0], p[1], p[2]};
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
    static constexpr const char *kVert2 = R"(attribute vec2 a_position;
attribute vec2 a_uv0;
attribute vec4 a_color;
attribute vec4 a_color0;
uniform mat4 kl_matViewProj;
uniform mat4 kl_matWorld;
varying vec4 v_light;
varying vec4 v_dark;
varying vec2 v_uv;
void main() { v_light = a_color; v_dark = a_color0; v_uv = a_uv0; gl_Position = kl_matViewProj * kl_matWorld * vec4(a_position, 0.0, 1.0); }
)";
    static constexpr const char *kFrag2 = R"(uniform sampler2D texture;
varying vec4 v_light;
varying vec4 v_dark;
varying vec2 v_uv;
void main() {
  vec4 t = texture2D(texture, v_uv);
  gl_FragColor.a = t.a * v_light.a;
  gl_FragColor.rgb = ((t.a - 1.0) * v_dark.a + 1.0 - t.rgb) * v_dark.rgb + t.rgb * v_light.rgb;
}
)";

    struct TexParams {
        int32_t index;
        uint32_t min, mag, s, t;
    };

    renderer::DeviceGraphics *device = nullptr;
    RefPtr<renderer::FrameBuffer> target;
    RefPtr<renderer::ForwardRenderer> forward;
    renderer::Effect *effect = nullptr;
    std::vector<RefPtr<renderer::Effect>> effects;
    RefPtr<renderer::Camera> camera;
    renderer::Scene scene;
    renderer::NodeMemPool pool;
    renderer::testing::PlainUnit unit{2};
    std::unique_ptr<renderer::RenderFlow> flow;
    std::vector<RefPtr<renderer::NodeProxy>> nodes;
    RefPtr<renderer::CustomAssembler> assembler;
    RefPtr<middleware::Texture2D> texture;
    std::vector<TexParams> texParams;
    RefPtr<spine::SkeletonAnimation> skeleton;
};

} // namespace kelvo::testing
