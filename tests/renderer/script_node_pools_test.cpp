// Node pools and a sprite built from script typed arrays in a running engine: scripts write TRS and
// dirty bits between frames (with garbage collections in between) and the batched sprite follows.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/MeshBuffer.h"
#include "kelvo/renderer/scene/ModelBatcher.h"
#include "kelvo/renderer/scene/NodeMemPool.h"
#include "kelvo/renderer/scene/RenderFlow.h"
#include "kelvo/renderer/scene/Scene.h"
#include "kelvo/renderer/scene/SimpleSprite2D.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

// Drives the render flow from typed arrays owned by a script engine and reads the batched vertices
// back. SetUp starts the engine and runs a script that creates the arrays; the test passes them to
// a node pool and a sprite, then drops its own references and the script's. Forced collections
// between frames would free any array that native code failed to hold. The engine has to be
// running before arrays are fetched, and what holds them must let go before cleanup.
bool registerNothing(se::Object *) {
    return true;
}

// Two nodes (a parent and a child with a sprite) in one unit, every array a script typed array.
const char *kScript = R"(
var n = 2;
var pools = {
  header: new Uint16Array([0, 1]), usage: new Uint32Array([1 << 16, 1 << 16]),
  dirty: new Uint32Array(n), trs: new Float32Array(10 * n), local: new Float32Array(16 * n),
  world: new Float32Array(16 * n), parent: new Uint32Array(2 * n), zOrder: new Int32Array(n),
  cullingMask: new Int32Array([1, 1]), opacity: new Uint8Array([255, 255]), is3D: new Uint8Array(n),
  node: new Float64Array(n), skew: new Float32Array(2 * n),
  vertices: new Float32Array(4 * 5), indices: new Uint16Array([0, 1, 2, 1, 3, 2]),
  corners: new Float32Array([0, 0, 10, 20]), spriteDirty: new Uint32Array([2])
};
function place(i, x, y) {
  pools.trs.set([x, y, 0, 0, 0, 0, 1, 1, 1, 1], 10 * i);
  pools.dirty[i] |= 4 | 0x80;
}
place(0, 5, 5);
place(1, 1, 0);
)";

// The engine is started and cleaned up around the test, and `format` and `flow` are members
// because batchedX needs them.
class ScriptNodePoolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = se::ScriptEngine::getInstance();
        // Queued before start(), which is when registration callbacks run.
        engine->queueRegisterCallback(registerNothing);
        ASSERT_TRUE(engine->start());
        ASSERT_TRUE(engine->evalString(kScript));
    }
    void TearDown() override { engine->cleanup(); }

    // The array named in `pools`; the test holds a reference until the pools take their own.
    se::Object *array(const char *name) {
        // Looks the array up by name and keeps the value in `held`. The returned pointer is the
        // script object itself and not the slot in `held`, so it stays usable when later calls
        // grow the vector.
        se::Value pools;
        EXPECT_TRUE(engine->globalObject()->getProperty("pools", &pools));
        held.emplace_back();
        EXPECT_TRUE(pools.toObject()->getProperty(name, &held.back()));
        return held.back().toObject();
    }
    // A failed ASSERT returns only from this helper; the test goes on with the failure noted.
    void run(const std::string &code) { ASSERT_TRUE(engine->evalString(code.c_str())) << code; }
    float batchedX(std::size_t vertex) {
        float x;
        // A vertex takes 20 bytes: two floats of position, two of texture coordinates and four
        // colour bytes. x comes first, so vertex 3 is read at byte 60. The copy avoids reading a
        // float through a byte pointer.
        std::memcpy(&x, flow->getModelBatcher()->getBuffer(format.get())->getVertexData() + vertex * 20, 4);
        return x;
    }

    se::ScriptEngine *engine = nullptr;
    std::vector<se::Value> held;
    RefPtr<VertexFormat> format;
    std::unique_ptr<RenderFlow> flow;
};

TEST_F(ScriptNodePoolsTest, AMovedParentMovesItsChildsSpriteAcrossCollections) {
    // The fixture makes no GL context, so the recorder is put in place before the device is
    // created and takes its GL calls.
    GLRecorder recorder;
    gl_cache_reset();
    auto device = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
    format = RefPtr<VertexFormat>::adopt(new VertexFormat(
        {{"a_position", 2, GL_FLOAT, false}, {"a_uv0", 2, GL_FLOAT, false}, {"a_color", 4, GL_UNSIGNED_BYTE, true}}));
    auto effect = RefPtr<Effect>::adopt(new Effect());
    Scene scene;
    {
        NodeMemPool pool;
        flow = std::make_unique<RenderFlow>(device.get(), &scene, nullptr);
        pool.updateCommonData(0, array("header"), array("usage"));
        pool.updateNodeData(0, array("dirty"), array("trs"), array("local"), array("world"), array("parent"),
                            array("zOrder"), array("cullingMask"), array("opacity"), array("is3D"), array("node"),
                            array("skew"));
        auto parent = RefPtr<NodeProxy>::adopt(new NodeProxy(0, 0, "parent", ""));
        auto child = RefPtr<NodeProxy>::adopt(new NodeProxy(0, 1, "child", ""));
        ASSERT_TRUE(child->isBound());
        // Each node has two entries, unit and index, so offset 2 is the child's pair, and it names
        // node 0 of unit 0. Both proxies exist by now and are notified next.
        run("pools.parent.set([0, 0], 2);");
        parent->notifyUpdateParent();
        child->notifyUpdateParent();
        ASSERT_EQ(child->getParent(), parent.get());

        auto sprite = RefPtr<SimpleSprite2D>::adopt(new SimpleSprite2D());
        auto list = RefPtr<RenderDataList>::adopt(new RenderDataList());
        list->updateMesh(0, array("vertices"), array("indices"));
        sprite->setRenderDataList(list.get());
        sprite->setVertexFormat(format.get());
        sprite->updateEffect(0, effect.get());
        sprite->setLocalData(array("corners"));
        sprite->setDirty(array("spriteDirty"));
        child->setAssembler(sprite.get());

        // Only native references keep the arrays alive from here on.
        held.clear();
        run("pools = null; forceGC();");
        flow->render(parent.get(), 0);
        // Parent x 5 plus child x 1 gives 6 for the left corner at 0; the right corner at 10 gives
        // 16.
        EXPECT_EQ(batchedX(0), 6.0f);
        EXPECT_EQ(batchedX(1), 16.0f);

        // Scripts move the parent through the arrays they still reach from the node proxies' pool.
        se::Object *trs = pool.getNodeUnit(0)->trs.getObject();
        se::Object *dirty = pool.getNodeUnit(0)->dirty.getObject();
        engine->globalObject()->setProperty("trs", se::Value(trs));
        engine->globalObject()->setProperty("dirty", se::Value(dirty));
        // Writes only the parent's x and dirty flag. The child's sprite has to follow: 105 + 1 =
        // 106 on the left and 116 on the right.
        run("trs[0] = 105; dirty[0] |= 4; forceGC();");
        flow->render(parent.get(), 0);
        EXPECT_EQ(batchedX(0), 106.0f) << "a clean child's sprite follows its moved parent";
        EXPECT_EQ(batchedX(3), 116.0f);

        // The child drops the sprite and the flow is destroyed while the pool and the scene still
        // exist. `flow` is a fixture member and would otherwise outlive the local scene whose
        // address it was given.
        child->clearAssembler();
        flow.reset();
    }
}

} // namespace
