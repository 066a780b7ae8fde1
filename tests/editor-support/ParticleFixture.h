#pragma once
// A real device, forward renderer and render flow over a 64 × 64 frame buffer, with node 1 (a child
// of the root) carrying a custom assembler that a particle simulator draws through. Pixel (x, y)
// shows the point (x - 32, y - 32).
#include "tests/renderer/GLContextFixture.h"
#include "tests/renderer/NodePoolFixture.h"

#include "kelvo/base/RandomHelper.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/editor-support/particle/ParticleSimulator.h"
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

class ParticleFixture : public GLContextFixture {
public:
    static constexpr int kSize = 64;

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
        forward->init(device, {{0, "particle", kVert, kFrag, {}}}, nullptr, kSize, kSize);
        auto pass = RefPtr<Pass>::adopt(new Pass("particle"));
        pass->setCullMode(0);
        auto technique = RefPtr<Technique>::adopt(new Technique({"opaque"}, {pass.get()}));
        effect = RefPtr<Effect>::adopt(new Effect());
        effect->init({technique.get()}, {}, {});
        effect->updateHash(1);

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

        simulator = RefPtr<ParticleSimulator>::adopt(new ParticleSimulator());
        simulator->bindNodeProxy(nodes[1].get());
        simulator->setEffect(effect.get());
        simulator->updateUVs({0, 1, 1, 1, 0, 0, 1, 0});
        RandomHelper::getEngine().seed(7);
    }

    void TearDown() override {
        device->setFrameBuffer(target.get());
        GLContextFixture::TearDown();
        simulator = nullptr;
        for (auto &node : nodes) {
            node->clearAssembler();
        }
        middleware::MiddlewareManager::destroyInstance();
    }

public:
    // One frame of the whole render flow.
    void frame(float dt = 0.016f) { flow->render(nodes[0].get(), dt); }
    // One render pass of the middleware manager only.
    void step(float dt = 0.016f) { middleware::MiddlewareManager::getInstance()->render(dt); }

    std::vector<uint8_t> pixels() {
        device->setFrameBuffer(target.get());
        return readPixels(0, 0, kSize, kSize);
    }
    middleware::MeshBuffer *meshBuffer() { return middleware::MiddlewareManager::getInstance()->getMeshBuffer(5); }
    int32_t drawnIndices() const {
        const renderer::VertexInputBinding *ia = assembler->getIA(0);
        return ia != nullptr ? ia->getCount() : -2;
    }

    static constexpr const char *kVert = R"(attribute vec2 a_position;
attribute vec2 a_uv0;
attribute vec4 a_color;
uniform mat4 kl_matViewProj;
uniform mat4 kl_matWorld;
varying vec4 v_color;
void main() { v_color = a_color; gl_Position = kl_matViewProj * kl_matWorld * vec4(a_position, 0.0, 1.0); }
)";
    static constexpr const char *kFrag = R"(varying vec4 v_color;
void main() { gl_FragColor = v_color; }
)";

    renderer::DeviceGraphics *device = nullptr;
    RefPtr<renderer::FrameBuffer> target;
    RefPtr<renderer::ForwardRenderer> forward;
    RefPtr<renderer::Effect> effect;
    RefPtr<renderer::Camera> camera;
    renderer::Scene scene;
    renderer::NodeMemPool pool;
    renderer::testing::PlainUnit unit{2};
    std::unique_ptr<renderer::RenderFlow> flow;
    std::vector<RefPtr<renderer::NodeProxy>> nodes;
    RefPtr<renderer::CustomAssembler> assembler;
    RefPtr<ParticleSimulator> simulator;
};

} // namespace kelvo::testing
