// The render flow on a real GL context (run under tools/with-display): 10,000 blended 32 × 32
// sprites moving every frame against raw GL drawing the same vertices, and 2,000 sprites alternating
// two effects. Each frame ends with glFinish, so the figures include the GPU (llvmpipe under Xvfb).
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLFunctions.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/ForwardRenderer.h"
#include "kelvo/renderer/scene/NodeTransform.h"
#include "kelvo/renderer/scene/RenderFlow.h"
#include "kelvo/renderer/scene/SimpleSprite2D.h"
#include "tests/renderer/NodePoolFixture.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;
using kelvo::renderer::testing::PlainUnit;

namespace {

// Draws grids of translucent quads into an offscreen target, once through the render flow and once
// with direct GL calls. haveContext makes the single context that all four benchmarks share, so
// each run resets the GL state cache before it starts. SpriteFrame sets up the flow's side and
// place gives both sides their positions; runRaw builds world-space vertices itself. Shaders,
// colours, blending and visible area agree on both sides, so the per-sprite times can be compared.
constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr float kSize = 32;

// Used by both sides. The flow supplies its own matrices, while runRaw sets the two uniforms by
// name, so the names here and there must match.
const char *kVert = R"(attribute vec2 a_position;
attribute vec4 a_color;
uniform mat4 kl_matViewProj;
uniform mat4 kl_matWorld;
varying vec4 v_color;
void main() { v_color = a_color; gl_Position = kl_matViewProj * kl_matWorld * vec4(a_position, 0.0, 1.0); }
)";
const char *kFrag = R"(varying vec4 v_color;
void main() { gl_FragColor = v_color; }
)";

// 12 bytes: two floats, then the colour at offset 8. The vertex format in SpriteFrame and the
// attribute pointers in runRaw both rely on this layout.
struct Vertex {
    float x, y;
    uint8_t rgba[4];
};

// One hidden window for the whole run; a benchmark without a display is skipped.
bool haveContext() {
    // The lambda runs on the first call only. Later calls return the stored answer, so a failure
    // is not retried and each benchmark skips itself.
    static const bool ok = [] {
        if (!glfwInit()) {
            return false;
        }
        // Hints affect only windows created after them. The 64 x 64 size has no bearing on the
        // drawing, which goes to a framebuffer of its own.
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
        GLFWwindow *window = glfwCreateWindow(64, 64, "render flow bench", nullptr, nullptr);
        if (window == nullptr) {
            return false;
        }
        // The context must be current before the functions are loaded, because glfwGetProcAddress
        // needs one.
        glfwMakeContextCurrent(window);
        return loadGLFunctions(gl, [](const char *name) { return reinterpret_cast<void *>(glfwGetProcAddress(name)); });
    }();
    return ok;
}

// Where sprite i sits in frame f: a grid over the target that drifts by up to 7 pixels.
void place(std::size_t i, int frame, float *x, float *y) {
    *x = float(i % 29) * 32 - kWidth / 2.0f + float(frame & 7);
    *y = float((i / 29) % 17) * 32 - kHeight / 2.0f;
}

class SpriteFrame {
public:
    SpriteFrame(std::size_t sprites, int effects) : unit(sprites + 1) {
        // An earlier benchmark may have changed the state of the shared context, so the cache
        // starts afresh before a device uses it.
        gl_cache_reset();
        device = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
        Texture::Options options;
        options.width = kWidth;
        options.height = kHeight;
        auto color = RefPtr<Texture2D>::adopt(new Texture2D());
        target = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
        if (!color->init(device.get(), options) || !target->init(device.get(), kWidth, kHeight)) {
            std::fprintf(stderr, "render flow bench: no %dx%d target\n", kWidth, kHeight);
            std::abort();
        }
        target->setColorBuffer(color.get(), 0);
        format = RefPtr<VertexFormat>::adopt(
            new VertexFormat({{"a_position", 2, GL_FLOAT, false}, {"a_color", 4, GL_UNSIGNED_BYTE, true}}));
        renderer = RefPtr<ForwardRenderer>::adopt(new ForwardRenderer());
        renderer->init(device.get(), {{0, "sprite", kVert, kFrag, {}}}, nullptr, kWidth, kHeight);
        // Each effect gets its own pass and technique with equal settings and differs by its hash,
        // 1 or 2.
        for (int e = 0; e < effects; ++e) {
            auto pass = RefPtr<Pass>::adopt(new Pass("sprite"));
            pass->setCullMode(0);
            // Colour is weighted by source alpha and alpha itself by one, the same factors runRaw
            // passes to BlendFuncSeparate.
            pass->setBlend(GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_ONE,
                           GL_ONE_MINUS_SRC_ALPHA, 0xffffffff);
            pass->setDepth(false, false, GL_LESS);
            auto technique = RefPtr<Technique>::adopt(new Technique({"transparent"}, {pass.get()}));
            auto effect = RefPtr<Effect>::adopt(new Effect());
            effect->init({technique.get()}, {}, {});
            effect->updateHash(e + 1);
            // The constructor's int parameter hides the member of the same name, hence this->.
            this->effects.push_back(effect);
        }
        camera = RefPtr<Camera>::adopt(new Camera());
        camera->setType(1);
        // Half the target's height, so y runs from -270 to 270 and, at 960 x 540, x from -480 to
        // 480. That is the area place fills and the one runRaw projects.
        camera->setOrthoHeight(kHeight / 2.0f);
        camera->setNear(1);
        camera->setFar(100);
        Mat4 world;
        // The camera stands at z = 10 and the sprites lie at z = 0, so their distance of 10 falls
        // between the near plane at 1 and the far plane at 100.
        Mat4::createTranslation(Vec3(0, 0, 10), &world);
        camera->setWorldMatrix(world);
        camera->setFrameBuffer(target.get());
        camera->setStages({"transparent"});
        camera->setColor(0, 0, 0, 1);
        camera->setClearFlags(1);
        scene.addCamera(camera.get());
        flow = std::make_unique<RenderFlow>(device.get(), &scene, renderer.get());

        unit.registerWith(pool, 0);
        // All three arrays get their final size before the sprites take pointers into them;
        // growing one later would leave those pointers dangling.
        vertices.resize(sprites * 4);
        indices.resize(sprites * 6);
        locals.resize(sprites * 4);
        for (std::size_t i = 0; i <= sprites; ++i) {
            nodes.push_back(RefPtr<NodeProxy>::adopt(new NodeProxy(0, i, "", "")));
            unit.dirty[i] |= NodeProxy::RENDER;
            if (i > 0) {
                unit.setParent(i, 0, 0);
            }
            nodes.back()->notifyUpdateParent();
        }
        for (std::size_t s = 0; s < sprites; ++s) {
            for (int c = 0; c < 4; ++c) {
                // Red and green wrap at 256 and vary by sprite: sprite 10 gets 370 - 256 = 114 and
                // 910 - 768 = 142. Alpha 128 is about half, so overlapping sprites blend.
                // Positions start at zero, and the rectangle in locals gives the quad its size.
                vertices[s * 4 + c] = {0, 0, {uint8_t(s * 37), uint8_t(s * 91), 200, 128}};
            }
            const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
            std::memcpy(&indices[s * 6], quad, sizeof quad);
            const float rect[4] = {0, 0, kSize, kSize};
            std::memcpy(&locals[s * 4], rect, sizeof rect);
            auto sprite = RefPtr<SimpleSprite2D>::adopt(new SimpleSprite2D());
            auto list = RefPtr<RenderDataList>::adopt(new RenderDataList());
            // Sizes are in bytes: four 12-byte vertices make 48, and six 16-bit indices make 12.
            list->updateMeshMemory(0, &vertices[s * 4], 4 * sizeof(Vertex), &indices[s * 6], 12);
            sprite->setRenderDataList(list.get());
            sprite->setVertexFormat(format.get());
            // With two effects, even sprites take the first and odd ones the second, so no two
            // neighbours share an effect.
            sprite->updateEffect(0, this->effects[s % this->effects.size()].get());
            sprite->setLocalDataMemory(&locals[s * 4], 16);
            nodes[s + 1]->setAssembler(sprite.get());
        }
    }
    // The vertex, index and rectangle arrays are declared after the nodes and so destroyed before
    // them; the sprites have to be detached first.
    ~SpriteFrame() {
        for (auto &node : nodes) {
            node->clearAssembler();
        }
    }

    void frame(int number) {
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            float x, y;
            // Node i carries sprite i - 1. The grid has 29 * 17 = 493 cells, so 10,000 sprites
            // pile up about 20 deep. Sprite 500 in frame 10 is in column 7, row 0: x = 224 - 480 +
            // 2 = -254 and y = -270.
            place(i - 1, number, &x, &y);
            unit.setTRS(i, x, y, 0);
        }
        device->resetDrawCalls();
        flow->render(nodes[0].get(), 0.016f);
        draws = device->getDrawCalls();
        // Waits until the GPU has finished, so its work falls inside this frame's time and not a
        // later one's.
        gl.Finish();
    }

    RefPtr<DeviceGraphics> device;
    RefPtr<FrameBuffer> target;
    RefPtr<VertexFormat> format;
    RefPtr<ForwardRenderer> renderer;
    std::vector<RefPtr<Effect>> effects;
    RefPtr<Camera> camera;
    Scene scene;
    NodeMemPool pool;
    PlainUnit unit;
    std::unique_ptr<RenderFlow> flow;
    std::vector<RefPtr<NodeProxy>> nodes;
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
    std::vector<float> locals;
    uint32_t draws = 0;
};

void runFlow(benchmark::State &state, std::size_t sprites, int effects) {
    if (!haveContext()) {
        state.SkipWithError("no GL context: run under tools/with-display");
        return;
    }
    // Built ahead of the loop, so setup is not timed; the first iteration does include the flow's
    // first frame.
    SpriteFrame scene(sprites, effects);
    int number = 0;
    for (auto _ : state) {
        scene.frame(++number);
    }
    state.counters["draws_per_frame"] = scene.draws;
    // The library scales the count by the iterations, divides by the time and inverts, giving
    // seconds per sprite: 10,000 sprites at 10 ms a frame come to 1 microsecond.
    state.counters["s_per_sprite"] = benchmark::Counter(
        double(sprites), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GLSprites10kBlended(benchmark::State &state) { runFlow(state, 10000, 1); }
// Wall time, because rendering done by the GPU or by a software rasteriser's threads does not
// count as this thread's CPU time.
BENCHMARK(BM_GLSprites10kBlended)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its counterpart is the raw run of 2,000 sprites with one draw each, since the effect changes at
// each sprite.
void BM_GLSprites2kTwoEffects(benchmark::State &state) { runFlow(state, 2000, 2); }
BENCHMARK(BM_GLSprites2kTwoEffects)->Unit(benchmark::kMillisecond)->UseRealTime();

GLuint compile(GLenum type, const char *source) {
    GLuint shader = gl.CreateShader(type);
    // The null length array tells GL that the source ends at its zero byte.
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    return shader;
}

// Raw GL drawing the same frames: the same placement computed on the CPU into one buffer of
// world-space vertices, uploaded and drawn with the same shader and blend.
// drawEach: one draw per sprite instead of one for the whole buffer.
void runRaw(benchmark::State &state, std::size_t sprites, bool drawEach) {
    if (!haveContext()) {
        state.SkipWithError("no GL context: run under tools/with-display");
        return;
    }
    // The calls below go straight to GL and past the state cache, so it is reset here and again at
    // the end; otherwise a later SpriteFrame could trust outdated values and skip calls it needs.
    gl_cache_reset();
    GLuint texture, framebuffer;
    gl.GenTextures(1, &texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.GenFramebuffers(1, &framebuffer);
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    GLuint program = gl.CreateProgram();
    gl.AttachShader(program, compile(GL_VERTEX_SHADER, kVert));
    gl.AttachShader(program, compile(GL_FRAGMENT_SHADER, kFrag));
    // Attribute locations take effect at link time, so they are set before LinkProgram. The
    // pointers below count on 0 and 1.
    gl.BindAttribLocation(program, 0, "a_position");
    gl.BindAttribLocation(program, 1, "a_color");
    gl.LinkProgram(program);
    Mat4 projection, identity;
    // Covers the same 960 x 540 area centred on the origin as the flow's camera; the depth range
    // includes the sprites' z of 0.
    Mat4::createOrthographicOffCenter(-kWidth / 2.0f, kWidth / 2.0f, -kHeight / 2.0f, kHeight / 2.0f, -100, 100,
                                      &projection);
    GLuint buffers[2];
    gl.GenBuffers(2, buffers);
    gl.BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    std::vector<uint16_t> indices(sprites * 6);
    for (std::size_t s = 0; s < sprites; ++s) {
        const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
        for (int k = 0; k < 6; ++k) {
            // Indices restart at 0 every 16,384 sprites: sprite 16,384 would begin at vertex
            // 65,536, which wraps to 0, and sprite 16,385 begins at 4. The grouped draw makes up
            // for this by moving the attribute pointers.
            indices[s * 6 + k] = static_cast<uint16_t>((s * 4 + quad[k]) % 65536);
        }
    }
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
    gl.EnableVertexAttribArray(0);
    gl.EnableVertexAttribArray(1);
    // An attribute pointer remembers the array buffer bound at this moment, so the bind comes
    // first. The buffer may still be empty, as its data arrives in the loop.
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    gl.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void *>(8));
    gl.Enable(GL_BLEND);
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_CULL_FACE);
    gl.Viewport(0, 0, kWidth, kHeight);
    std::vector<Vertex> vertices(sprites * 4);
    int number = 0;
    for (auto _ : state) {
        ++number;
        for (std::size_t s = 0; s < sprites; ++s) {
            float x, y;
            place(s, number, &x, &y);
            const uint8_t r = uint8_t(s * 37), g = uint8_t(s * 91);
            // Corners are in the order the index pattern 0, 1, 2, 1, 3, 2 expects: two at the
            // bottom, then two at the top.
            vertices[s * 4 + 0] = {x, y, {r, g, 200, 128}};
            vertices[s * 4 + 1] = {x + kSize, y, {r, g, 200, 128}};
            vertices[s * 4 + 2] = {x, y + kSize, {r, g, 200, 128}};
            vertices[s * 4 + 3] = {x + kSize, y + kSize, {r, g, 200, 128}};
        }
        // Replaces the whole contents each frame. The attribute pointers stay valid because they
        // refer to the buffer object and not to its storage.
        gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(), GL_DYNAMIC_DRAW);
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.UseProgram(program);
        // Uniforms go to the program in use, so UseProgram comes first. The vertices are already
        // in world space, so kl_matWorld must leave them where they are.
        gl.UniformMatrix4fv(gl.GetUniformLocation(program, "kl_matViewProj"), 1, GL_FALSE, projection.m);
        gl.UniformMatrix4fv(gl.GetUniformLocation(program, "kl_matWorld"), 1, GL_FALSE, identity.m);
        if (!drawEach) {
            // One draw per 65,536 vertices, as 16-bit indices allow.
            for (std::size_t first = 0; first < sprites; first += 16384) {
                // 10,000 sprites fit one draw; 20,000 would take two, of 16,384 and 3,616.
                const std::size_t count = std::min<std::size_t>(16384, sprites - first);
                // Shifts the start to the group's first vertex, so that index 0 means vertex first
                // * 4.
                gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                                       reinterpret_cast<void *>(first * 4 * sizeof(Vertex)));
                gl.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                                       reinterpret_cast<void *>(first * 4 * sizeof(Vertex) + 8));
                gl.DrawElements(GL_TRIANGLES, GLsizei(count * 6), GL_UNSIGNED_SHORT, reinterpret_cast<void *>(first * 12));
            }
        } else {
            // A draw per sprite, the least GL work for that many runs.
            for (std::size_t s = 0; s < sprites; ++s) {
                // Each sprite's six indices take 12 bytes. The pointers are not moved here, so
                // this path holds for up to 16,384 sprites; the benchmark uses 2,000.
                gl.DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, reinterpret_cast<void *>(s * 12));
            }
        }
        gl.Finish();
    }
    gl.DeleteBuffers(2, buffers);
    gl.DeleteProgram(program);
    // Goes back to the default framebuffer before the offscreen one and its texture are deleted.
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &framebuffer);
    gl.DeleteTextures(1, &texture);
    gl_cache_reset();
    state.counters["s_per_sprite"] = benchmark::Counter(
        double(sprites), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RawGLSprites10kBlended(benchmark::State &state) { runRaw(state, 10000, false); }
BENCHMARK(BM_RawGLSprites10kBlended)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawGLSprites2kDrawEach(benchmark::State &state) { runRaw(state, 2000, true); }
BENCHMARK(BM_RawGLSprites2kDrawEach)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
