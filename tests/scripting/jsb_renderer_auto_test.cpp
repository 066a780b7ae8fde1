// The renderer namespace from scripts: the 26 classes with their parents and extension, pass and
// effect render states with their defaults, camera and light values, scene lists, pools, proxies,
// assemblers and renderers, and the error lines of bad calls. GL is the recorder's stub.
#include "kelvo/scripting/js-bindings/auto/jsb_renderer_auto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/scene/Assembler.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/MaskAssembler.h"
#include "kelvo/renderer/scene/Pass.h"
#include "kelvo/renderer/scene/RenderDataList.h"
#include "kelvo/scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_gfx_manual.h"

namespace {

// The smallest `kl.Class.extend`: a derived constructor that runs the prototype's "ctor".
bool seedClassExtend(se::Object *) {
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

class RendererBindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.setLogging(false);
        kelvo::renderer::gl_cache_reset();
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->onBeforeInit([] { ClassTypeRegistry::init(); });
        engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
        engine->queueRegisterCallback(seedClassExtend);
        engine->queueRegisterCallback(register_all_gfx);
        engine->queueRegisterCallback(register_all_gfx_manual);
        engine->queueRegisterCallback(register_all_renderer);
        ASSERT_TRUE(engine->start());
    }
    void TearDown() override {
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
        for (std::size_t i = 0; i < count; ++i) {
            const Case &c = cases[i];
            ::testing::internal::CaptureStderr();
            se::Value v;
            const bool ok = se::ScriptEngine::getInstance()->evalString(c.script, -1, &v);
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_TRUE(ok) << c.script;
            EXPECT_EQ(v.isUndefined() ? "undefined" : v.toDisplayString(), c.result) << c.script;
            if (*c.line != '\0') {
                EXPECT_NE(err.find(c.line), std::string::npos) << c.script << "\n" << err;
                EXPECT_NE(err.find("[ERROR] Failed to invoke js_renderer_"), std::string::npos) << c.script;
            } else {
                EXPECT_EQ(err, "") << c.script;
            }
        }
    }
    template <std::size_t N> static void runCases(const Case (&cases)[N]) { runCases(cases, N); }

    kelvo::renderer::GLRecorder recorder;

    static std::string eval(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v)) << code;
        return v.isString() ? v.toString() : "(not a string)";
    }
    template <class T> static T *native(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v)) << code;
        return v.isObject() ? static_cast<T *>(v.toObject()->nativePointer()) : nullptr;
    }
    static std::string evalStderr(const std::string &code) {
        ::testing::internal::CaptureStderr();
        se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, nullptr);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(RendererBindingsTest, ClassesInTheNamespace) {
    EXPECT_EQ(eval("Object.keys(renderer).join()"),
              "ProgramLib,Camera,AssemblerBase,Assembler,AssemblerSprite,SimpleSprite3D,MemPool,NodeProxy,"
              "SimpleSprite2D,SlicedSprite3D,EffectNative,MeshAssembler,CustomProperties,MaskAssembler,Light,"
              "NodeMemPool,TiledMapAssembler,Base,ForwardRenderer,View,RenderFlow,SlicedSprite2D,Scene,"
              "RenderDataList,PassNative,CustomAssembler");
    EXPECT_EQ(eval("typeof renderer.PassNative.extend"), "undefined");

    // Parents, members and extension as the generator's manifest lists them.
    std::ifstream in(RENDERER_MANIFEST);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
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
    EXPECT_EQ(eval("var Mask = renderer.MaskAssembler.extend({tag: function () { return 'derived'; }});"
                   "var m = new Mask(); m.setMaskInverted(true);"
                   "[m.tag(), m.getMaskInverted(), m instanceof renderer.SimpleSprite2D].join()"),
              "derived,true,true");
    auto *mask = dynamic_cast<kelvo::renderer::MaskAssembler *>(native<kelvo::Ref>("m"));
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(mask->getMaskInverted());
    // A derived object is an Assembler wherever one is taken; a mask is never its own sub-handle.
    const unsigned refs = mask->getReferenceCount();
    EXPECT_EQ(eval("m.setRenderSubHandle(m); m.setClearSubHandle(m); 'ok'"), "ok");
    EXPECT_EQ(mask->getReferenceCount(), refs);
    EXPECT_EQ(eval("var other = new renderer.MaskAssembler(); other.setRenderSubHandle(m); 'ok'"), "ok");
    EXPECT_EQ(mask->getReferenceCount(), refs + 1);
    // The constructor's arguments go to _ctor; the native is made by the default constructor.
    EXPECT_EQ(eval("var seen = []; renderer.Assembler.prototype._ctor = function (a, b) { seen.push(a + b); };"
                   "var a = new renderer.Assembler(1, 2); a.ignoreOpacityFlag(); [seen.join(), "
                   "a.isIgnoreOpacityFlag()].join()"),
              "3,true");
}

TEST_F(RendererBindingsTest, PassRenderStatesTakeTheirDefaults) {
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
    EXPECT_EQ(pass->getCullMode(), 0x405);
    EXPECT_TRUE(pass->getStencilTest());
    const auto &front = pass->getStencilFront();
    EXPECT_EQ(front.func, 0x202);
    EXPECT_EQ(front.ref, 0);
    EXPECT_EQ(front.mask, 0xFF);
    EXPECT_EQ(front.failOp, 0x1E00);
    EXPECT_EQ(front.zFailOp, 0x1E00);
    EXPECT_EQ(front.zPassOp, 0x1E00);
    EXPECT_EQ(front.writeMask, 0xFF);
    EXPECT_EQ(eval("d.setBlend(1, 2, 3, 4, 5, 6, 7, 8); 'x'"), "x");
    EXPECT_EQ(pass->getBlendSrc(), 1); // the bad count changed nothing


    EXPECT_EQ(eval("var p = new renderer.PassNative('sprite'); p.getProgramName()"), "sprite");
    EXPECT_EQ(eval("p.setProgramName('other'); p.getProgramName()"), "other");
    EXPECT_EQ(eval("String(p.getStencilTest())"), "false");
    EXPECT_EQ(eval("p.setStencilFront(0x202); String(p.getStencilTest())"), "true");
    EXPECT_EQ(eval("p.disableStencilTest(); String(p.getStencilTest())"), "false");
    EXPECT_EQ(eval("p.setStencilBack(); String(p.getStencilTest())"), "true");
    EXPECT_EQ(eval("var q = new renderer.PassNative(); q.getProgramName()"), "");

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
    EXPECT_EQ(eval("e.updateHash(12.5); String(e.getHash())"), "12.5");
    EXPECT_EQ(eval("JSON.stringify(e.getProperty('absent'))"), "{\"type\":0,\"name\":\"\"}");
    EXPECT_EQ(eval("String(e.getDefine('absent'))"), "null");
    EXPECT_EQ(eval("e.define('USE_TEXTURE', true); String(e.getDefine('USE_TEXTURE'))"), "true");
    EXPECT_EQ(eval("e.define('LEVEL', 3); String(e.getDefine('LEVEL'))"), "3");
    // Pass setters on an effect without technique change nothing and do not fail.
    EXPECT_EQ(eval("e.setBlend(); e.setStencil(); e.setCullMode(0x405); e.setStencilTest(true); 'ok'"), "ok");
    EXPECT_EQ(eval("var f = new renderer.EffectNative(); f.copy(e); String(f.getHash())"), "12.5");
    EXPECT_EQ(eval("f.copy(null); f.clear(); String(f.getDefine('LEVEL'))"), "3");

    std::string err = evalStderr("e.updateHash(NaN)");
    EXPECT_NE(err.find("js_renderer_Effect_updateHash : Error processing arguments"), std::string::npos) << err;
    EXPECT_EQ(eval("String(e.getHash())"), "12.5");
    err = evalStderr("e.copy(new renderer.Camera())");
    EXPECT_NE(err.find("js_renderer_Effect_copy : Error processing arguments"), std::string::npos) << err;
    err = evalStderr("e.copy({})");
    EXPECT_NE(err.find("js_renderer_Effect_copy : Error processing arguments"), std::string::npos) << err;

    EXPECT_EQ(eval("var c = new renderer.CustomProperties(); c.define('A', 1); c.define('A', [1, 2]); 'ok'"), "ok");
}

TEST_F(RendererBindingsTest, CameraValuesWidenFromFloats) {
    EXPECT_EQ(eval("var c = new renderer.Camera(); [c.getType(), c.getFov(), c.getNear(), c.getFar(), "
                   "c.getOrthoHeight(), c.getDepth(), c.getStencil(), c.getClearFlags(), c.getCullingMask(), "
                   "c.getPriority(), c.getStages().length].join(',')"),
              "0,0.7853981852531433,0.009999999776482582,1000,10,1,1,3,1,0,0");
    EXPECT_EQ(eval("c.setType(0x101); c.setClearFlags(0x107); c.setCullingMask(-1); c.setStages(['opaque', "
                   "'transparent']); c.setFov(0.1); [c.getType(), c.getClearFlags(), c.getCullingMask(), "
                   "c.getStages().join('+'), c.getFov()].join(',')"),
              "1,7,-1,opaque+transparent,0.10000000149011612");
    EXPECT_EQ(eval("c.setWorldMatrix(new Float32Array([1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1])); 'ok'"), "ok");
    const std::string err = evalStderr("c.setStages('opaque')");
    EXPECT_NE(err.find("js_renderer_Camera_setStages : Error processing arguments"), std::string::npos) << err;
}

TEST_F(RendererBindingsTest, LightValuesAndUniforms) {
    EXPECT_EQ(eval("var l = new renderer.Light(); [l.getType(), l.getIntensity(), l.getRange(), l.getSpotAngle(), "
                   "l.getSpotExp(), l.getShadowType(), l.getShadowResolution(), l.getShadowBias(), "
                   "l.getShadowMinDepth(), l.getShadowMaxDepth(), l.getFrustumEdgeFalloff()].join(',')"),
              "0,1,1,1.0471975803375244,1,0,1024,0.0005000000237487257,1,1,0");
    EXPECT_EQ(eval("l.setColor(1, 0.5, 0.25); l.setIntensity(2); JSON.stringify([l.getColor(), l.getColorUniform()])"),
              "[{\"r\":1,\"g\":0.5,\"b\":0.25},{\"x\":2,\"y\":1,\"z\":0.5}]");
    EXPECT_EQ(eval("l.setType(1); l.setShadowMinDepth(3); l.setShadowMaxDepth(30); "
                   "[l.getShadowMinDepth(), l.getShadowMaxDepth(), l.getViewProjMatrix().length].join(',')"),
              "3,30,16");
    const std::string err = evalStderr("l.getColor(1)");
    EXPECT_NE(err.find("wrong number of arguments: 1, was expecting 0"), std::string::npos) << err;
}

TEST_F(RendererBindingsTest, SceneListsAndSort) {
    eval("var s = new renderer.Scene(); var a = new renderer.Camera(); var b = new renderer.Camera();"
         "a.setPriority(5); b.setPriority(-1); s.addCamera(a); s.addCamera(b); s.addCamera(null);"
         "var l = new renderer.Light(); s.addLight(l); s.addView(new renderer.View());");
    EXPECT_EQ(eval("[s.getCameraCount(), s.getLightCount(), s.getCamera(0) === a, String(s.getCamera(2))].join(',')"),
              "2,1,true,null");
    EXPECT_EQ(eval("s.sortCameras(); s.getCameras().map(function (c) { return c.getPriority(); }).join(',')"), "-1,5");
    EXPECT_EQ(eval("String(s.getLights()[0] === l && s.getLight(0) === l)"), "true");
    EXPECT_EQ(eval("s.removeCamera(b); s.removeLight(l); s.removeLight(l); [s.getCameraCount(), "
                   "s.getLightCount(), s.getCamera(0) === a].join(',')"),
              "1,0,true");
    const std::string err = evalStderr("s.addCamera(l)");
    EXPECT_NE(err.find("js_renderer_Scene_addCamera : Error processing arguments"), std::string::npos) << err;
    // The scene retains its cameras: they outlive their script objects being dropped and collected.
    eval("a = null; b = null; s.getCameras().length = 0;");
    se::ScriptEngine::getInstance()->garbageCollect();
    EXPECT_EQ(eval("String(s.getCamera(0).getPriority())"), "5");
}

} // namespace
