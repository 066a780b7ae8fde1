// The forward renderer's cost per frame over the stub GL: 1,000 models of one effect (one opaque pass,
// a texture and a colour property, one camera, no lights), against the same 1,000 draws issued
// straight to the device (buffers, program, texture, four uniforms, the inverse-transpose computed
// alike) in the same run.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/ForwardRenderer.h"
#include "kelvo/renderer/scene/KeyHash.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

// Compares a full scene render with a hand-written list of device calls for the same models. World
// builds everything both paths need, and each benchmark makes its own World and passes one of its
// two frame methods to runFrames. That helper warms up, times the frames with call logging off,
// then logs one extra frame to count draws and binds. The two paths are comparable only while they
// set the same state per model, so a change to the effect or the models in the constructor belongs
// in directFrame too.
constexpr int kModels = 1000;

// Counts by name prefix, so binds of buffers, textures and programs alike add to one figure,
// provided their recorded names start with "Bind".
std::size_t bindsIn(const GLRecorder &recorder) {
    std::size_t binds = 0;
    for (const GLCall &call : recorder.calls()) {
        binds += std::string_view(call.name).starts_with("Bind") ? 1 : 0;
    }
    return binds;
}

class World {
public:
    World() : recorder(GLRecorder::Backend::Stub) {
        // Logging stays off so that timed frames do not pay for recording calls.
        recorder.setLogging(false);
        // What the stub reports as the program's inputs. It is filled in before any program is
        // linked, and the names must match those the effect and directFrame use.
        recorder.stub().attributes = {{"a_position", 1, GL_FLOAT_VEC3}};
        recorder.stub().uniforms = {{"kl_matViewProj", 1, GL_FLOAT_MAT4},
                                    {"kl_matWorld", 1, GL_FLOAT_MAT4},
                                    {"kl_matWorldIT", 1, GL_FLOAT_MAT4},
                                    {"u_color", 1, GL_FLOAT_VEC4},
                                    {"u_texture", 1, GL_SAMPLER_2D}};
        // Each benchmark builds a World in the same process, so cached GL state from an earlier
        // one is dropped before the new device is made.
        gl_cache_reset();
        device = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
        format = RefPtr<VertexFormat>::adopt(new VertexFormat({{"a_position", 3, GL_FLOAT, false}}));
        vertices = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
        // Four vertices per model make 4,000, well within the reach of the 16-bit indices below.
        // No data is uploaded, only space reserved.
        vertices->init(device.get(), format.get(), GL_STATIC_DRAW, nullptr, 0, 4 * kModels);
        indices = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
        indices->init(device.get(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, 6 * kModels);
        texture = RefPtr<Texture2D>::adopt(new Texture2D());
        (void)texture->init(device.get(), Texture::Options{});
        target = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
        (void)target->init(device.get(), 960, 540);

        renderer = RefPtr<ForwardRenderer>::adopt(new ForwardRenderer());
        // The template's name "sprite" is the one the pass below asks for, and its size matches
        // the frame buffer.
        renderer->init(device.get(), {{0, "sprite", "vs", "fs", {}}}, nullptr, 960, 540);
        auto pass = RefPtr<Pass>::adopt(new Pass("sprite"));
        // The stage "opaque" must also be in the camera's list, or the models have no stage to be
        // drawn in.
        auto technique = RefPtr<Technique>::adopt(new Technique({"opaque"}, {pass.get()}));
        effect = RefPtr<Effect>::adopt(new Effect());
        const float color[4] = {1, 0.5f, 0.25f, 1};
        effect->init(
            {technique.get()},
            {{"u_texture", Technique::Parameter("u_texture", Technique::Parameter::Type::TEXTURE_2D, texture.get())},
             {"u_color", Technique::Parameter("u_color", Technique::Parameter::Type::COLOR4, color, 1)}},
            {});
        for (int i = 0; i < kModels; ++i) {
            models.push_back(std::make_unique<Model>());
            Model &model = *models.back();
            model.setEffect(effect.get(), nullptr);
            // Each model draws its own six indices: model 10 starts at 60 and ends at 65.
            model.setInputAssembler(VertexInputBinding(vertices.get(), indices.get(), GL_TRIANGLES, 6 * i, 6));
            model.setCullingMask(1);
            // Lays the models out in rows of 40, so model 85 sits at (5, 2) and world matrices
            // differ between draws.
            Mat4::createTranslation(Vec3(static_cast<float>(i % 40), static_cast<float>(i / 40), 0),
                                    &model.getWorldMatrix());
        }
        camera = RefPtr<Camera>::adopt(new Camera());
        camera->setFrameBuffer(target.get());
        camera->setStages({"opaque"});
        scene.addCamera(camera.get());

        // directFrame binds its own program, since the renderer gets its programs from the
        // template it was given.
        program = RefPtr<Program>::adopt(new Program());
        (void)program->init(device.get(), "vs", "fs");
        program->link();
    }

    // Filling the scene is part of the measured frame, not only the rendering.
    void forwardFrame() {
        for (const auto &model : models) {
            scene.addModel(model.get());
        }
        renderer->render(&scene);
    }

    // What the renderer does for the same frame, written straight against the device.
    void directFrame() {
        // The name hashes are computed once per process, during the warm-up, so timed frames use
        // ready keys.
        static const std::size_t kMatWorld = stringHash("kl_matWorld");
        static const std::size_t kMatWorldIT = stringHash("kl_matWorldIT");
        static const std::size_t kColor = stringHash("u_color");
        static const std::size_t kTexture = stringHash("u_texture");
        static const std::size_t kViewProj = stringHash("kl_matViewProj");
        static const float kColorValue[4] = {1, 0.5f, 0.25f, 1};
        const float clearColor[4] = {0.2f, 0.3f, 0.47f, 1};
        device->setFrameBuffer(target.get());
        device->setViewport(0, 0, 960, 540);
        device->clear(3, clearColor, 1.0, 1);
        device->setUniformMat4(kViewProj, Mat4::IDENTITY);
        for (const auto &model : models) {
            const Mat4 &world = model->getWorldMatrix();
            device->setUniformMat4(kMatWorld, world);
            // Works on a copy, because inverting happens in place and the model's matrix is needed
            // again next frame. The transpose also reads and writes the same array.
            Mat4 inverseTranspose = world;
            inverseTranspose.inverse();
            MathUtil::transposeMatrix(inverseTranspose.m, inverseTranspose.m);
            device->setUniformMat4(kMatWorldIT, inverseTranspose);
            device->setTexture(kTexture, texture.get(), 0);
            device->setUniformfv(kColor, 4, kColorValue);
            const VertexInputBinding &ia = model->getInputAssembler();
            // All models share these buffers, so only the start index tells their draws apart;
            // setting them again is per-draw work the comparison is meant to include.
            device->setVertexBuffer(0, ia.getVertexBuffer(), 0);
            device->setIndexBuffer(ia.getIndexBuffer());
            device->setPrimitiveType(GL_TRIANGLES);
            device->setProgram(program.get());
            device->setCullMode(GL_BACK);
            device->draw(static_cast<std::size_t>(ia.getStart()), static_cast<GLsizei>(ia.getPrimitiveCount()));
        }
    }

    // Declared first and so destroyed last: the device and GL objects below are released while the
    // recorder still exists.
    GLRecorder recorder;
    RefPtr<DeviceGraphics> device;
    RefPtr<VertexFormat> format;
    RefPtr<VertexBuffer> vertices;
    RefPtr<IndexBuffer> indices;
    RefPtr<Texture2D> texture;
    RefPtr<FrameBuffer> target;
    RefPtr<ForwardRenderer> renderer;
    RefPtr<Effect> effect;
    // Held by pointer so a model's address stays fixed as the vector grows; the scene is handed
    // raw pointers.
    std::vector<std::unique_ptr<Model>> models;
    RefPtr<Camera> camera;
    RefPtr<Program> program;
    Scene scene;
};

template <class Frame> void runFrames(benchmark::State &state, World &world, Frame frame) {
    // Two untimed frames absorb first-use work, such as the static hashes in directFrame.
    frame();
    frame();
    for (auto _ : state) {
        frame();
    }
    // One more steady frame, logged, for the counters.
    world.device->resetDrawCalls();
    world.recorder.clear();
    world.recorder.setLogging(true);
    frame();
    world.recorder.setLogging(false);
    state.counters["draws_per_frame"] = world.device->getDrawCalls();
    state.counters["binds_per_frame"] = static_cast<double>(bindsIn(world.recorder));
    // Covers the timed frames only; the warm-up and the logged frame are left out.
    state.SetItemsProcessed(state.iterations() * kModels);
}

void BM_ForwardRender(benchmark::State &state) {
    World world;
    runFrames(state, world, [&] { world.forwardFrame(); });
}
BENCHMARK(BM_ForwardRender)->Unit(benchmark::kMicrosecond);

void BM_DirectDraw(benchmark::State &state) {
    World world;
    runFrames(state, world, [&] { world.directFrame(); });
}
BENCHMARK(BM_DirectDraw)->Unit(benchmark::kMicrosecond);

} // namespace
