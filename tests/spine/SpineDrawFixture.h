#pragma once
// The middleware drawing fixture with the page texture of draw.atlas (white left half, red right
// half) handed out by the texture-load callback (other pages get none), and two programs: "spine" (one colour) and
// "spine2" (two-colour tint). Pixel (x, y) shows the point (x - 32, y - 32).
#include "tests/editor-support/MiddlewareGLFixture.h"
#include "tests/spine/SpineTestSupport.h"

#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonAnimation.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvo::testing {

class SpineDrawFixture : public MiddlewareGLFixture {
public:
    SpineDrawFixture()
        : MiddlewareGLFixture({{0, "spine", kTexturedVert, kTexturedFrag, {}}, {1, "spine2", kVert2, kFrag2, {}}}) {}

    static inline middleware::Texture2D *pageTexture = nullptr;
    static inline std::vector<std::string> pagePaths;
    static middleware::Texture2D *loadPage(const char *path) {
        pagePaths.emplace_back(path);
        const std::string name(path);
        return name.size() >= 8 && name.compare(name.size() - 8, 8, "draw.png") == 0 ? pageTexture : nullptr;
    }

    void SetUp() override {
        using namespace kelvo::renderer;
        MiddlewareGLFixture::SetUp();
        effect = makeEffect("spine");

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
        skeleton = nullptr;
        spine_set_texture_load_callback(nullptr);
        pageTexture = nullptr;
        MiddlewareGLFixture::TearDown();
    }

    renderer::Effect *makeEffect(const std::string &program) { return MiddlewareGLFixture::effect(program); }

    // The draw fixture as an animation on node 1 with the one-colour effect.
    void loadDraw() {
        skeleton = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
        skeleton->initWithJsonFile(spinetest::dataPath("draw.json"), spinetest::dataPath("draw.atlas"));
        skeleton->bindNodeProxy(nodes[1].get());
        skeleton->setEffect(effect);
    }

    // The colour drawn at the point (x, y).
    static std::vector<int> at(const std::vector<uint8_t> &image, float x, float y) {
        const int px = static_cast<int>(x + 32);
        const int py = static_cast<int>(y + 32);
        const uint8_t *p = &image[(py * kSize + px) * 4];
        return {p[0], p[1], p[2]};
    }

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

    renderer::Effect *effect = nullptr;
    RefPtr<middleware::Texture2D> texture;
    std::vector<TexParams> texParams;
    RefPtr<spine::SkeletonAnimation> skeleton;
};

} // namespace kelvo::testing
