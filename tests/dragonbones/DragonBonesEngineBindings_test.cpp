// The engine's factory, armature display and cache manager from scripts, over mecha_1406 built by
// the factory singleton and ticked by the middleware manager: events through a display's callback,
// the end of wrappers when the factory or the manager goes, displays without armature, loading by
// path, and engine restarts.
#include <gtest/gtest.h>

#include <string>

#include "kelvo/editor-support/dragonbones-integration/ArmatureCache.h"
#include "kelvo/editor-support/dragonbones-integration/KLFactory.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_dragonbones_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_dragonbones_manual.h"
#include "tests/dragonbones/DragonBonesEngineSupport.h"
#include "tests/scripting/ScriptEval.h"

namespace {

using kelvo::middleware::MiddlewareManager;
using kelvo::testing::script::eval;
using kelvo::testing::script::runCases;
using kelvo::testing::script::str;

// Parses mecha_1406 through the singleton and builds a display of it on the shared clock.
const char *kBuild = "var factory = dragonBones.KLFactory.getInstance();"
                     "factory.parseDragonBonesDataByPath(skeleton, 'mecha_1406');"
                     "factory.parseTextureAtlasData(atlas, null, 'mecha_1406');"
                     "var display = factory.buildArmatureDisplay('mecha_1406', 'mecha_1406');"
                     "var armature = display.armature();"
                     "factory.add(armature);";

class DragonBonesEngineBindingsTest : public ::testing::Test {
protected:
    static void startEngine() {
        ASSERT_TRUE(
            kelvo::testing::script::startEngine({register_all_kelvox_dragonbones, register_all_dragonbones_manual}));
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        se::Object *global = engine->globalObject();
        global->setProperty("skeleton", se::Value(dbtest::readFile("mecha_1406_ske.json")));
        global->setProperty("atlas", se::Value(dbtest::readFile("mecha_1406_tex.json")));
        global->setProperty("dataDir", se::Value(std::string(KELVO_TEST_DATA_DIR)));
    }
    void SetUp() override { startEngine(); }
    void TearDown() override {
        // The runtime's teardown runs after the cleanup and reports what it could not give back.
        const std::string report = dbtest::cleanupEngine();
        EXPECT_EQ(report.find("Leak dragonbones object"), std::string::npos) << report;
        MiddlewareManager::destroyInstance();
    }
    // Frames of the middleware manager, which ticks the factory.
    static void frames(int count, float dt = 1.0f / 60) {
        for (int i = 0; i < count; ++i) {
            MiddlewareManager::getInstance()->update(dt);
            MiddlewareManager::getInstance()->render(dt);
        }
    }
};

TEST_F(DragonBonesEngineBindingsTest, EventsReachTheCallbackForTheTypesListenedTo) {
    eval(kBuild);
    eval("var seen = [], kept = null;"
         "display.setDBEventCallback(function (e) {"
         "  seen.push(e.type + ':' + e.animationState.name + ':' + (e.armature === armature) + ':' + (this === display));"
         "  kept = e;"
         "});"
         "display.addDBEventListener('complete', null);"
         "var walk = armature.getArmatureData().getAnimation('walk');"
         "armature.getAnimation().play('walk', 1);");
    ASSERT_EQ(str("display.hasDBEventListener('complete') + ',' + display.hasDBEventListener('start')"), "true,false");
    const float duration = std::stof(str("walk.duration"));
    ASSERT_GT(duration, 0.1f);
    frames(static_cast<int>(duration * 60 * 3));
    EXPECT_EQ(str("seen.join()"), "complete:walk:true:true");
    // An event object is the runtime's only during its dispatch.
    runCases({{"kept.type", "undefined", "js_kelvox_dragonbones_EventObject_get_type : Invalid Native Object"}});

    // A looping play reports each loop; a type no longer listened to is not reported.
    eval("seen = []; display.removeDBEventListener('complete', null);"
         "display.addDBEventListener('loopComplete', function () {});"
         "armature.getAnimation().play('walk', 0);");
    frames(static_cast<int>(duration * 60 * 3.5f));
    EXPECT_EQ(str("seen.join()"), "loopComplete:walk:true:true,loopComplete:walk:true:true,loopComplete:walk:true:true");

    // The interfaces of the armature are its display.
    runCases({
        {"armature.getProxy() === display && armature.getEventDispatcher() === display && armature.getDisplay() === display",
         "true", ""},
        {"display.getRootDisplay() === display && display.getAnimation() === armature.getAnimation()", "true", ""},
        {"var p = display.convertToRootSpace({x: 3, y: 4}); p.x + ',' + p.y", "3,4", ""},
        {"display.convertToRootSpace(3)", "undefined", "Convert parameter to Vec2 failed!"},
        {"factory.getSoundEventManager() instanceof dragonBones.KLArmatureDisplay", "true", ""},
        {"display.setColor({r: 255, g: 128, b: 0, a: 255})", "undefined", ""},
        {"display.setColor({r: 255})", "undefined", "js_kelvox_dragonbones_KLArmatureDisplay_setColor : Error processing arguments"},
        {"display.dispatchDBEvent('complete', armature)", "undefined", "dispatchDBEvent : Error processing arguments"},
        {"display.dispose(true, 1)", "undefined", "wrong number of arguments: 2, was expecting 1"},
        {"display.getDebugData()", "null", ""},
    });
}

// Scripts' displays: nothing of an armature without one, and dbClear only forgets it.
TEST_F(DragonBonesEngineBindingsTest, DisplaysWithoutArmature) {
    eval(kBuild);
    runCases({
        {"var bare = new dragonBones.KLArmatureDisplay(1, 2);"
         "[bare.armature(), bare.getAnimation(), bare.getRootDisplay()].join()",
         ",,", ""},
        {"var p = bare.convertToRootSpace({x: 3, y: 4}); p.x + ',' + p.y", "3,4", ""},
        {"bare.dbInit(null); bare.dbClear(); bare.dispose(); forceGC(); bare.armature()", "null", ""},
        // Another display's armature would be recycled under this one.
        {"bare.dbInit(armature)", "undefined", "js_kelvox_dragonbones_KLArmatureDisplay_dbInit : Error processing arguments"},
        {"display.dbInit(armature); display.armature() === armature", "true", ""},
        // The factory's reference stays while the armature shows through the display.
        {"display.dbClear()", "undefined", "js_kelvox_dragonbones_KLArmatureDisplay_dbClear : Error processing arguments"},
        {"var made = dragonBones.KLArmatureDisplay.create(); made !== dragonBones.KLArmatureDisplay.create() && "
         "made instanceof dragonBones.KLArmatureDisplay",
         "true", ""},
        {"dragonBones.KLArmatureDisplay.create(1)", "undefined", "wrong number of arguments: 1, was expecting 0"},
        // A callback that drops the display it runs on and collects.
        {"var dropped = new dragonBones.KLArmatureDisplay(); var calls = 0;"
         "dropped.addDBEventListener('x', null);"
         "dropped.setDBEventCallback(function (e) { ++calls; dropped = null; forceGC(); });"
         "dropped.dispatchDBEvent('x', null); forceGC(); calls",
         "1", ""},
        // The built display keeps the factory's reference until its armature is disposed.
        {"display.dispose(); display.armature()", "null", ""},
    });
    frames(2);
    runCases({{"armature.getName()", "undefined", "js_kelvox_dragonbones_Armature_getName : Invalid Native Object"},
              {"forceGC(); display.hasDBEventListener('x')", "false", ""}});
}

TEST_F(DragonBonesEngineBindingsTest, DestroyFactoryEndsTheSingletonsWrapper) {
    eval(kBuild);
    eval("var made = new dragonBones.KLFactory(); made.setTimeScale(0.5);"
         "armature.getAnimation().play('walk', 0); display.dispose();"
         "var alive = factory.buildArmatureDisplay('mecha_1406', 'mecha_1406'); factory.add(alive.armature());"
         "alive.armature().getAnimation().play('walk', 0);");
    runCases({
        {"[dragonBones.KLFactory.isInit(), factory === dragonBones.KLFactory.getInstance(), made !== factory,"
         " factory.getTimeScale(), dragonBones.KLFactory.getClock() === factory.getClock()].join()",
         "true,true,true,0.5,true", ""},
        {"dragonBones.KLFactory.destroyFactory(); dragonBones.KLFactory.isInit()", "false", ""},
    });
    // Without stopSchedule: the manager's frames must not tick the deleted factory.
    frames(3);
    runCases({
        {"factory.getTimeScale()", "undefined", "js_kelvox_dragonbones_KLFactory_getTimeScale : Invalid Native Object"},
        {"factory.getClock()", "undefined", "js_kelvox_dragonbones_BaseFactory_getClock : Invalid Native Object"},
        // A constructor-made factory outlives the shared instance and does nothing with it.
        {"[made.getTimeScale(), dragonBones.KLFactory.getClock(), made.getClock(), made.getDragonBones()].join()",
         "1,,,", ""},
        {"made.setTimeScale(2); made.update(1); made.render(1); made.getTimeScale()", "1", ""},
        {"made.buildArmatureDisplay('mecha_1406')", "null", ""},
        // An armature kept past its instance still plays and goes by hand.
        {"var kept = alive.armature(); kept.advanceTime(0.5); kept.getClock() + ',' + kept.getName()", "null,mecha_1406",
         ""},
        {"alive.dispose(); alive.armature()", "null", ""},
        {"kept.getName()", "undefined", "js_kelvox_dragonbones_Armature_getName : Invalid Native Object"},
        // It leaves the manager before its finalizer deletes it.
        {"made = null; forceGC(); var again = dragonBones.KLFactory.getInstance(); again === factory", "false", ""},
        {"again.getTimeScale() + ',' + (dragonBones.KLFactory.getClock() !== null)", "1,true", ""},
    });
    frames(3);
}

TEST_F(DragonBonesEngineBindingsTest, CacheManagerWrapperEndsWithIt) {
    runCases({
        {"var manager = dragonBones.ArmatureCacheMgr.getInstance();"
         "manager === dragonBones.ArmatureCacheMgr.getInstance()",
         "true", ""},
        {"manager.removeArmatureCache('')", "undefined", ""},
        {"dragonBones.ArmatureCacheMgr.destroyInstance(); dragonBones.ArmatureCacheMgr.destroyInstance();"
         "manager.removeArmatureCache('')",
         "undefined", "js_kelvox_dragonbones_ArmatureCacheMgr_removeArmatureCache : Invalid Native Object"},
        {"var fresh = dragonBones.ArmatureCacheMgr.getInstance(); fresh.removeArmatureCache('a'); fresh !== manager",
         "true", ""},
    });
    dragonBones::ArmatureCacheMgr::destroyInstance();
}

TEST_F(DragonBonesEngineBindingsTest, ParsesByPathFromBinaryFilesAndCachesByName) {
    runCases({
        {"var factory = dragonBones.KLFactory.getInstance();"
         "var binary = factory.parseDragonBonesDataByPath(dataDir + '/mecha_1406_ske.dbbin', 'binary');"
         "var text = factory.parseDragonBonesDataByPath(skeleton, 'text');"
         "binary.armatureNames.join() + ',' + (binary.armatureNames.join() === text.armatureNames.join())",
         "mecha_1406,true", ""},
        {"factory.parseDragonBonesDataByPath(dataDir + '/missing.dbbin', 'missing')", "null", ""},
        {"factory.parseDragonBonesDataByPath(dataDir + '/missing.dbbin', 'binary') === binary", "true", ""},
        {"factory.parseDragonBonesDataByPath('{not json', 'broken')", "null", ""},
        {"factory.removeDragonBonesDataByUUID(''); factory.getDragonBonesData('binary')", "null", ""},
    });
}

// Each engine life starts without a factory; the last one's wrappers never reach the next.
TEST_F(DragonBonesEngineBindingsTest, RestartsStartFresh) {
    for (int i = 0; i < 20; ++i) {
        eval(kBuild);
        eval("armature.getAnimation().play('walk', 0);");
        frames(2);
        const std::string report = dbtest::cleanupEngine();
        ASSERT_EQ(report.find("Leak dragonbones object"), std::string::npos) << report;
        EXPECT_FALSE(dragonBones::KLFactory::isInit());
        frames(1);
        startEngine();
    }
    EXPECT_EQ(str("typeof factory + ',' + dragonBones.KLFactory.isInit()"), "undefined,false");
}

} // namespace
