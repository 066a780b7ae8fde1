// The renderer namespace from scripts: the 26 classes with their parents and extension, pass and
// effect render states with their defaults, camera and light values, scene lists, pools, proxies,
// assemblers and renderers, and the error lines of bad calls. GL is the recorder's stub.
#include "kelvo/scripting/js-bindings/auto/jsb_renderer_auto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/scene/Assembler.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/CustomProperties.h"
#include "kelvo/renderer/scene/ForwardRenderer.h"
#include "kelvo/renderer/scene/MaskAssembler.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/renderer/scene/Pass.h"
#include "kelvo/renderer/scene/RenderDataList.h"
#include "kelvo/scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_gfx_manual.h"
#include "tests/scripting/ScriptEval.h"

namespace {

// The smallest `kl.Class.extend`: a derived constructor that runs the prototype's "ctor".
bool seedClassExtend(se::Object *) {
    // Base is whatever class extend was called on, and Derived.extend = Base.extend lets a derived
    // class be extended again. When props has no ctor, this.ctor is found further up the prototype
    // chain, so the base class's own ctor runs. The function stands first in the list that start()
    // passes, ahead of the registrations of the classes that offer extend.
    return se::ScriptEngine::getInstance()->evalString(
        "var kl = {Class: {extend: function (props) {"
        "  var Base = this;"
        "  var Derived = function () { this.ctor.apply(this, arguments); };"
        "  Derived.prototype = Object.create(Base.prototype);"
        "  for (var k in props) Derived.prototype[k] = props[k];"
        "  Derived.extend = Base.extend;"
        "  return Derived;"
        "}}};");
}

// Gives each test an engine of its own, with the gfx and renderer bindings registered, plus
// helpers that run script text and hand back its value, its native object or its error output. A
// binding that fails prints its line and the script goes on, so failures are read from the
// standard error and not from the result of evalString.
class RendererBindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No test here reads the recorded GL calls, so logging them is turned off.
        recorder.setLogging(false);
        // The state cache lives outside the fixture, so values left by an earlier test would
        // otherwise be taken for the state of this test's new recorder.
        kelvo::renderer::gl_cache_reset();
        ASSERT_TRUE(start());
    }
    // Kept apart from SetUp so that a test can start the engine again after a cleanup in mid-test.
    // The gfx registrations come before the renderer, whose methods take and return gfx objects
    // such as devices, frame buffers and textures.
    static bool start() {
        return kelvo::testing::script::startEngine(
            {seedClassExtend, register_all_gfx, register_all_gfx_manual, register_all_renderer});
    }
    void TearDown() override {
        // The engine goes first, with the script objects it holds; clearing the pool afterwards
        // drops the references that autoreleased objects still have there.
        se::ScriptEngine::getInstance()->cleanup();
        kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
    }

    struct Case {
        const char *script;
        const char *result;
        const char *line; // expected on the standard error; empty for none
    };
    // Each script's value as text, and its error line (with the failure line after it) or none.
    static void runCases(const Case *cases, std::size_t count) {
        // The rows run in order in one engine and share its global variables, so a row may use
        // what an earlier one made. Moving or removing a row can therefore break those after it,
        // and tests also look up these variables once the table is done.
        for (std::size_t i = 0; i < count; ++i) {
            const Case &c = cases[i];
            ::testing::internal::CaptureStderr();
            se::Value v;
            const bool ok = se::ScriptEngine::getInstance()->evalString(c.script, -1, &v);
            const std::string err = ::testing::internal::GetCapturedStderr();
            // This holds for the rows that expect an error too: a refused call gives undefined,
            // and the rest of the script still runs.
            EXPECT_TRUE(ok) << c.script;
            EXPECT_EQ(v.isUndefined() ? "undefined" : v.toDisplayString(), c.result) << c.script;
            // An empty line is a check in itself: the standard error must then be exactly empty,
            // so a stray message fails a row whose value is right.
            if (*c.line != '\0') {
                EXPECT_NE(err.find(c.line), std::string::npos) << c.script << "\n" << err;
                // The failure line must name a js_renderer_ binding, so this table form does not
                // suit errors raised by other modules.
                EXPECT_NE(err.find("[ERROR] Failed to invoke js_renderer_"), std::string::npos) << c.script;
            } else {
                EXPECT_EQ(err, "") << c.script;
            }
        }
    }
    // Takes the row count from the array's type, so a table can grow without a number to keep in
    // step.
    template <std::size_t N> static void runCases(const Case (&cases)[N]) { runCases(cases, N); }

    // A node unit of n nodes in a pool, every array a script typed array; `unit(pool, id, n)`.
    static void defineUnits() {
        // Array lengths follow from n: with n = 4, trs has 40 elements, local and world 64 each,
        // and parent 8, two per node. The common data is handed over before the node data of the
        // same unit. The arrays come back in u, so a test can change what the native side reads by
        // writing to them: u.parent.set([0, 0], 2) fills the pair of node 1.
        eval("function unit(pool, id, n) {"
             "  var u = {header: new Uint16Array([id, 1]), usage: new Uint32Array(n).fill(1 << 16),"
             "    dirty: new Uint32Array(n), trs: new Float32Array(10 * n), local: new Float32Array(16 * n),"
             "    world: new Float32Array(16 * n), parent: new Uint32Array(2 * n), zOrder: new Int32Array(n),"
             "    cullingMask: new Int32Array(n).fill(1), opacity: new Uint8Array(n).fill(255),"
             "    is3D: new Uint8Array(n), node: new Float64Array(n), skew: new Float32Array(2 * n)};"
             "  pool.updateCommonData(id, u.header, u.usage);"
             "  pool.updateNodeData(id, u.dirty, u.trs, u.local, u.world, u.parent, u.zOrder, u.cullingMask,"
             "                      u.opacity, u.is3D, u.node, u.skew);"
             "  return u;"
             "} 'ok'");
    }

    // A member, so it exists before SetUp starts the engine and is still there when TearDown
    // cleans the engine up.
    kelvo::renderer::GLRecorder recorder;

    // A value that is not a string gives a fixed text and no conversion, so scripts wrap numbers,
    // booleans and null in String() or join(), and end in 'ok' when there is nothing to compare.
    static std::string eval(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v)) << code;
        return v.isString() ? v.toString() : "(not a string)";
    }
    // The cast checks nothing, so T has to fit the object the script names. No reference is taken:
    // the pointer is good only as long as something else keeps the native alive, and it is null
    // when the value is not an object.
    template <class T> static T *native(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v)) << code;
        return v.isObject() ? static_cast<T *>(v.toObject()->nativePointer()) : nullptr;
    }
    // The result of the evaluation is left unchecked, because the callers look only at the text
    // that was printed.
    static std::string evalStderr(const std::string &code) {
        ::testing::internal::CaptureStderr();
        se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, nullptr);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(RendererBindingsTest, ClassesInTheNamespace) {
    // Object.keys gives names in the order they were added, so this compares the registration
    // order as well as the set of classes.
    EXPECT_EQ(eval("Object.keys(renderer).join()"),
              "ProgramLib,Camera,AssemblerBase,Assembler,AssemblerSprite,SimpleSprite3D,MemPool,NodeProxy,"
              "SimpleSprite2D,SlicedSprite3D,EffectNative,MeshAssembler,CustomProperties,MaskAssembler,Light,"
              "NodeMemPool,TiledMapAssembler,Base,ForwardRenderer,View,RenderFlow,SlicedSprite2D,Scene,"
              "RenderDataList,PassNative,CustomAssembler");
    EXPECT_EQ(eval("typeof renderer.PassNative.extend"), "undefined");

    // Parents, members and extension as the generator's manifest lists them.
    std::ifstream in(RENDERER_MANIFEST);
    // A path that cannot be opened leaves the stream empty, and the assertion below then stops the
    // test before an empty manifest can reach the script.
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    // The manifest text is pasted in as an object literal, and each mismatch adds a name to
    // problems, so a failure prints which class or method is wrong. The ctor has to be the
    // prototype's own property: an inherited one would make a class look extendable just because
    // its parent is.
    EXPECT_EQ(eval("var manifest = " + text.str() + ";"
                   "var problems = [];"
                   "manifest.modules[0].classes.forEach(function (c) {"
                   "  var cls = renderer[c.name];"
                   "  var parent = Object.getPrototypeOf(cls.prototype);"
                   "  if (c.parent ? parent !== renderer[c.parent].prototype"
                   "               : parent !== Object.prototype) problems.push(c.name + ' parent');"
                   "  c.methods.forEach(function (m) {"
                   "    if (typeof cls.prototype[m.name] !== 'function') problems.push(m.binding); });"
                   "  var extendable = typeof cls.extend === 'function' && cls.prototype.hasOwnProperty('ctor');"
                   "  if (extendable !== c.extendable) problems.push(c.name + ' extend');"
                   "});"
                   "problems.join()"),
              "");
    // Inherited members answer on the derived classes.
    EXPECT_EQ(eval("var mask = new renderer.MaskAssembler(); [typeof mask.setLocalData, typeof mask.updateEffect, "
                   "typeof mask.setDirty, typeof new renderer.NodeMemPool().updateCommonData, "
                   "typeof new renderer.ForwardRenderer().getProgramLib].join()"),
              "function,function,function,function,function");
}

TEST_F(RendererBindingsTest, ADerivedScriptClassGetsANativeMaskFromCtor) {
    // new Mask() runs ctor, inherited from MaskAssembler's prototype, and that is what binds a
    // native to the derived object. Without it setMaskInverted would have nothing to act on.
    EXPECT_EQ(eval("var Mask = renderer.MaskAssembler.extend({tag: function () { return 'derived'; }});"
                   "var m = new Mask(); m.setMaskInverted(true);"
                   "[m.tag(), m.getMaskInverted(), m instanceof renderer.SimpleSprite2D].join()"),
              "derived,true,true");
    // Fetched as the base Ref and then cast with a check, which proves that the native made for a
    // derived script class is a full MaskAssembler and not one of its bases.
    auto *mask = dynamic_cast<kelvo::renderer::MaskAssembler *>(native<kelvo::Ref>("m"));
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(mask->getMaskInverted());
    // A derived object is an Assembler wherever one is taken; a mask is never its own sub-handle.
    const unsigned refs = mask->getReferenceCount();
    // Passing the mask to itself must leave the count alone. With reference counting, a mask that
    // held itself would keep its count above zero and would never be freed.
    EXPECT_EQ(eval("m.setRenderSubHandle(m); m.setClearSubHandle(m); 'ok'"), "ok");
    EXPECT_EQ(mask->getReferenceCount(), refs);
    EXPECT_EQ(eval("var other = new renderer.MaskAssembler(); other.setRenderSubHandle(m); 'ok'"), "ok");
    // Another mask does take it, and holds exactly one reference, so the unchanged count above is
    // down to the self check and not to handles that are never retained.
    EXPECT_EQ(mask->getReferenceCount(), refs + 1);
    // The constructor's arguments go to _ctor; the native is made by the default constructor.
    EXPECT_EQ(eval("var seen = []; renderer.Assembler.prototype._ctor = function (a, b) { seen.push(a + b); };"
                   "var a = new renderer.Assembler(1, 2); a.ignoreOpacityFlag(); [seen.join(), "
                   "a.isIgnoreOpacityFlag()].join()"),
              "3,true");
}

TEST_F(RendererBindingsTest, PassRenderStatesTakeTheirDefaults) {
    // Each call leaves out arguments on purpose: setBlend gets none, setDepth and setStencilFront
    // only their first. The closing d makes the pass itself the value of the script, so that its
    // native can be read directly.
    auto *pass = native<kelvo::renderer::Pass>("var d = new renderer.PassNative(); d.setBlend(); d.setStencilFront(0x202);"
                                                "d.setDepth(true); d.setCullMode(0x10405); d");
    ASSERT_NE(pass, nullptr);
    EXPECT_TRUE(pass->getBlend());
    EXPECT_EQ(pass->getBlendEq(), 0x8006);
    EXPECT_EQ(pass->getBlendSrc(), 1);
    EXPECT_EQ(pass->getBlendDst(), 0);
    EXPECT_EQ(pass->getBlendAlphaEq(), 0x8006);
    EXPECT_EQ(pass->getBlendSrcAlpha(), 1);
    EXPECT_EQ(pass->getBlendDstAlpha(), 0);
    EXPECT_EQ(pass->getBlendColor(), 0xFFFFFFFFu);
    EXPECT_TRUE(pass->getDepthTest());
    EXPECT_FALSE(pass->getDepthWrite());
    EXPECT_EQ(pass->getDepthFunc(), 0x201);
    // The mode is kept in 16 bits: 0x10405 & 0xFFFF = 0x405.
    EXPECT_EQ(pass->getCullMode(), 0x405);
    // No call turned the stencil test on by name; setting the front state did it.
    EXPECT_TRUE(pass->getStencilTest());
    const auto &front = pass->getStencilFront();
    // The one argument given is the function, 0x202; the fields after it hold defaults.
    EXPECT_EQ(front.func, 0x202);
    EXPECT_EQ(front.ref, 0);
    EXPECT_EQ(front.mask, 0xFF);
    EXPECT_EQ(front.failOp, 0x1E00);
    EXPECT_EQ(front.zFailOp, 0x1E00);
    EXPECT_EQ(front.zPassOp, 0x1E00);
    EXPECT_EQ(front.writeMask, 0xFF);
    // The script reaches 'x' although the call before it is refused, since a wrong count prints an
    // error and does not throw.
    EXPECT_EQ(eval("d.setBlend(1, 2, 3, 4, 5, 6, 7, 8); 'x'"), "x");
    EXPECT_EQ(pass->getBlendSrc(), 1); // the bad count changed nothing


    EXPECT_EQ(eval("var p = new renderer.PassNative('sprite'); p.getProgramName()"), "sprite");
    EXPECT_EQ(eval("p.setProgramName('other'); p.getProgramName()"), "other");
    EXPECT_EQ(eval("String(p.getStencilTest())"), "false");
    EXPECT_EQ(eval("p.setStencilFront(0x202); String(p.getStencilTest())"), "true");
    EXPECT_EQ(eval("p.disableStencilTest(); String(p.getStencilTest())"), "false");
    // The back state turns the test on again after disableStencilTest, even with no arguments,
    // just as the front state does.
    EXPECT_EQ(eval("p.setStencilBack(); String(p.getStencilTest())"), "true");
    EXPECT_EQ(eval("var q = new renderer.PassNative(); q.getProgramName()"), "");

    // Methods report the count they expected, while the constructor gives just the count it got. A
    // refused constructor still leaves a script object behind, but with no native bound to it, so
    // the next method call on it reports "Invalid Native Object".
    const struct {
        const char *call;
        const char *message;
    } errors[] = {
        {"p.setBlend(1, 2, 3, 4, 5, 6, 7, 8)", "wrong number of arguments: 8, was expecting 7\n"},
        {"p.setDepth(true, true, 0x201, 1)", "wrong number of arguments: 4, was expecting 3\n"},
        {"p.setBlend('x')", "js_renderer_Pass_setBlend : Error processing arguments"},
        {"new renderer.PassNative('a', 'b')", "wrong number of arguments: 2\n"},
        {"var bad = new renderer.PassNative('a', 'b'); bad.getProgramName()", "Invalid Native Object"},
        {"p.setCullMode()", "wrong number of arguments: 0, was expecting 1\n"},
    };
    for (const auto &e : errors) {
        const std::string err = evalStderr(e.call);
        EXPECT_NE(err.find(e.message), std::string::npos) << e.call << ": " << err;
    }
}

TEST_F(RendererBindingsTest, EffectDefaultsAndDefines) {
    EXPECT_EQ(eval("var e = new renderer.EffectNative(); String(e.getHash())"), "0");
    // The fraction survives, so the hash is held as a floating-point number and not as an integer.
    EXPECT_EQ(eval("e.updateHash(12.5); String(e.getHash())"), "12.5");
    // The two lookups differ on a missing name: a property comes back as an object of type 0 with
    // an empty name, a define as null.
    EXPECT_EQ(eval("JSON.stringify(e.getProperty('absent'))"), "{\"type\":0,\"name\":\"\"}");
    EXPECT_EQ(eval("String(e.getDefine('absent'))"), "null");
    EXPECT_EQ(eval("e.define('USE_TEXTURE', true); String(e.getDefine('USE_TEXTURE'))"), "true");
    EXPECT_EQ(eval("e.define('LEVEL', 3); String(e.getDefine('LEVEL'))"), "3");
    // Pass setters on an effect without technique change nothing and do not fail.
    EXPECT_EQ(eval("e.setBlend(); e.setStencil(); e.setCullMode(0x405); e.setStencilTest(true); 'ok'"), "ok");
    // f takes over the hash and the defines of e, which the next line relies on when it reads
    // LEVEL from f.
    EXPECT_EQ(eval("var f = new renderer.EffectNative(); f.copy(e); String(f.getHash())"), "12.5");
    // Copying null is accepted and keeps what f had, and clear leaves the defines in place, so
    // LEVEL is still 3 afterwards.
    EXPECT_EQ(eval("f.copy(null); f.clear(); String(f.getDefine('LEVEL'))"), "3");

    // NaN is refused while the arguments are converted, before the setter runs, so the hash stays
    // at 12.5.
    std::string err = evalStderr("e.updateHash(NaN)");
    EXPECT_NE(err.find("js_renderer_Effect_updateHash : Error processing arguments"), std::string::npos) << err;
    EXPECT_EQ(eval("String(e.getHash())"), "12.5");
    // A camera is a native object of another class and {} has no native at all; both are stopped
    // at the same conversion step.
    err = evalStderr("e.copy(new renderer.Camera())");
    EXPECT_NE(err.find("js_renderer_Effect_copy : Error processing arguments"), std::string::npos) << err;
    err = evalStderr("e.copy({})");
    EXPECT_NE(err.find("js_renderer_Effect_copy : Error processing arguments"), std::string::npos) << err;

    EXPECT_EQ(eval("var c = new renderer.CustomProperties(); c.define('A', 1); c.define('A', [1, 2]); 'ok'"), "ok");
}

TEST_F(RendererBindingsTest, CameraValuesWidenFromFloats) {
    // The natives hold floats and scripts see doubles, so the nearest float shows in full: 0.01
    // reads back as 0.009999999776482582. Expected values have to be written in this widened form.
    EXPECT_EQ(eval("var c = new renderer.Camera(); [c.getType(), c.getFov(), c.getNear(), c.getFar(), "
                   "c.getOrthoHeight(), c.getDepth(), c.getStencil(), c.getClearFlags(), c.getCullingMask(), "
                   "c.getPriority(), c.getStages().length].join(',')"),
              "0,0.7853981852531433,0.009999999776482582,1000,10,1,1,3,1,0,0");
    // Type and clear flags keep just their low 8 bits: 0x101 gives 1 and 0x107 gives 7. The
    // culling mask keeps its sign, so -1 comes back as -1, and 0.1 is widened from a float like
    // the defaults above.
    EXPECT_EQ(eval("c.setType(0x101); c.setClearFlags(0x107); c.setCullingMask(-1); c.setStages(['opaque', "
                   "'transparent']); c.setFov(0.1); [c.getType(), c.getClearFlags(), c.getCullingMask(), "
                   "c.getStages().join('+'), c.getFov()].join(',')"),
              "1,7,-1,opaque+transparent,0.10000000149011612");
    EXPECT_EQ(eval("c.setWorldMatrix(new Float32Array([1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1])); 'ok'"), "ok");
    // A single string is not taken for a list of one stage.
    const std::string err = evalStderr("c.setStages('opaque')");
    EXPECT_NE(err.find("js_renderer_Camera_setStages : Error processing arguments"), std::string::npos) << err;
}

TEST_F(RendererBindingsTest, LightValuesAndUniforms) {
    // As with the camera, the fractions are floats widened to doubles: a bias of 0.0005 reads
    // 0.0005000000237487257.
    EXPECT_EQ(eval("var l = new renderer.Light(); [l.getType(), l.getIntensity(), l.getRange(), l.getSpotAngle(), "
                   "l.getSpotExp(), l.getShadowType(), l.getShadowResolution(), l.getShadowBias(), "
                   "l.getShadowMinDepth(), l.getShadowMaxDepth(), l.getFrustumEdgeFalloff()].join(',')"),
              "0,1,1,1.0471975803375244,1,0,1024,0.0005000000237487257,1,1,0");
    // The uniform is the colour times the intensity: (1, 0.5, 0.25) * 2 = (2, 1, 0.5). It comes
    // back with x, y and z, while the colour itself stays unscaled with r, g and b.
    EXPECT_EQ(eval("l.setColor(1, 0.5, 0.25); l.setIntensity(2); JSON.stringify([l.getColor(), l.getColorUniform()])"),
              "[{\"r\":1,\"g\":0.5,\"b\":0.25},{\"x\":2,\"y\":1,\"z\":0.5}]");
    EXPECT_EQ(eval("l.setType(1); l.setShadowMinDepth(3); l.setShadowMaxDepth(30); "
                   "[l.getShadowMinDepth(), l.getShadowMaxDepth(), l.getViewProjMatrix().length].join(',')"),
              "3,30,16");
    // Getters check the count too, so an extra argument is an error and is not ignored as in plain
    // script functions.
    const std::string err = evalStderr("l.getColor(1)");
    EXPECT_NE(err.find("wrong number of arguments: 1, was expecting 0"), std::string::npos) << err;
}

TEST_F(RendererBindingsTest, SceneListsAndSort) {
    // The null camera is accepted without being stored, which is why the count below is 2 and
    // index 2 gives null.
    eval("var s = new renderer.Scene(); var a = new renderer.Camera(); var b = new renderer.Camera();"
         "a.setPriority(5); b.setPriority(-1); s.addCamera(a); s.addCamera(b); s.addCamera(null);"
         "var l = new renderer.Light(); s.addLight(l); s.addView(new renderer.View());");
    EXPECT_EQ(eval("[s.getCameraCount(), s.getLightCount(), s.getCamera(0) === a, String(s.getCamera(2))].join(',')"),
              "2,1,true,null");
    // Priorities sort in ascending order, and the scene's own list is reordered: a was added first
    // with 5 and now stands behind b with -1.
    EXPECT_EQ(eval("s.sortCameras(); s.getCameras().map(function (c) { return c.getPriority(); }).join(',')"), "-1,5");
    // A native that already has a script object comes back as that same object, so === works
    // across the list getter and the indexed one.
    EXPECT_EQ(eval("String(s.getLights()[0] === l && s.getLight(0) === l)"), "true");
    // Removing a light that is no longer in the list is harmless. Taking out b, first after the
    // sort, moves a down to index 0.
    EXPECT_EQ(eval("s.removeCamera(b); s.removeLight(l); s.removeLight(l); [s.getCameraCount(), "
                   "s.getLightCount(), s.getCamera(0) === a].join(',')"),
              "1,0,true");
    const std::string err = evalStderr("s.addCamera(l)");
    EXPECT_NE(err.find("js_renderer_Scene_addCamera : Error processing arguments"), std::string::npos) << err;
    // The scene retains its cameras: they outlive their script objects being dropped and collected.
    eval("a = null; b = null; s.getCameras().length = 0;");
    // The script variables are gone by now, and emptying the array from getCameras() did not touch
    // the scene's own list. What is left at index 0 is the camera with priority 5.
    se::ScriptEngine::getInstance()->garbageCollect();
    EXPECT_EQ(eval("String(s.getCamera(0).getPriority())"), "5");
}


TEST_F(RendererBindingsTest, PoolsProxiesRenderDataAndFlow) {
    defineUnits();
    // Unit 0 has four nodes, so indices 0 to 3 are valid and 4 is the first one past the end; unit
    // 3 was never filled. Each refused constructor still lets its script reach 'made', and the row
    // that then calls a method shows that the object has no native.
    const Case cases[] = {
        {"var pool = new renderer.NodeMemPool(); var u0 = unit(pool, 0, 4);"
         "var root = new renderer.NodeProxy(0, 0, 'root', 'r'); root.enableVisit(); 'ok'", "ok", ""},
        // Too few arguments, a unit without data and an index past the arrays bind no native.
        {"var short = new renderer.NodeProxy(0, 1, 'x'); 'made'", "made",
         "js_renderer_NodeProxy_constructor : Error processing arguments"},
        {"short.enableVisit()", "undefined", "js_renderer_NodeProxy_enableVisit : Invalid Native Object"},
        {"var far = new renderer.NodeProxy(3, 0, 'x', 'y'); 'made'", "made",
         "js_renderer_NodeProxy_constructor : Error processing arguments"},
        {"far.disableVisit()", "undefined", "js_renderer_NodeProxy_disableVisit : Invalid Native Object"},
        {"new renderer.NodeProxy(0, 4, 'x', 'y'); 'made'", "made",
         "js_renderer_NodeProxy_constructor : Error processing arguments"},
        {"new renderer.NodeProxy(0, -1, 'x', 'y'); 'made'", "made",
         "js_renderer_NodeProxy_constructor : Error processing arguments"},
        // Counts, arrays and inherited pool methods.
        {"pool.updateNodeData(0, u0.dirty, u0.trs, u0.local, u0.world, u0.parent, u0.zOrder, u0.cullingMask,"
         " u0.opacity, u0.is3D, u0.node)", "undefined", "wrong number of arguments: 11, was expecting 12\n"},
        {"pool.updateNodeData(1, 'x', u0.trs, u0.local, u0.world, u0.parent, u0.zOrder, u0.cullingMask,"
         " u0.opacity, u0.is3D, u0.node, u0.skew)", "undefined",
         "js_renderer_NodeMemPool_updateNodeData : Error processing arguments"},
        {"var mp = new renderer.MemPool(); mp.updateCommonData(0, null, undefined); mp.updateCommonData(2, null,"
         " null); mp.removeCommonData(5); mp.removeCommonData(0); mp.removeCommonData(0); 'ok'", "ok", ""},
        {"mp.updateCommonData(0, [1], null)", "undefined",
         "js_renderer_MemPool_updateCommonData : Error processing arguments"},
        {"mp.updateCommonData(0, {}, null)", "undefined",
         "js_renderer_MemPool_updateCommonData : Error processing arguments"},
        {"mp.removeCommonData()", "undefined", "wrong number of arguments: 0, was expecting 1\n"},
        // Proxy methods.
        {"var child = new renderer.NodeProxy(0, 1, 'child', 'c'); u0.parent.set([0, 0], 2);"
         "child.notifyUpdateParent(); child.setName('kid'); child.switchTraverseToVisit();"
         "child.switchTraverseToRender(); child.setAssembler(null); child.clearAssembler(); 'ok'", "ok", ""},
        {"child.setAssembler(new renderer.Camera())", "undefined",
         "js_renderer_NodeProxy_setAssembler : Error processing arguments"},
        {"child.setName()", "undefined", "wrong number of arguments: 0, was expecting 1\n"},
        {"child.disableVisit(1)", "undefined", "wrong number of arguments: 1, was expecting 0\n"},
        // Render data: grows to the index, a missing array keeps what the entry had.
        {"var rd = new renderer.RenderDataList(); rd.updateMesh(3, null, null);"
         "rd.updateMesh(0, new Float32Array(4), new Uint16Array(6)); rd.updateMesh(0, null, new Uint16Array(3)); rd",
         "[object Object]", ""},
        {"rd.updateMesh(-1, null, null)", "undefined", "js_renderer_RenderDataList_updateMesh : Error processing arguments"},
        {"rd.updateMesh(65536, null, null)", "undefined",
         "js_renderer_RenderDataList_updateMesh : Error processing arguments"},
        {"rd.updateMesh('1', null, null)", "undefined",
         "js_renderer_RenderDataList_updateMesh : Error processing arguments"},
        {"rd.updateMesh(0, 'x', null)", "undefined", "js_renderer_RenderDataList_updateMesh : Error processing arguments"},
        // The flow: nulls it would dereference fail; a null root renders nothing.
        {"var scene = new renderer.Scene(); var fr = new renderer.ForwardRenderer();"
         "new renderer.RenderFlow(null, scene, fr); 'made'", "made",
         "js_renderer_RenderFlow_constructor : Error processing arguments"},
        {"new renderer.RenderFlow(gfx.Device.getInstance(), scene); 'made'", "made",
         "js_renderer_RenderFlow_constructor : Error processing arguments"},
        {"new renderer.RenderFlow(gfx.Device.getInstance(), new renderer.Camera(), fr); 'made'", "made",
         "js_renderer_RenderFlow_constructor : Error processing arguments"},
        {"var flow = new renderer.RenderFlow(gfx.Device.getInstance(), scene, fr); flow.render(null, 0);"
         "flow.render(root, 0.016); 'ok'", "ok", ""},
        {"flow.render(root, 'x')", "undefined", "js_renderer_RenderFlow_render : Error processing arguments"},
        {"flow.render(new renderer.Scene(), 0)", "undefined", "js_renderer_RenderFlow_render : Error processing arguments"},
        {"flow.render(root)", "undefined", "wrong number of arguments: 1, was expecting 2\n"},
    };
    // Has to come first: the lookups below read rd, child and root, which the rows create.
    runCases(cases);
    auto *list = native<kelvo::renderer::RenderDataList>("rd");
    ASSERT_NE(list, nullptr);
    // The highest index accepted was 3, so the list has 3 + 1 = 4 entries; the refused indices -1
    // and 65536 added none.
    EXPECT_EQ(list->getMeshCount(), 4u);
    // Float32Array(4) is 4 * 4 = 16 bytes, and the later update of entry 0 passed null for the
    // vertices, so they stay. Its new index array has 3 elements and replaces the earlier 6.
    EXPECT_EQ(list->getRenderData(0)->getVerticesBytes(), 16u);
    EXPECT_EQ(list->getRenderData(0)->getIndicesCount(), 3u);
    auto *child = native<kelvo::renderer::NodeProxy>("child");
    ASSERT_NE(child, nullptr);
    // notifyUpdateParent read the pair of node 1, elements 2 and 3 of u0.parent. The row had set
    // both to 0, which leads to node 0 of unit 0, the root.
    EXPECT_EQ(child->getParent(), native<kelvo::renderer::NodeProxy>("root"));
    EXPECT_EQ(child->getName(), "kid");
}

TEST_F(RendererBindingsTest, AssemblerFamily) {
    // The flags array is shared with the native and not copied. It starts as 3, so bits 1 and 2
    // are set and 4 is not; disableDirty(1) then leaves 3 - 1 = 2 in the script's own flags[0].
    // Before an array is set, and again after setDirty(null), isDirty answers false.
    const Case cases[] = {
        {"var a = new renderer.SimpleSprite2D(); [a.isDirty(1), a.isIgnoreOpacityFlag()].join()", "false,false", ""},
        {"a.disableDirty(1); var flags = new Uint32Array([3]); a.setDirty(flags); a.setDirty(flags);"
         "[a.isDirty(1), a.isDirty(4)].join()", "true,false", ""},
        {"a.disableDirty(1); [a.isDirty(1), a.isDirty(2), flags[0]].join()", "false,true,2", ""},
        {"a.setDirty(null); a.isDirty(2)", "false", ""},
        {"a.setDirty([1])", "undefined", "js_renderer_AssemblerBase_setDirty : Error processing arguments"},
        {"a.setDirty('x')", "undefined", "js_renderer_AssemblerBase_setDirty : Error processing arguments"},
        {"a.setDirty(5)", "undefined", "js_renderer_AssemblerBase_setDirty : Error processing arguments"},
        {"a.setLocalData(new Float32Array([0, 0, 4, 4])); a.setLocalData(null); 'ok'", "ok", ""},
        {"a.setLocalData({})", "undefined", "js_renderer_AssemblerSprite_setLocalData : Error processing arguments"},
        {"a.setUseModel(0.5); a.setUseModel('x'); 'ok'", "ok", ""},
        {"a.setUseModel()", "undefined", "wrong number of arguments: 0, was expecting 1\n"},
        {"a.ignoreWorldMatrix(true)", "undefined", "wrong number of arguments: 1, was expecting 0\n"},
        // Entry indices: 0 to 65535.
        {"a.updateMeshIndex(3, 0); a.updateVerticesRange(1, 0, 4); a.updateIndicesRange(2, 0, 6);"
         "a.updateEffect(0, new renderer.EffectNative()); 'ok'", "ok", ""},
        {"a.updateMeshIndex(-1, 0)", "undefined", "js_renderer_Assembler_updateMeshIndex : Error processing arguments"},
        {"a.updateVerticesRange(65536, 0, 4)", "undefined",
         "js_renderer_Assembler_updateVerticesRange : Error processing arguments"},
        {"a.updateIndicesRange(1e300, 0, 4)", "undefined",
         "js_renderer_Assembler_updateIndicesRange : Error processing arguments"},
        {"a.updateEffect(NaN, null)", "undefined", "js_renderer_Assembler_updateEffect : Error processing arguments"},
        {"a.updateEffect(0, new renderer.PassNative())", "undefined",
         "js_renderer_Assembler_updateEffect : Error processing arguments"},
        {"a.setVertexFormat(5)", "undefined", "js_renderer_Assembler_setVertexFormat : Error processing arguments"},
        {"a.setVertexFormat(null); a.setRenderDataList(new renderer.RenderDataList()); a.setRenderDataList(null); 'ok'",
         "ok", ""},
        {"a.setRenderDataList(new renderer.Scene())", "undefined",
         "js_renderer_Assembler_setRenderDataList : Error processing arguments"},
        // Custom properties: none at first, then the very script object.
        {"String(a.getCustomProperties())", "null", ""},
        {"var props = new renderer.CustomProperties(); a.setCustomProperties(props); a.getCustomProperties() === props",
         "true", ""},
        {"a.setCustomProperties(new renderer.Light())", "undefined",
         "js_renderer_Assembler_setCustomProperties : Error processing arguments"},
        // Custom assembler, tiled map, mesh.
        {"var ca = new renderer.CustomAssembler(); ca.updateEffect(0, new renderer.EffectNative());"
         "ca.updateEffect(2, new renderer.EffectNative()); ca.updateIABuffer(0, new gfx.VertexBuffer(),"
         " new gfx.IndexBuffer()); ca.clearEffect(); 'ok'", "ok", ""},
        {"ca.updateIABuffer(0, new gfx.IndexBuffer(), null)", "undefined",
         "js_renderer_CustomAssembler_updateIABuffer : Error processing arguments"},
        {"var tm = new renderer.TiledMapAssembler(); tm.updateNodes(0, ['a', 'b']); tm.updateNodes(0, ['c']);"
         "tm.clearNodes(7); 'ok'", "ok", ""},
        {"tm.updateNodes(0, ['a', 1])", "undefined", "js_renderer_TiledMapAssembler_updateNodes : Error processing arguments"},
        {"var mesh = new renderer.MeshAssembler(); mesh.setNode(null); 'ok'", "ok", ""},
        {"mesh.setNode(mesh)", "undefined", "js_renderer_MeshAssembler_setNode : Error processing arguments"},
        {"var mask = new renderer.MaskAssembler(); mask.setImageStencil(1); mask.setClearSubHandle(a);"
         "mask.setRenderSubHandle(new renderer.MeshAssembler()); mask.getMaskInverted()", "false", ""},
        {"mask.setClearSubHandle(ca)", "undefined", "js_renderer_MaskAssembler_setClearSubHandle : Error processing arguments"},
        {"renderer.Assembler.prototype.updateEffect.call(ca, 0, null)", "undefined",
         "js_renderer_Assembler_updateEffect : Invalid Native Object"},
    };
    // The rows leave a and ca behind, whose native state is checked below.
    runCases(cases);
    ::testing::internal::CaptureStdout();
    // clearEffect in the table left ca with no effects, so index 2 lies past the end. The message
    // goes to the standard output; runCases captures just the standard error, so the earlier call
    // with index 2 could stand in a row that expects no error.
    eval("ca.updateEffect(2, new renderer.EffectNative()); 'ok'");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CustomAssembler:updateEffect index:2 out of range"), std::string::npos) << out;
    auto *a = native<kelvo::renderer::Assembler>("a");
    ASSERT_NE(a, nullptr);
    // updateMeshIndex(3, 0) reached the highest index accepted, giving 3 + 1 = 4 entries. The call
    // with 65536 was refused before it could grow the list.
    EXPECT_EQ(a->getIACount(), 4u);
    // The setter goes by truthiness: 0.5 and 'x' both count as true, and neither is an error.
    EXPECT_TRUE(a->getUseModel());
    auto *ca = native<kelvo::renderer::CustomAssembler>("ca");
    ASSERT_NE(ca, nullptr);
    // Cleared in the table, and the call with index 2 above added nothing.
    EXPECT_EQ(ca->getEffectCount(), 0u);
    // clearEffect drops the effects alone; the entry that updateIABuffer made is still there.
    EXPECT_EQ(ca->getIACount(), 1u);
    // The third reset runs on a bare AssemblerBase with nothing set, which has to work as well.
    EXPECT_EQ(eval("a.reset(); ca.reset(); new renderer.AssemblerBase().reset(); 'ok'"), "ok");
    EXPECT_EQ(a->getIACount(), 0u);
    EXPECT_EQ(ca->getIACount(), 0u);
}

TEST_F(RendererBindingsTest, RenderersCamerasFrameBuffersAndShadowMaps) {
    // A refused setFrameBuffer leaves the former buffer attached, as the === row shows, while
    // undefined detaches it just as null does. A light makes no shadow map while its shadow type
    // is 0; after setShadowType(1), update makes one of the default resolution, 1024. Unlike
    // addCamera, which passes over null quietly, addLight and addView report an error.
    const Case cases[] = {
        {"var fr = new renderer.ForwardRenderer(); String(fr.getProgramLib())", "null", ""},
        {"fr.getProgramLib(1)", "undefined", "wrong number of arguments: 1, was expecting 0\n"},
        {"fr.render(null)", "undefined", "js_renderer_ForwardRenderer_render : Error processing arguments"},
        {"fr.render(new renderer.Camera())", "undefined", "js_renderer_ForwardRenderer_render : Error processing arguments"},
        {"fr.renderCamera(new renderer.Camera(), null)", "undefined",
         "js_renderer_ForwardRenderer_renderCamera : Error processing arguments"},
        {"fr.renderCamera(null, new renderer.Scene())", "undefined",
         "js_renderer_ForwardRenderer_renderCamera : Error processing arguments"},
        {"Object.getOwnPropertyNames(renderer.View.prototype).join()", "constructor", ""},
        // Frame buffers by their class; null detaches.
        {"var fb = new gfx.FrameBuffer(); var cam = new renderer.Camera(); [String(cam.getFrameBuffer()),"
         " (cam.setFrameBuffer(fb), cam.getFrameBuffer() === fb)].join()", "null,true", ""},
        {"cam.setFrameBuffer(5)", "undefined", "js_renderer_Camera_setFrameBuffer : Error processing arguments"},
        {"cam.setFrameBuffer({})", "undefined", "js_renderer_Camera_setFrameBuffer : Error processing arguments"},
        {"cam.setFrameBuffer(new gfx.Texture2D())", "undefined",
         "js_renderer_Camera_setFrameBuffer : Error processing arguments"},
        {"cam.getFrameBuffer() === fb", "true", ""},
        {"cam.setFrameBuffer(undefined); String(cam.getFrameBuffer())", "null", ""},
        {"cam.setNode(null); 'ok'", "ok", ""},
        // A light's shadow map is made by update on a device.
        {"var light = new renderer.Light(); String(light.getShadowMap())", "null", ""},
        {"light.update(null)", "undefined", "js_renderer_Light_update : Error processing arguments"},
        {"light.update(fb)", "undefined", "js_renderer_Light_update : Error processing arguments"},
        {"light.update(gfx.Device.getInstance()); String(light.getShadowMap())", "null", ""},
        {"light.setShadowType(1); light.update(gfx.Device.getInstance()); var map = light.getShadowMap();"
         "[map instanceof gfx.Texture2D, map.getWidth(), light.getShadowMap() === map].join()", "true,1024,true", ""},
        // The scene's list bindings carry their own names.
        {"new renderer.Scene().getLights(1)", "undefined", "Failed to invoke js_renderer_Scene_getLights"},
        {"new renderer.Scene().getCameras(1)", "undefined", "Failed to invoke js_renderer_Scene_getCameras"},
        {"new renderer.Scene().addLight(null)", "undefined", "js_renderer_Scene_addLight : Error processing arguments"},
        {"new renderer.Scene().addView(undefined)", "undefined", "js_renderer_Scene_addView : Error processing arguments"},
    };
    // Neither table row nor helper draws a frame here: the render calls in it are the refused
    // ones, so this test stays with argument checks and getters.
    runCases(cases);
}

// The shader library's constructor and both renderers' init: template lists, the overloads of the
// base init, and devices that must be there.
TEST_F(RendererBindingsTest, ShaderLibraryAndRendererInit) {
    // These globals serve the table and the checks after it. The single template is named sprite,
    // and that name is what later shows whether a library took the template in.
    eval("var dev = gfx.Device.getInstance(); var tex = new gfx.Texture2D();"
         "var templates = [{id: 0, name: 'sprite', vert: 'precision highp float;\\nvoid main() {}',"
         "  frag: 'void main() {}', defines: []}]; 'ok'");
    // The Base rows reuse one renderer, so init has to work again on an object that already has a
    // library. For ForwardRenderer the refused calls must leave no trace: after three of them fr2
    // still has no library, which the last row checks.
    const Case cases[] = {
        // The library defines every template it is made with; null means no device.
        {"var lib = new renderer.ProgramLib(dev, templates); lib instanceof renderer.ProgramLib", "true", ""},
        {"new renderer.ProgramLib(null, templates) instanceof renderer.ProgramLib", "true", ""},
        {"var bad = new renderer.ProgramLib(dev, 5); 'made'", "made",
         "js_renderer_ProgramLib_constructor : Error processing arguments"},
        {"bad.define('x', '', '', [])", "undefined", "js_renderer_ProgramLib_define : Invalid Native Object"},
        {"new renderer.ProgramLib(dev); 'made'", "made", "js_renderer_ProgramLib_constructor : Error processing arguments"},
        {"new renderer.ProgramLib(new renderer.Scene(), []); 'made'", "made",
         "js_renderer_ProgramLib_constructor : Error processing arguments"},
        // Base: three or two arguments; anything else, or an abandoned overload, is the overload line.
        {"var base = new renderer.Base(); base.init(dev, templates)", "true", ""},
        {"base.getProgramLib() instanceof renderer.ProgramLib", "true", ""},
        {"base.init(dev, templates, null)", "true", ""},
        {"base.init(dev, [], tex)", "true", ""},
        {"base.init(dev)", "undefined", "wrong number of arguments: 1\n"},
        {"base.init(dev, 5, tex)", "undefined", "wrong number of arguments: 3\n"},
        {"base.init(null, [])", "undefined", "wrong number of arguments: 2\n"},
        {"base.init(dev, [], new renderer.Scene())", "undefined", "wrong number of arguments: 3\n"},
        // ForwardRenderer: five arguments, all converted before the call.
        {"var fr = new renderer.ForwardRenderer(); fr.init(dev, templates, null, 1, 2)", "true", ""},
        {"var lib1 = fr.getProgramLib(); lib1 instanceof renderer.ProgramLib && fr.getProgramLib() === lib1", "true", ""},
        {"fr.init !== renderer.Base.prototype.init", "true", ""},
        {"var fr2 = new renderer.ForwardRenderer(); fr2.init(dev, templates, null)", "undefined",
         "wrong number of arguments: 3, was expecting 5"},
        {"fr2.init(dev, templates, null, 'wide', 2)", "undefined", "js_renderer_ForwardRenderer_init : Error processing arguments"},
        {"fr2.init(undefined, templates, null, 1, 2)", "undefined", "js_renderer_ForwardRenderer_init : Error processing arguments"},
        {"fr2.init(dev, templates, new gfx.FrameBuffer(), 1, 2)", "undefined",
         "js_renderer_ForwardRenderer_init : Error processing arguments"},
        {"String(fr2.getProgramLib())", "null", ""},
    };
    runCases(cases);
    // The templates are there: defining one again is refused with a warning (on the standard output).
    const char *twice = "Failed to define shader sprite: already exists.";
    ::testing::internal::CaptureStdout();
    // Two libraries are asked to define the name again: lib was made directly by its constructor,
    // lib1 by the init of fr. Each has to print its own refusal.
    eval("lib.define('sprite', '', '', []); lib1.define('sprite', '', '', []); 'ok'");
    std::string out = ::testing::internal::GetCapturedStdout();
    // Comparing the first and the last place found requires the message at least twice. With one
    // message both are equal, and with none both are npos, so either case fails.
    EXPECT_NE(out.find(twice), out.rfind(twice)) << out;
    // An element that is not an object is left out; the others are still defined.
    ::testing::internal::CaptureStdout();
    // The list is 5 followed by the sprite template. The standard error is captured inside the
    // capture of the standard output, which works because the two streams are captured separately.
    std::string err = evalStderr("var fr3 = new renderer.ForwardRenderer(); var ok3 = fr3.init(dev, [5].concat(templates), tex, 0, 0);"
                                 "fr3.getProgramLib().define('sprite', '', '', [])");
    out = ::testing::internal::GetCapturedStdout();
    // The bad element is reported on the standard error, and the refusal below shows that sprite,
    // which came after it, was defined all the same.
    EXPECT_NE(err.find("Convert parameter to ProgramLib Template failed!"), std::string::npos) << err;
    EXPECT_NE(out.find(twice), std::string::npos) << out;
    // A skipped template does not make init fail.
    EXPECT_EQ(eval("String(ok3)"), "true");
    auto *fr = native<kelvo::renderer::ForwardRenderer>("fr");
    ASSERT_NE(fr, nullptr);
    // The device handed over from the script is unwrapped to the same native instance that C++
    // code gets.
    EXPECT_EQ(fr->getDevice(), kelvo::renderer::DeviceGraphics::getInstance());
}

// Every pointer parameter of the table given an object of an unrelated class, an object of no class
// and a number; every array, entry index and non-null pointer given values it must refuse. Each call
// fails with its own line and no native call sees the value (the sanitizer build checks the memory).
TEST_F(RendererBindingsTest, HostileArgumentsFromTheTable) {
    // unit() has to exist before the next script, which fills unit 0 so that a NodeProxy can be
    // built as a receiver.
    defineUnits();
    std::ifstream in(RENDERER_MANIFEST);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    // Classes whose constructors need arguments get their receiver up front; receiver() makes the
    // others on first use and gives null for a class without a constructor. plain() supplies a
    // neutral value for each argument type and refusals() the bad ones: nonnull<Light> yields a
    // View, {}, 5, null and undefined, so five calls. A pointer not marked nonnull gets just the
    // first three, since null is allowed there.
    eval("var manifest = " + text.str() + "; var pool = new renderer.NodeMemPool(); var u = unit(pool, 0, 2);"
         "var scene = new renderer.Scene(); var fr = new renderer.ForwardRenderer();"
         "var receivers = {NodeProxy: new renderer.NodeProxy(0, 0, 'n', 'n'),"
         "  RenderFlow: new renderer.RenderFlow(gfx.Device.getInstance(), scene, fr),"
         "  ProgramLib: new renderer.ProgramLib(gfx.Device.getInstance(), [])};"
         "function receiver(c) {"
         "  if (!(c.name in receivers)) receivers[c.name] = c.has_constructor ? new renderer[c.name]() : null;"
         "  return receivers[c.name];"
         "}"
         "function plain(token) {"
         "  if (/^(u?int\\d+|size|index|float|double|long|ulong)$/.test(token)) return 0;"
         "  if (token === 'string' || token === 'bool') return 'x';"
         "  if (token === 'mat4') return new Float32Array(16);"
         "  if (/^vector</.test(token) || token === 'klvaluevector' || token === 'templates') return [];"
         "  if (token === 'klvalue') return 1;"
         "  return null;"
         "}"
         "function pointerClass(token) { var m = /^(?:ptr|cptr|nonnull|owned)<(.+)>$/.exec(token); return m && m[1]; }"
         "function unrelated(cls) { return cls === 'View' ? new renderer.Camera() : new renderer.View(); }"
         "function refusals(token) {"
         "  var cls = pointerClass(token);"
         "  if (cls) return [unrelated(cls), {}, 5].concat(/^nonnull/.test(token) ? [null, undefined] : []);"
         "  if (token === 'typed_array') return [[1], {}, 'x', 5];"
         "  if (token === 'index') return [-1, 65536, 'x', NaN];"
         "  return [];"
         "}"
         "var calls = [], silent = []; 'ok'");
    ::testing::internal::CaptureStderr();
    // Each call puts one bad value at position i and plain values elsewhere. For a pointer the
    // plain value is null, so a method with two nonnull arguments meets two bad ones, and the call
    // must still print a single error line. The call is noted before it is made, so one that is
    // wrongly accepted still counts.
    eval("manifest.modules[0].classes.forEach(function (c) {"
         "  var self = receiver(c);"
         "  if (!self) return;"
         "  c.methods.forEach(function (m) {"
         "    if (m.form !== 'plain' && m.form !== 'defaults') return;"
         "    m.args.forEach(function (token, i) {"
         "      refusals(token).forEach(function (bad) {"
         "        var args = m.args.map(plain); args[i] = bad;"
         "        calls.push(m.binding + '#' + i);"
         "        self[m.name].apply(self, args);"
         "      });"
         "    });"
         "  });"
         "}); 'ok'");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const int calls = std::stoi(eval("String(calls.length)"));
    // With an unreadable or reshaped manifest there could be no calls at all, and 0 lines for 0
    // calls would pass the comparison below.
    EXPECT_GT(calls, 100);
    // One error line per call, each naming the binding that was called.
    std::size_t lines = 0;
    // Starting one past the last hit finds each line once.
    for (std::size_t at = err.find(" : Error processing arguments"); at != std::string::npos;
         at = err.find(" : Error processing arguments", at + 1)) {
        ++lines;
    }
    // A bad value that is accepted prints no such line, and a wrong count prints a different one,
    // so either makes the totals differ. The output is cut to 2000 characters to keep a failure
    // readable.
    EXPECT_EQ(lines, static_cast<std::size_t>(calls)) << err.substr(0, 2000);
    // The totals do not say which binding printed a line, so these names are looked for one by
    // one.
    for (const char *binding : {"js_renderer_Scene_addCamera", "js_renderer_Light_update",
                                "js_renderer_Assembler_setCustomProperties", "js_renderer_NodeProxy_setAssembler",
                                "js_renderer_MaskAssembler_setRenderSubHandle", "js_renderer_Camera_setFrameBuffer",
                                "js_renderer_ForwardRenderer_renderCamera", "js_renderer_RenderDataList_updateMesh",
                                "js_renderer_AssemblerBase_setDirty", "js_renderer_CustomAssembler_updateIABuffer"}) {
        EXPECT_NE(err.find(std::string(binding) + " : Error processing arguments"), std::string::npos) << binding;
    }
}

// What scripts drop while native code still points at it: the render flow's scene, the node pool, an
// assembler's custom properties, a renderer's shader library; and refills under live proxies.
TEST_F(RendererBindingsTest, DroppedObjectsLeaveNothingOnFreedMemory) {
    // Defined before the pool is made, since the next script calls unit().
    defineUnits();
    // Builds the whole chain while script variables still hold each part: pool, scene, flow, two
    // proxies and a sprite with its properties and render data. The render at the end makes the
    // native side use its pointers once, so the later steps drop objects that have already been in
    // use.
    eval("var pool = new renderer.NodeMemPool(); var u = unit(pool, 0, 3);"
         "var scene = new renderer.Scene(); var fr = new renderer.ForwardRenderer();"
         "var cam = new renderer.Camera(); cam.setStages(['opaque']); scene.addCamera(cam);"
         "var flow = new renderer.RenderFlow(gfx.Device.getInstance(), scene, fr);"
         "var root = new renderer.NodeProxy(0, 0, 'root', ''); var child = new renderer.NodeProxy(0, 1, 'c', '');"
         "u.parent.set([0, 0], 2); child.notifyUpdateParent();"
         "var sprite = new renderer.SimpleSprite2D(); sprite.setDirty(new Uint32Array([3]));"
         "sprite.setLocalData(new Float32Array([0, 0, 4, 4])); sprite.setCustomProperties(new renderer.CustomProperties());"
         "var rd = new renderer.RenderDataList(); rd.updateMesh(0, new Float32Array(20), new Uint16Array(6));"
         "sprite.setRenderDataList(rd); child.setAssembler(sprite);"
         "u.dirty[0] |= 4 | 0x80; u.dirty[1] |= 4 | 0x80;"
         "flow.render(root, 0); 'ok'");
    // The flow holds the scene and renderer; the assembler its properties and render data.
    eval("scene = null; fr = null; sprite = null; rd = null; cam = null; forceGC(); flow.render(root, 0); 'ok'");
    // The script's own variable for the sprite is null by now, so the assembler found here has
    // been kept alive through the proxy.
    auto *child = native<kelvo::renderer::NodeProxy>("child");
    ASSERT_NE(child, nullptr);
    auto *assembler = static_cast<kelvo::renderer::Assembler *>(child->getAssembler());
    ASSERT_NE(assembler, nullptr);
    ASSERT_NE(assembler->getCustomProperties(), nullptr);
    EXPECT_EQ(eval("forceGC(); String(typeof child)"), "object");
    // Writes through the pointer after two forced collections. The script object of these
    // properties was never stored in a variable, so without the assembler's own reference this
    // would touch freed memory.
    assembler->getCustomProperties()->define("LIVE", kelvo::Value(true));

    // Refilling the unit under live proxies rebinds them to the new arrays.
    eval("var u2 = unit(pool, 0, 3); u2.parent.set([0, 0], 2); u2.dirty[0] |= 4 | 0x80; u = null; forceGC();"
         "flow.render(root, 0); 'ok'");
    // The old arrays lost their last script variable when u was set to null, so a proxy still
    // pointing at them would have read freed memory in the render just made.
    EXPECT_TRUE(child->isBound());
    // The pool goes first: the proxies let go of its arrays, and calls on them do nothing.
    eval("pool = null; forceGC(); flow.render(root, 0); child.notifyUpdateParent(); child.destroyImmediately();"
         "root.destroyImmediately(); flow.render(root, 0); 'ok'");
    // With the pool gone, the proxy must report that it has no arrays; the render and the calls
    // made since then relied on that.
    EXPECT_FALSE(child->isBound());
    // Then the flow: proxies outlive it.
    eval("flow = null; forceGC(); root.notifyUpdateParent(); root.destroyImmediately(); 'ok'");

    // A renderer's shader library: its script object is unbound before the library is deleted.
    eval("var fr2 = new renderer.ForwardRenderer(); 'ok'");
    auto *fr2 = native<kelvo::renderer::ForwardRenderer>("fr2");
    ASSERT_NE(fr2, nullptr);
    // This init with no templates is what creates the library; before it, getProgramLib has
    // nothing to return.
    fr2->init(kelvo::renderer::DeviceGraphics::getInstance(), {}, nullptr, 0, 0);
    // The script object fetched here is bound to this first library, and the variable lib holds on
    // to it through the next init.
    EXPECT_EQ(eval("var lib = fr2.getProgramLib(); lib.define('a', 'void main() {}', 'void main() {}', []);"
                   "String(fr2.getProgramLib() === lib)"),
              "true");
    // A second init replaces the library and deletes the first one, while the script's lib still
    // refers to it.
    fr2->init(kelvo::renderer::DeviceGraphics::getInstance(), {}, nullptr, 0, 0);
    // The old script object must answer with an error and not reach the deleted library.
    std::string err = evalStderr("lib.define('b', '', '', [])");
    EXPECT_NE(err.find("js_renderer_ProgramLib_define : Invalid Native Object"), std::string::npos) << err;
    // lib is fetched again, so it now belongs to the second library, and then the script lets go
    // of the renderer that owns it.
    EXPECT_EQ(eval("lib = fr2.getProgramLib(); fr2 = null; 'ok'"), "ok");
    // Collecting the renderer's script object frees the native renderer and its library with it,
    // so the C++ pointer fr2 must not be used from here on.
    se::ScriptEngine::getInstance()->garbageCollect();
    err = evalStderr("lib.define('c', '', '', [])");
    EXPECT_NE(err.find("js_renderer_ProgramLib_define : Invalid Native Object"), std::string::npos) << err;
}

// Engine restarts with renderer objects alive at each cleanup.
TEST_F(RendererBindingsTest, RestartsWithASceneAlive) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    // Repeated so that state left over from one engine has many chances to disturb the next.
    for (int round = 0; round < 20; ++round) {
        // The script function went away with the previous engine, so each round has to define it
        // anew.
        defineUnits();
        // The variables are left set on purpose: scene, flow, proxy and sprite refer to one
        // another when the cleanup comes, and the render has made the flow use them.
        ASSERT_EQ(eval("var pool = new renderer.NodeMemPool(); var u = unit(pool, 0, 2);"
                       "var scene = new renderer.Scene(); var cam = new renderer.Camera(); scene.addCamera(cam);"
                       "scene.addLight(new renderer.Light()); var fr = new renderer.ForwardRenderer();"
                       "var flow = new renderer.RenderFlow(gfx.Device.getInstance(), scene, fr);"
                       "var root = new renderer.NodeProxy(0, 0, 'root', ''); var s = new renderer.SimpleSprite2D();"
                       "s.setDirty(new Uint32Array(1)); s.setCustomProperties(new renderer.CustomProperties());"
                       "root.setAssembler(s); flow.render(root, 0); 'ok'"),
                  "ok");
        // Same order as in TearDown, engine first and then the pool, so that no object of this
        // round is left for the next.
        engine->cleanup();
        kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
        // The last round also ends with a started engine, which gives TearDown one to clean up.
        ASSERT_TRUE(start());
    }
}

} // namespace
