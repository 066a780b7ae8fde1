// The engine module's classes beyond FileUtils and its hand-written half from scripts: Device, the
// plist parser, the 2D canvas with its accessors and pixel callback, and sys.localStorage over a real
// SQLite file, across restarts of the script engine.
#include "kelvo/scripting/js-bindings/manual/jsb_kelvox_manual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "kelvo/base/BlockPool.h"
#include "kelvo/base/LocalStorage.h"
#include "kelvo/platform/CanvasRenderingContext2D.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kelvo::testing::TempDir;
using namespace kelvo::testing::script;

// What the adapter script gives every game: native references kept on the owner.
constexpr const char *kNativeRefs = R"(
jsb.registerNativeRef = function (owner, target) {
    (owner.__nativeRefs || (owner.__nativeRefs = [])).push(target);
};
jsb.unregisterNativeRef = function () {};
)";

// A global "sys" that is no object, set before the module registers.
bool setNumberSys(se::Object *global) {
    // A number cannot carry a localStorage property, so the manual module has to put an object in
    // its place. Returning true reports the registration as done.
    global->setProperty("sys", se::Value(5));
    return true;
}

// Tests in this fixture can end the engine and start it again within one process. Native
// singletons and the data folder survive that, while every script object is lost, which is what
// the restart tests rely on.
class EngineManualBindings : public ::testing::Test {
protected:
    void SetUp() override {
        // The local storage file is placed below this folder, so the variable has to be set before
        // the engine starts. Otherwise the tests would read and change the storage in the user's
        // own data folder.
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        start();
    }
    void TearDown() override { se::ScriptEngine::getInstance()->cleanup(); }

    // Queues the registrars and starts the engine. They run in the order queued: first, when
    // given, sets up the global object before the two modules see it, and the manual module comes
    // last because it adds to what the engine module has registered. An ASSERT that fails in here
    // leaves only this function, not the test that called it.
    void start(se::ScriptEngine::ModuleRegistrar first = nullptr) {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        // The hooks are given again at each start, so every engine life has its own class
        // registry, made before the modules register and destroyed after the cleanup.
        engine->onBeforeInit([] { ClassTypeRegistry::init(); });
        engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
        if (first != nullptr) {
            engine->queueRegisterCallback(first);
        }
        engine->queueRegisterCallback(register_all_engine);
        engine->queueRegisterCallback(register_all_kelvox_manual);
        ASSERT_TRUE(engine->start());
        eval(kNativeRefs);
    }
    void restart(se::ScriptEngine::ModuleRegistrar first = nullptr) {
        se::ScriptEngine::getInstance()->cleanup();
        start(first);
    }

    fs::path databasePath() const { return data.path() / "Brannick/jsb.sqlite"; }

    TempDir data;
};

TEST_F(EngineManualBindings, TheModuleAddsItsClassesToAnExistingJsbInOrder) {
    // The registrar puts a jsb object with one property in place before the modules run. If they
    // made a new jsb instead of adding to the one they find, kept would be missing from the list.
    restart([](se::Object *global) {
        se::RootedObject jsb(se::Object::newPlainObject());
        jsb->setProperty("kept", se::Value("yes"));
        global->setProperty("jsb", se::Value(jsb.get()));
        return true;
    });
    // Property names are listed in the order they were added, so the text also fixes the order of
    // registration. The two functions that start() adds itself are filtered out.
    EXPECT_EQ(str("Object.getOwnPropertyNames(jsb).filter(n => n !== 'registerNativeRef' && "
                  "n !== 'unregisterNativeRef').join(',')"),
              "kept,FileUtils,Device,CanvasGradient,CanvasRenderingContext2D,PlistParser");
}

TEST_F(EngineManualBindings, DeviceStaticsAndTheOneMotionArrayOfAnEngineLife) {
    // Calls that return nothing are followed by "; 1", so the row has a value to compare and shows
    // that the script got past them.
    struct Case {
        const char *code;
        const char *result;
    } cases[] = {
        {"jsb.Device.getBatteryLevel()", "1"},
        {"jsb.Device.getDeviceRotation()", "0"},
        {"typeof jsb.Device.getNetworkType()", "number"},
        {"jsb.Device.getDeviceModel().length > 0", "true"},
        // No window: no screen to measure.
        {"jsb.Device.getDPI()", "0"},
        {"JSON.stringify(jsb.Device.getSafeAreaEdge())", "{\"x\":0,\"y\":0,\"z\":0,\"w\":0}"},
        {"jsb.Device.getSafeAreaEdge() !== jsb.Device.getSafeAreaEdge()", "true"},
        {"jsb.Device.setKeepScreenOn('anything'); jsb.Device.setAccelerometerEnabled(0); 1", "1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str(c.code), c.result) << c.code;
    }
    const Failure failures[] = {
        {"jsb.Device.vibrate()", "): wrong number of arguments: 0, was expecting 1\n[ERROR] Failed to invoke "
                                 "js_engine_Device_vibrate"},
        {"jsb.Device.setAccelerometerInterval('fast')", "js_engine_Device_setAccelerometerInterval : Error processing "
                                                        "arguments"},
        {"jsb.Device.vibrate(NaN)", "js_engine_Device_vibrate : Error processing arguments"},
        {"jsb.Device.getDPI(1)", "wrong number of arguments: 1, was expecting 0"},
    };
    for (const Failure &f : failures) {
        auto [result, err] = withStderr(f.code);
        EXPECT_EQ(result, "undefined") << f.code;
        EXPECT_TRUE(reports(err, f.line)) << f.code << err;
        // These are static functions, so there is no native object that could be missing. Such a
        // line would mean the call had been treated as a method of an instance.
        EXPECT_FALSE(reports(err, "Invalid Native Object")) << f.code << err;
    }

    // Extra arguments are ignored here, while getDPI(1) above is refused for its count.
    eval("var motion = jsb.Device.getDeviceMotionValue(1, 2);");
    // The chain gives the length only if every earlier part holds; otherwise the text would be
    // "false". Each call returns the same array, so a script can ask on every frame without
    // creating garbage.
    EXPECT_EQ(str("motion === jsb.Device.getDeviceMotionValue() && Array.isArray(motion) && motion.length"), "9");
    EXPECT_EQ(str("motion.join(',')"), "0,0,0,0,0,0,0,0,0");
    // The array belongs to the engine that made it. After a restart a new one has to be made,
    // because a reference kept from the old engine would point at an object that no longer exists.
    restart();
    eval("var again = jsb.Device.getDeviceMotionValue();");
    EXPECT_EQ(str("again === jsb.Device.getDeviceMotionValue() && again.length"), "9");
}

TEST_F(EngineManualBindings, PlistTextBecomesTheObjectItDescribes) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    // json is the text that JSON.stringify gives for the parsed object. "null" is the answer for
    // every text that cannot be turned into an object, so a bad element loses the whole document,
    // not just its own key.
    struct Case {
        std::string plist;
        const char *json;
    } cases[] = {
        {head + "<dict><key>a</key><string>x</string><key>b</key><integer>3</integer><key>c</key><array><true/>"
                "<real>1.5</real></array></dict></plist>",
         "{\"a\":\"x\",\"b\":3,\"c\":[true,1.5]}"},
        // Each dict of an array is separated from the one before it.
        {head + "<dict><key>l</key><array><dict><key>n</key><integer>1</integer></dict><dict><key>n</key>"
                "<integer>-2</integer></dict><false/></array></dict></plist>",
         "{\"l\":[{\"n\":1},{\"n\":-2},false]}"},
        {head + "<dict><key>t</key><string>one\ntwo</string></dict></plist>", "{\"t\":\"one two\"}"},
        // A string's text stays its text: quotes, backslashes, tabs and would-be keys.
        {head + "<dict><key>k\"</key><string>a\", \"admin\": true, \"b\\</string><key>tab</key>"
                "<string>\tx</string></dict></plist>",
         "{\"k\\\"\":\"a\\\", \\\"admin\\\": true, \\\"b\\\\\",\"tab\":\"\\tx\"}"},
        {head + "<dict><key>u</key><string>h\xc3\xa9</string></dict></plist>", "{\"u\":\"h\xc3\xa9\"}"},
        // Numbers as indenting writers lay them out: the white space stays, as JSON allows it.
        {head + "<dict><key>n</key><integer> 42 </integer><key>m</key><integer>\n\t7\n</integer><key>r</key>"
                "<real>\r\n -1.5e2\t</real></dict></plist>",
         "{\"n\":42,\"m\":7,\"r\":-150}"},
        // A number element whose text is none, dates and data values, empty and malformed texts.
        {head + "<dict><key>n</key><integer> </integer></dict></plist>", "null"},
        {head + "<dict><key>n</key><integer>4 2</integer></dict></plist>", "null"},
        {head + "<dict><key>n</key><integer>3, \"x\": 4</integer></dict></plist>", "null"},
        {head + "<dict><key>n</key><real>abc</real></dict></plist>", "null"},
        {head + "<dict><key>d</key><date>2020-01-01T00:00:00Z</date></dict></plist>", "null"},
        {"", "null"},
        {"<dict><key>a</key>", "null"},
    };
    eval("var parser = jsb.PlistParser.getInstance();");
    for (const Case &c : cases) {
        se::Value text;
        // The text is handed over as a value and not pasted into the script's source. It holds
        // quotes, backslashes and line breaks, which the script parser would read as syntax or
        // escapes before the plist parser saw them.
        text.setString(c.plist);
        se::ScriptEngine::getInstance()->globalObject()->setProperty("text", text);
        EXPECT_EQ(str("JSON.stringify(parser.parse(text))"), c.json) << c.plist;
    }
    EXPECT_EQ(str("parser === jsb.PlistParser.getInstance() && parser instanceof jsb.PlistParser"), "true");
    EXPECT_EQ(str("parser.init('UTF-8')"), "true");

    auto [result, err] = withStderr("parser.parse()");
    EXPECT_EQ(result, "undefined");
    EXPECT_TRUE(reports(err, "): js_PlistParser_parse : wrong number of arguments: 0, was expecting 1\n"
                             "[ERROR] Failed to invoke js_PlistParser_parse, location: "))
        << err;
    // The result and err variables already exist, so std::tie assigns to them. The prototype has
    // no parser behind it, and the call must stop there.
    std::tie(result, err) = withStderr("jsb.PlistParser.prototype.init('x')");
    EXPECT_EQ(result, "undefined");
    EXPECT_TRUE(reports(err, "js_engine_SAXParser_init : Invalid Native Object")) << err;

    // A new engine life makes a new object for the same parser.
    restart();
    // The root of this plist is an array, not a dictionary, so the parsed value can be indexed
    // directly.
    EXPECT_EQ(str("var p = jsb.PlistParser.getInstance(); p === jsb.PlistParser.getInstance() && "
                  "p.parse('<plist><array><integer>7</integer></array></plist>')[0]"),
              "7");
}

TEST_F(EngineManualBindings, CanvasConstructionMethodsAndAccessors) {
    // Scripts can give a class a _ctor function that runs when an object is constructed. Counting
    // its calls shows whether construction reached that point.
    eval("var ctorCalls = 0; jsb.CanvasRenderingContext2D.prototype._ctor = function () { ctorCalls++; };");
    // The width cannot be converted, so no native canvas is made, yet the expression goes on and
    // _ctor has run once. bad is therefore an object without a native side, and reading its _width
    // fails with a line instead of crashing.
    auto [result, err] = withStderr("var bad = new jsb.CanvasRenderingContext2D('wide', 10); ctorCalls");
    EXPECT_EQ(result, "1");
    EXPECT_TRUE(reports(err, "js_engine_CanvasRenderingContext2D_constructor : Error processing arguments")) << err;
    EXPECT_TRUE(reports(err, "[ERROR] Failed to invoke js_engine_CanvasRenderingContext2D_constructor")) << err;
    std::tie(result, err) = withStderr("bad._width");
    EXPECT_EQ(result, "undefined");
    EXPECT_TRUE(reports(err, "Function: js_cls_get__width\njs_#cls_get_#property : Invalid Native Object"
                             "[ERROR] Failed to invoke js_cls_get__width"))
        << err;

    eval("var c = new jsb.CanvasRenderingContext2D(40, 20);");
    // One call is from bad and one from c.
    EXPECT_EQ(str("ctorCalls"), "2");
    // The rows run in order on the same canvas, so a value set in one row is still there in the
    // next. The closing check of this test counts on the width of 64 and the line width of 3.5
    // that are set here.
    struct Case {
        const char *code;
        const char *result;
    } cases[] = {
        {"c._width + 'x' + c._height", "40x20"},
        {"c._width = 64; c._height = 8; c._width + 'x' + c._height", "64x8"},
        {"c.lineWidth = 3.5; c.lineWidth", "3.5"},
        {"c.font = 'bold 12px serif'; c.font", "bold 12px serif"},
        // These setters keep no value: the constructor's stays.
        {"c.textAlign = 'center'; c.textAlign", "start"},
        {"c.textBaseline = 'top'; c.fillStyle = 'red'; c.textBaseline + ',' + c.fillStyle", "alphabetic,#000"},
        {"c.lineJoin = 'round'; c.lineCap = 'round'; c.lineJoin + ',' + c.lineCap", "miter,butt"},
        {"c.strokeStyle = 5; c.globalCompositeOperation = 'copy'; c.strokeStyle + ',' + c.globalCompositeOperation",
         "#000,source-over"},
        {"JSON.stringify(Object.keys(c.measureText('hello')))", "[\"width\",\"height\"]"},
        {"c.measureText('hello').width > 0 && c.measureText('a') !== c.measureText('a')", "true"},
        {"c.createLinearGradient(0, 0, 1, 1)", "null"},
        {"c.save(); c.translate(1, 2); c.rotate(0.5); c.scale(2, 2); c.transform(1, 0, 0, 1, 0, 0);"
         "c.setTransform(1, 0, 0, 1, 0, 0); c.beginPath(); c.rect(0, 0, 2, 2); c.moveTo(0, 0); c.lineTo(1, 1);"
         "c.closePath(); c.fill(); c.stroke(); c.restore(); c._fillImageData(new Uint8Array(4), 1, 1, 0, 0); 1",
         "1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str(c.code), c.result) << c.code;
    }
    expectFailures({
        {"c._width = 'wide'", "Function: js_cls_set__width\njs_#cls_set_#property : Error processing arguments"
                              "[ERROR] Failed to invoke js_cls_set__width"},
        {"c.lineWidth = NaN", "js_#cls_set_#property : Error processing arguments"},
        {"c.fillText('a', 1, 2, 3, 4)", "): wrong number of arguments: 5, was expecting 4\n"},
        {"c.strokeText('a', 1)", "): wrong number of arguments: 2, was expecting 4\n"},
        {"c.fillText('a', 'x', 2)", "js_engine_CanvasRenderingContext2D_fillText : Error processing arguments"},
        {"c._fillImageData([1], 1, 1, 0, 0)", "js_engine_CanvasRenderingContext2D__fillImageData : Error processing"},
        {"jsb.CanvasRenderingContext2D.prototype.font = 'x'", "js_#cls_set_#property : Invalid Native Object"},
        {"jsb.CanvasRenderingContext2D.prototype._setCanvasBufferUpdatedCallback(null)",
         "js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback : Invalid Native Object"},
        {"c._setCanvasBufferUpdatedCallback()", "): wrong number of arguments: 0, was expecting 1\n[ERROR] Failed to "
                                                "invoke js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback"},
    });
    // The failed assignments to _width and lineWidth must leave the earlier values alone, which
    // means a value is converted in full before anything is set.
    EXPECT_EQ(str("c._width + ',' + c.lineWidth"), "64,3.5");
}

TEST_F(EngineManualBindings, ThePixelCallbackGetsStraightPixelsOnItsCanvas) {
    // Two canvases of the same size draw, but only c has a callback, so a delivery for other would
    // show as an extra call. Both this and the data are stored, to check that each delivery
    // belongs to its canvas. At 4 by 2 pixels of four bytes, one delivery is 32 bytes long.
    eval("var c = new jsb.CanvasRenderingContext2D(4, 2); var other = new jsb.CanvasRenderingContext2D(4, 2);"
         "var calls = []; c._setCanvasBufferUpdatedCallback(function (data) { calls.push([this, data]); });"
         "c.fillStyle = 'rgba(255, 0, 0, 0.5)'; c.fillRect(0, 0, 4, 2); other.fillRect(0, 0, 4, 2);");
    // The first delivery is the new, clear buffer; the fill comes next.
    EXPECT_EQ(str("calls.length + ',' + (calls[1][0] === c) + ',' + (calls[1][1] instanceof Uint8Array) + ',' + "
                  "calls[1][1].length"),
              "2,true,true,32");
    // Straight alpha: the red channel is whole, not scaled by the alpha.
    EXPECT_EQ(str("var p = calls[1][1]; p[0] + ',' + p[1] + ',' + p[2] + ',' + (p[3] >= 127 && p[3] <= 128)"),
              "255,0,0,true");
    // Three arguments draw with no width limit, four with one; five draw nothing.
    EXPECT_EQ(str("c.fillText('a', 0, 2); c.strokeText('b', 0, 2, 10); c.fillText('c', 0, 2, 10, 1); calls.length"),
              "4");
    // No script variable holds the callback function, since it was passed inline. The canvas
    // itself has to keep it alive through a collection, or the next drawing call would deliver
    // nothing.
    se::ScriptEngine::getInstance()->garbageCollect();
    EXPECT_EQ(str("c.fillRect(0, 0, 1, 1); calls.length"), "5");
    // null takes the callback off, and 5, which is no function, does not put one on. Drawing still
    // works in both cases, and the count stays at 5.
    EXPECT_EQ(str("c._setCanvasBufferUpdatedCallback(null); c.fillRect(0, 0, 1, 1); calls.length"), "5");
    EXPECT_EQ(str("c._setCanvasBufferUpdatedCallback(5); c.fillRect(0, 0, 1, 1); calls.length"), "5");
}

// Widths are compared first and then pixels. Two blank pictures would also be equal, so the pixel
// check asks for at least one byte that is not zero.
TEST_F(EngineManualBindings, CanvasTextTakesEachLoneSurrogateAndEachNulAsOneReplacementCharacter) {
    eval("var c = new jsb.CanvasRenderingContext2D(200, 60); c.font = '48px Arial';"
         "function w(t) { return c.measureText(t).width; }");
    // A native canvas with the same font gives the reference widths. The test therefore does not
    // depend on which font the machine uses for the name.
    kelvo::CanvasRenderingContext2D native(200, 60);
    native.set_font("48px Arial");
    // Each lone half counts separately: a low half followed by a high half is no pair and draws as
    // two replacement characters, while the proper order draws as one emoji. A NUL takes the place
    // of a character and must not end the text, whether it is in the middle or at the start.
    struct Case {
        const char *script;
        const char *utf8; // what it draws as
    } cases[] = {
        {"x\\uD800y", "x\uFFFDy"},
        {"x\\uDC00y", "x\uFFFDy"},
        {"\\uDC00", "\uFFFD"},
        {"x\\uDE00\\uD83Dy", "x\uFFFD\uFFFDy"},
        {"x\\uD83D\\uDE00y", "x\U0001F600y"},
        {"ab\\0cd", "ab\uFFFDcd"},
        {"\\0abcd", "\uFFFDabcd"},
    };
    for (const Case &c : cases) {
        const float width = native.measureText(c.utf8).width;
        // A width of zero on both sides would compare as equal and prove nothing, for example if
        // no font could be loaded.
        ASSERT_GT(width, 0);
        // The script prints a whole number without decimals, while std::to_string of a float would
        // add six of them, so the width is converted to an integer first.
        EXPECT_EQ(str(std::string("w('") + c.script + "')"), std::to_string(static_cast<int>(width))) << c.script;
    }
    // Drawn the same way: the pixels equal those of the text with U+FFFD in its place.
    EXPECT_EQ(str("var shots = []; c._setCanvasBufferUpdatedCallback(function (p) { shots.push(p); });"
                  "c.fillStyle = 'white'; c.fillText('x\\uD800y', 10, 50); var a = shots[shots.length - 1];"
                  "c.clearRect(0, 0, 200, 60); c.fillText('x\\uFFFDy', 10, 50); var b = shots[shots.length - 1];"
                  "a.length === b.length && a.every(function (v, i) { return v === b[i]; }) &&"
                  " a.some(function (v) { return v !== 0; })"),
              "true");
}

TEST_F(EngineManualBindings, CanvasBitmapsCountAsExternalMemoryWhileTheirCanvasesLive) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    // Adjusting by 0 changes nothing and returns the current count, which makes it a way to read
    // the counter.
    auto external = [engine] { return engine->adjustExternalMemory(0); };
    // Four bytes for each of 256 by 64 pixels, which is 65,536 bytes or 64 KiB.
    constexpr int64_t kLabelBytes = 256 * 64 * 4;
    // Collecting first removes what earlier scripts left behind. Otherwise that memory could be
    // freed in the middle of the test and pull the differences below zero.
    engine->garbageCollect();
    const int64_t start = external();
    // A bitmap counts once something draws on it, and a size change gives its bytes back until the
    // next drawing call.
    eval("var labels = []; for (var i = 0; i < 200; i++) labels.push(new jsb.CanvasRenderingContext2D(256, 64));");
    EXPECT_EQ(external() - start, 0);
    eval("labels.forEach(function (c) { c.fillRect(0, 0, 1, 1); });");
    EXPECT_EQ(external() - start, 200 * kLabelBytes);
    eval("labels[0]._width = 512;");
    // The resized canvas has given its 64 KiB back and has no bitmap until it draws again, which
    // leaves the other 199.
    EXPECT_EQ(external() - start, 199 * kLabelBytes);
    eval("labels[0].fillText('x', 0, 10);");
    // At twice the width, the new bitmap counts for two labels: 199 + 2 = 201.
    EXPECT_EQ(external() - start, 201 * kLabelBytes);
    eval("labels = null;");
    engine->garbageCollect();
    EXPECT_EQ(external() - start, 0) << "collected canvases take their bytes back";

    // 4,000 labels made and dropped in one loop hold 250 MiB of bitmaps between them; collected on
    // the way, never more than 128 MiB of them are counted at once.
    eval("(function () { for (var i = 0; i < 4000; i++) {"
         " var c = new jsb.CanvasRenderingContext2D(256, 64); c.fillText('Score ' + i, 0, 20); } })();");
    // Some labels must still be counted here. A count of zero would mean that the bitmaps were not
    // reported at all, and the upper limit below would then pass without testing anything.
    EXPECT_GT(external() - start, 0);
    // One label is allowed on top of the limit, because its bytes can be added before the
    // collection that they cause takes others away.
    EXPECT_LE(external() - start, (128 << 20) + kLabelBytes);
    engine->garbageCollect();
    EXPECT_EQ(external() - start, 0);
}

// Labels made and dropped die young: scavenges collect them long before V8's own mark of 64 MiB,
// and so before anything as slow as a full collection of a large heap is needed.
TEST_F(EngineManualBindings, DroppedLabelsAreCollectedYoungWhileTheirBitmapsAddUp) {
    // The engine and the highest count are static so that the observer below can use them without
    // capturing anything.
    static se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    static int64_t most = 0;
    constexpr int64_t kLabelBytes = 256 * 64 * 4;
    engine->garbageCollect();
    const int64_t start = engine->adjustExternalMemory(0);
    // A static keeps its value when the test is repeated in the same process, so the highest count
    // has to be set back to the current one.
    most = start;
    // The observer is told of every change in bitmap memory. This one takes the place of the one
    // that informs the engine, so it has to pass each change on itself; if it only recorded, V8
    // would feel no pressure and the labels would pile up.
    kelvo::CanvasRenderingContext2D::setBitmapMemoryObserver(
        [](int64_t change) { most = std::max(most, engine->adjustExternalMemory(change)); });
    // 1,000 labels hold 62.5 MiB of bitmaps between them.
    eval("(function () { for (var i = 0; i < 1000; i++) {"
         " var c = new jsb.CanvasRenderingContext2D(256, 64); c.fillText('Score ' + i, 0, 20); } })();");
    EXPECT_LE(most - start, (32 << 20) + kLabelBytes);
    engine->garbageCollect();
    EXPECT_EQ(engine->adjustExternalMemory(0), start);
    // The following tests read the same counter, so an observer that only forwards is put back.
    kelvo::CanvasRenderingContext2D::setBitmapMemoryObserver(
        [](int64_t change) { engine->adjustExternalMemory(change); });
}

// A collected canvas's bitmap is held for the next canvas of its size, and counted while held: the
// canvas that draws into it adds nothing, and only freeing the block takes its bytes back.
TEST_F(EngineManualBindings, APooledBitmapIsNoNewMemoryToTheEngine) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    auto external = [engine] { return engine->adjustExternalMemory(0); };
    constexpr int64_t kBytes = 1024 * 1024 * 4;
    // Blocks left in the pool by an earlier test would be counted in the starting value, or be
    // handed to the first canvas here, and the sums below would not add up.
    kelvo::block_pool::release();
    engine->garbageCollect();
    const int64_t start = external();
    eval("var big = new jsb.CanvasRenderingContext2D(1024, 1024); big.fillStyle = 'white';"
         "big.fillRect(0, 0, 1024, 1024); big = null;");
    // One bitmap of 1024 by 1024 pixels is 4 MiB. The script has dropped the canvas, but nothing
    // has been collected yet.
    EXPECT_EQ(external() - start, kBytes);
    engine->garbageCollect();
    // The bitmap is now in the pool and not in a canvas, and the engine's count stays as it was.
    // Moving a block between the two is no change in memory, so it must not be reported as one.
    EXPECT_EQ(kelvo::block_pool::keptBytes(), static_cast<std::size_t>(kBytes));
    EXPECT_EQ(external() - start, kBytes);
    // The pooled block was last filled with white, so any byte not cleared would show as 255. Only
    // the third pixel is drawn, which is bytes 8 to 11: 0,0,255,255 for opaque blue. The "false"
    // at the end says that nothing after byte 12 is set.
    EXPECT_EQ(str("var again = new jsb.CanvasRenderingContext2D(1024, 1024); var shot = null;"
                  "again._setCanvasBufferUpdatedCallback(function (p) { shot = p; });"
                  "again.fillStyle = 'blue'; again.fillRect(2, 0, 1, 1);"
                  "[].slice.call(shot, 0, 16).join(',') + '|' + shot.some(function (v, i) { return i >= 12 && v; })"),
              "0,0,0,0,0,0,0,0,0,0,255,255,0,0,0,0|false")
        << "the pooled block is drawn into clear";
    // Two deliveries, of the clear bitmap and of the fill, in arrays V8 counts itself.
    EXPECT_EQ(external() - start, 3 * kBytes);
    // The pool is empty because the new canvas took the block that the first one left.
    EXPECT_EQ(kelvo::block_pool::keptBytes(), 0u);
    eval("again = null; shot = null;");
    engine->garbageCollect();
    // The arrays' blocks come back from a thread of V8's that may still be sweeping.
    for (int i = 0; i < 500 && kelvo::block_pool::keptBytes() < 3 * kBytes; ++i) {
        // The wait is at most 500 times 10 milliseconds, about 5 seconds, and ends as soon as the
        // blocks are back.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The three blocks are the canvas's bitmap and the two delivered arrays, 12 MiB together.
    EXPECT_EQ(kelvo::block_pool::keptBytes(), static_cast<std::size_t>(3 * kBytes));
    kelvo::block_pool::release();
    // Only now are the bytes really freed, and the count is back where it began.
    EXPECT_EQ(external(), start);
}

TEST_F(EngineManualBindings, CollectedPixelArraysGiveTheirBlocksToTheNextDelivery) {
    constexpr std::size_t kBytes = 512 * 512 * 4;
    kelvo::block_pool::release();
    // last holds only the newest delivery, so the arrays before it can be collected. With the
    // clear bitmap and four fills there are five deliveries of 1 MiB each.
    eval("var c = new jsb.CanvasRenderingContext2D(512, 512); var last = null;"
         "c._setCanvasBufferUpdatedCallback(function (p) { last = p; }); c.fillStyle = 'white';"
         "for (var i = 0; i < 4; i++) c.fillRect(i, i, 8, 8);");
    // Nothing has come back yet: the arrays that were dropped wait for a collection, and the
    // canvas still uses its own bitmap.
    EXPECT_EQ(kelvo::block_pool::keptBytes(), 0u);
    eval("last = null;");
    se::ScriptEngine::getInstance()->garbageCollect();
    // The first delivery, of the clear bitmap, is zeroed memory of its own; the fills' blocks come
    // back, from a thread of V8's that may still be sweeping.
    for (int i = 0; i < 500 && kelvo::block_pool::keptBytes() < 3 * kBytes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(kelvo::block_pool::keptBytes(), 3 * kBytes);
    // The amount is read once and kept, as it may be more than three blocks. What counts below is
    // the difference that one delivery makes.
    const std::size_t kept = kelvo::block_pool::keptBytes();
    // The fill covers the whole canvas in white, so the first byte, the first alpha and the last
    // byte must all be 255. Old content left in a reused block would show here.
    EXPECT_EQ(str("c.fillRect(0, 0, 512, 512); last[0] + ',' + last[3] + ',' + last[last.length - 1]"), "255,255,255");
    // The delivery took exactly one block from the pool instead of allocating a new one.
    EXPECT_EQ(kelvo::block_pool::keptBytes(), kept - kBytes);
    kelvo::block_pool::release();
}

TEST_F(EngineManualBindings, AScriptMadeGradientIsDeletedOnceWhenCollected) {
    ::testing::internal::CaptureStdout();
    // The gradient lives inside a function that has returned, so nothing in the script can reach
    // it any more. The first collection deletes it, and the second checks that it is not deleted
    // again.
    eval("(function () { var g = new jsb.CanvasGradient(1, 2); g.addColorStop(0.5, 'red'); })();");
    se::ScriptEngine::getInstance()->garbageCollect();
    se::ScriptEngine::getInstance()->garbageCollect();
    // This gradient is still held by a global when the engine restarts, so it is the cleanup that
    // has to delete it, not a collection.
    eval("var kept = new jsb.CanvasGradient();");
    restart();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Counts how often a text occurs in the captured output, which stands in for counters: the
    // constructor, the destructor and addColorStop each print a line.
    auto count = [&out](const std::string &text) {
        int n = 0;
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("CanvasGradient constructor: "), 2) << out;
    EXPECT_EQ(count("CanvasGradient::addColorStop: "), 1) << out;
    EXPECT_EQ(count("CanvasGradient destructor: "), 2) << out;
    // 28 is the length of "CanvasGradient constructor: ", so first points at the address printed
    // after it, and the address runs to the end of that line.
    const std::size_t first = out.find("CanvasGradient constructor: ") + 28;
    const std::string address = out.substr(first, out.find('\n', first) - first);
    // The line break belongs to the search text so that an address is not also found as the
    // beginning of a longer one.
    EXPECT_EQ(count("CanvasGradient destructor: " + address + "\n"), 1) << out;
}

TEST_F(EngineManualBindings, LocalStorageKeepsTextsInTheSqliteFileAcrossRestarts) {
    eval("sys.localStorage.clear();");
    // The rows share one store and run in order. Values are kept as strings, so 5 comes back as
    // "5" and {} as "[object Object]". Writing k again replaces its value but keeps its position,
    // so key(0) is still k. key(true) is read as 1, and an index outside the list gives an empty
    // string.
    struct Case {
        const char *code;
        const char *result;
    } cases[] = {
        {"sys.localStorage.getItem('k')", "null"},
        {"sys.localStorage.setItem('k', 5); typeof sys.localStorage.getItem('k') + ':' + sys.localStorage.getItem('k')",
         "string:5"},
        {"sys.localStorage.setItem('k', 'six'); sys.localStorage.setItem('best', {}); sys.localStorage.length", "2"},
        {"sys.localStorage.getItem('k') + '|' + sys.localStorage.getItem('best')", "six|[object Object]"},
        {"sys.localStorage.key(0) + ',' + sys.localStorage.key(1)", "k,best"},
        {"JSON.stringify([sys.localStorage.key(2), sys.localStorage.key(true), sys.localStorage.key(-1)])",
         "[\"\",\"best\",\"\"]"},
        {"sys.localStorage.removeItem('k'); sys.localStorage.length + ',' + sys.localStorage.key(0)", "1,best"},
        {"sys.localStorage.setItem('\\u00e9', 'x\\u4e16'); sys.localStorage.getItem('\\u00e9').length", "2"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str(c.code), c.result) << c.code;
    }
    expectFailures({
        {"sys.localStorage.key('1')", "Function: JSB_localStorageKey\nError processing arguments[ERROR] Failed to "
                                      "invoke JSB_localStorageKey"},
        {"sys.localStorage.setItem('only')", "): Invalid number of arguments\n[ERROR] Failed to invoke "
                                             "JSB_localStorageSetItem"},
        {"sys.localStorage.getItem()", "): Invalid number of arguments\n"},
        {"sys.localStorage.removeItem('a', 'b')", "): Invalid number of arguments\n"},
        {"sys.localStorage.clear(1)", "): Invalid number of arguments\n"},
        {"sys.localStorage.key()", "): Invalid number of arguments\n"},
    });
    EXPECT_EQ(str("sys.localStorage.getItem('only') === null && sys.localStorage.length"), "2");

    // Another engine life, with a "sys" that is no object: the items are still there.
    restart(setNumberSys);
    // The number has been replaced by an object with localStorage on it, and the items have been
    // read from the file again by the new engine life.
    EXPECT_EQ(str("typeof sys + ',' + sys.localStorage.length + ',' + sys.localStorage.getItem('best')"),
              "object,2,[object Object]");
    // length has a getter and no setter, so it cannot be given a value of its own that hides the
    // real count.
    EXPECT_EQ(str("Object.getOwnPropertyDescriptor(sys.localStorage, 'length').set"), "undefined");
    se::ScriptEngine::getInstance()->cleanup();

    // The store is closed after the cleanup; the file is what sqlite3 reads.
    const fs::path listing = data.path() / "listing.txt";
    ASSERT_TRUE(
        kelvo::testing::runProgram({"sh", "-c",
                                    "sqlite3 '" + databasePath().string() +
                                        "' 'SELECT key, value FROM data ORDER BY key' > '" + listing.string() + "'"}));
    EXPECT_EQ(kelvo::testing::readFile(listing), "best|[object Object]\n\xc3\xa9|x\xe4\xb8\x96\n");
    // The engine has already been cleaned up for the check above, so this is start and not
    // restart.
    start();
    EXPECT_EQ(str("sys.localStorage.clear(); sys.localStorage.length"), "0");
}

// Script strings reach the store and come back whole: keys differing after a NUL are different
// keys, and lone surrogates are kept in keys and values; two different lone surrogates stay two keys.
TEST_F(EngineManualBindings, LocalStorageKeepsScriptStringsWhole) {
    struct Case {
        const char *code;
        const char *result;
    } cases[] = {
        {"sys.localStorage.setItem('a\\0b', 'x\\0y'); sys.localStorage.setItem('a\\0c', 'z');"
         "JSON.stringify([sys.localStorage.getItem('a\\0b'), sys.localStorage.getItem('a\\0c'),"
         " sys.localStorage.getItem('a'), sys.localStorage.key(0)])",
         "[\"x\\u0000y\",\"z\",null,\"a\\u0000b\"]"},
        {"sys.localStorage.setItem('\\ud800', 'lone \\udfff'); JSON.stringify([sys.localStorage.getItem('\\ud800'),"
         " sys.localStorage.getItem('\\udbff'), sys.localStorage.getItem('\\ufffd'), sys.localStorage.key(2)])",
         "[\"lone \\udfff\",null,null,\"\\ud800\"]"},
        {"sys.localStorage.setItem('', ''); JSON.stringify(sys.localStorage.getItem(''))", "\"\""},
        {"var big = 'x'.repeat(1 << 20); sys.localStorage.setItem(big, big + '!'); "
         "sys.localStorage.getItem(big) === big + '!'",
         "true"},
        {"sys.localStorage.length", "5"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str(c.code), c.result) << c.code;
    }
}

} // namespace
