// Memory pools over plain memory and script typed arrays, node proxies bound to their slots, the
// parent-child links and world transforms computed from the TRS records.
#include "NodeUnit.h"

#include "kelvo/renderer/scene/MemPool.h"
#include "kelvo/renderer/scene/NodeMemPool.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvo;
using namespace kelvo::renderer;
using kelvo::testing::makeNode;
using kelvo::testing::NodeUnit;

namespace {

// Runs body with standard output redirected and returns what it printed. Google Test allows one
// stdout capture at a time, so body must not start a capture of its own.
std::string captured(const std::function<void()> &body) {
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
}

TEST(MemPoolTest, UnitSlotsAppendRefillOrIgnore) {
    MemPool pool;
    uint8_t a[8] = {}, b[8] = {};
    // The pool is still empty, so the next slot to append is 0. Filling slot 1 now would leave a
    // gap, and the call has to do nothing.
    pool.updateCommonData(1, {a, 8}, {b, 8});
    EXPECT_EQ(pool.getCommonUnit(1), nullptr) << "an index past the end is ignored";
    pool.updateCommonData(0, {a, 8}, {b, 8});
    // The usage length is 4 while the header length is 8, which shows that each array keeps its
    // own length.
    pool.updateCommonData(1, {b, 8}, {a, 4});
    ASSERT_NE(pool.getCommonUnit(1), nullptr);
    EXPECT_EQ(pool.getCommonUnit(1)->unitID, 1u);
    EXPECT_EQ(pool.getCommonUnit(1)->usage.getLength(), 4u);
    UnitCommon *first = pool.getCommonUnit(0);
    // A null pointer is passed with a length of 8 on purpose. The stored length must drop to 0, so
    // code that trusts the length cannot read through null.
    pool.updateCommonData(0, {b, 8}, {nullptr, 8});
    EXPECT_EQ(pool.getCommonUnit(0), first) << "a refill keeps the unit";
    EXPECT_EQ(first->header.getData(), b);
    EXPECT_EQ(first->usage.getData(), nullptr);
    EXPECT_EQ(first->usage.getLength(), 0u);

    // Removing the same slot twice, or slot 7 which was never filled, must be harmless. Unit 1
    // keeps its index although the list shrinks to one entry.
    pool.removeCommonData(0);
    pool.removeCommonData(0);
    pool.removeCommonData(7);
    EXPECT_EQ(pool.getCommonUnit(0), nullptr);
    ASSERT_EQ(pool.getCommonList().size(), 1u);
    // Slot 0 can be filled again in place, but the list follows the order of creation. Afterwards
    // list position 0 holds unit 1, so a list position must not be taken for a unit index.
    pool.updateCommonData(0, {a, 8}, {b, 8});
    ASSERT_EQ(pool.getCommonList().size(), 2u);
    EXPECT_EQ(pool.getCommonList()[0]->unitID, 1u) << "a recreated unit joins the list at its end";
    EXPECT_EQ(pool.getCommonList()[1]->unitID, 0u);
}

TEST(NodeMemPoolTest, ThePoolInForceIsTheLastMadeAndUninstallsOnlyItself) {
    auto first = std::make_unique<NodeMemPool>();
    EXPECT_EQ(NodeMemPool::getInstance(), first.get());
    auto second = std::make_unique<NodeMemPool>();
    EXPECT_EQ(NodeMemPool::getInstance(), second.get());
    // The first pool is destroyed while the second is in force. Its destructor may clear the
    // instance pointer just when that pointer is its own, otherwise the second pool would vanish
    // from getInstance.
    first.reset();
    EXPECT_EQ(NodeMemPool::getInstance(), second.get());
    // Once the pool in force goes, the instance becomes null. There is no stack of earlier pools
    // to fall back to.
    second.reset();
    EXPECT_EQ(NodeMemPool::getInstance(), nullptr);
}

TEST(NodeProxyTest, AProxyLeavesThePoolItJoinedWhenAnotherIsInForce) {
    auto first = std::make_unique<NodeMemPool>();
    NodeUnit unit(*first, 0, 4);
    auto node = makeNode(0, 1);
    ASSERT_TRUE(node->isBound());
    auto second = std::make_unique<NodeMemPool>();
    // The proxy joined the first pool, yet getInstance now returns the second. Its destructor has
    // to sign off from the pool it joined, because going through getInstance would leave a
    // dangling pointer in the first.
    node.reset();
    EXPECT_EQ(first->getProxy(0, 1), nullptr);
    first.reset(); // called back a freed proxy before
    second.reset();
}

TEST(NodeProxyTest, AProxyBindsToItsSlotsAndMarksThem) {
    NodeMemPool pool;
    NodeUnit unit(pool, 0, 4);
    auto *dirty = reinterpret_cast<uint32_t *>(unit.array(0));
    // The dirty word of node 2 starts with two flags set, so the check below can show that binding
    // leaves RENDER alone in it.
    dirty[2] = NodeProxy::SPRITE_ASSEMBLER | NodeProxy::RENDER;
    auto node = makeNode(0, 2);
    ASSERT_TRUE(node->isBound());
    EXPECT_EQ(node->getDirty(), dirty + 2);
    EXPECT_EQ(*node->getDirty(), NodeProxy::RENDER);
    // Each offset is the node index times the size of one element. For node 2 that is 2 × 64 = 128
    // bytes for a matrix of sixteen floats, 2 × 8 = 16 for the skew and 2 × 1 = 2 for the opacity.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(node->getWorldMatrix()), unit.array(3) + 128);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(node->getSkew()), unit.array(10) + 16);
    EXPECT_EQ(node->getOpacity(), unit.array(7) + 2);
    // A parent record takes two 32-bit words, so the one for node 2 starts at word 4. Both words
    // hold 0xFFFFFFFF while the node has no parent, because 0 would be a valid index.
    const auto *parent = reinterpret_cast<uint32_t *>(unit.array(4)) + 4;
    EXPECT_EQ(parent[0], 0xFFFFFFFFu);
    EXPECT_EQ(parent[1], 0xFFFFFFFFu);
    // The pool's array 9 stores the address of the proxy itself. The offset of 16 counts on
    // pointers of eight bytes.
    EXPECT_EQ(*reinterpret_cast<NodeProxy **>(unit.array(9) + 16), node.get());

    // The record is written after the proxy was bound, so getPosition must read the shared memory
    // at the time of the call and not a copy taken at binding.
    unit.setTRS(2, {1, 2, 3}, {0, 0, 0, 1});
    Vec3 position;
    node->getPosition(&position);
    EXPECT_EQ(position.x, 1);
    EXPECT_EQ(position.z, 3);
}

TEST(NodeProxyTest, ProxiesStayUnboundWithoutDataOrRoom) {
    // The last case asks for index 3 in a unit of three nodes, where 0 to 2 are valid. withCommon
    // matters just when there is a pool.
    const struct {
        const char *what;
        bool withPool;
        bool withCommon;
        std::size_t index;
    } cases[] = {
        {"no pool", false, true, 0},
        {"no common data", true, false, 0},
        {"index at the capacity", true, true, 3},
    };
    for (const auto &c : cases) {
        std::unique_ptr<NodeMemPool> pool;
        if (c.withPool) {
            pool = std::make_unique<NodeMemPool>();
            // The unit is declared before the proxy and the pool outside this block, so the proxy
            // is destroyed first, while its arrays and its pool still exist.
            NodeUnit unit(*pool, 0, 3);
            if (!c.withCommon) {
                // NodeUnit has filled both halves of the slot. Taking the common half away leaves
                // node arrays without their common unit, which is not enough to bind.
                pool->removeCommonData(0);
            }
            RefPtr<NodeProxy> node;
            const std::string out = captured([&] { node = makeNode(0, c.index, "lost"); });
            EXPECT_FALSE(node->isBound()) << c.what;
            EXPECT_NE(out.find("E/renderer: NodeProxy lost"), std::string::npos) << c.what << ": " << out;
            // The starting value of 5 tells a written zero from an untouched argument: an unbound
            // proxy must still set its output.
            Vec3 position(5, 5, 5);
            node->computeWorldPosition(&position);
            EXPECT_EQ(position.x, 0) << c.what;
            continue;
        }
        RefPtr<NodeProxy> node;
        // The capture here just keeps the expected error out of the test output, and its text is
        // dropped.
        captured([&] { node = makeNode(0, c.index, "lost"); });
        EXPECT_FALSE(node->isBound()) << c.what;
    }

    // A short array of any kind leaves the proxy unbound too.
    NodeMemPool pool;
    NodeUnit unit(pool, 0, 4);
    std::array<ArrayMemory, UnitNode::kArrayCount> arrays;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        // Every array is first described as exactly four nodes long over the same memory, so that
        // the skew is the one short array after the next change.
        arrays[i] = {unit.array(i), UnitNode::kElementBytes[i] * 4};
    }
    arrays[10].length = 8 * 3; // skew holds only three nodes
    pool.updateNodeData(0, arrays);
    RefPtr<NodeProxy> last;
    // Node 3 would need skew bytes 24 to 31, but the array now ends after byte 23. Node 2 uses
    // bytes 16 to 23 and still fits, so capacity is checked for each node and not for the unit as
    // a whole.
    captured([&] { last = makeNode(0, 3); });
    EXPECT_FALSE(last->isBound());
    EXPECT_TRUE(makeNode(0, 2)->isBound());
}

TEST(NodeProxyTest, ChildrenRefuseCyclesAndSecondParents) {
    NodeMemPool pool;
    NodeUnit unit(pool, 0, 4);
    auto root = makeNode(0, 0);
    auto child = makeNode(0, 1);
    auto grandchild = makeNode(0, 2);
    auto other = makeNode(0, 3);
    root->addChild(child.get());
    child->addChild(grandchild.get());
    // One reference belongs to the test's RefPtr and the other to the parent, which keeps its
    // children alive.
    EXPECT_EQ(child->getReferenceCount(), 2u);
    // Each of these calls must be refused without any change. Putting the root below its own
    // grandchild, or a node below itself, would give the chain of ancestors no end, and the child
    // already has a parent that would keep listing it.
    grandchild->addChild(root.get());
    grandchild->addChild(grandchild.get());
    other->addChild(child.get());
    root->addChild(nullptr);
    EXPECT_TRUE(grandchild->getChildren().empty());
    EXPECT_TRUE(other->getChildren().empty());
    EXPECT_EQ(child->getParent(), root.get());

    root->addChild(other.get());
    // Removal clears the child's parent and gives back the parent's reference. The sibling moves
    // up to position 0 in the list.
    root->removeChild(child.get());
    EXPECT_EQ(child->getParent(), nullptr);
    EXPECT_EQ(child->getReferenceCount(), 1u);
    ASSERT_EQ(root->getChildren().size(), 1u);
    EXPECT_EQ(root->getChildren()[0], other.get());
    // The test now holds the last reference to the child. A second removal that released it again
    // would free the node too early.
    root->removeChild(child.get());

    // This drops the last reference to the root, whose destructor must clear the parent pointer of
    // each remaining child. Otherwise the other node would point at freed memory.
    root = nullptr;
    EXPECT_EQ(other->getParent(), nullptr) << "a destroyed parent lets its children go";
    EXPECT_EQ(other->getReferenceCount(), 1u);
}

// The reference: world = parent local × child local, each built from its TRS record.
Mat4 localOf(const NodeProxy &node, bool withScale) {
    const NodeProxy::TRS &t = *node.getTRS();
    Mat4 m;
    // The matrix is translation × rotation × scale, so a point is scaled first, then turned, then
    // moved. Leaving the scale out gives the rigid part alone.
    Mat4::createTranslation(Vec3(t.x, t.y, t.z), &m);
    m.rotate(Quaternion(t.qx, t.qy, t.qz, t.qw));
    if (withScale) {
        m.scale(t.sx, t.sy, t.sz);
    }
    return m;
}

TEST(NodeProxyTest, WorldPositionAndRotationFollowTheAncestors) {
    NodeMemPool pool;
    NodeUnit unit(pool, 0, 3);
    // The square root of one half is both the sine and the cosine of 45 degrees, half the turn of
    // 90 degrees, as a unit quaternion needs.
    const float h = std::sqrt(0.5f);
    unit.setTRS(0, {10, 0, 0}, {0, h, 0, h}, {2, 2, 2}); // 90 degrees about y
    unit.setTRS(1, {1, 2, 3}, {h, 0, 0, h});             // 90 degrees about x
    unit.setTRS(2, {0, 0, -1}, {0, 0, 0, 1});
    auto root = makeNode(0, 0);
    auto child = makeNode(0, 1);
    auto leaf = makeNode(0, 2);
    root->addChild(child.get());
    child->addChild(leaf.get());

    // Worked by hand, with the child's scale taken as 1: the leaf's (0, 0, -1) turns about x into
    // (0, 1, 0) and moves to (1, 3, 3). The root doubles that to (2, 6, 6), turns it about y into
    // (6, 6, -2) and moves it to (16, 6, -2).
    Mat4 expected = localOf(*root, true);
    expected.multiply(localOf(*child, true));
    expected.multiply(localOf(*leaf, true));
    Vec3 position;
    leaf->computeWorldPosition(&position);
    // Matrices are stored by columns, so elements 12 to 14 hold the translation.
    EXPECT_NEAR(position.x, expected.m[12], 1e-5);
    EXPECT_NEAR(position.y, expected.m[13], 1e-5);
    EXPECT_NEAR(position.z, expected.m[14], 1e-5);

    Mat4 rotTrans;
    leaf->computeWorldRotTrans(&rotTrans);
    // This product leaves out the root's scale of 2. The axes from computeWorldRotTrans must keep
    // unit length, while its translation still has to include the scale and match the position
    // above.
    Mat4 rotation = localOf(*root, false);
    rotation.multiply(localOf(*child, false));
    rotation.multiply(localOf(*leaf, false));
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(rotTrans.m[i], rotation.m[i], 1e-5) << "element " << i;
    }
    EXPECT_NEAR(rotTrans.m[12], position.x, 1e-5);
    EXPECT_NEAR(rotTrans.m[14], position.z, 1e-5);
}

bool registerNothing(se::Object *) {
    return true;
}

TEST(MemPoolScriptTest, SlotsRootScriptArraysWhileTheyHoldThem) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    // The callback registers no bindings and reports success. It is queued before start, which is
    // when the engine sets up its script side.
    engine->queueRegisterCallback(registerNothing);
    ASSERT_TRUE(engine->start());
    {
        se::Object *header = se::Object::createTypedArray(se::Object::TypedArrayType::UINT16, nullptr, 8);
        se::Object *usage = se::Object::createTypedArray(se::Object::TypedArrayType::UINT32, nullptr, 16);
        // The pool lives in an inner block, so it has let go of its script objects before the
        // engine is cleaned up.
        MemPool pool;
        pool.updateCommonData(0, header, usage);
        UnitCommon *unit = pool.getCommonUnit(0);
        EXPECT_EQ(unit->usage.getLength(), 16u);
        // The root keeps the garbage collector away from the array while native code points into
        // its memory. The second reference is the pool's, next to the one the test got from
        // createTypedArray.
        EXPECT_EQ(usage->getRootCount(), 1u);
        EXPECT_EQ(usage->getRefCount(), 2);
        // Passing the same object again must not root it twice, because a single removal would
        // then leave it rooted for good.
        pool.updateCommonData(0, header, usage);
        EXPECT_EQ(usage->getRootCount(), 1u) << "the object already held changes nothing";
        // A null object empties the usage half: root and reference are given back and the data
        // pointer is cleared, while the unit and its header stay.
        pool.updateCommonData(0, header, nullptr);
        EXPECT_EQ(usage->getRootCount(), 0u);
        EXPECT_EQ(usage->getRefCount(), 1);
        EXPECT_EQ(unit->usage.getData(), nullptr);
        pool.removeCommonData(0);
        EXPECT_EQ(header->getRootCount(), 0u);
        // These are the references from creation. They must be given back before cleanup, while
        // the engine still exists.
        header->decRef();
        usage->decRef();
    }
    engine->cleanup();
}

} // namespace
