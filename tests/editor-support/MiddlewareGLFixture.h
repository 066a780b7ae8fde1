#pragma once
// A real device, forward renderer and render flow over a square frame buffer (64 × 64 unless a
// test asks for another size), with node 1 (a child of the root) carrying a custom assembler that a
// middleware object draws through. Pixel (x, y) shows the point (x - originX, y - originY), the
// centre unless a test moves it. A test names its programs; effect(name) makes a template effect of
// one pass drawing with that program in the "opaque" stage.
#include "tests/renderer/GLContextFixture.h"
#include "tests/renderer/NodePoolFixture.h"
#include "tests/renderer/OffscreenTarget.h"

#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/ForwardRenderer.h"
#include "kelvo/renderer/scene/Pass.h"
#include "kelvo/renderer/scene/ProgramLib.h"
#include "kelvo/renderer/scene/RenderFlow.h"
#include "kelvo/renderer/scene/Scene.h"
#include "kelvo/renderer/scene/Technique.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvo::testing {

class MiddlewareGLFixture : public GLContextFixture {
public:
    static constexpr int kSize = 64;

    explicit MiddlewareGLFixture(std::vector<renderer::ProgramLib::Template> programs, int side = kSize,
                                 int x0 = kSize / 2, int y0 = kSize / 2)
        : size(side), originX(x0), originY(y0), _programs(std::move(programs)) {}

    void SetUp() override {
        using namespace kelvo::renderer;
        gl_cache_reset();
        ::testing::internal::CaptureStdout();
        device = DeviceGraphics::getInstance();
        ::testing::internal::GetCapturedStdout();
        frameWidth = frameHeight = size;
        target = renderer::testing::makeFrameBuffer(device, size, size);
        ASSERT_NE(target, nullptr);

        forward = RefPtr<ForwardRenderer>::adopt(new ForwardRenderer());
        forward->init(device, _programs, nullptr, size, size);

        camera = renderer::testing::orthoCamera(target.get(), size, size / 2.0f - originX, size / 2.0f - originY);
        camera->setStages({"opaque"});
        camera->setColor(0, 0, 0, 1);
        camera->setClearFlags(1 | 2 | 4);
        scene.addCamera(camera.get());

        flow = std::make_unique<RenderFlow>(device, &scene, forward.get());
        nodes = unit.proxies(pool);
        unit.setParent(1, 0, 0);
        nodes[1]->notifyUpdateParent();
        assembler = RefPtr<CustomAssembler>::adopt(new CustomAssembler());
        assembler->setUseModel(true);
        nodes[1]->setAssembler(assembler.get());
    }

    // Subclasses drop their middleware objects first.
    void TearDown() override {
        device->setFrameBuffer(target.get());
        GLContextFixture::TearDown();
        for (auto &node : nodes) {
            node->clearAssembler();
        }
        middleware::MiddlewareManager::destroyInstance();
    }

    renderer::Effect *effect(const std::string &program) {
        using namespace kelvo::renderer;
        auto pass = RefPtr<Pass>::adopt(new Pass(program));
        pass->setCullMode(0);
        auto technique = RefPtr<Technique>::adopt(new Technique({"opaque"}, {pass.get()}));
        auto made = RefPtr<Effect>::adopt(new Effect());
        made->init({technique.get()}, {}, {});
        made->updateHash(1);
        _effects.push_back(made);
        return made.get();
    }

    // One frame of the whole render flow.
    void frame(float dt = 0.016f) { flow->render(nodes[0].get(), dt); }
    // One render pass of the middleware manager only.
    void step(float dt = 0.016f) { middleware::MiddlewareManager::getInstance()->render(dt); }

    std::vector<uint8_t> pixels() {
        device->setFrameBuffer(target.get());
        return readPixels(0, 0, size, size);
    }

    // Texture times vertex colour: what most middleware objects draw with.
    static constexpr const char *kTexturedVert = R"(attribute vec2 a_position;
attribute vec2 a_uv0;
attribute vec4 a_color;
uniform mat4 kl_matViewProj;
uniform mat4 kl_matWorld;
varying vec4 v_color;
varying vec2 v_uv;
void main() { v_color = a_color; v_uv = a_uv0; gl_Position = kl_matViewProj * kl_matWorld * vec4(a_position, 0.0, 1.0); }
)";
    static constexpr const char *kTexturedFrag = R"(uniform sampler2D texture;
varying vec4 v_color;
varying vec2 v_uv;
void main() { gl_FragColor = texture2D(texture, v_uv) * v_color; }
)";

    const int size;
    const int originX;
    const int originY;

    renderer::DeviceGraphics *device = nullptr;
    RefPtr<renderer::FrameBuffer> target;
    RefPtr<renderer::ForwardRenderer> forward;
    RefPtr<renderer::Camera> camera;
    renderer::Scene scene;
    renderer::NodeMemPool pool;
    renderer::testing::PlainUnit unit{2};
    std::unique_ptr<renderer::RenderFlow> flow;
    std::vector<RefPtr<renderer::NodeProxy>> nodes;
    RefPtr<renderer::CustomAssembler> assembler;

private:
    std::vector<renderer::ProgramLib::Template> _programs;
    std::vector<RefPtr<renderer::Effect>> _effects;
};

} // namespace kelvo::testing
