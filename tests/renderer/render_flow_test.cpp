// The render flow over node pools in plain memory: which thread computes what, the matrix and
// opacity passes, levels, the two traverse functions, and script data that does not add up.
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/renderer/scene/AssemblerBase.h"
#include "kelvo/renderer/scene/NodeMemPool.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/renderer/scene/RenderFlow.h"
#include "kelvo/renderer/scene/Scene.h"
#include "tests/renderer/NodePoolFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace kelvo;
using namespace kelvo::renderer;
using kelvo::renderer::testing::PlainUnit;

namespace {

// Runs the flow with a null device and renderer, so matrices, opacity, levels and walk order are
// checked without drawing. addUnit registers plain arrays as a unit whose ID is its position in
// `units`; proxy() puts a node in level 0, and parent() moves it below another. A frame lets
// middleware update, turns dirty TRS data into local matrices, goes down the levels for world
// matrices and opacity, lets middleware render, then walks the tree calling assemblers. Tests
// write the arrays directly and read the results back from them or from the proxies. The members
// are public because the table of awkward inputs calls them from plain functions.
class RenderFlowTest : public ::testing::Test {
public:
    // Each proxy made by proxy() still has the reference it was created with. The body runs before
    // any member is destroyed, so the pool, the flow and the arrays still exist while the proxies
    // go.
    ~RenderFlowTest() override {
        for (NodeProxy *proxy : proxies) {
            proxy->release();
        }
    }

    // Units are allocated one by one, so the returned reference stays valid when later calls grow
    // the vector.
    PlainUnit &addUnit(std::size_t capacity) {
        units.push_back(std::make_unique<PlainUnit>(capacity));
        units.back()->registerWith(pool, units.size() - 1);
        return *units.back();
    }
    NodeProxy *proxy(std::size_t unit, std::size_t index, const std::string &id = "") {
        proxies.push_back(new NodeProxy(unit, index, id, id));
        proxies.back()->notifyUpdateParent(); // enters level 0, as scripts do for every new node
        return proxies.back();
    }
    // Names the parent in the node data and lets the proxy follow it, as scripts do.
    void parent(NodeProxy *child, const NodeProxy *parentProxy) {
        units[child->getUnitID()]->setParent(child->getIndex(), static_cast<uint32_t>(parentProxy->getUnitID()),
                                             static_cast<uint32_t>(parentProxy->getIndex()));
        child->notifyUpdateParent();
    }
    const Mat4 &world(std::size_t unit, std::size_t index) { return units[unit]->world[index]; }

    NodeMemPool pool;
    Scene scene;
    // Declared after `scene`, whose address it takes, and so destroyed before it.
    RenderFlow flow{nullptr, &scene, nullptr};
    std::vector<std::unique_ptr<PlainUnit>> units;
    std::vector<NodeProxy *> proxies;
};

// The number of units decides the split, not the number of nodes: here each unit has a capacity of
// just one.
TEST_F(RenderFlowTest, TheLocalPassSplitsFromFiveUnitsFirstHalfToTheWorker) {
    for (int i = 0; i < 4; ++i) {
        addUnit(1).setTRS(0, float(i + 1), 0, 0);
    }
    NodeProxy *root = proxy(0, 0);
    flow.render(root, 0);
    EXPECT_EQ(flow.getLastParallelPasses(), 0) << "4 units stay on the calling thread";
    // The local pass goes over whole units, so nodes without a proxy get their local matrix too.
    // Its mark is that LOCAL_TRANSFORM gives way to WORLD_TRANSFORM, which the level pass then
    // consumes.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(units[i]->local[0].m[12], float(i + 1));
        // Only the root has a proxy in a level, so only its world matrix follows.
        EXPECT_EQ(units[i]->dirty[0], i == 0 ? NodeProxy::WORLD_CHANGED : NodeProxy::WORLD_TRANSFORM) << i;
    }
    // The count is 1 and not 2 because level 0 has a single entry, far too few for a split of its
    // own.
    addUnit(1).setTRS(0, 5, 0, 0);
    flow.render(root, 0);
    EXPECT_EQ(flow.getLastParallelPasses(), 1) << "5 units split the local pass";
    EXPECT_EQ(units[4]->local[0].m[12], 5.0f);

    // Makes all units dirty again with x = 9 and runs the two parts by hand on this thread, which
    // shows the boundary without depending on timing: 5 / 2 = 2.
    for (auto &unit : units) {
        unit->setTRS(0, 9, 0, 0);
    }
    flow.computeLocalMatrices(0);
    for (int i = 0; i < 5; ++i) {
        // Compares two truth values, so it also fails if part 0 touches a unit beyond its range;
        // those still have their earlier x of 3, 4 and 5.
        EXPECT_EQ(units[i]->local[0].m[12] == 9.0f, i < 2) << "part 0 is units [0, 2), unit " << i;
    }
    flow.computeLocalMatrices(1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(units[i]->local[0].m[12], 9.0f) << "part 1 is units [2, 5), unit " << i;
    }
}

TEST_F(RenderFlowTest, ALevelSplitsFromFiveHundredEntriesAndEveryChildIsRight) {
    // One unit keeps the local pass on the calling thread, so any parallel pass counted here comes
    // from a level.
    PlainUnit &unit = addUnit(501);
    NodeProxy *root = proxy(0, 0);
    unit.setTRS(0, 100, 50, 0, 2, 2);
    for (std::size_t i = 1; i <= 499; ++i) {
        unit.setTRS(i, float(i), 1, 0);
        parent(proxy(0, i), root);
    }
    ASSERT_EQ(flow.getLevels()[1].size(), 499u);
    flow.render(root, 0);
    EXPECT_EQ(flow.getLastParallelPasses(), 0) << "499 entries stay on the calling thread";

    unit.setTRS(500, 500, 1, 0);
    parent(proxy(0, 500), root);
    // The first 499 children are clean by now, and only the moved root makes them change. A child
    // left out by either half would still show 100 + 2i, while the right x for child 500 is 10 + 2
    // × 500 = 1,010.
    unit.setTRS(0, 10, 20, 0, 2, 2);
    flow.render(root, 0);
    EXPECT_EQ(flow.getLastParallelPasses(), 1) << "500 entries split 250/250";
    for (std::size_t i = 1; i <= 500; ++i) {
        // Stops at the first wrong child, to avoid hundreds of equal failures.
        ASSERT_EQ(world(0, i).m[12], 10.0f + 2.0f * float(i)) << i;
        ASSERT_EQ(world(0, i).m[13], 22.0f) << i;
        ASSERT_TRUE(unit.dirty[i] & NodeProxy::WORLD_CHANGED) << i;
    }
}

TEST_F(RenderFlowTest, ChildrenFollowAMovedParentAndMultiplyOpacity) {
    PlainUnit &unit = addUnit(3);
    NodeProxy *root = proxy(0, 0);
    NodeProxy *child = proxy(0, 1);
    NodeProxy *grandchild = proxy(0, 2);
    parent(child, root);
    parent(grandchild, child);
    unit.setTRS(1, 1, 0, 0);
    unit.setTRS(2, 0, 1, 0);
    // Opacity multiplies down the tree on a scale of 255: 128 × 128 / 255 is about 64.3, kept as
    // 64, and the grandchild's 255 leaves it at 64. The grandchild itself is not flagged.
    unit.opacity = {128, 128, 255};
    unit.dirty[0] |= NodeProxy::OPACITY;
    unit.dirty[1] |= NodeProxy::OPACITY;
    flow.render(root, 0);
    EXPECT_EQ(child->getRealOpacity(), 64) << "128 under 128";
    EXPECT_EQ(grandchild->getRealOpacity(), 64) << "the parent's change reaches a clean child";
    EXPECT_EQ(world(0, 2).m[12], 1.0f);

    // Only the root is marked. The grandchild's x becomes 30 + 1 + 0 = 31 and its y 40 + 0 + 1 =
    // 41.
    unit.setTRS(0, 30, 40, 0);
    flow.render(root, 0);
    EXPECT_EQ(unit.dirty[2] & (NodeProxy::LOCAL_TRANSFORM | NodeProxy::WORLD_TRANSFORM), 0u) << "child was clean";
    EXPECT_EQ(world(0, 2).m[12], 31.0f) << "a clean child under a moved parent moves";
    EXPECT_EQ(world(0, 2).m[13], 41.0f);
    EXPECT_TRUE(unit.dirty[2] & NodeProxy::WORLD_CHANGED);
    EXPECT_FALSE(unit.dirty[2] & NodeProxy::OPACITY_CHANGED) << "this frame's bits are cleared each frame";

    flow.render(root, 0);
    EXPECT_FALSE(unit.dirty[2] & NodeProxy::WORLD_CHANGED) << "nothing moved";
}

TEST_F(RenderFlowTest, SkewIsAppliedOnlyByTheVisitWalk) {
    PlainUnit &unit = addUnit(1);
    NodeProxy *root = proxy(0, 0);
    // The angles are in degrees; 0.017453292 below converts to radians, so the expected value is
    // tan 30°, about 0.577. It is in m[4], the share of y that is added to x.
    unit.skew = {30, 0};
    flow.render(root, 0);
    EXPECT_EQ(unit.local[0].m[4], 0.0f) << "the render flow's pass ignores skew";
    // Clearing the flags proves that the visit walk recomputes the matrix by itself and does not
    // wait for a dirty bit.
    unit.dirty[0] = 0;
    root->switchTraverseToVisit();
    flow.render(root, 0);
    EXPECT_NEAR(unit.local[0].m[4], std::tan(30 * 0.017453292f), 1e-6) << "visit skews even without dirty bits";
    EXPECT_NEAR(world(0, 0).m[4], std::tan(30 * 0.017453292f), 1e-6);
}

TEST_F(RenderFlowTest, ReparentingMovesTheSubtreeAndTheSameParentChangesNothing) {
    addUnit(4);
    NodeProxy *a = proxy(0, 0), *b = proxy(0, 1), *c = proxy(0, 2), *d = proxy(0, 3);
    parent(b, a);
    parent(d, c);
    // One digit for each level, which is readable only while no level has ten entries. An emptied
    // level stays in the list and prints as 0.
    const auto sizes = [&] {
        std::string out;
        for (const auto &level : flow.getLevels()) {
            out += std::to_string(level.size());
        }
        return out;
    };
    EXPECT_EQ(sizes(), "220");
    // Only c is notified, yet d must come along: a, b, c and d now occupy levels 0 to 3.
    parent(c, b);
    EXPECT_EQ(sizes(), "1111");
    EXPECT_EQ(d->getLevel(), 3u);
    parent(c, b);
    EXPECT_EQ(sizes(), "1111") << "the current parent again: nothing moves";
    // Both the unit and the index are set to NO_PARENT. c returns to level 0 and takes d with it
    // to level 1, leaving levels 2 and 3 empty.
    units[0]->setParent(2, NodeProxy::NO_PARENT, NodeProxy::NO_PARENT);
    c->notifyUpdateParent();
    EXPECT_EQ(sizes(), "2200");
    EXPECT_EQ(c->getParent(), nullptr);
}

// Writes the walk down as text: the name when the node is handled, and the name after a slash when
// it is handled again behind its children. "rab/r" is thus r, its children a and b, then r once
// more.
struct Recorder : AssemblerBase {
    explicit Recorder(std::string *out, std::string n) : log(out), name(std::move(n)) {}
    void handle(NodeProxy *, ModelBatcher *, Scene *) override { *log += name; }
    void postHandle(NodeProxy *, ModelBatcher *, Scene *) override { *log += "/" + name; }
    std::string *log;
    std::string name;
};

TEST_F(RenderFlowTest, ChildrenAreWalkedByZOrderOnceAskedAndPostHandlesFollowThem) {
    PlainUnit &unit = addUnit(3);
    NodeProxy *root = proxy(0, 0), *first = proxy(0, 1), *second = proxy(0, 2);
    parent(first, root);
    parent(second, root);
    std::string log;
    Recorder r(&log, "r"), a(&log, "a"), b(&log, "b");
    root->setAssembler(&r);
    first->setAssembler(&a);
    second->setAssembler(&b);
    for (auto &flags : unit.dirty) {
        flags |= NodeProxy::RENDER;
    }
    // Only the root asks for the second call, so a and b never appear with a slash.
    unit.dirty[0] |= NodeProxy::POST_RENDER;
    // New z-orders alone do not sort anything. Once CHILDREN_ORDER is set, b with -1 goes before a
    // with 5, and the walk clears the bit so that later frames need not sort again.
    unit.zOrder = {0, 5, -1};
    flow.render(root, 0);
    EXPECT_EQ(log, "rab/r") << "insertion order until bit 29 is set";
    log.clear();
    unit.dirty[0] |= NodeProxy::CHILDREN_ORDER;
    flow.render(root, 0);
    EXPECT_EQ(log, "rba/r");
    EXPECT_FALSE(unit.dirty[0] & NodeProxy::CHILDREN_ORDER);
    // The recorders are locals, while the proxies live until the fixture's destructor, so the
    // nodes have to let go of them here.
    for (NodeProxy *node : {root, first, second}) {
        node->clearAssembler();
    }
}

// Tells where in the frame it is called by looking at a node's LOCAL_TRANSFORM bit: still set
// means the local pass has not run, cleared means it has. `log` and `flags` must be set before it
// is registered, and the dirty array must not be resized meanwhile.
struct FakeMiddleware : middleware::IMiddleware {
    void update(float) override { *log += localDirty() ? "update(before matrices) " : "update(after) "; }
    void render(float) override { *log += localDirty() ? "render(before) " : "render(after matrices) "; }
    bool localDirty() const { return (*flags & NodeProxy::LOCAL_TRANSFORM) != 0; }
    std::string *log;
    const uint32_t *flags;
};

TEST_F(RenderFlowTest, TheMiddlewareUpdatesBeforeTheMatricesAndRendersBeforeTheWalk) {
    PlainUnit &unit = addUnit(1);
    NodeProxy *root = proxy(0, 0);
    std::string log;
    Recorder assembler(&log, "assembler");
    root->setAssembler(&assembler);
    unit.dirty[0] |= NodeProxy::RENDER;
    FakeMiddleware fake;
    fake.log = &log;
    fake.flags = &unit.dirty[0];
    middleware::MiddlewareManager::getInstance()->addTimer(&fake);
    flow.render(root, 0);
    // The manager is shared by the whole process, so a local middleware has to be removed before
    // it goes out of scope.
    middleware::MiddlewareManager::getInstance()->removeTimer(&fake);
    EXPECT_EQ(log, "update(before matrices) render(after matrices) assembler");
    flow.render(nullptr, 0); // a null root ticks nothing
    root->clearAssembler();
}

TEST_F(RenderFlowTest, DestroyingTheFlowWhileItsWorkerWaitsReturns) {
    // Five units are enough to give the worker a part of the local pass, so it has run once and is
    // waiting again when the flow is destroyed.
    for (int i = 0; i < 5; ++i) {
        addUnit(1);
    }
    NodeProxy *root = proxy(0, 0);
    // The newer flow becomes the instance in place of the fixture's. Destroying it leaves null and
    // does not bring the earlier one back.
    auto other = std::make_unique<RenderFlow>(nullptr, &scene, nullptr);
    ASSERT_TRUE(other->hasWorker());
    other->render(root, 0);
    EXPECT_EQ(other->getLastParallelPasses(), 1);
    other.reset();
    EXPECT_EQ(RenderFlow::getInstance(), nullptr) << "the flow in force uninstalls itself";
}

} // namespace

// Script data that does not add up: each case renders (clean under ASan) and checks the outcome.
struct HostileCase {
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture and reach everything
    // through `t`.
    void (*run)(RenderFlowTest &t);
};

class RenderFlowHostileTest : public RenderFlowTest, public ::testing::WithParamInterface<HostileCase> {
public:
};

TEST_P(RenderFlowHostileTest, IsHandledWithoutTouchingOtherMemory) {
    GetParam().run(*this);
}

const HostileCase kHostileCases[] = {
    {"a unit is as large as its shortest array",
     [](RenderFlowTest &t) {
         PlainUnit &unit = t.addUnit(4);
         unit.dirty.resize(2);
         unit.world.resize(3);
         // Registering under the same ID makes the pool take the new lengths. With arrays of 4, 3
         // and 2 entries the capacity is 2, so index 2 is already out of range.
         unit.registerWith(t.pool, 0);
         NodeProxy *root = t.proxy(0, 0);
         EXPECT_FALSE(t.proxy(0, 2)->isBound()) << "past the dirty array";
         for (std::size_t i = 0; i < 2; ++i) {
             unit.setTRS(i, 1, 2, 0);
         }
         t.flow.render(root, 0);
         EXPECT_EQ(unit.local[1].m[12], 1.0f);
         EXPECT_EQ(unit.local[2].m[12], 0.0f) << "beyond the capacity nothing is written";
     }},
    {"a header under 4 bytes skips the unit",
     [](RenderFlowTest &t) {
         PlainUnit &unit = t.addUnit(1);
         unit.header.resize(1);
         unit.registerWith(t.pool, 0);
         t.flow.render(t.proxy(0, 0), 0);
         // The bit is still set because the local pass, which would have cleared it, passed over
         // this unit.
         EXPECT_TRUE(unit.dirty[0] & NodeProxy::LOCAL_TRANSFORM);
     }},
    {"a parent entry naming no unit or an index past it means no parent",
     [](RenderFlowTest &t) {
         PlainUnit &unit = t.addUnit(2);
         NodeProxy *root = t.proxy(0, 0);
         NodeProxy *child = t.proxy(0, 1);
         // Three ways to miss: a unit that was never registered, the first index past a capacity
         // of 2, and an index near the top of 32 bits.
         for (auto [u, i] : {std::pair<uint32_t, uint32_t>{7, 0}, {0, 2}, {0, 0xFFFFFFFE}}) {
             unit.setParent(1, u, i);
             child->notifyUpdateParent();
             EXPECT_EQ(child->getParent(), nullptr);
             EXPECT_EQ(child->getLevel(), 0u);
         }
         t.flow.render(root, 0);
     }},
    {"garbage in the node array is never followed",
     [](RenderFlowTest &t) {
         PlainUnit &unit = t.addUnit(2);
         NodeProxy *root = t.proxy(0, 0);
         NodeProxy *child = t.proxy(0, 1);
         unit.node[0] = 0xDEADBEEFull;
         t.parent(child, root);
         // The right parent is found although its entry in the node array is not a usable address,
         // so the lookup does not go through that array.
         EXPECT_EQ(child->getParent(), root);
         t.flow.render(root, 0);
     }},
    {"a destroyed parent's children get entries of their own",
     [](RenderFlowTest &t) {
         PlainUnit &unit = t.addUnit(3);
         NodeProxy *root = t.proxy(0, 0);
         // Made without proxy(), because the test releases it itself; the fixture's destructor
         // would otherwise release it a second time.
         auto *middle = new NodeProxy(0, 1, "m", "m");
         middle->notifyUpdateParent();
         NodeProxy *leaf = t.proxy(0, 2);
         t.parent(middle, root);
         t.parent(leaf, middle);
         middle->destroyImmediately();
         EXPECT_FALSE(middle->isBound());
         EXPECT_EQ(middle->getLevel(), NodeProxy::NO_LEVEL);
         EXPECT_EQ(leaf->getParent(), middle) << "the children still name it";
         middle->release(); // freed: nothing may read its opacity byte any more
         unit.dirty[2] |= NodeProxy::OPACITY;
         unit.opacity[2] = 7;
         t.flow.render(root, 0);
         EXPECT_EQ(leaf->getParent(), nullptr);
         EXPECT_EQ(leaf->getRealOpacity(), 7) << "a root of its own level";
     }},
    {"refilling a unit rebinds its proxies, removing it unbinds them",
     [](RenderFlowTest &t) {
         t.addUnit(2);
         NodeProxy *root = t.proxy(0, 0);
         NodeProxy *child = t.proxy(0, 1);
         t.parent(child, root);
         auto fresh = std::make_unique<PlainUnit>(2);
         fresh->setTRS(0, 3, 0, 0);
         fresh->setTRS(1, 4, 0, 0);
         // The new arrays are registered before the old ones are freed, so the proxies are never
         // left pointing at released memory.
         fresh->registerWith(t.pool, 0);
         t.units[0] = std::move(fresh); // the old arrays are freed here
         t.flow.render(root, 0);
         // 3 + 4 = 7: the child is still under the root, though no parent was written to the new
         // unit and nobody was notified.
         EXPECT_EQ(t.units[0]->world[1].m[12], 7.0f);
         EXPECT_EQ(root->getWorldMatrix(), &t.units[0]->world[0]);

         // Both halves of the unit are taken out of the pool before its arrays are freed. The
         // frame after that runs with an unbound root.
         t.pool.removeNodeData(0);
         t.pool.removeCommonData(0);
         t.units[0].reset();
         EXPECT_FALSE(root->isBound());
         EXPECT_FALSE(child->isBound());
         t.flow.render(root, 0);
         for (const auto &level : t.flow.getLevels()) {
             EXPECT_TRUE(level.empty());
         }
     }},
};

// Test names allow only letters, digits and underscores, so cases are named by position, such as
// "case0", and not by their descriptions. Inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, RenderFlowHostileTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto &info) { return "case" + std::to_string(info.index); });
