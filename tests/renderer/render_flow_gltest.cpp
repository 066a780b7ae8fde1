// Frames of the render flow on a real GL context, read back from a 128 × 64 frame buffer with a
// stencil: nested and inverted masks, an effect shared inside and outside a mask, and 100,000
// vertices over two vertex pages.
#include "tests/renderer/GLContextFixture.h"
#include "tests/renderer/NodePoolFixture.h"
#include "tests/renderer/OffscreenTarget.h"
#include "tests/renderer/QuietDevice.h"

#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/ForwardRenderer.h"
#include "kelvo/renderer/scene/MaskAssembler.h"
#include "kelvo/renderer/scene/ModelBatcher.h"
#include "kelvo/renderer/scene/RenderFlow.h"
#include "kelvo/renderer/scene/SimpleSprite2D.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;
using kelvo::renderer::testing::makeFrameBuffer;
using kelvo::renderer::testing::orthoCamera;
using kelvo::renderer::testing::PlainUnit;
using Pixel = std::array<uint8_t, 4>;

namespace {

// Draws whole frames through the render flow and checks the pixels that come back. SetUp builds
// the device, an off-screen target, a renderer with one flat-colour program, a camera that clears
// to red and a unit of six nodes. A test then hangs sprites or meshes on nodes, links them with
// parent() and calls render(), so red in a frame means that nothing was drawn there. The mask test
// also records GL calls to check the stencil state behind the pixels, while the page test compares
// all 8,192 pixels.
constexpr int kWidth = 128;
constexpr int kHeight = 64;
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};

// The colour goes through unlit and the attribute is normalized, so byte 255 becomes 1.0 and is
// read back as 255. That is what allows exact pixel comparisons.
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

// 12-byte vertices: a 2D position and an RGBA colour.
struct Vertex {
    float x, y;
    uint8_t rgba[4];
};

// Quads in plain memory, each covering one rectangle in one colour.
struct Quads {
    void add(float x0, float y0, float x1, float y1, Pixel color) {
        // Indices are 16-bit, so the base wraps: quad 16,383 starts at vertex 65,532, and quad
        // 16,384 starts again at 0. A caller with more quads than that has to cut them into meshes
        // and rebase the indices.
        const uint16_t base = static_cast<uint16_t>(vertices.size() % 65536);
        for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
            vertices.push_back({x, y, {color[0], color[1], color[2], color[3]}});
        }
        // Two triangles that share the diagonal between corners 1 and 2, in the corner order
        // pushed above.
        for (uint16_t k : {0, 1, 2, 1, 3, 2}) {
            indices.push_back(static_cast<uint16_t>(base + k));
        }
    }
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
};

class RenderFlowGLTest : public kelvo::testing::GLContextFixture {
protected:
    void SetUp() override {
        frameWidth = kWidth;
        frameHeight = kHeight;
        device = kelvo::renderer::testing::quietDevice();
        target = makeFrameBuffer(device.get(), kWidth, kHeight);
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can use
        // the target without checking it.
        ASSERT_NE(target, nullptr);

        format = RefPtr<VertexFormat>::adopt(
            new VertexFormat({{"a_position", 2, GL_FLOAT, false}, {"a_color", 4, GL_UNSIGNED_BYTE, true}}));
        renderer = RefPtr<ForwardRenderer>::adopt(new ForwardRenderer());
        renderer->init(device.get(), {{0, "sprite", kVert, kFrag, {}}}, nullptr, kWidth, kHeight);
        effect = makeEffect(1);

        // Orthographic, 1 unit per pixel: pixel (x, y) shows (x - 64, y - 32).
        camera = orthoCamera(target.get(), kHeight);
        camera->setStages({"opaque"});
        camera->setColor(1, 0, 0, 1);
        camera->setClearFlags(1 | 2 | 4);
        camera->setStencil(0); // masks own the stencil bits
        scene.addCamera(camera.get());

        flow = std::make_unique<RenderFlow>(device.get(), &scene, renderer.get());
        nodes = unit.proxies(pool);
    }

    void TearDown() override {
        device->setFrameBuffer(target.get()); // what a failure's PNG shows
        GLContextFixture::TearDown();
        // The sprites were given raw pointers into `meshes` and `locals`, which are declared last
        // and therefore destroyed first. Taking the assemblers off here means no node still holds
        // a sprite when that memory goes.
        for (auto &node : nodes) {
            node->clearAssembler();
        }
    }

    // The names have to match SetUp: the pass says "sprite" like the program given to the
    // renderer, and the technique says "opaque" like the camera's stage.
    RefPtr<Effect> makeEffect(double hash) {
        auto pass = RefPtr<Pass>::adopt(new Pass("sprite"));
        pass->setCullMode(0);
        auto technique = RefPtr<Technique>::adopt(new Technique({"opaque"}, {pass.get()}));
        auto made = RefPtr<Effect>::adopt(new Effect());
        made->init({technique.get()}, {}, {});
        made->updateHash(hash);
        return made;
    }

    // The node data is written first because notifyUpdateParent makes the proxy read its parent
    // from there.
    void parent(std::size_t child, std::size_t parentIndex) {
        unit.setParent(child, 0, static_cast<uint32_t>(parentIndex));
        nodes[child]->notifyUpdateParent();
    }

    // A sprite over the rectangle in one colour; its quad lives in `meshes`.
    template <class T> RefPtr<T> sprite(float x0, float y0, float x1, float y1, Pixel color) {
        meshes.push_back(std::make_unique<Quads>());
        // The positions stay zero, since the rectangle comes from the local data below; this quad
        // supplies only the colour and the six indices.
        meshes.back()->add(0, 0, 0, 0, color);
        // Each rectangle is its own allocation, so the pointer handed to the sprite stays valid
        // when `locals` grows.
        locals.push_back(std::make_unique<std::array<float, 4>>(std::array<float, 4>{x0, y0, x1, y1}));
        auto made = RefPtr<T>::adopt(new T());
        auto list = RefPtr<RenderDataList>::adopt(new RenderDataList());
        list->updateMeshMemory(0, meshes.back()->vertices.data(), 4 * sizeof(Vertex), meshes.back()->indices.data(),
                               12);
        made->setRenderDataList(list.get());
        made->setVertexFormat(format.get());
        made->updateEffect(0, effect.get());
        made->setLocalDataMemory(locals.back()->data(), 16);
        return made;
    }

    // Binds the target before reading, whatever frame buffer the last frame left bound.
    Pixel at(int x, int y) {
        device->setFrameBuffer(target.get());
        return pixelAt(x, y);
    }
    std::vector<uint8_t> frame() {
        device->setFrameBuffer(target.get());
        return readPixels(0, 0, kWidth, kHeight);
    }
    void render() { flow->render(nodes[0].get(), 0.016f); }

    RefPtr<DeviceGraphics> device;
    RefPtr<FrameBuffer> target;
    RefPtr<VertexFormat> format;
    RefPtr<ForwardRenderer> renderer;
    RefPtr<Effect> effect;
    RefPtr<Camera> camera;
    Scene scene;
    NodeMemPool pool;
    PlainUnit unit{6};
    std::unique_ptr<RenderFlow> flow;
    std::vector<RefPtr<NodeProxy>> nodes;
    std::vector<std::unique_ptr<Quads>> meshes;
    std::vector<std::unique_ptr<std::array<float, 4>>> locals;
};

TEST_F(RenderFlowGLTest, NestedAndInvertedMasksClipOnlyTheirChildren) {
    // 0 ─┬─ 1 mask: the left half
    //    │    └─ 2 inverted mask: the top half
    //    │         └─ 3 content: everything, green
    //    └─ 4 the same effect outside the masks: the top-right quadrant, blue
    auto outer = sprite<MaskAssembler>(-64, -32, 0, 32, kBlue);
    auto inner = sprite<MaskAssembler>(-64, 0, 64, 32, kBlue);
    outer->setImageStencil(true);
    inner->setImageStencil(true);
    inner->setMaskInverted(true);
    // An inverted mask first fills its bit over everything, then its shape takes it away.
    auto everything = sprite<SimpleSprite2D>(-64, -32, 64, 32, kBlue);
    inner->setClearSubHandle(everything.get());
    auto content = sprite<SimpleSprite2D>(-64, -32, 64, 32, kGreen);
    auto outside = sprite<SimpleSprite2D>(0, 0, 64, 32, kBlue);
    parent(1, 0);
    parent(2, 1);
    parent(3, 2);
    parent(4, 0);
    nodes[1]->setAssembler(outer.get());
    nodes[2]->setAssembler(inner.get());
    nodes[3]->setAssembler(content.get());
    nodes[4]->setAssembler(outside.get());
    // POST_RENDER makes the walk call the assembler again after its children, so both masks can be
    // closed before node 4 is drawn.
    unit.dirty[1] |= NodeProxy::POST_RENDER;
    unit.dirty[2] |= NodeProxy::POST_RENDER;

    GLRecorder recorder(GLRecorder::Backend::Forward);
    render();
    // With the outer mask on bit 1 and the inner on bit 2, the content needs the value 3. Pixel
    // (10, 10) is point (-54, -22): bit 1 from the left half, bit 2 from the fill, so 3 and green.
    // At (10, 50) the inner shape removes bit 2 and leaves 1; at (100, 10) only the fill's bit 2
    // is there. Both stay red.
    struct Expected {
        int x, y;
        Pixel color;
        const char *what;
    } expected[] = {
        {10, 10, kGreen, "inside the mask, outside the inverted one"},
        {10, 50, kRed, "inside both: the inverted mask hides it"},
        {100, 10, kRed, "outside the outer mask"},
        {100, 50, kBlue, "the shared effect drawn after the masks is not clipped"},
    };
    for (const auto &e : expected) {
        EXPECT_EQ(at(e.x, e.y), e.color) << e.what;
    }
    // Arguments are logged in decimal in GL's order: face, function, reference, mask. 1028 is
    // GL_FRONT, 512 GL_NEVER and 514 GL_EQUAL. With GL_NEVER each fragment fails, so a mask shape
    // writes stencil through the fail operation and no colour.
    const auto funcs = recorder.argsOf("StencilFuncSeparate");
    const auto has = [&funcs](const std::string &args) {
        return std::find(funcs.begin(), funcs.end(), args) != funcs.end();
    };
    EXPECT_TRUE(has("1028, 512, 1, 1")) << "outer level: never, bit 1";
    EXPECT_TRUE(has("1028, 512, 2, 2")) << "inner level: never, bit 2";
    EXPECT_TRUE(has("1028, 514, 3, 3")) << "content: equal to both bits";
    const auto ops = recorder.argsOf("StencilOpSeparate");
    EXPECT_NE(std::find(ops.begin(), ops.end(), "1028, 0, 7680, 7680"), ops.end()) << "inverted: zero on fail";

    // Stencil bits or effect state left over from the first frame would change the second one.
    const std::vector<uint8_t> first = frame();
    render();
    EXPECT_EQ(frame(), first) << "frame 2 equals frame 1";
}

TEST_F(RenderFlowGLTest, AHundredThousandVerticesAreDrawnWholeOverTwoPages) {
    // 25,000 one-pixel quads: the first 16,384 (the first page) blue over the left half, the rest
    // (the second page, past 65,535 vertices) green over the right half.
    Quads quads;
    for (int q = 0; q < 25000; ++q) {
        // Quad 16,384 begins at vertex 65,536, the first number that 16 bits cannot hold.
        const bool secondPage = q >= 16384;
        const int k = secondPage ? q - 16384 : q;
        // Each half has 64 × 64 = 4,096 pixels, so the blue quads cover theirs exactly four times
        // and the 8,616 green ones cover theirs at least twice. Overlapping quads share a colour,
        // so draw order does not matter.
        const int x = (k % 64) + (secondPage ? 64 : 0), y = (k / 64) % 64;
        quads.add(float(x - 64), float(y - 32), float(x - 63), float(y - 31), secondPage ? kGreen : kBlue);
    }
    auto assembler = RefPtr<Assembler>::adopt(new Assembler());
    auto list = RefPtr<RenderDataList>::adopt(new RenderDataList());
    // Meshes of 1,000 quads; the indices of each count from its own first vertex.
    std::vector<std::vector<uint16_t>> indices(25);
    for (std::size_t m = 0; m < 25; ++m) {
        for (std::size_t i = 0; i < 6000; ++i) {
            // Undoes the wrap in Quads::add. Mesh 16 starts at vertex 64,000, and its quad 384 was
            // stored with base 0; 0 - 64,000 cut to 16 bits is 1,536, which is 384 × 4.
            indices[m].push_back(static_cast<uint16_t>(quads.indices[m * 6000 + i] - (m * 4000) % 65536));
        }
        list->updateMeshMemory(m, &quads.vertices[m * 4000], 4000 * sizeof(Vertex), indices[m].data(), 12000);
        assembler->updateEffect(m, effect.get());
    }
    assembler->setRenderDataList(list.get());
    assembler->setVertexFormat(format.get());
    nodes[1]->setAssembler(assembler.get());
    parent(1, 0);
    render();
    // All 25 meshes use one effect, so a change of vertex page is what makes the second model.
    EXPECT_EQ(flow->getModelBatcher()->getModelCount(), 2);
    const std::vector<uint8_t> pixels = frame();
    // Counting gives one failure message instead of one for each wrong pixel.
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Pixel expected = x < 64 ? kBlue : kGreen;
            wrong += std::memcmp(&pixels[(y * kWidth + x) * 4], expected.data(), 4) != 0;
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels not covered by their quad";
}

} // namespace
