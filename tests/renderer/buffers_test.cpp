// Vertex formats, vertex buffers and index buffers against the recording GL table.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/IndexBuffer.h"
#include "kelvo/renderer/gfx/VertexBuffer.h"
#include "kelvo/renderer/gfx/VertexFormat.h"

#include <gtest/gtest.h>

#include "tests/renderer/QuietDevice.h"

#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

// Each test gets a new device whose GL calls go to the recorder. SetUp clears what the device's
// creation recorded, so counts and argument lists start from the test's own calls.
class BuffersTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = kelvo::renderer::testing::quietDevice();
        recorder.clear();
    }
    // Declared before the device, so it is built first and destroyed last and is in place for the
    // device's whole life.
    GLRecorder recorder;
    RefPtr<DeviceGraphics> device;
};

// Offsets are running sums of the sizes before them: 3 floats are 12 bytes, 2 floats are 8 and 4
// bytes are 4, so a_color sits at 20. The stride of each element is the whole vertex, 24, which is
// known only once the last element has been added.
TEST_F(BuffersTest, VertexFormatLaysElementsOutInOrder) {
    VertexFormat format(
        {{"a_position", 3, GL_FLOAT, false}, {"a_uv0", 2, GL_FLOAT, false}, {"a_color", 4, GL_UNSIGNED_BYTE, true}});
    EXPECT_EQ(format.getBytes(), 24u);
    EXPECT_EQ(format.getNames(), (std::vector<std::string>{"a_position", "a_uv0", "a_color"}));
    const struct {
        const char *name;
        std::size_t offset;
        uint32_t bytes;
    } expected[] = {{"a_position", 0, 12}, {"a_uv0", 12, 8}, {"a_color", 20, 4}};
    for (const auto &e : expected) {
        const auto *element = format.getElement(e.name);
        ASSERT_NE(element, nullptr) << e.name;
        EXPECT_EQ(element->offset, e.offset) << e.name;
        EXPECT_EQ(element->bytes, e.bytes) << e.name;
        EXPECT_EQ(element->stride, 24u) << e.name;
        EXPECT_EQ(element->stream, -1) << e.name;
    }
    EXPECT_TRUE(format.getElement("a_color")->normalize);
    // A name the format does not have gives null, so callers can probe for optional attributes.
    EXPECT_EQ(format.getElement("a_normal"), nullptr);
}

TEST_F(BuffersTest, AnUnknownAttributeTypeTakesNoBytes) {
    ::testing::internal::CaptureStdout();
    // The message shows the type in decimal: 0x140A is 5130. The element counts as zero bytes, so
    // a_position still starts at 0 and the total is 3 × 4 = 12.
    VertexFormat format({{"a_odd", 2, 0x140A, false}, {"a_position", 3, GL_FLOAT, false}});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "W/renderer (47): Unknown ATTR_TYPE: 5130\n");
    EXPECT_EQ(format.getElement("a_position")->offset, 0u);
    EXPECT_EQ(format.getBytes(), 12u);
}

TEST_F(BuffersTest, IndexBufferSizesFollowTheFormat) {
    const struct {
        GLenum format;
        // Six indices each, so bytes is six times the index size. GL_FLOAT is not an index type:
        // init still succeeds, but both sizes are 0.
        uint32_t perIndex, bytes;
    } cases[] = {{GL_UNSIGNED_SHORT, 2, 12}, {GL_UNSIGNED_INT, 4, 24}, {GL_UNSIGNED_BYTE, 1, 6}, {GL_FLOAT, 0, 0}};
    for (const auto &c : cases) {
        auto buffer = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
        ASSERT_TRUE(buffer->init(device.get(), c.format, GL_STATIC_DRAW, nullptr, 0, 6));
        EXPECT_EQ(buffer->getBytesPerIndex(), c.perIndex) << c.format;
        EXPECT_EQ(buffer->getBytes(), c.bytes) << c.format;
    }
}

// An update is checked as offset plus length against the buffer's size, and one that does not fit
// is refused whole, before a GL call is made.
TEST_F(BuffersTest, UpdatesStayInsideTheBuffer) {
    auto indices = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
    ASSERT_TRUE(indices->init(device.get(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, 6));
    const uint8_t data[8] = {};
    recorder.clear();
    ::testing::internal::CaptureStdout();
    // Six 16-bit indices take 12 bytes, and 8 + 8 = 16 runs past them.
    indices->update(8, data, 8);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "E/renderer (89): Failed to update index buffer data, bytes exceed.");
    EXPECT_EQ(recorder.total(), 0u);
    // 4 + 8 = 12 ends exactly at the buffer's end and is accepted.
    indices->update(4, data, 8);
    // The recorder prints enums and pointers as decimal numbers; 34963 is GL_ELEMENT_ARRAY_BUFFER,
    // and the last number is the address of data.
    EXPECT_EQ(recorder.argsOf("BufferSubData"),
              std::vector<std::string>{"34963, 4, 8, " + std::to_string(reinterpret_cast<uintptr_t>(data))});

    VertexFormat *format = new VertexFormat({{"a_position", 3, GL_FLOAT, false}, {"a_uv0", 3, GL_FLOAT, false}});
    auto vertices = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
    recorder.clear();
    ASSERT_TRUE(vertices->init(device.get(), format, GL_DYNAMIC_DRAW, nullptr, 0, 4));
    // The vertex buffer holds its own reference to the format, so the creator's can go.
    format->release();
    EXPECT_EQ(vertices->getBytes(), 96u);
    // Two elements of 12 bytes times 4 vertices are 96. Null data still allocates the storage, so
    // the pointer is recorded as 0.
    EXPECT_EQ(recorder.argsOf("BufferData"), std::vector<std::string>{"34962, 96, 0, 35048"});
    // The array binding is given back after the upload.
    EXPECT_EQ(recorder.argsOf("BindBuffer").back(), "34962, 0");

    const std::vector<uint8_t> whole(96, 1);
    ::testing::internal::CaptureStdout();
    // One byte too far: 1 + 96 = 97.
    vertices->update(1, whole.data(), whole.size());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "E/renderer (85): Failed to update vertex buffer data, bytes exceed.");
    recorder.clear();
    // An update at offset 0 goes through BufferData with the new length of 40, not through
    // BufferSubData as the index update at offset 4 did.
    vertices->update(0, whole.data(), 40);
    EXPECT_EQ(recorder.argsOf("BufferData"),
              std::vector<std::string>{"34962, 40, " + std::to_string(reinterpret_cast<uintptr_t>(whole.data())) +
                                       ", 35048"});
}

TEST_F(BuffersTest, UpdatesAfterDestroyAreRefused) {
    auto vertices = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
    auto *format = new VertexFormat({{"a_position", 3, GL_FLOAT, false}});
    ASSERT_TRUE(vertices->init(device.get(), format, GL_STATIC_DRAW, nullptr, 0, 1));
    auto indices = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
    ASSERT_TRUE(indices->init(device.get(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, 1));
    // One reference is the creator's and one is the vertex buffer's.
    EXPECT_EQ(format->getReferenceCount(), 2u);
    vertices->destroy();
    indices->destroy();
    EXPECT_EQ(format->getReferenceCount(), 1u) << "a destroyed buffer gives up its format";
    format->release();
    recorder.clear();
    ::testing::internal::CaptureStdout();
    const uint8_t data[4] = {};
    vertices->update(0, data, 4);
    indices->update(0, data, 2);
    // The messages end without a newline, so the two run together, in the order of the update
    // calls.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "E/renderer (80): The buffer is destroyed"
                                                      "E/renderer (83): The buffer is destroyed");
    EXPECT_EQ(recorder.total(), 0u);
}

// Uploading to an index buffer has to bind it, which would displace the one the device last drew
// with. The device would go on assuming its own buffer is bound, so the upload must put that one
// back.
TEST_F(BuffersTest, IndexUploadsRestoreTheCommittedIndexBuffer) {
    auto committed = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
    ASSERT_TRUE(committed->init(device.get(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, 3));
    auto *format = new VertexFormat({{"a_position", 3, GL_FLOAT, false}});
    auto vertices = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
    ASSERT_TRUE(vertices->init(device.get(), format, GL_STATIC_DRAW, nullptr, 0, 3));
    format->release();
    ::testing::internal::CaptureStdout();
    device->setVertexBuffer(0, vertices.get());
    device->setIndexBuffer(committed.get());
    // Setting the buffers only stages them; the draw is what commits them. What it prints without
    // a program is discarded.
    device->draw(0, 3);
    ::testing::internal::GetCapturedStdout();

    auto other = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
    recorder.clear();
    ASSERT_TRUE(other->init(device.get(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, 3));
    // The new buffer is bound for its upload, then the committed one is bound again.
    EXPECT_EQ(recorder.argsOf("BindBuffer"),
              (std::vector<std::string>{"34963, " + std::to_string(other->getHandle()),
                                        "34963, " + std::to_string(committed->getHandle())}));
}

} // namespace
