// Batching against the stand-in GL: which submits share a model, what the models carry, vertex
// pages, uploads per frame, and custom GPU bindings.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/scene/Assembler.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/MeshBuffer.h"
#include "kelvo/renderer/scene/Model.h"
#include "kelvo/renderer/scene/ModelBatcher.h"
#include "kelvo/renderer/scene/RenderFlow.h"
#include "kelvo/renderer/scene/Scene.h"
#include "tests/renderer/BatchFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;
using kelvo::renderer::testing::PlainUnit;

namespace {

using ModelBatcherTest = kelvo::renderer::testing::BatchFixture;
using kelvo::renderer::testing::makeEffect;
using kelvo::renderer::testing::QuadMesh;

// Hangs assemblers on the fixture's nodes, renders a frame against the stubbed GL and reads back
// the models the batcher made. Submits that follow each other share a model while effect hash and
// culling mask agree; a full vertex page or an assembler with its own matrix starts a new one.
// Gathered vertices go into pages and their indices into one common buffer, whose uploads the
// recorder shows. Custom assemblers instead supply ranges of their own buffers, and a range that
// continues the open model extends it.
TEST_F(ModelBatcherTest, SpritesOfOneEffectShareAModelUntilTheCullingMaskChanges) {
    auto effect = makeEffect(1);
    QuadMesh a(1), b(1);
    auto first = quadAssembler(a, effect.get()), second = quadAssembler(b, effect.get());
    nodes[1]->setAssembler(first.get());
    nodes[2]->setAssembler(second.get());
    render();
    ASSERT_EQ(batcher().getModelCount(), 1);
    // A quad has 6 indices, so two quads in one model make 12.
    EXPECT_EQ(ia(0).getCount(), 12);
    EXPECT_EQ(batcher().getModel(0)->getNode(), nullptr) << "world-space vertices carry no node";

    unit.cullingMask[2] = 4;
    render();
    ASSERT_EQ(batcher().getModelCount(), 2);
    EXPECT_EQ(batcher().getModel(1)->getCullingMask(), 4);
    // Both models draw from the same index buffer; the second starts after the first quad's 6
    // indices.
    EXPECT_EQ(ia(1).getStart(), 6);

    auto nan = makeEffect(std::nan(""));
    first->updateEffect(0, nan.get());
    second->updateEffect(0, nan.get());
    // Undoing the mask change leaves the hash as the only thing that can split the sprites. They
    // even share one effect object, but NaN is not equal to itself.
    unit.cullingMask[2] = 1;
    render();
    EXPECT_EQ(batcher().getModelCount(), 2) << "a hash that is not a number never matches";
}

TEST_F(ModelBatcherTest, AModelMatrixAssemblerDrawsAloneWithItsNode) {
    auto effect = makeEffect(1);
    QuadMesh a(1), b(1), c(1);
    auto before = quadAssembler(a, effect.get()), own = quadAssembler(b, effect.get()),
         after = quadAssembler(c, effect.get());
    // Its vertices need the node's matrix, so it cannot join a model of world-space vertices. It
    // also separates its neighbours: the third sprite must not be merged into the first model, or
    // it would be drawn ahead of this one.
    own->setUseModel(true);
    nodes[1]->setAssembler(before.get());
    nodes[2]->setAssembler(own.get());
    nodes[3]->setAssembler(after.get());
    unit.setTRS(2, 7, 8, 0);
    render();
    ASSERT_EQ(batcher().getModelCount(), 3);
    EXPECT_EQ(batcher().getModel(1)->getNode(), nodes[2].get());
    // Element 12 is the x translation of a column-major matrix: 7 from the node here, 0 for the
    // batched model.
    EXPECT_EQ(batcher().getModel(1)->getWorldMatrix().m[12], 7.0f);
    EXPECT_EQ(batcher().getModel(0)->getWorldMatrix().m[12], 0.0f);
}

TEST_F(ModelBatcherTest, EntriesWithoutAnEffectAreSkipped) {
    auto effect = makeEffect(1);
    QuadMesh a(1);
    auto assembler = quadAssembler(a, effect.get(), 3);
    // The skipped middle entry does not end the batch: entries 0 and 2 still land in one model
    // with 2 * 6 indices.
    assembler->updateEffect(1, nullptr);
    nodes[1]->setAssembler(assembler.get());
    render();
    ASSERT_EQ(batcher().getModelCount(), 1);
    EXPECT_EQ(ia(0).getCount(), 12) << "entries 0 and 2";
}

TEST_F(ModelBatcherTest, VerticesPastAPageContinueInTheNextWhileIndicesKeepCounting) {
    auto effect = makeEffect(1);
    QuadMesh mesh(250); // 1,000 vertices per entry
    // Each entry brings 1,000 vertices and 1,500 indices. After 65 entries the page holds 65,000
    // vertices, and one more would make 66,000, beyond what a 16-bit index can address. The other
    // 5 entries go to a second page.
    auto assembler = quadAssembler(mesh, effect.get(), 70);
    nodes[1]->setAssembler(assembler.get());
    recorder.clear();
    render();
    MeshBuffer *buffer = batcher().getBuffer(format.get());
    ASSERT_EQ(batcher().getModelCount(), 2);
    EXPECT_EQ(ia(0).getCount(), 65 * 1500) << "65,000 vertices fill the first page";
    EXPECT_EQ(ia(1).getStart(), 65 * 1500);
    EXPECT_EQ(ia(1).getCount(), 5 * 1500);
    EXPECT_NE(ia(0).getVertexBuffer(), ia(1).getVertexBuffer());
    EXPECT_EQ(ia(0).getIndexBuffer(), ia(1).getIndexBuffer());
    EXPECT_EQ(buffer->vertexOffset, 5000u) << "the second page starts at vertex 0";
    // The first quad after the switch must count from 0 again, because its model is bound to the
    // second page. Its place in the index buffer, 97,500, keeps counting.
    std::vector<uint16_t> indices(buffer->getIndexData() + 65 * 1500, buffer->getIndexData() + 65 * 1500 + 6);
    EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
    // Two vertex uploads (the full page, then the rest) and one of indices, each sized as written.
    std::vector<std::string> uploads; // creating a page or the index buffer allocates nothing
    for (const std::string &args : recorder.argsOf("BufferData")) {
        if (args.find(", 0, 0, ") == std::string::npos) {
            uploads.push_back(args);
        }
    }
    ASSERT_EQ(uploads.size(), 3u) << recorder.dump();
    // 34962 is GL_ARRAY_BUFFER and 34963 GL_ELEMENT_ARRAY_BUFFER. At 20 bytes a vertex, 65,000
    // vertices are 1,300,000 bytes and the remaining 5,000 are 100,000; 70 * 1,500 indices of 2
    // bytes are 210,000.
    EXPECT_TRUE(uploads[0].starts_with("34962, 1300000, ")) << uploads[0];
    EXPECT_TRUE(uploads[1].starts_with("34962, 100000, ")) << uploads[1];
    EXPECT_TRUE(uploads[2].starts_with("34963, 210000, ")) << uploads[2];

    recorder.clear();
    render();
    EXPECT_EQ(recorder.count("BufferData"), 3u) << "pages are reused: the same uploads every frame";
    EXPECT_EQ(buffer->getPageCount(), 2u);
}

TEST_F(ModelBatcherTest, AnEntryLargerThanAPageIsSkippedWithALogLine) {
    auto effect = makeEffect(1);
    // An entry is not split over pages, so one that is too large for an empty page can never be
    // placed. It is dropped with a log line and the frame goes on.
    QuadMesh huge(16384); // 65,536 vertices
    auto assembler = quadAssembler(huge, effect.get());
    nodes[1]->setAssembler(assembler.get());
    ::testing::internal::CaptureStdout();
    render();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("65536 vertices exceed one vertex page"),
              std::string::npos);
    EXPECT_EQ(batcher().getModelCount(), 0);
}

class CountedCustom : public CustomAssembler {};

TEST_F(ModelBatcherTest, CustomBindingsBecomeModelsAndAContinuingRangeExtendsTheOpenOne) {
    auto e1 = makeEffect(1), e2 = makeEffect(2), e3 = makeEffect(3);
    auto vb = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
    // The buffers get no data: only their identity and their counts, 100 vertices and 60 indices,
    // matter to the batcher.
    vb->init(device.get(), format.get(), GL_STATIC_DRAW, nullptr, 0, 100);
    auto ib = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
    ib->init(device.get(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, 60);
    auto three = RefPtr<CountedCustom>::adopt(new CountedCustom());
    Effect *effects[3] = {e1.get(), e2.get(), e3.get()};
    // The ranges are 0 to 5, 6 to 11 and 12 to 17. They follow on from each other in the same
    // buffers, so only the different effects keep them in separate models. The bindings are filled
    // in ascending order because an index past the current count is refused.
    for (std::size_t i = 0; i < 3; ++i) {
        three->updateIABuffer(i, vb.get(), ib.get());
        three->updateIARange(i, static_cast<int32_t>(i * 6), 6);
        three->updateEffect(i, effects[i]);
    }
    auto continuing = RefPtr<CountedCustom>::adopt(new CountedCustom());
    continuing->updateIABuffer(0, vb.get(), ib.get());
    continuing->updateIARange(0, 18, 6); // follows binding 2 of `three`
    continuing->updateEffect(0, e3.get());
    auto beyond = RefPtr<CountedCustom>::adopt(new CountedCustom());
    beyond->updateIABuffer(0, vb.get(), ib.get());
    // Only 60 - 50 = 10 indices are left, and the count is cut to that. Its effect differs from
    // the open model's, so it becomes the fourth model.
    beyond->updateIARange(0, 50, 1000); // past the index buffer's 60 indices
    beyond->updateEffect(0, e1.get());
    nodes[1]->setAssembler(three.get());
    nodes[2]->setAssembler(continuing.get());
    nodes[3]->setAssembler(beyond.get());
    render();
    ASSERT_EQ(batcher().getModelCount(), 4);
    EXPECT_EQ(ia(0).getStart(), 0);
    EXPECT_EQ(batcher().getModel(1)->getEffect(), e2.get());
    EXPECT_EQ(ia(2).getStart(), 12);
    EXPECT_EQ(ia(2).getCount(), 12) << "the continuing range extends the open model";
    EXPECT_EQ(ia(3).getCount(), 10) << "never past the index buffer";
}

TEST(CustomAssemblerTest, BindingsAndEffectsOutOfRangeAreLoggedAndIgnored) {
    CustomAssembler assembler;
    auto effect = makeEffect(1);
    ::testing::internal::CaptureStdout();
    // An index equal to the current count appends and anything higher is refused. The assembler is
    // empty, so 1 is already too far. Effects are counted separately: effect 0 is accepted without
    // adding a binding, and after it 2 is refused.
    assembler.updateIARange(1, 0, 3);
    assembler.updateEffect(0, effect.get());
    assembler.updateEffect(2, effect.get());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "CustomAssembler:updateIA index:1 is out of range\nCustomAssembler:updateEffect index:2 out of range\n");
    EXPECT_EQ(assembler.getIACount(), 0u);
    EXPECT_EQ(assembler.getEffect(1), nullptr) << "null past the end";
    assembler.updateIARange(0, 3, 9);
    // Setting the count to 0 is not enough, because adjustIA(0) hands out the same entry again.
    // Without its defaults back it would still carry the range of 9 indices from above.
    assembler.reset();
    EXPECT_EQ(assembler.getIACount(), 0u);
    EXPECT_EQ(assembler.adjustIA(0)->getCount(), -1) << "kept for reuse, with the defaults back";
}

} // namespace
