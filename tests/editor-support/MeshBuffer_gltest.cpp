// Middleware mesh buffers on a real GL context: a page holds 65,535 vertices, the next vertex
// uploads the page and starts the next one from vertex 0, a new frame writes page 0 again, and the
// manager's render pass resets and uploads every mesh buffer. Uploads are read back from GL.
#include "tests/renderer/GLContextFixture.h"

#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/IndexBuffer.h"
#include "kelvo/renderer/gfx/VertexBuffer.h"
#include "kelvo/renderer/gfx/VertexFormat.h"
#include "kelvo/renderer/scene/CustomAssembler.h"

#include <cstring>
#include <functional>
#include <vector>

using namespace kelvo;
using kelvo::renderer::gl_cache_reset;
using kelvo::middleware::IMiddleware;
using kelvo::middleware::MeshBuffer;
using kelvo::middleware::MiddlewareManager;

namespace {

using GetBufferSubData = void (*)(GLenum, GLintptr, GLsizeiptr, void *);

// Fixture for tests that compare what a mesh buffer wrote with what GL holds. SetUp builds the
// device and fetches the read-back call, readBack and storeSize look at a buffer by its GL name,
// and writeVertices fills a buffer with numbered vertices that can be recognised after the upload.
class MeshBufferGLTest : public kelvo::testing::GLContextFixture {
protected:
    void SetUp() override {
        // The cached bindings must not carry over from an earlier test, or a bind could be skipped
        // as already made.
        gl_cache_reset();
        ::testing::internal::CaptureStdout();
        renderer::DeviceGraphics::getInstance();
        ::testing::internal::GetCapturedStdout();
        // glfwGetProcAddress needs a current context, and a pointer from one context need not work
        // in another, so it is fetched for each test.
        getBufferSubData = reinterpret_cast<GetBufferSubData>(glfwGetProcAddress("glGetBufferSubData"));
        ASSERT_NE(getBufferSubData, nullptr);
    }
    void TearDown() override {
        // The manager is a singleton: without this its mesh buffers and raw timer pointers would
        // reach the next test.
        MiddlewareManager::destroyInstance();
        GLContextFixture::TearDown();
    }

    // Returns the first bytes of the buffer, cut to the size of its store. Callers can ask for
    // more than they expect, so that the length of the result shows how much was uploaded: asking
    // for 64 bytes of a 6-byte store gives 6.
    std::vector<uint8_t> readBack(GLenum target, GLuint name, std::size_t bytes) {
        std::vector<uint8_t> out(bytes);
        GLint size = 0;
        renderer::gl.BindBuffer(target, name);
        renderer::gl.GetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        // A read past the end of the store is a GL error that returns no data, so the length is
        // cut first.
        out.resize(std::min<std::size_t>(bytes, static_cast<std::size_t>(size)));
        getBufferSubData(target, 0, static_cast<GLsizeiptr>(out.size()), out.data());
        renderer::gl.BindBuffer(target, 0);
        // The binds above went past the state cache, which would otherwise still believe in its
        // old bindings.
        gl_cache_reset();
        return out;
    }
    GLint storeSize(GLenum target, GLuint name) {
        GLint size = 0;
        renderer::gl.BindBuffer(target, name);
        renderer::gl.GetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        renderer::gl.BindBuffer(target, 0);
        gl_cache_reset();
        return size;
    }

    // Writes count single-colour vertices numbered from first: x = number.
    static void writeVertices(MeshBuffer &mb, uint32_t first, uint32_t count) {
        // A vertex is 20 bytes: four floats, of which x comes first, and the colour at byte 16. No
        // space is checked here; the caller does that or stays within one page.
        for (uint32_t i = 0; i < count; ++i) {
            mb.getVB().writeFloat32(static_cast<float>(first + i));
            mb.getVB().writeFloat32(0);
            mb.getVB().writeFloat32(0);
            mb.getVB().writeFloat32(0);
            mb.getVB().writeUint32(0xFF00FF00u);
        }
    }

    GetBufferSubData getBufferSubData = nullptr;
};

TEST_F(MeshBufferGLTest, FormatsByFloatCount) {
    ASSERT_NE(middleware::vertexFormatOf(5), nullptr);
    EXPECT_EQ(middleware::vertexFormatOf(5)->getBytes(), 20u);
    EXPECT_EQ(middleware::vertexFormatOf(6)->getBytes(), 24u);
    EXPECT_EQ(middleware::vertexFormatOf(6)->getElement("a_color0")->offset, 20u);
    EXPECT_EQ(middleware::vertexFormatOf(5)->getElement("a_color0"), nullptr);
    EXPECT_EQ(middleware::vertexFormatOf(4), nullptr);
    MeshBuffer two(6);
    // 65,535 vertices of 24 bytes.
    EXPECT_EQ(two.getVB().getCapacity(), 1572840u);
    EXPECT_EQ(two.getGLVB()->getCount(), 65535u);
    EXPECT_EQ(two.getGLIB()->getCount(), 512000u);
}

TEST_F(MeshBufferGLTest, APageHolds65535VerticesAndTheNextOneSwitchesPages) {
    MeshBuffer mb(5);
    // 1,310,700 bytes fill the page exactly, so no switch is reported.
    EXPECT_FALSE(mb.getVB().checkSpace(65535 * 20, true));
    writeVertices(mb, 0, 65535);
    mb.getIB().checkSpace(6);
    for (uint16_t i : {65532, 65533, 65534}) {
        mb.getIB().writeUint16(i);
    }
    EXPECT_EQ(mb.getBufferPos(), 0u) << "65,535 vertices fit page 0";

    // One more, checked before writing: page 0 goes up, writing starts at vertex 0 of page 1.
    EXPECT_TRUE(mb.getVB().checkSpace(20, true));
    EXPECT_EQ(mb.getBufferPos(), 1u);
    EXPECT_EQ(mb.getVB().getCurPos(), 0u);
    EXPECT_EQ(mb.getIB().getCurPos(), 0u);
    ASSERT_EQ(mb.getVBArr().size(), 2u);
    ASSERT_EQ(mb.getIBArr().size(), 2u);
    // Asks for one vertex more than was written, so a store that is too large would show in the
    // size.
    const auto page0 = readBack(GL_ARRAY_BUFFER, mb.getVBArr()[0]->getHandle(), 65535 * 20 + 20);
    ASSERT_EQ(page0.size(), 65535u * 20) << "exactly the written vertices";
    float x = 0;
    std::memcpy(&x, &page0[65534 * 20], 4);
    EXPECT_EQ(x, 65534.0f);
    uint32_t color = 0;
    std::memcpy(&color, &page0[16], 4);
    EXPECT_EQ(color, 0xFF00FF00u);
    const auto indices0 = readBack(GL_ELEMENT_ARRAY_BUFFER, mb.getIBArr()[0]->getHandle(), 64);
    ASSERT_EQ(indices0.size(), 6u);
    uint16_t lastIndex = 0;
    std::memcpy(&lastIndex, &indices0[4], 2);
    EXPECT_EQ(lastIndex, 65534);

    // No vertex of page 0 has x = 70000 (they end at 65534), so finding it proves which page was
    // written.
    writeVertices(mb, 70000, 1);
    mb.getIB().checkSpace(2);
    mb.getIB().writeUint16(0); // page 1's first vertex
    mb.uploadIB();
    mb.uploadVB();
    const auto page1 = readBack(GL_ARRAY_BUFFER, mb.getVBArr()[1]->getHandle(), 1000);
    ASSERT_EQ(page1.size(), 20u);
    std::memcpy(&x, page1.data(), 4);
    EXPECT_EQ(x, 70000.0f);
    EXPECT_EQ(readBack(GL_ELEMENT_ARRAY_BUFFER, mb.getIBArr()[1]->getHandle(), 64).size(), 2u);

    // A new frame writes to page 0 again; the pages made stay.
    mb.reset();
    EXPECT_EQ(mb.getBufferPos(), 0u);
    EXPECT_EQ(mb.getVB().getCurPos(), 0u);
    writeVertices(mb, 5, 1);
    mb.uploadVB();
    EXPECT_EQ(mb.getVBArr().size(), 2u);
    // The one-vertex upload replaces the 1,310,700-byte store instead of filling its first 20
    // bytes.
    EXPECT_EQ(storeSize(GL_ARRAY_BUFFER, mb.getVBArr()[0]->getHandle()), 20);
}

TEST_F(MeshBufferGLTest, MoreThanAPageAtOnceGrowsTheBufferAndLaterPagesFollow) {
    MeshBuffer mb(5);
    writeVertices(mb, 0, 10);
    // 1,400,000 bytes exceed a whole page, so switching alone is not enough: the 10 vertices are
    // uploaded, page 1 begins and the buffer grows.
    EXPECT_TRUE(mb.getVB().checkSpace(70000 * 20, true));
    EXPECT_GE(mb.getVB().getCapacity(), 70000u * 20);
    EXPECT_EQ(storeSize(GL_ARRAY_BUFFER, mb.getVBArr()[0]->getHandle()), 200) << "the 10 vertices went up";
    EXPECT_EQ(mb.getVBArr()[1]->getCount(), 65535u) << "page 1 was made before the growth";
    // A request above the capacity forces another switch even though nothing has been written to
    // page 1.
    EXPECT_TRUE(mb.getVB().checkSpace(mb.getVB().getCapacity() + 20, true));
    EXPECT_GT(mb.getVBArr()[2]->getCount(), 70000u) << "a later page is sized to the grown buffer";
}

TEST_F(MeshBufferGLTest, PagesAnAssemblerHoldsOutliveTheMeshBuffer) {
    auto assembler = RefPtr<renderer::CustomAssembler>::adopt(new renderer::CustomAssembler());
    {
        // The mesh buffer dies at the end of this block and drops its own references; the
        // assembler took one in updateIABuffer.
        MeshBuffer mb(5);
        writeVertices(mb, 0, 4);
        mb.uploadVB();
        assembler->updateIABuffer(0, mb.getGLVB(), mb.getGLIB());
    }
    const renderer::VertexInputBinding *ia = assembler->getIA(0);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->getVertexBuffer()->getReferenceCount(), 1u) << "the assembler's reference is the last";
    // Four vertices of 20 bytes are still in GL, so the buffer object was not deleted along with
    // the mesh buffer.
    EXPECT_EQ(storeSize(GL_ARRAY_BUFFER, ia->getVertexBuffer()->getHandle()), 80);
    assembler->reset(); // lets the page go
}

struct Writer : IMiddleware {
    void update(float) override {}
    void render(float) override {
        if (write) {
            write();
        }
    }
    std::function<void()> write;
};

TEST_F(MeshBufferGLTest, TheRenderPassResetsWritesAndUploadsEveryMeshBuffer) {
    MiddlewareManager *manager = MiddlewareManager::getInstance();
    Writer writer;
    bool sawRendering = false;
    writer.write = [&] {
        sawRendering = manager->isRendering();
        MeshBuffer *mb = manager->getMeshBuffer(5);
        mb->getVB().checkSpace(40);
        writeVertices(*mb, 1, 2);
        mb->getIB().checkSpace(4);
        mb->getIB().writeUint16(0);
        mb->getIB().writeUint16(1);
    };
    manager->addTimer(&writer);
    manager->render(0.016f);
    EXPECT_TRUE(sawRendering);
    MeshBuffer *mb = manager->getMeshBuffer(5);
    EXPECT_EQ(storeSize(GL_ARRAY_BUFFER, mb->getGLVB()->getHandle()), 40);
    EXPECT_EQ(storeSize(GL_ELEMENT_ARRAY_BUFFER, mb->getGLIB()->getHandle()), 4);
    manager->render(0.016f);
    // The bytes stay readable after the pass, since the reset comes at the start of the next one.
    // Without it the second frame would leave 80.
    EXPECT_EQ(mb->getVB().length(), 40u) << "reset before the writers: one frame's bytes, not two";

    // A frame without writers uploads nothing: the last upload stays.
    manager->removeTimer(&writer);
    manager->render(0.016f);
    EXPECT_EQ(mb->getVB().length(), 0u);
    EXPECT_EQ(storeSize(GL_ARRAY_BUFFER, mb->getGLVB()->getHandle()), 40);
}

} // namespace
