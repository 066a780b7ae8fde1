#pragma once
// The middleware drawing fixture with the page texture of draw.atlas (white left half, red right
// half) and any page a test adds, handed out by file name by the texture-load callback (other pages
// get none), and two programs: "spine" (one colour) and "spine2" (two-colour tint). Pixel (x, y)
// shows the point (x - 32, y - 32).
#include "tests/editor-support/MiddlewareGLFixture.h"
#include "tests/spine/SpineTestSupport.h"

#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonAnimation.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::testing {

class SpineDrawFixture : public MiddlewareGLFixture {
public:
    SpineDrawFixture()
        : MiddlewareGLFixture({{0, "spine", kTexturedVert, kTexturedFrag, {}}, {1, "spine2", kVert2, kFrag2, {}}}) {}

    static inline std::map<std::string, middleware::Texture2D *> pageTextures;
    static inline std::vector<std::string> pagePaths;
    static middleware::Texture2D *loadPage(const char *path) {
        pagePaths.emplace_back(path);
        const std::string name(path);
        const auto found = pageTextures.find(name.substr(name.find_last_of('/') + 1));
        return found == pageTextures.end() ? nullptr : found->second;
    }

    void SetUp() override {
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
        texture = addPage("draw.png", 16, 16, page);
        texture->setRealTextureIndex(5);
        texture->setTexParamCallback([this](int32_t index, uint32_t min, uint32_t mag, uint32_t s, uint32_t t) {
            texParams.push_back({index, min, mag, s, t});
        });
        pagePaths.clear();
        spine_set_texture_load_callback(&loadPage);
    }

    void TearDown() override {
        skeleton = nullptr;
        spine_set_texture_load_callback(nullptr);
        pageTextures.clear();
        pages.clear();
        MiddlewareGLFixture::TearDown();
    }

    renderer::Effect *makeEffect(const std::string &program) { return MiddlewareGLFixture::effect(program); }

    // A page of RGBA bytes (rows from the top, as atlases count them) sampled nearest, served under
    // its file name.
    middleware::Texture2D *addPage(const std::string &file, int width, int height, std::vector<uint8_t> rgba) {
        using namespace kelvo::renderer;
        Texture::Options options;
        options.width = static_cast<uint16_t>(width);
        options.height = static_cast<uint16_t>(height);
        options.minFilter = 0;
        options.magFilter = 0;
        options.mipFilter = -1;
        options.images.push_back({rgba.data(), rgba.size()});
        auto native = RefPtr<renderer::Texture2D>::adopt(new renderer::Texture2D());
        EXPECT_TRUE(native->init(device, options)) << file;
        auto page = RefPtr<middleware::Texture2D>::adopt(new middleware::Texture2D());
        page->setNativeTexture(native.get());
        page->setPixelsWide(width);
        page->setPixelsHigh(height);
        pages.push_back(page);
        pageTextures[file] = page.get();
        return page.get();
    }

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
    middleware::Texture2D *texture = nullptr;
    std::vector<RefPtr<middleware::Texture2D>> pages;
    std::vector<TexParams> texParams;
    RefPtr<spine::SkeletonAnimation> skeleton;
};

} // namespace kelvo::testing
