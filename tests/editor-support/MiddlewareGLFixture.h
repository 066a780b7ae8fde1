#pragma once
// A real device, forward renderer and render flow over a 64 × 64 frame buffer, with node 1 (a child
// of the root) carrying a custom assembler that a middleware object draws through. Pixel (x, y)
// shows the point (x - 32, y - 32). A test names its programs; effect(name) makes a template effect
// of one pass drawing with that program in the "opaque" stage.
#include "tests/renderer/GLContextFixture.h"
#include "tests/renderer/NodePoolFixture.h"

#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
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
#include "kelvo/renderer/scene/ProgramLib.h"
#include "kelvo/renderer/scene/Technique.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvo::testing {

class MiddlewareGLFixture : public GLContextFixture {
public:
    static constexpr int kSize = 64;

    explicit MiddlewareGLFixture(std::vector<renderer::ProgramLib::Template> programs)
        : _programs(std::move(programs)) {}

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
        forward->init(device, _programs, nullptr, kSize, kSize);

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
        return readPixels(0, 0, kSize, kSize);
    }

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
