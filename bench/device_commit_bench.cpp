// Cost of the device's per-draw commit over a stubbed GL table: a draw that changes nothing against
// one that changes every state, and how many GL calls reach GL per draw when two materials alternate.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/Texture2D.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

std::size_t hashOf(const char *name) {
    return std::hash<std::string>{}(name);
}

struct Material {
    RefPtr<Program> program;
    RefPtr<Texture2D> texture;
    float color[4];
    std::function<void(DeviceGraphics &)> states;
};

// A device, one vertex buffer and two materials that differ in every pass state, on the stub GL.
class Scene {
public:
    Scene() : recorder(GLRecorder::Backend::Stub) {
        recorder.setLogging(false);
        recorder.stub().attributes = {{"a_position", 1, GL_FLOAT_VEC3}, {"a_uv0", 1, GL_FLOAT_VEC2}};
        recorder.stub().uniforms = {{"u_color", 1, GL_FLOAT_VEC4}, {"u_texture", 1, GL_SAMPLER_2D}};
        gl_cache_reset();
        device = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
        auto format = RefPtr<VertexFormat>::adopt(
            new VertexFormat({{"a_position", 3, GL_FLOAT, false}, {"a_uv0", 2, GL_FLOAT, false}}));
        vertices = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
        (void)vertices->init(device.get(), format.get(), GL_STATIC_DRAW, nullptr, 0, 4);
        // A quad: four vertices, six indices.
        const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
        indices = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
        (void)indices->init(device.get(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, quad, sizeof quad, 6);
        materials[0] = {makeProgram(), makeTexture(), {1, 0, 0, 1}, [](DeviceGraphics &d) {
                            d.enableBlend();
                            d.setBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                            d.setCullMode(0);
                        }};
        materials[1] = {makeProgram(), makeTexture(), {0, 1, 0, 1}, [](DeviceGraphics &d) {
                            d.enableDepthTest();
                            d.enableDepthWrite();
                            d.enableStencilTest();
                            d.setStencilFunc(GL_EQUAL, 1, 0xFF);
                        }};
    }

    void draw(const Material &material) {
        material.states(*device);
        device->setVertexBuffer(0, vertices.get());
        device->setIndexBuffer(indices.get());
        device->setProgram(material.program.get());
        device->setTexture(hashOf("u_texture"), material.texture.get(), 0);
        device->setUniformfv(hashOf("u_color"), 4, material.color);
        device->draw(0, 6);
    }

    GLRecorder recorder;
    RefPtr<DeviceGraphics> device;
    RefPtr<VertexBuffer> vertices;
    RefPtr<IndexBuffer> indices;
    Material materials[2];

private:
    RefPtr<Program> makeProgram() {
        auto program = RefPtr<Program>::adopt(new Program());
        (void)program->init(device.get(), "vs", "fs");
        program->link();
        return program;
    }
    RefPtr<Texture2D> makeTexture() {
        auto texture = RefPtr<Texture2D>::adopt(new Texture2D());
        (void)texture->init(device.get(), Texture::Options{});
        return texture;
    }
};

// A refused draw reaches no GL at all, so a count over refused draws would say nothing.
void requireDraws(benchmark::State &state, Scene &scene, std::size_t draws) {
    if (scene.device->getDrawCalls() != draws) {
        state.SkipWithError("the device refused draws");
    }
}

void BM_DrawWithNoStateChange(benchmark::State &state) {
    Scene scene;
    scene.draw(scene.materials[0]);
    scene.recorder.clear();
    scene.device->resetDrawCalls();
    for (auto _ : state) {
        scene.draw(scene.materials[0]);
    }
    requireDraws(state, scene, state.iterations());
    state.counters["gl_calls_per_draw"] = static_cast<double>(scene.recorder.total()) / state.iterations();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawWithNoStateChange);

void BM_DrawWithEveryStateChanged(benchmark::State &state) {
    Scene scene;
    std::size_t i = 0;
    for (auto _ : state) {
        scene.draw(scene.materials[i++ & 1]);
    }
    requireDraws(state, scene, state.iterations());
    state.counters["gl_calls_per_draw"] = static_cast<double>(scene.recorder.total()) / state.iterations();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawWithEveryStateChanged);

// GL calls per draw over 10,000 draws alternating two materials; every draw changes every state,
// so the figure is the commit's worst case with the caches in place.
void BM_GLCallsPerDrawAlternatingTwoMaterials(benchmark::State &state) {
    Scene scene;
    constexpr int kDraws = 10000;
    double callsPerDraw = 0;
    for (auto _ : state) {
        scene.recorder.clear();
        scene.device->resetDrawCalls();
        for (int i = 0; i < kDraws; ++i) {
            scene.draw(scene.materials[i & 1]);
        }
        callsPerDraw = static_cast<double>(scene.recorder.total()) / kDraws;
    }
    requireDraws(state, scene, kDraws);
    state.counters["gl_calls_per_draw"] = callsPerDraw;
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_GLCallsPerDrawAlternatingTwoMaterials)->Unit(benchmark::kMillisecond);

} // namespace
