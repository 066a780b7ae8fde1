// The cached skeleton player and the two managers from scripts: construction by count, look-ups,
// overloads and refused arguments, the three listeners through playback and queued animations, the
// data manager's destroy callback, and the cache manager's teardown through an old wrapper.
#include <gtest/gtest.h>

#include <string>

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonCache.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonDataMgr.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_spine_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/spine/SpineScripts.h"

namespace {

using kelvo::testing::script::runCases;
using kelvo::testing::script::str;

// The fixture gives each test a running script engine with the skeleton "u" registered. The engine
// is replaced between tests, but the managers and the release pool behind it are process-wide, so
// anything a test leaves in them would reach the next one. TearDown therefore empties them, and
// start() can also be called again inside a test to get a second engine over the same managers.
class SpineCacheBindingsTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    // The order goes from users to what they use: the engine's wrappers first, then the cache
    // manager, then objects waiting in the release pool, and only then the data their skeletons
    // were built from. Releasing "u" also runs when a test has already released it, as the data
    // manager test does.
    void TearDown() override {
        se::ScriptEngine::getInstance()->cleanup();
        spine::SkeletonCacheMgr::destroyInstance();
        drain();
        spine::SkeletonDataMgr::getInstance()->releaseByUUID("u");
        kelvo::middleware::MiddlewareManager::destroyInstance();
    }
    // An engine with the spine modules and the minimal skeleton registered as "u" (page index 4).
    void start() {
        // A failed assertion returns from start() only. Called from SetUp it still keeps the test
        // body from running, but a call in the middle of a test would carry on to the next
        // statement.
        ASSERT_TRUE(spinetest::startScripts());
        // The data manager is not tied to the engine, so "u" may still be registered when an
        // engine is started a second time. Registration is then skipped and the script global t
        // does not exist in the new engine.
        if (!spine::SkeletonDataMgr::getInstance()->hasSkeletonData("u")) {
            // t stays a script global because later cases register "u" again with it. Its texture
            // index 4 is the number the destroy callback is expected to report.
            str("var t = new middleware.Texture2D(); t.setRealTextureIndex(4); t.setPixelsWide(32);"
                "t.setPixelsHigh(32); spine.initSkeletonData('u', minimalJson, minimalAtlas, { 'minimal.png': t }, 1)");
        }
    }
    static void drain() { kelvo::ReleasePoolStack::getInstance()->currentPool()->clear(); }
};

// Each refused call yields undefined and a reported message instead of a script exception. That is
// why bad is still assigned after its failed construction and the next case can call a method on
// it, finding no native object behind it.
TEST_F(SpineCacheBindingsTest, PlayerConstructionLookupsAndRefusals) {
    // Cases run in order in one engine, so a made by one is used by the rest. A failed look-up
    // gives null, which join() turns into an empty string: five nulls joined by '|' read "||||",
    // and two nulls with false read ",,false". Messages for overloaded methods end right after the
    // count, without an expected number, hence the newline in their text.
    runCases({
        {"var bad = new spine.SkeletonCacheAnimation('u'); bad.getTimeScale()", "undefined",
         "wrong number of arguments: 1, was expecting 2"},
        {"bad.getTimeScale()", "undefined", "js_kelvox_spine_SkeletonCacheAnimation_getTimeScale : Invalid Native Object"},
        {"new spine.SkeletonCacheAnimation().isOpacityModifyRGB()", "undefined",
         "wrong number of arguments: 0, was expecting 2"},
        {"var a = new spine.SkeletonCacheAnimation('u', false, 'extra'); a.getTimeScale()", "1", ""},
        {"a.setTimeScale(2); a.setOpacityModifyRGB(1); [a.getTimeScale(), a.isOpacityModifyRGB()].join()", "2,true", ""},
        {"[a.findBone('arm') instanceof spine.Bone, a.findSlot('body').getData().getName(),"
         " a.findAnimation('swing').getName(), a.getSkeleton() === a.getSkeleton(),"
         " a.getSkeleton() instanceof spine.Skeleton].join()",
         "true,body,swing,true,true", ""},
        {"[a.findBone('nope'), a.findSlot('nope'), a.findAnimation('nope'), a.getAttachment('body', 'nope'),"
         " a.getAttachment('nope', 'box')].join('|')",
         "||||", ""},
        {"a.getAttachment('body', 'box') instanceof spine.RegionAttachment", "true", ""},
        {"[a.setAttachment('body', 'box'), a.setAttachment('body', 7)].join()", "true,false", ""},
        {"a.setAttachment('body')", "undefined", "wrong number of arguments: 1\n"},
        {"a.setSkin('default', 1)", "undefined", "wrong number of arguments: 2\n"},
        {"a.setSkin('default'); a.getSkeleton().getSkin() === null || a.getSkeleton().getSkin().getName()", "default",
         ""},
        {"a.addAnimation('swing')", "undefined", "wrong number of arguments: 1, was expecting 3"},
        {"a.addAnimation('swing', true, 'later')", "undefined",
         "js_kelvox_spine_SkeletonCacheAnimation_addAnimation : Error processing arguments"},
        {"a.setColor({ r: 1, g: 2, b: 3 })", "undefined",
         "js_kelvox_spine_SkeletonCacheAnimation_setColor : Error processing arguments"},
        {"a.setColor({ r: 255, g: 0, b: 0, a: 128 }); a.setEffect(null); a.bindNodeProxy(undefined);"
         " a.setBatchEnabled(true); a.paused(false)",
         "undefined", ""},
        {"a.setEffect({})", "undefined", "js_kelvox_spine_SkeletonCacheAnimation_setEffect : Error processing arguments"},
        {"a.stopSchedule(); a.onEnable(); a.onDisable(); a.beginSchedule(); a.updateAnimationCache('nope');"
         " a.updateAllAnimationCache()",
         "undefined", ""},
        // A UUID without data: a player that finds nothing and plays nothing.
        {"var none = new spine.SkeletonCacheAnimation('nobody', false), alsoNone = new spine.SkeletonCacheAnimation("
         "'nobody', true); none.setAnimation('swing', true); none.update(0.5); alsoNone.setSkin('default');"
         " alsoNone.addAnimation('swing', true, 0); alsoNone.update(0.5); alsoNone.update(0.5);"
         " [none.getSkeleton(), none.findBone('arm'), alsoNone.setAttachment('body', 'box')].join()",
         ",,false", ""},
        {"spine.SkeletonCacheAnimation.prototype.update.call(a.getSkeleton(), 1)", "undefined",
         "js_kelvox_spine_SkeletonCacheAnimation_update : Invalid Native Object"},
    });
}

// One second of frames at 1/60 s: start once, then end and complete together at each end of the
// animation, with its name and the player as this; a listener that throws is still called.
TEST_F(SpineCacheBindingsTest, ListenersFollowPlaybackAndTheQueue) {
    // Listeners append to heard in call order, so the joined text checks sequence as well as
    // count. sameThis stays false once any call has had a different this. run(n) advances the
    // player by n/60 s.
    str("var a = new spine.SkeletonCacheAnimation('u', true), heard = [], sameThis = true;"
        "function on(kind) { return function (name) { sameThis = sameThis && this === a;"
        "  heard.push(kind + ':' + name); }; }"
        "a.setStartListener(on('start')); a.setEndListener(on('end')); a.setCompleteListener(on('complete'));"
        "function run(n) { for (var i = 0; i < n; ++i) a.update(1 / 60); }");
    // 125 frames are about 2.08 s, so the looping animation passes its end twice and gives two end
    // and complete pairs. 70 frames, about 1.17 s, pass it once. 140 frames run well beyond a
    // second length, yet the animation that does not loop reports its end once. Listeners carry
    // over between cases: null, undefined and the number 7 each leave that event without a
    // listener, and no error is reported.
    runCases({
        {"a.setAnimation('swing', true); run(125); heard.join() + ',' + sameThis",
         "start:swing,end:swing,complete:swing,end:swing,complete:swing,true", ""},
        {"heard = []; a.setStartListener(null); a.setAnimation('swing', false); run(70); heard.join()",
         "end:swing,complete:swing", ""},
        // Queued after the finished one: it starts at once (no delay) and plays to its end.
        {"heard = []; a.setStartListener(on('start')); a.addAnimation('swing', false); run(70); heard.join()",
         "start:swing,end:swing,complete:swing", ""},
        {"heard = []; a.setEndListener(function () { heard.push('threw'); throw new Error('listener'); });"
         " a.setAnimation('swing', false); run(140); heard.join()",
         "start:swing,threw,complete:swing", "Uncaught Error: listener"},
        {"heard = []; a.setEndListener(7); a.setCompleteListener(undefined); a.setAnimation('swing', false); run(70);"
         " heard.join()",
         "start:swing", ""},
    });
}

TEST_F(SpineCacheBindingsTest, DataManagerSingletonAndDestroyCallback) {
    // Registration counts as one use and retainSkeletonData adds another, so the first dispose
    // leaves heard empty and the second one fires the callback with 4. After the callback is set
    // to null, disposing fresh data adds nothing and heard keeps its earlier "4:true".
    runCases({
        {"var m = spine.SkeletonDataMgr.getInstance(); m === spine.SkeletonDataMgr.getInstance()", "true", ""},
        {"spine.SkeletonDataMgr.getInstance(1)", "undefined", "wrong number of arguments: 1, was expecting 0"},
        {"m.setDestroyCallback()", "undefined", "wrong number of arguments: 0, was expecting 1"},
        // A manager of its own: it takes a callback, which the engine never calls.
        {"var own = new spine.SkeletonDataMgr(), heard = []; own !== m && own.setDestroyCallback(function (i) {"
         "  heard.push('own' + i); })",
         "undefined", ""},
        {"m.setDestroyCallback(function (i) { heard.push(i + ':' + (this === m)); }); spine.retainSkeletonData('u');"
         " spine.disposeSkeletonData('u'); heard.join()",
         "", ""},
        {"spine.disposeSkeletonData('u'); heard.join()", "4:true", ""},
        {"spine.initSkeletonData('u', minimalJson, minimalAtlas, { 'minimal.png': t }, 1); m.setDestroyCallback(null);"
         " spine.disposeSkeletonData('u'); heard.join()",
         "4:true", ""},
    });
    // Leaves "u" registered and a callback set, both of which outlast the cleanup below.
    str("spine.initSkeletonData('u', minimalJson, minimalAtlas, { 'minimal.png': t }, 1);"
        "m.setDestroyCallback(function (i) { heard.push(i); });");
    // The singleton outlives the engine: a callback of an ended engine is never called.
    se::ScriptEngine::getInstance()->cleanup();
    // With a new engine running, the release below happens while scripts can run again, just not
    // those that own the callback.
    start();
    // heard went away with the old engine and cannot be asked, so the check is that the release
    // prints nothing.
    testing::internal::CaptureStdout();
    spine::SkeletonDataMgr::getInstance()->releaseByUUID("u");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Shows that the data was really released, so the silence above does not come from a release
    // that did nothing.
    EXPECT_FALSE(spine::SkeletonDataMgr::getInstance()->hasSkeletonData("u"));
}

TEST_F(SpineCacheBindingsTest, CacheManagerBuildsSharesAndIsDestroyed) {
    // Asking to remove an unknown UUID is accepted quietly. The refused destroyInstance(1) leaves
    // the manager in place for the native calls that follow.
    runCases({
        {"var m = spine.SkeletonCacheMgr.getInstance(); m === spine.SkeletonCacheMgr.getInstance()", "true", ""},
        {"m.removeSkeletonCache('none')", "undefined", ""},
        // The cache has no script class: the call reports it, the cache is made all the same.
        {"m.buildSkeletonCache('u')", "undefined",
         "js_kelvox_spine_SkeletonCacheMgr_buildSkeletonCache : Error processing arguments"},
        {"spine.SkeletonCacheMgr.destroyInstance(1)", "undefined", "wrong number of arguments: 1, was expecting 0"},
    });
    // Scripts cannot receive a cache, so the test takes it natively. The pointer is not retained
    // here and is used only before the manager is destroyed.
    spine::SkeletonCache *built = spine::SkeletonCacheMgr::getInstance()->buildSkeletonCache("u");
    str("var shared = new spine.SkeletonCacheAnimation('u', true);");
    // Two shared players of one UUID return the very same skeleton wrapper, which means that they
    // play from one cache.
    EXPECT_EQ(str("shared.getSkeleton() === new spine.SkeletonCacheAnimation('u', true).getSkeleton()"), "true");
    EXPECT_EQ(built->getSkeleton(), spine::SkeletonCacheMgr::getInstance()->buildSkeletonCache("u")->getSkeleton());
    // Destroying twice is accepted, the second call finding no manager. The script variable m
    // survives, but its native object is gone, so its methods report that instead of reaching
    // freed memory. The next getInstance() makes a different manager with no caches, which is why
    // a new player of "u" gets another skeleton than shared has.
    runCases({
        {"spine.SkeletonCacheMgr.destroyInstance(); spine.SkeletonCacheMgr.destroyInstance()", "undefined", ""},
        {"m.removeSkeletonCache('u')", "undefined",
         "js_kelvox_spine_SkeletonCacheMgr_removeSkeletonCache : Invalid Native Object"},
        {"m.buildSkeletonCache('u')", "undefined",
         "js_kelvox_spine_SkeletonCacheMgr_buildSkeletonCache : Invalid Native Object"},
        // A shared player keeps its cache; players made now share a new one.
        {"shared.setAnimation('swing', true); shared.update(0.5); var fresh = spine.SkeletonCacheMgr.getInstance();"
         " [fresh !== m, fresh instanceof spine.SkeletonCacheMgr,"
         " new spine.SkeletonCacheAnimation('u', true).getSkeleton() !== shared.getSkeleton()].join()",
         "true,true,true", ""},
    });
    // Emptying the pool and collecting garbage drops whatever was alive only by a pending release
    // or an unused wrapper. The global shared must then still update and find its bone, so its
    // cache is held by the player itself and not by the destroyed manager.
    drain();
    se::ScriptEngine::getInstance()->garbageCollect();
    EXPECT_EQ(str("shared.update(0.5); shared.findBone('arm').getData().getName()"), "arm");
}

} // namespace
