// Models: define and property lists from the effect and custom properties, the program key hash,
// draw items and reuse; and the input ranges they draw.
#include "kelvo/renderer/scene/KeyHash.h"
#include "kelvo/renderer/scene/Model.h"

#include <gtest/gtest.h>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

// Checks how a Model gathers what a draw needs and when two input ranges can be joined. setEffect
// builds ordered lists of pointers to the define and property tables of the effect and of optional
// custom properties, plus a hash over their define keys. extractDrawItem then fills an item with
// pointers into the model, so an item is of use only while that model stays unchanged. The helper
// makes an effect with a single define, which keeps the expected hash easy to build by hand.
RefPtr<Effect> effectWithDefine(const char *name, int value) {
    auto effect = RefPtr<Effect>::adopt(new Effect());
    effect->define(name, Value(value));
    return effect;
}

TEST(ModelTest, EffectAndCustomPropertiesFormTheListsAndTheKeyHash) {
    auto effect = effectWithDefine("N", 2);
    Model model;
    model.setEffect(effect.get(), nullptr);
    ASSERT_EQ(model.getDefines().size(), 1u);
    EXPECT_EQ(model.getDefines()[0], &effect->getDefines());
    EXPECT_EQ(model.getUniforms()[0], &effect->getProperties());
    std::size_t expected = 0;
    // The key is the name followed directly by the value, so N with value 2 gives "N2". The hash
    // starts from 0 and each table's key is combined in list order.
    hash_combine(expected, stringHash("N2"));
    EXPECT_EQ(model.getDefinesKeyHash(), expected);

    // Setting the same effect again must replace the lists, not add to them. The two references
    // are the test's and the model's.
    model.setEffect(effect.get(), nullptr);
    EXPECT_EQ(effect->getReferenceCount(), 2u);
    EXPECT_EQ(model.getDefines().size(), 1u);

    // The model stores the address of these tables, not a copy, so the custom properties have to
    // outlive their use by the model.
    CustomProperties custom;
    custom.define("USE", Value(true));
    model.setEffect(effect.get(), &custom);
    ASSERT_EQ(model.getDefines().size(), 2u);
    EXPECT_EQ(model.getDefines()[1], &custom.getDefines()) << "custom defines come last and win";
    EXPECT_EQ(model.getUniforms()[1], &custom.getProperties());
    // This continues from the effect's hash, so the order counts: effect first, custom properties
    // second.
    hash_combine(expected, stringHash("USEtrue"));
    EXPECT_EQ(model.getDefinesKeyHash(), expected);

    auto twin = effectWithDefine("N", 2);
    Model other;
    other.setEffect(twin.get(), &custom);
    EXPECT_EQ(other.getDefinesKeyHash(), model.getDefinesKeyHash()) << "equal keys select one program";

    // A null effect clears everything: the reference is released, the lists are emptied and the
    // hash returns to 0.
    model.setEffect(nullptr, nullptr);
    EXPECT_EQ(effect->getReferenceCount(), 1u);
    EXPECT_TRUE(model.getDefines().empty());
    EXPECT_EQ(model.getDefinesKeyHash(), 0u);
}

TEST(ModelTest, DrawItemsPointIntoTheModelAndResetLetsGo) {
    auto effect = effectWithDefine("N", 1);
    auto vertices = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
    Model model;
    model.setEffect(effect.get(), nullptr);
    // The temporary binding is gone after this statement, so the second reference to the vertex
    // buffer is the one held by the model's own copy.
    model.setInputAssembler(VertexInputBinding(vertices.get(), nullptr, GL_TRIANGLES, 6, 12));
    EXPECT_EQ(vertices->getReferenceCount(), 2u);

    DrawItem item;
    model.extractDrawItem(item);
    EXPECT_EQ(item.model, &model);
    EXPECT_EQ(item.effect, effect.get());
    EXPECT_EQ(item.ia, &model.getInputAssembler());
    EXPECT_EQ(item.ia->getStart(), 6);
    EXPECT_EQ(item.defines->size(), 1u);
    EXPECT_EQ(item.definesKeyHash, model.getDefinesKeyHash());
    EXPECT_EQ(item.uniforms->size(), 1u);

    // The second reset finds nothing left to release; the counts below would drop too far if it
    // released again.
    model.reset();
    model.reset();
    EXPECT_EQ(effect->getReferenceCount(), 1u);
    EXPECT_EQ(vertices->getReferenceCount(), 1u);
    EXPECT_EQ(model.getEffect(), nullptr);
    EXPECT_EQ(model.getInputAssembler().getCount(), -1);
    EXPECT_TRUE(model.getUniforms().empty());
}

TEST(VertexInputBindingTest, PrimitiveCountAndMerging) {
    auto vertices = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
    vertices->setCount(30);
    auto indices = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
    indices->setCount(48);
    // A count left at its default means the whole buffer: the 48 indices if there is an index
    // buffer, otherwise the 30 vertices. An explicit count of 6 wins over both, and a binding
    // without buffers draws nothing.
    EXPECT_EQ(VertexInputBinding(vertices.get(), nullptr).getPrimitiveCount(), 30u);
    EXPECT_EQ(VertexInputBinding(vertices.get(), indices.get()).getPrimitiveCount(), 48u);
    EXPECT_EQ(VertexInputBinding(vertices.get(), indices.get(), GL_TRIANGLES, 0, 6).getPrimitiveCount(), 6u);
    EXPECT_EQ(VertexInputBinding().getPrimitiveCount(), 0u);

    const VertexInputBinding first(vertices.get(), indices.get(), GL_TRIANGLES, 0, 6);
    // The next range must start exactly where this one ends, 0 + 6 = 6. A start of 7 leaves a gap,
    // and a missing index buffer means a different source.
    EXPECT_TRUE(first.isMergeable(VertexInputBinding(vertices.get(), indices.get(), GL_TRIANGLES, 6, 6)));
    EXPECT_FALSE(first.isMergeable(VertexInputBinding(vertices.get(), indices.get(), GL_TRIANGLES, 7, 6)));
    EXPECT_FALSE(first.isMergeable(VertexInputBinding(vertices.get(), nullptr, GL_TRIANGLES, 6, 6)));
    VertexInputBinding copy = first;
    // Three owners are left: the test, first and copy. The temporaries from the checks above have
    // already let go.
    EXPECT_EQ(indices->getReferenceCount(), 3u);
    copy.clear();
    EXPECT_EQ(indices->getReferenceCount(), 2u);
    EXPECT_EQ(copy.getIndexBuffer(), nullptr);
    EXPECT_EQ(copy.getPrimitiveType(), GL_TRIANGLES);
}

} // namespace
