// The middleware namespace from scripts: the manager's singleton and independent managers, textures
// and their parameter callback, particle properties and their conversions, the copied extend, and
// callbacks run by a real frame step on the stub GL.
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_editor_support_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_particle_auto.h"

#include <gtest/gtest.h>

#include <string>

#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/editor-support/particle/ParticleSimulator.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_global.h"
#include "tests/editor-support/ParticleNode.h"

using namespace kelvo;

namespace {

// Each test here starts a fresh script engine with the bindings registered, runs short JavaScript
// snippets and compares their results as strings. Globals declared with `var` outlive the snippet,
// so later evaluations in the same test build on earlier ones. Where a test needs the C++ side, it
// takes the native pointer behind a script object and drives or reads that directly. Binding
// failures don't fail the evaluation: the call yields undefined and logs a line, which is why the
// standard error is captured and searched.
class MiddlewareBindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->onBeforeInit([] { ClassTypeRegistry::init(); });
        engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
        engine->queueRegisterCallback(jsb_register_global_variables);
        // What the engine's own scripts provide before the particle module copies extend.
        engine->queueRegisterCallback([](se::Object *) {
            se::Value v;
            return se::ScriptEngine::getInstance()->evalString(
                "var kl = {Class: {extend: function extend() { return 'extended'; }}};", -1, &v);
        });
        // Registered so that scripts can construct gfx.Texture2D, which the texture test passes to
        // setNativeTexture.
        engine->queueRegisterCallback(register_all_gfx);
        engine->queueRegisterCallback(register_all_kelvox_editor_support);
        engine->queueRegisterCallback(register_all_kelvox_particle);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs its scripts on
        // an engine that didn't start.
        ASSERT_TRUE(engine->start());
    }
    void TearDown() override {
        se::ScriptEngine::getInstance()->cleanup();
        // Also runs when the singleton is already gone: the callback test destroys it at the end
        // of its own body.
        middleware::MiddlewareManager::destroyInstance();
    }

    // Length -1 has the engine take the code as a null-terminated string. A failed evaluation is
    // reported with its source, but the test goes on.
    static std::string eval(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v)) << code;
        return v.isUndefined() ? "undefined" : v.toDisplayString();
    }
    // The cast is unchecked, so T has to be the class the script object wraps. A result that isn't
    // an object gives nullptr. The pointer is borrowed from the script object and must not be
    // deleted.
    template <class T> static T *native(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v)) << code;
        return v.isObject() ? static_cast<T *>(v.toObject()->nativePointer()) : nullptr;
    }
    // The script's value and what it wrote to the standard error.
    static std::string evalErr(const std::string &code, std::string *err) {
        ::testing::internal::CaptureStderr();
        // Has to run between the start and the end of the capture; err is then overwritten, so
        // each call leaves only its own output.
        std::string value = eval(code);
        *err = ::testing::internal::GetCapturedStderr();
        return value;
    }
};

TEST_F(MiddlewareBindingsTest, ClassesShareTheNamespaceAndTheParticleClassExtends) {
    EXPECT_EQ(eval("['MiddlewareManager', 'Texture2D', 'ParticleSimulator']"
                   ".map(function (n) { return typeof middleware[n]; }).join()"),
              "function,function,function");
    // The string comes from the stub kl.Class.extend set up above, which shows that the particle
    // class carries that very function.
    EXPECT_EQ(eval("middleware.ParticleSimulator.extend()"), "extended");
    // Two typeof results joined: "function" for the particle class's ctor and "undefined" for
    // extend on Texture2D, which doesn't get the copy.
    EXPECT_EQ(eval("typeof middleware.ParticleSimulator.prototype.ctor + typeof middleware.Texture2D.extend"),
              "functionundefined");
    // "ctor" builds the native object on a subclass instance.
    EXPECT_EQ(eval("var o = Object.create(middleware.ParticleSimulator.prototype); o.ctor(); o.getParticleCount()"),
              "0");
}

TEST_F(MiddlewareBindingsTest, ConstructedManagersAreNotTheSingletonAndADestroyedSingletonIsDetached) {
    EXPECT_EQ(eval("var own = new middleware.MiddlewareManager(); var one = middleware.MiddlewareManager.getInstance();"
                   "(own === one) + ',' + (one === middleware.MiddlewareManager.getInstance())"),
              "false,true");
    EXPECT_EQ(native<middleware::MiddlewareManager>("one"), middleware::MiddlewareManager::getInstance());
    auto *own = native<middleware::MiddlewareManager>("own");
    // An object made with `new` in a script is recorded in this map under its native pointer.
    EXPECT_NE(se::CtorCreatedNativeMap::find(own), se::CtorCreatedNativeMap::end());
    EXPECT_EQ(eval("own.update(0.016); own.render(0.016); 'ticked'"), "ticked");

    std::string err;
    eval("middleware.MiddlewareManager.destroyInstance()");
    // The script variable `one` still refers to its old wrapper, but the native object behind it
    // is gone. The call has to stop at the binding with a logged error and never reach the
    // manager.
    EXPECT_EQ(evalErr("one.render(0.016)", &err), "undefined");
    EXPECT_NE(err.find("js_kelvox_editor_support_MiddlewareManager_render : Invalid Native Object"), std::string::npos)
        << err;
    // Asking again after destruction creates a new singleton with its own wrapper, so the detached
    // one isn't reused.
    EXPECT_EQ(eval("var two = middleware.MiddlewareManager.getInstance(); (two === one) + ',' + (two === own)"),
              "false,false");
    EXPECT_EQ(evalErr("middleware.MiddlewareManager.generateModuleID(1)", &err), "undefined");
    EXPECT_NE(err.find("wrong number of arguments: 1, was expecting 0"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to invoke js_kelvox_editor_support_MiddlewareManager_generateModuleID"),
              std::string::npos);
}

// The first expected string ends in a comma because join() prints a missing native texture as
// empty text.
TEST_F(MiddlewareBindingsTest, TexturesKeepTheirValuesAndCallTheParameterCallbackOnThemselves) {
    EXPECT_EQ(eval("var t = new middleware.Texture2D(); t.setPixelsWide(64); t.setPixelsHigh(32);"
                   "t.setRealTextureIndex(-3); [t.getPixelsWide(), t.getPixelsHigh(), t.getRealTextureIndex(),"
                   " t.getNativeTexture()].join()"),
              "64,32,-3,");
    // Strict equality: the getter has to hand back the same script object, not a second wrapper
    // around the same texture.
    EXPECT_EQ(eval("var g = new gfx.Texture2D(); t.setNativeTexture(g); t.getNativeTexture() === g"), "true");
    EXPECT_EQ(eval("t.setNativeTexture(null); t.getNativeTexture()"), "null");

    auto *texture = native<middleware::Texture2D>("t");
    ASSERT_NE(texture, nullptr);
    eval("var got = ''; t.setTexParamCallback(function (i, a, b, c, d) { got = (this === t) + ':' + [i, a, b, c, d]; })");
    // The callback receives the real texture index first, then the four parameters: -3, 0x2601 =
    // 9729, 0x2600 = 9728, 0x812F = 33071. The last, 0xFFFFFFFF, must arrive as 4294967295 and not
    // as -1.
    texture->setTexParameters({0x2601, 0x2600, 0x812F, 0xFFFFFFFF});
    EXPECT_EQ(eval("got"), "true:-3,9729,9728,33071,4294967295");
    eval("got = 'cleared'; t.setTexParamCallback(null)");
    // With the callback cleared, this call must leave `got` at 'cleared'.
    texture->setTexParameters({1, 2, 3, 4});
    EXPECT_EQ(eval("got"), "cleared");

    std::string err;
    // The argument count is right here, so the failure comes from converting the plain object; the
    // two calls after it fail earlier, on the count.
    evalErr("t.setTexParameters({minFilter: 9729, magFilter: 9729, wrapS: 33071, wrapT: 33071})", &err);
    EXPECT_NE(err.find("js_kelvox_editor_support_Texture2D_setTexParameters : Error processing arguments"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[ERROR] Failed to invoke js_kelvox_editor_support_Texture2D_setTexParameters"),
              std::string::npos);
    evalErr("t.setTexParameters()", &err);
    EXPECT_NE(err.find("wrong number of arguments: 0, was expecting 1"), std::string::npos) << err;
    evalErr("t.setTexParamCallback()", &err);
    EXPECT_NE(err.find("wrong number of arguments: 0, was expecting 1"), std::string::npos) << err;
}

TEST_F(MiddlewareBindingsTest, ParticlePropertiesConvertAsTheirFieldsDo) {
    auto *sim = native<ParticleSimulator>("var p = new middleware.ParticleSimulator(); p");
    ASSERT_NE(sim, nullptr);
    // Each row holds a script, its expected value and a piece of the expected error line; an empty
    // line means that nothing may be logged.
    const struct {
        const char *script, *result, *line;
    } cases[] = {
        {"p.totalParticles = -1; p.totalParticles", "4294967295", ""},
        {"p.totalParticles = 20; p.totalParticles", "20", ""},
        {"p.totalParticles = true; p.totalParticles", "20", "js_kelvox_particle_ParticleSimulator_set_totalParticles : Error processing new value"},
        {"p.rotationIsDir = 'no'; p.rotationIsDir", "true", ""},
        {"p.rotationIsDir = 0; p.rotationIsDir", "false", ""},
        {"p.positionType = 2.7; p.positionType", "2", ""},
        {"p.life = 1.5; p.life = 'long'; p.life", "1.5", "js_kelvox_particle_ParticleSimulator_set_life : Error processing new value"},
        {"p.duration", "-1", ""},
        {"p.emitParticle([1, 2, 3]); p.getParticleCount()", "0", "js_kelvox_particle_ParticleSimulator_emitParticle : Error processing arguments"},
        {"p.emitParticle({x: 1, y: 2}); p.getParticleCount()", "0", "js_kelvox_particle_ParticleSimulator_emitParticle : Error processing arguments"},
        {"p.emitParticle(); p.getParticleCount()", "0", "wrong number of arguments: 0, was expecting 1"},
        {"p.emitParticle({x: 1, y: 2, z: 0}, 1); p.getParticleCount()", "0", "wrong number of arguments: 2, was expecting 1"},
        {"p.emitParticle({x: 1, y: 2, z: 0}); p.getParticleCount()", "1", ""},
        {"p.setStartColor('red', 0, 0, 255)", "undefined", "js_kelvox_particle_ParticleSimulator_setStartColor : Error processing arguments"},
        {"p.setEffect({})", "undefined", "js_kelvox_particle_ParticleSimulator_setEffect : Error processing arguments"},
        {"p.setEffect(null); p.bindNodeProxy(undefined); p.updateUVs([0, 1, 1, 1, 0, 0, 1, 0]); p.active()", "false", ""},
        {"p.reset(); p.active() + ',' + p.getParticleCount()", "true,0", ""},
        {"p.ctor.call({})", "undefined", ""},
    };
    // Rows share `p` and depend on their order. For example, assigning true to totalParticles is
    // rejected and still reads 20, the value set one row before.
    for (const auto &c : cases) {
        std::string err;
        EXPECT_EQ(evalErr(c.script, &err), c.result) << c.script;
        if (*c.line != 0) {
            EXPECT_NE(err.find(c.line), std::string::npos) << c.script << "\n" << err;
        } else {
            EXPECT_EQ(err, "") << c.script;
        }
    }
    EXPECT_EQ(sim->totalParticles, 20u);
    // The script reads this value back as 4294967295, as in the first row, while the native field
    // holds the full 64-bit maximum.
    eval("p.totalParticles = -1");
    EXPECT_EQ(sim->totalParticles, UINT64_MAX) << "stored as the largest count";
}

TEST_F(MiddlewareBindingsTest, CallbacksRunOnTheSimulatorAndNullClearsThem) {
    renderer::GLRecorder recorder;
    recorder.setLogging(false);
    // Drops cached GL state from before the recorder, so the cache can't skip calls on the
    // strength of old values.
    renderer::gl_cache_reset();
    kelvo::testing::ParticleNode node;

    auto *sim = native<ParticleSimulator>(
        "var log = []; var p = new middleware.ParticleSimulator(); p.emissionRate = 100; p.totalParticles = 1;"
        "p.life = 0.01; p.duration = 0.02;"
        "p.setStopCallback(function () { log.push('stop:' + (this === p)); p.stop(); });"
        "p.setFinishedCallback(function () { log.push('finished:' + (this === p)); });"
        "p.reset(); p.onEnable(); p");
    ASSERT_NE(sim, nullptr);
    // The node lives on this stack frame, so the simulator must be unbound from it before the test
    // returns.
    node.attach(*sim);
    auto *manager = middleware::MiddlewareManager::getInstance();
    // Four frames of 0.0333 s make 0.1332 s, well past the 0.02 s duration and the 0.01 s particle
    // life, so both callbacks have time to fire, and to show that each fires once.
    for (int i = 0; i < 4; ++i) {
        manager->render(0.0333f);
    }
    EXPECT_EQ(eval("log.join()"), "stop:true,finished:true");

    // A value that isn't a function, here 7, has to silence the finished callback just as null
    // does the stop callback.
    eval("log = []; p.setStopCallback(null); p.setFinishedCallback(7); p.reset()");
    for (int i = 0; i < 4; ++i) {
        manager->render(0.0333f);
    }
    EXPECT_EQ(eval("log.join()"), "");
    // The stop callback that used to call p.stop() has been cleared, so the simulator is stopped
    // from here, then disabled and unbound while the manager and the node still exist.
    sim->stop();
    sim->onDisable();
    sim->bindNodeProxy(nullptr);
    middleware::MiddlewareManager::destroyInstance(); // its GL buffers go while the stub GL is in place
}

} // namespace
