// Script-built scenes on a real GL context, drawn by RenderFlow.render into a 128 x 64 frame buffer
// and read back: the clear colour, a sprite where its node's position, turn and scale put it, a
// hidden subtree, one draw for two sprites of one effect, a camera rendered on its own into a frame
// buffer of its own (leaving the scene's as the flow drew it), a picture of a texture the script
// fills, and a shadow light's map. The scenes are built with the sample game's
// renderkit.js, so the sample draws through the same code.
#include "tests/renderer/GLContextFixture.h"
#include "tests/scripting/ScriptEval.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/FrameBuffer.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_gfx_manual.h"
#include "kelvo/scripting/js-bindings/manual/jsb_renderer_manual.h"

namespace {

using kelvo::renderer::DeviceGraphics;
using kelvo::renderer::FrameBuffer;
using Pixel = std::array<uint8_t, 4>;

constexpr int kWidth = 128;
constexpr int kHeight = 64;
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};

std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string describe(const Pixel &p) {
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
           std::to_string(p[3]) + ")";
}

// A pixel of a frame buffer the script names ("fb" is the scene's), in GL coordinates.
struct Probe {
    int x, y;
    Pixel color;
    const char *target = "fb";
};

// One script step and what the frame buffers show after it; draws < 0 leaves the count unchecked,
// an empty viewport (x, y, width, height of the last view) too.
struct Step {
    const char *script;
    std::vector<Probe> probes;
    int draws = -1;
    std::vector<int> viewport = {};
};

struct Case {
    const char *name;
    std::vector<Step> steps;
};
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class RendererPixelsTest : public kelvo::testing::GLContextFixture {
protected:
    void SetUp() override {
        frameWidth = kWidth;
        frameHeight = kHeight;
        kelvo::renderer::gl_cache_reset();
        ASSERT_TRUE(kelvo::testing::script::startEngine(
            {register_all_gfx, register_all_gfx_manual, register_all_renderer, register_renderer_manual_bindings}));
        // The kit as the sample loads it: a module whose exports are the value of the expression.
        const std::string kit = readText(KELVO_SOURCE_DIR "/samples/game/Resources/renderkit.js");
        ASSERT_FALSE(kit.empty());
        ASSERT_EQ(run("var kit = (function (module) {\n" + kit + "\nreturn module.exports; })({exports: {}}); 'ok'"),
                  "ok");
        // The scene's frame buffer, cleared red; a second one, a quarter of its size, for cameras of
        // their own.
        ASSERT_EQ(run("var device = gfx.Device.getInstance();"
                      "function target(w, h) {"
                      "  var color = new gfx.Texture2D();"
                      "  color.init(device, {width: w, height: h, glFormat: 6408, images: [null]});"
                      "  var depth = new gfx.RenderBuffer(); depth.init(device, 0x88F0, w, h);"
                      "  var fb = new gfx.FrameBuffer(); fb.init(device, w, h, {colors: [color], depthStencil: depth});"
                      "  return fb;"
                      "}"
                      "var fb = target(128, 64), small = target(32, 16);"
                      "var world = new kit.World({width: 128, height: 64, frameBuffer: fb, clearColor: [1, 0, 0, 1]});"
                      "'ok'"),
                  "ok");
    }

    void TearDown() override {
        bind("fb"); // what a failure's PNG shows
        GLContextFixture::TearDown();
        se::ScriptEngine::getInstance()->cleanup();
        kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
    }

    // The script's value as text; an error line on the standard error fails the test.
    static std::string run(const std::string &code) {
        ::testing::internal::CaptureStderr();
        se::Value v;
        const bool ok = se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ok) << code << "\n" << err;
        EXPECT_EQ(err.find("ERROR"), std::string::npos) << code << "\n" << err;
        return v.isUndefined() ? "undefined" : v.toDisplayString();
    }

    static void bind(const char *target) {
        se::Value v;
        FrameBuffer *fb = nullptr;
        if (se::ScriptEngine::getInstance()->evalString(target, -1, &v) && v.isObject()) {
            fb = static_cast<FrameBuffer *>(v.toObject()->nativePointer());
        }
        DeviceGraphics::getInstance()->setFrameBuffer(fb);
    }

    void runCase(const Case &c) {
        DeviceGraphics *device = DeviceGraphics::getInstance();
        ASSERT_NE(device, nullptr);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step &step = c.steps[i];
            device->resetDrawCalls();
            run(step.script);
            if (step.draws >= 0) {
                EXPECT_EQ(device->getDrawCalls(), static_cast<uint32_t>(step.draws)) << c.name << ", step " << i;
            }
            if (!step.viewport.empty()) {
                GLint viewport[4] = {};
                kelvo::renderer::gl.GetIntegerv(GL_VIEWPORT, viewport);
                EXPECT_EQ(std::vector<int>(viewport, viewport + 4), step.viewport) << c.name << ", step " << i;
            }
            for (const Probe &probe : step.probes) {
                bind(probe.target);
                EXPECT_EQ(describe(pixelAt(probe.x, probe.y)), describe(probe.color))
                    << c.name << ", step " << i << ", " << probe.target << " at " << probe.x << ", " << probe.y;
            }
        }
    }
};

// The camera shows the frame buffer's 128 x 64 units with (0, 0) at the bottom left.
const Case kCases[] = {
    {"the clear colour fills the corners",
     {{"world.render(0.016)", {{0, 0, kRed}, {127, 0, kRed}, {0, 63, kRed}, {127, 63, kRed}}, 0, {0, 0, 128, 64}}}},
    {"a sprite goes where its node's position, turn and scale put it",
     {{"var n = world.node(world.root); n.sprite(0, 0, 16, 16, [0, 1, 0, 1]); n.setPosition(20, 10);"
       "world.render(0.016)",
       {{21, 11, kGreen}, {35, 25, kGreen}, {18, 18, kRed}, {38, 18, kRed}, {28, 8, kRed}, {28, 28, kRed}},
       1},
      // A quarter turn counter-clockwise after doubling the width: x from 64 to 80, y from 30 to 62.
      {"n.setPosition(80, 30); n.setScale(2, 1); n.setRotation(Math.PI / 2); world.render(0.016)",
       {{28, 18, kRed}, {72, 32, kGreen}, {72, 60, kGreen}, {66, 46, kGreen}, {83, 46, kRed}, {72, 27, kRed}}},
      // The parent's transform carries the child along.
      {"var parent = world.node(world.root); n.proxy.destroyImmediately(); var c = world.node(parent);"
       "c.sprite(0, 0, 8, 8, [0, 0, 1, 1]); c.setPosition(4, 4); parent.setPosition(100, 20); world.render(0.016)",
       {{72, 46, kRed}, {106, 26, kBlue}, {110, 30, kBlue}, {101, 21, kRed}, {114, 26, kRed}}}}},
    {"disableVisit hides a node with its child, enableVisit shows them again",
     {{"var a = world.node(world.root); a.sprite(0, 0, 16, 16, [0, 1, 0, 1]); a.setPosition(10, 10);"
       "var b = world.node(a); b.sprite(0, 0, 16, 16, [0, 0, 1, 1]); b.setPosition(60, 0); world.render(0.016)",
       {{18, 18, kGreen}, {78, 18, kBlue}}},
      {"a.hide(); world.render(0.016)", {{18, 18, kRed}, {78, 18, kRed}}, 0},
      {"a.show(); b.hide(); world.render(0.016)", {{18, 18, kGreen}, {78, 18, kRed}}, 1},
      {"b.show(); world.render(0.016)", {{18, 18, kGreen}, {78, 18, kBlue}}, 1}}},
    {"two sprites of one effect are one draw, of two effects two",
     {{"var left = world.node(world.root); left.sprite(10, 10, 30, 30, [0, 1, 0, 1]);"
       "var right = world.node(world.root); right.sprite(90, 10, 110, 30, [0, 0, 1, 1]); world.render(0.016)",
       {{20, 20, kGreen}, {100, 20, kBlue}, {60, 20, kRed}},
       1},
      {"var other = world.node(world.root); other.sprite(50, 40, 70, 60, [0, 1, 0, 1], {effect: world.makeEffect()});"
       "world.render(0.016)",
       {{20, 20, kGreen}, {100, 20, kBlue}, {60, 50, kGreen}},
       2}}},
    {"renderCamera draws one camera into its own frame buffer, sized to it",
     {{"var s = world.node(world.root); s.sprite(40, 20, 60, 40, [0, 1, 0, 1]); world.render(0.016);"
       "var cam = world.makeCamera(small, [0, 0, 1, 1]); world.frame(cam, 32, 16);"
       "world.renderer.renderCamera(cam, world.scene)",
       {{0, 0, kBlue, "small"}, {31, 15, kBlue, "small"}, {31, 0, kBlue, "small"}, {50, 30, kGreen}, {64, 60, kRed}},
       -1,
       {0, 0, 32, 16}},
      // The camera's rect is a share of the buffer it draws into.
      {"cam.setColor(0, 1, 0, 1); cam.setRect(0.5, 0, 0.5, 1); world.renderer.renderCamera(cam, world.scene)",
       {{31, 15, kGreen, "small"}, {50, 30, kGreen}, {10, 10, kRed}},
       -1,
       {16, 0, 16, 16}}}},
    {"a picture shows its texture top row up and a new image replaces it",
     {{"var tex = world.canvasTexture(2, 2);"
       "world.updateTexture(tex, 2, 2, new Uint8Array([0, 255, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, "
       "255]));"
       "var pic = world.node(world.root); pic.picture(0, 0, 32, 32, tex); pic.setPosition(40, 10); world.render(0.016)",
       {{56, 36, kGreen}, {56, 16, kBlue}, {20, 20, kRed}, {76, 20, kRed}},
       1},
      {"world.updateTexture(tex, 2, 2, new Uint8Array(16).fill(255).map(function (v, i) { return i % 4 === 1 ? 0 : v; "
       "}));"
       "pic.setColors([0, 1, 1, 1]); world.render(0.016)",
       {{56, 36, kBlue}, {56, 16, kBlue}, {20, 20, kRed}}}}},
    {"a shadow light gets a 1024-wide map and the scene still draws",
     {{"var lit = world.node(world.root); lit.sprite(40, 20, 60, 40, [0, 1, 0, 1]);"
       "var light = new renderer.Light(); light.setShadowType(1); world.scene.addLight(light);"
       "world.render(0.016);"
       "var map = light.getShadowMap(); if (!(map instanceof gfx.Texture2D) || map.getWidth() !== 1024 ||"
       "  map.getHeight() !== 1024) throw new Error('shadow map ' + map);",
       {{50, 30, kGreen}, {10, 10, kRed}, {127, 63, kRed}}}}},
};

class RendererPixelsCases : public RendererPixelsTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RendererPixelsCases, Frame) {
    runCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenes, RendererPixelsCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c != '\0' && name.size() < 40; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

} // namespace
