// The skeleton nodes from scripts: the renderer class behind SkeletonAnimation's prototype, its
// constructors by count, the members of both classes against their manifest (counts, receivers),
// the six listeners, track indices, the file statics, "ctor", a node that a listener lets go while it
// updates, and engine restarts with a node each time.
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_spine_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_renderer_auto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/support/TestSupport.h"
#include "tests/spine/SpineTestSupport.h"

namespace {

using kelvo::testing::script::eval;
using kelvo::testing::script::runCases;
using kelvo::testing::script::str;
using kelvo::testing::script::withStderr;

// Binary mode keeps the bytes of a .skel file unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string fileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Releases what the current autorelease pool still holds; a node kept there would outlive the
// script's last reference to it.
void drainPool() { kelvo::ReleasePoolStack::getInstance()->currentPool()->clear(); }

// Runs scripts against an engine with the renderer and spine bindings. The globals made by start()
// (Renderer, the file paths, node) are used by name in the tests, and a test that sets node to
// null has none until start() runs again.
class SpineNodeBindingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(start()); }
    // The engine goes first so that script wrappers let go of their natives, then the pool is
    // emptied, and the middleware manager is destroyed last.
    void TearDown() override {
        se::ScriptEngine::getInstance()->cleanup();
        drainPool();
        kelvo::middleware::MiddlewareManager::destroyInstance();
    }
    // Static, so that a test can bring the engine up again after a cleanup. On false the engine
    // did not start and the globals below do not exist.
    static bool start() {
        if (!kelvo::testing::script::startEngine({register_all_renderer, register_all_kelvox_spine})) {
            return false;
        }
        // Renderer is reached through the prototype chain of SkeletonAnimation. The jsb stub only
        // ever adds to the owner's array, so a replaced listener stays reachable as long as its
        // owner does.
        eval("var Renderer = Object.getPrototypeOf(spine.SkeletonAnimation.prototype).constructor;"
             "var dir = '" + spinetest::dataPath("") + "', json = dir + 'minimal.json', atlas = dir + 'minimal.atlas';"
             "var twin = dir + 'minimal.skel';"
             "var node = spine.SkeletonAnimation.createWithJsonFile(json, atlas);"
             // What the adapter does: a listener function lives as long as the node it was given to.
             "var jsb = { registerNativeRef: function (owner, target) {"
             "  (owner.__refs || (owner.__refs = [])).push(target); } };");
        return true;
    }
};

TEST_F(SpineNodeBindingsTest, TheRendererIsTheParentOfTheAnimationAndSkeletonIsTheRuntimeClass) {
    // Joins a prototype's own names in the order the engine lists them, so a member that is added,
    // missing or moved fails the comparison; inherited members do not show up.
    auto own = [](const std::string &cls) {
        return str("Object.getOwnPropertyNames(" + cls + ".prototype).filter(function (n) {"
                   "  return n !== 'constructor'; }).join(' ')");
    };
    EXPECT_EQ(own("Renderer"),
              "setUseTint setTimeScale render initWithUUID setOpacityModifyRGB paused setAttachment setBonesToSetupPose "
              "onEnable setEffect stopSchedule isOpacityModifyRGB setDebugSlotsEnabled initWithJsonFile setToSetupPose "
              "setSlotsToSetupPose initWithBinaryFile initWithSkeleton getBoundingBox getDebugData findBone update "
              "getAttachment setDebugMeshEnabled beginSchedule initialize setDebugBonesEnabled getTimeScale "
              "setSlotsRange onDisable setColor bindNodeProxy setBatchEnabled setSkin findSlot updateWorldTransform "
              "getSkeleton setVertexEffectDelegate");
    EXPECT_EQ(own("spine.SkeletonAnimation"),
              "setAnimation findAnimation setMix addEmptyAnimation setDisposeListener setAnimationStateData "
              "setEndListener getState setCompleteListenerNative getCurrent setEventListener setEmptyAnimation "
              "clearTrack setInterruptListener addAnimation setEmptyAnimations clearTracks setStartListener ctor");
    // A case is a script, its result as text and the text expected on standard error. Renderer and
    // spine.Skeleton must stay separate classes: the latter has findBone but neither
    // initWithJsonFile nor setTimeScale.
    runCases({
        {"Object.getOwnPropertyNames(spine.SkeletonAnimation).filter(function (n) {"
         "  return typeof spine.SkeletonAnimation[n] === 'function'; }).join(' ')",
         "createWithBinaryFile create createWithJsonFile setGlobalTimeScale", ""},
        {"Renderer !== spine.Skeleton && Object.getPrototypeOf(Renderer.prototype) === Object.prototype", "true", ""},
        {"[typeof spine.Skeleton.prototype.findBone, typeof spine.Skeleton.prototype.initWithJsonFile,"
         " typeof spine.Skeleton.prototype.setTimeScale, 'setCompleteListener' in node].join()",
         "function,undefined,undefined,false", ""},
        {"node instanceof spine.SkeletonAnimation && node instanceof Renderer && node.getSkeleton() instanceof "
         "spine.Skeleton && new Renderer() instanceof Renderer",
         "true", ""},
        {"Object.keys(spine).filter(function (k) { return k === 'Skeleton'; }).length", "1", ""},
    });
}

// Each count picks its constructor; the flags a script passes never make the renderer own what it
// was given (the sanitizer build sees a second free at the end otherwise).
TEST_F(SpineNodeBindingsTest, ConstructorsByCount) {
    // seen counts runs of the _ctor hook. bone() returns the x of 'arm', 10 in this skeleton, or
    // whatever getSkeleton() gave when there is no such bone, so a renderer without a skeleton
    // reads as null.
    eval("var skel = node.getSkeleton(), data = skel.getData(), seen = 0;"
         "Renderer.prototype._ctor = function () { ++seen; };"
         "function bone(r) { var s = r.getSkeleton(); return s && s.findBone('arm') ? s.findBone('arm').getX() : s; }");
    // Eleven constructions run the hook before seen is first read. Five arguments match no form:
    // the hook still runs, giving 12, but the object gets no native and getTimeScale() returns
    // undefined. A scale of 'big' is reported as a wrong count of 3, since a type that fits no
    // form ends in the same message. The scale multiplies bone positions: 10 times 0.5 gives 5.
    runCases({
        {"bone(new Renderer())", "null", ""},
        {"new Renderer(skel).getSkeleton() === skel", "true", ""},
        {"var r = new Renderer(data); r.getSkeleton() !== skel && r.getSkeleton().getData() === data", "true", ""},
        {"new Renderer(skel, true).getSkeleton() === skel", "true", ""},
        {"r = new Renderer(data, true); r.getSkeleton() !== skel && r.getSkeleton().getData() === data", "true", ""},
        {"bone(new Renderer(json, atlas))", "10", ""},
        {"bone(new Renderer(json, null)) !== 10", "true", ""},
        {"new Renderer(skel, 1, 'yes').getSkeleton() === skel", "true", ""},
        {"bone(new Renderer(json, atlas, 0.5))", "5", ""},
        {"bone(new Renderer(json, undefined, 2)) !== 10", "true", ""},
        {"new Renderer(skel, true, true, true).getSkeleton() === skel", "true", ""},
        {"seen", "11", ""},
        {"var bad = new Renderer(json, atlas, 1, 2, 3); seen + ',' + bad.getTimeScale()", "12,undefined",
         "wrong number of arguments: 5\n[ERROR] Failed to invoke js_kelvox_spine_SkeletonRenderer_constructor"},
        {"new Renderer(json, atlas, 'big').getSkeleton()", "undefined",
         "wrong number of arguments: 3\n"},
        {"new spine.SkeletonAnimation(1, 2, 3).getTimeScale()", "1", ""},
    });
    // Renderers borrowing the node's skeleton end before and after it.
    eval("node = null; skel = null; data = null; r = null;");
    drainPool();
    se::ScriptEngine::getInstance()->garbageCollect();
}

// Every member of the two classes: a plain object as receiver, and one argument more than it takes.
TEST_F(SpineNodeBindingsTest, MembersCheckTheirReceiverAndCount) {
    // The manifest's JSON is pasted in as an object literal, so an unreadable file gives a syntax
    // error and not an empty list.
    eval("var manifest = " + fileText(SPINE_MANIFEST) + "; var problems = [], lines = [];");
    ::testing::internal::CaptureStderr();
    // Calls a method on a plain object, then on node with one zero more than its longest form
    // takes. For three parameters the loop pushes four zeros and expects 'wrong number of
    // arguments: 4, was expecting 3'. Overloaded methods print no expected count; the newline that
    // ends their line keeps it from matching the longer message.
    eval(R"js(
var byNative = {};
manifest.modules[0].classes.forEach(function (c) { byNative[c.native] = c; });
[['spine::SkeletonRenderer', Renderer.prototype], ['spine::SkeletonAnimation', spine.SkeletonAnimation.prototype]]
.forEach(function (entry) {
    byNative[entry[0]].methods.forEach(function (m) {
        var fn = entry[1][m.name], overloaded = m.form === 'overloads';
        var full = overloaded ? Math.max.apply(null, m.overloads.map(function (o) { return o.args.length; }))
                              : m.args.length;
        if (fn.call({}) !== undefined) problems.push(m.name + ' on a plain object');
        lines.push(m.binding + ' : Invalid Native Object');
        var many = [];
        for (var i = 0; i <= full; ++i) many.push(0);
        if (fn.apply(node, many) !== undefined) problems.push(m.name + ' took ' + many.length);
        lines.push(overloaded ? 'wrong number of arguments: ' + many.length + '\n'
                              : 'wrong number of arguments: ' + many.length + ', was expecting ' + full);
    });
});
)js");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(str("problems.join('\\n')"), "");
    const int count = eval("lines.length").toInt32();
    // Two messages for each of 38 renderer and 18 animation methods, 112 in all. Written out, the
    // sum fails when the manifest loses entries, where a shorter loop would simply check less.
    EXPECT_EQ(count, 2 * (38 + 18));
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const std::string line = str("lines[" + std::to_string(i) + "]");
        // The search resumes behind the previous match, so messages have to come in call order and
        // one printed line cannot serve two expected ones.
        const size_t found = printed.find(line, at);
        ASSERT_NE(found, std::string::npos) << "line " << i << ": " << line;
        at = found + line.size();
    }
}

// The six listeners in the order the state reports; a listener that throws is still called every
// time and the animation goes on; null removes one.
TEST_F(SpineNodeBindingsTest, ListenersWithAFunctionNullAndOneThatThrows) {
    // listenAll takes a factory that turns a kind into a listener, so the logging and the throwing
    // listeners share one wiring. In run(), the step of 0.6 passes the event at 0.5, the total of
    // 1.1 completes swing, the empty animation interrupts it, and clearing the track ends what is
    // left.
    eval(R"js(
var log = [], entries = [];
function name(e) { return e.getAnimation().getName(); }
function listenAll(make) {
    node.setStartListener(make('start'));
    node.setInterruptListener(make('interrupt'));
    node.setEndListener(make('end'));
    node.setDisposeListener(make('dispose'));
    node.setCompleteListenerNative(make('complete'));
    node.setEventListener(make('event'));
}
function run() {
    log = [];
    node.setAnimation(0, 'swing', false);
    node.update(0.6); node.update(0.5);
    node.setEmptyAnimation(0, 0);
    node.update(0.1);
    node.clearTrack(0);
    return log.join('; ');
}
listenAll(function (kind) {
    return function (entry, event) {
        entries.push(entry);
        log.push(kind + ' ' + name(entry) + (event ? ' ' + event.getData().getName() + ' ' + event.getIntValue() +
            ' ' + event.getStringValue() + ' ' + event.getTime() : ''));
    };
});
)js");
    // The empty animation ends before swing does: clearing a track ends the current entry first
    // and then the one it was mixing from.
    const std::string all = "start swing; event swing hit 3 half 0.5; complete swing; interrupt swing; start <empty>; "
                            "complete <empty>; end <empty>; dispose <empty>; end swing; dispose swing";
    // entries follows the order of the log: 0, 1, 2 and 8 belong to swing and must be one wrapper
    // object, while 4 is the start of the empty animation. In the second run null, undefined, a
    // number and a plain object each remove a listener, which leaves complete and interrupt.
    runCases({
        {"run()", all.c_str(), ""},
        {"entries[0] === entries[1] && entries[1] === entries[2] && entries[2] === entries[8] && "
         "entries[0] instanceof spine.TrackEntry && entries[4] !== entries[0]",
         "true", ""},
        {"node.setStartListener(null); node.setEventListener(undefined); node.setEndListener(3);"
         " node.setDisposeListener({}); run()",
         "complete swing; interrupt swing; complete <empty>", ""},
    });
    eval("var calls = 0; listenAll(function () { return function () { ++calls; throw new Error('listener'); }; });");
    // run() gives its ten reports again, and the extra setAnimation and update add a start and an
    // event, which makes 12.
    auto [result, err] = withStderr("var before = node.findBone('arm').getRotation(); run();"
                                    "node.setAnimation(0, 'swing', false); node.update(0.6);"
                                    "calls + ',' + (node.findBone('arm').getRotation() !== before)");
    EXPECT_EQ(result, "12,true");
    EXPECT_NE(err.find("Invoking function"), std::string::npos) << err;
}

TEST_F(SpineNodeBindingsTest, TrackIndicesOptionalArgumentsAndTrackFunctions) {
    // Functions that start an animation accept track 1023 and refuse -1 and 1024 as bad arguments,
    // while getCurrent and clearTrack take such indices quietly. An index left out counts as 0. A
    // node from create() has no skeleton and answers null. In the last case a step of 0.25 is
    // scaled by 2 and by 0.5, giving 0.25; the global scale is set back to 1 because it is not
    // tied to one node.
    runCases({
        {"node.setAnimation(1024, 'swing', true)", "undefined",
         "js_kelvox_spine_SkeletonAnimation_setAnimation : Error processing arguments"},
        {"node.setAnimation(-1, 'swing', true)", "undefined",
         "js_kelvox_spine_SkeletonAnimation_setAnimation : Error processing arguments"},
        {"node.addAnimation(-1, 'swing', true)", "undefined",
         "js_kelvox_spine_SkeletonAnimation_addAnimation : Error processing arguments"},
        {"node.setEmptyAnimation(5000, 0)", "undefined",
         "js_kelvox_spine_SkeletonAnimation_setEmptyAnimation : Error processing arguments"},
        {"node.addEmptyAnimation(1024, 0)", "undefined",
         "js_kelvox_spine_SkeletonAnimation_addEmptyAnimation : Error processing arguments"},
        {"node.setAnimation(1023, 'swing', true).getTrackIndex()", "1023", ""},
        {"var t = node.setAnimation(0, 'swing', true); node.getCurrent() === t && node.getCurrent(0) === t", "true", ""},
        {"var q = node.addAnimation(0, 'swing', false); q.getDelay() >= 0 && t.getNext() === q", "true", ""},
        {"node.addAnimation(0, 'swing', false, 0, 1)", "undefined", "wrong number of arguments: 5, was expecting 4"},
        {"node.addEmptyAnimation(0, 0.1).getAnimation().getName()", "<empty>", ""},
        {"node.clearTrack(); node.getCurrent()", "null", ""},
        {"node.getCurrent(5000) + ',' + node.getCurrent(-1) + ',' + node.clearTrack(-1)", "null,null,undefined", ""},
        {"node.setAnimation(0, 'nothing', true)", "null", ""},
        {"node.findAnimation('swing').getName() + ',' + node.findAnimation('x')", "swing,null", ""},
        {"node.getState() instanceof spine.AnimationState && node.getState() === node.getState()", "true", ""},
        {"node.setMix('swing', 'swing', 0.25); node.getState().getData().getMix(node.findAnimation('swing'),"
         " node.findAnimation('swing'))",
         "0.25", ""},
        {"node.setEmptyAnimations(0); node.clearTracks(); node.getState().getTracks().every(function (e) {"
         " return e === null; })",
         "true", ""},
        {"spine.SkeletonAnimation.create(1)", "undefined", "wrong number of arguments: 1, was expecting 0"},
        {"var e = spine.SkeletonAnimation.create(); e.getSkeleton() + ',' + e.setAnimation(0, 'swing', true) + ','"
         " + e.getState()",
         "null,null,null", ""},
        {"spine.SkeletonAnimation.setGlobalTimeScale('x')", "undefined",
         "js_kelvox_spine_SkeletonAnimation_setGlobalTimeScale : Error processing arguments"},
        {"spine.SkeletonAnimation.setGlobalTimeScale(2); node.setTimeScale(0.5); node.setAnimation(0, 'swing', false);"
         " node.update(0.25); spine.SkeletonAnimation.setGlobalTimeScale(1); node.getCurrent().getTrackTime()",
         "0.25", ""},
    });
}

// What the renderer functions with several forms do, and the objects the renderer takes.
TEST_F(SpineNodeBindingsTest, RendererFunctionsAndTheObjectsTheyTake) {
    // The cases depend on their order: slot and box come from the first, plain from a later one.
    // An object of the wrong native class is refused, such as a node given as an effect, but
    // setEffect and bindNodeProxy accept null. setColor needs all four channels, so a color
    // without a fails. Rounding keeps float noise out of the bounding box.
    runCases({
        {"var slot = node.findSlot('body'), box = slot.getAttachment(); node.setAttachment('body', null)", "false", ""},
        {"node.setAttachment('body', ''); slot.getAttachment()", "null", ""},
        {"node.setAttachment('body', 'box') && slot.getAttachment() === box && node.getAttachment('body', 'box') === box",
         "true", ""},
        {"node.setAttachment('nothing', 'box') + ',' + node.setAttachment('body')", "false,undefined",
         "wrong number of arguments: 1\n"},
        {"node.setSkin('default'); node.setSkin(''); node.setSkin(); node.getSkeleton().getSkin()", "null",
         "wrong number of arguments: 0\n"},
        {"var b = node.getBoundingBox(); [b.x, b.y, b.width, b.height].map(Math.round).join()", "0,-10,20,20", ""},
        {"node.getDebugData()", "null", ""},
        {"node.setColor({r: 1, g: 2, b: 3})", "undefined",
         "js_kelvox_spine_SkeletonRenderer_setColor : Error processing arguments"},
        {"node.setColor({r: 255, g: 0, b: 0, a: 255})", "undefined", ""},
        {"node.setSlotsRange('a', 1)", "undefined",
         "js_kelvox_spine_SkeletonRenderer_setSlotsRange : Error processing arguments"},
        {"node.setEffect(new renderer.EffectNative()); node.setEffect(null); node.bindNodeProxy(null);"
         " node.setVertexEffectDelegate(new spine.VertexEffectDelegate())",
         "undefined", ""},
        {"node.setEffect(node)", "undefined", "js_kelvox_spine_SkeletonRenderer_setEffect : Error processing arguments"},
        {"node.bindNodeProxy(new renderer.EffectNative())", "undefined",
         "js_kelvox_spine_SkeletonRenderer_bindNodeProxy : Error processing arguments"},
        {"node.setVertexEffectDelegate(node.getSkeleton())", "undefined",
         "js_kelvox_spine_SkeletonRenderer_setVertexEffectDelegate : Error processing arguments"},
        {"node.initWithSkeleton()", "undefined", "wrong number of arguments: 0, was expecting 4"},
        {"node.initWithSkeleton(1, 2, 3, 4, 5)", "undefined", "wrong number of arguments: 5, was expecting 4"},
        {"var plain = new Renderer(); plain.initWithSkeleton(node.getSkeleton(), true, true);"
         " plain.getSkeleton() === node.getSkeleton()",
         "true", ""},
        {"plain.initWithJsonFile(json, atlas, 'x')", "undefined", "wrong number of arguments: 3\n"},
        {"plain.update(1); node.update(0); node.initialize(); node.getState() !== null", "true", ""},
    });
    // The flags the borrowing renderer got were not taken: both end without a second free.
    eval("plain = null; node = null;");
    drainPool();
    se::ScriptEngine::getInstance()->garbageCollect();
}

// The binary skeleton poses as its JSON twin; a cut one builds no skeleton and says why once.
TEST_F(SpineNodeBindingsTest, FileStaticsOfBothFormats) {
    kelvo::testing::TempDir scratch;
    const std::string cut = (scratch / "cut.skel").string();
    {
        const std::string whole = fileText(spinetest::dataPath("minimal.skel"));
        // The enclosing block ends the stream's life, which flushes and closes the file before a
        // script opens it.
        std::ofstream out(cut, std::ios::binary);
        out << whole.substr(0, whole.size() / 2);
    }
    eval("var cut = '" + cut + "';");
    // Both nodes take the same steps, 0.7 in all, and are compared with ===, so the formats have
    // to agree without a tolerance. Checking that A is not 0 rules out a match between two bones
    // that were never posed. A scale of 'x' is reported as a wrong count, although three is a
    // valid count.
    runCases({
        {"var bin = spine.SkeletonAnimation.createWithBinaryFile(twin, atlas); [node, bin].forEach(function (n) {"
         " n.setAnimation(0, 'swing', false); n.update(0.3); n.update(0.4); });"
         " ['getWorldX', 'getWorldY', 'getA', 'getB', 'getC', 'getD'].every(function (f) {"
         "   return node.findBone('arm')[f]() === bin.findBone('arm')[f](); }) && bin.findBone('arm').getA() !== 0",
         "true", ""},
        {"spine.SkeletonAnimation.createWithJsonFile(json, atlas) !== node", "true", ""},
        {"spine.SkeletonAnimation.createWithBinaryFile(twin, atlas, 0.5).findBone('arm').getX()", "5", ""},
        {"spine.SkeletonAnimation.createWithJsonFile(json)", "undefined", "wrong number of arguments: 1\n"},
        {"spine.SkeletonAnimation.createWithJsonFile(json, atlas, 'x')", "undefined", "wrong number of arguments: 3\n"},
    });
    testing::internal::CaptureStdout();
    // The node object is created even though the file is refused; it has no skeleton, and findBone
    // then answers null.
    EXPECT_EQ(str("var broken = spine.SkeletonAnimation.createWithBinaryFile(cut, atlas);"
                  "broken.getSkeleton() + ',' + broken.findBone('arm')"),
              "null,null");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// What scripts read of a stripped and rotated mesh region, of a rotated region quad's corners and of
// a half-applied rotation between keys past -180 degrees, from JSON files and their binary twins.
TEST_F(SpineNodeBindingsTest, StrippedRegionsCornersAndHalfRotationsOfBothFormats) {
    eval(std::string("var twins = '") + KELVO_SPINE_TWIN_DIR + "/', uvsAtlas = dir + 'uvs.atlas';");
    for (const char *make :
         {"createWithJsonFile(dir + 'NAME.json', uvsAtlas)", "createWithBinaryFile(twins + 'NAME.skel', uvsAtlas)"}) {
        // Replaces the four characters of the NAME marker, which a template contains once: 'uvs'
        // gives createWithJsonFile(dir + 'uvs.json', uvsAtlas). Without the marker, find would
        // return npos and replace would throw.
        auto create = [make](const char *name) {
            std::string call = std::string("spine.SkeletonAnimation.") + make;
            return call.replace(call.find("NAME"), 4, name);
        };
        eval("var read = " + create("uvs") + ", turn = " + create("rotation") + ";");
        // Four u,v pairs. v reaches -0.03125, outside the page's range of 0 to 1; for this
        // stripped region that is the expected value and must not be clamped.
        EXPECT_EQ(str("read.getAttachment('s_turned', 'turned').getUVs().join()"),
                  "0.46875,0.34375,0.46875,-0.03125,0.78125,-0.03125,0.78125,0.34375")
            << make;
        EXPECT_EQ(str("read.getAttachment('s_quad', 'quad').getUVs().join()"),
                  "0.40625,0.6875,0.0625,0.6875,0.0625,0.4375,0.40625,0.4375")
            << make;
        // The quad is 8 wide (-5 to 3) and 11 high (-3 to 8). From the first corner to the second
        // y grows by 11 while u above falls by 0.34375, which is 11 times 0.03125, so the height
        // lies along u, as it must for a rotated region. Both arrays have to list the corners in
        // the same order.
        EXPECT_EQ(str("read.getAttachment('s_quad', 'quad').getOffset().join()"), "-5,-3,-5,8,3,8,3,-3") << make;
        // Added at half strength on a second track to the setup pose (setting the animation already
        // posed its first key).
        EXPECT_EQ(str("var e = turn.setAnimation(1, 'turn', false); e.setAlpha(0.5); e.setMixBlend(3);"
                      " turn.setToSetupPose(); turn.update(0.5); var spin = turn.findBone('spin');"
                      " [spin.getRotation(), spin.getA(), spin.getC()].map(function (x) {"
                      "   return Math.round(x * 1e5) / 1e5; }).join()"),
                  "25,0.90631,0.42262")
            << make;
    }
}

// "ctor" binds a native once; on an object that has one it only runs "_ctor" again.
TEST_F(SpineNodeBindingsTest, CtorBindsOnce) {
    // The constructor of Ext calls ctor, which runs _ctor once; two more calls bring hooks to 3.
    // The time scale is still the 3 set earlier, where a newly bound native would answer 1, as o
    // does. o also shows that binding works without a _ctor hook.
    runCases({
        {"var hooks = 0; function Ext() { this.ctor(); } Ext.prototype = Object.create(spine.SkeletonAnimation.prototype);"
         " Ext.prototype._ctor = function () { ++hooks; }; var x = new Ext(); x.setTimeScale(3); hooks", "1", ""},
        {"x.ctor(); x.ctor(); hooks + ',' + x.getTimeScale()", "3,3", ""},
        {"x.initWithJsonFile(json, atlas); x.setAnimation(0, 'swing', true) instanceof spine.TrackEntry", "true", ""},
        {"var o = Object.create(spine.SkeletonAnimation.prototype); o.ctor(); o.getTimeScale()", "1", ""},
        {"typeof spine.SkeletonAnimation.extend", "undefined", ""},
    });
}

// A listener that drops the last reference to its node while the middleware update runs it: the
// node lives until its update returns.
TEST_F(SpineNodeBindingsTest, ANodeLivesThroughTheUpdateThatDropsIt) {
    // The event listener clears the script's reference and forces a collection in the middle of
    // the update. done is a global function, so it stays reachable without node.
    eval("var fired = 0; function done() { ++fired; }"
         "node.setEventListener(function () { ++fired; node = null; forceGC(); });"
         "node.setCompleteListenerNative(done);"
         "node.setAnimation(0, 'swing', false);");
    // Drops the pool's reference to the node, so that the listener's assignment of null really
    // lets go of the last one.
    drainPool();
    // A step of 1.5 passes both the event and the end of swing, so complete has to arrive after
    // the event listener has dropped the node; the two calls make fired 2.
    kelvo::middleware::MiddlewareManager::getInstance()->update(1.5f);
    EXPECT_EQ(str("fired + ',' + node"), "2,null");
    kelvo::middleware::MiddlewareManager::getInstance()->update(0.5f);
}

TEST_F(SpineNodeBindingsTest, RestartsWithANodeEachTime) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    for (int i = 0; i < 20; ++i) {
        // Leaves live objects for the cleanup to deal with: a bone wrapper held by a global, a
        // listener and a looping animation in progress.
        eval("var kept = node.findBone('arm'); node.setEventListener(function () {});"
             "node.setAnimation(0, 'swing', true); node.update(0.6);");
        // The same order as in TearDown, except that the middleware manager stays alive across the
        // restarts.
        engine->cleanup();
        drainPool();
        ASSERT_TRUE(start());
        // A restarted engine has new globals, so kept is gone, and typeof is needed because
        // reading an undeclared name would throw. node is the new one that start() made.
        EXPECT_EQ(str("typeof kept + ',' + node.findBone('arm').getX()"), "undefined,10");
    }
}

}  // namespace
