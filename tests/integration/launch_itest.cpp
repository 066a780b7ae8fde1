// The launch of the real brannick on scripts written for each test: start-up scripts, module
// order, enciphered scripts, modules, events and restarts, as the game's scripts see them.
#include <gtest/gtest.h>

#include "tests/integration/LaunchTesting.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "../platform/WindowTesting.h"

using namespace kelvo::testing;

namespace {

// Polls for up to 20 seconds, because the window appears some time after the process starts.
// Returns 0 when it never shows; callers assert on that before they send anything to it.
Window waitForWindow(Display *display) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (Window window = findWindowByName(display, "Brannick")) {
            return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// With no window manager the keyboard follows the pointer, so input goes where the pointer is.
void xdotool(const std::string &arguments) {
    // The arguments continue the same xdotool command, so they run after the pointer has had 50 ms
    // to settle at 200,200. A failed ASSERT leaves only this helper, not the calling test, which
    // then goes on to its next wait.
    ASSERT_EQ(std::system(("xdotool mousemove 200 200 sleep 0.05 " + arguments).c_str()), 0) << arguments;
}

// Runs the packing tool from the source tree and reports whether it ended with status 0. The key
// and both paths are put between single quotes for the shell, so they must contain none
// themselves.
bool pack(const std::string &key, bool gzip, const std::filesystem::path &input, const std::filesystem::path &output) {
    const std::string command = std::string("python3 '") + KELVO_SOURCE_DIR + "/tools/pack-script' --key '" + key +
                                "' " + (gzip ? "--gzip " : "") + "'" + input.string() + "' '" + output.string() + "'";
    return std::system(command.c_str()) == 0;
}

// Closes the display on every way out of a test, including a failed ASSERT. The display is null
// when no X server answers, which the tests check first; the destructor checks too, since
// XCloseDisplay must not get null. The tests declare it before the RunningGame, so it outlives the
// game.
struct DisplayConnection {
    Display *display = XOpenDisplay(nullptr);
    ~DisplayConnection() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
};

// The filter keeps the order in which getOwnPropertyNames lists the names, not the order of the
// list here, so the printed line shows the order in which the globals were defined. The mainRan
// line tells whether main.js has already run in the same global scope.
constexpr const char *kOrderAdapter = R"(
var ours = ['innerWidth', 'innerHeight', 'require', 'requireModule', 'jsb', 'WebGLRenderingContext', '__gl',
    '__getPlatform', '__restartVM', 'close', 'performance', 'JavaScriptObjCBridge'];
console.log('adapter: main ran ' + (typeof mainRan !== 'undefined'));
console.log('globals: ' + Object.getOwnPropertyNames(window).filter(function (n) { return ours.indexOf(n) >= 0; }).join(','));
console.log('jsb: ' + Object.getOwnPropertyNames(jsb).join(','));
)";

// The key codes are those of the letters the test presses: 82 is R and restarts, 81 is Q and
// closes. mainRan is a global so that the adapter can look for it.
constexpr const char *kOrderMain = R"(
var mainRan = true;
jsb.onResize = function (e) {
    console.log('resize: ' + e.width + 'x' + e.height + ' window ' + window.innerWidth + 'x' + window.innerHeight);
};
jsb.onKeyDown = function (e) {
    if (e.keyCode === 82) { __restartVM(); }
    if (e.keyCode === 81) { close(); }
};
console.log('main: ' + window.innerWidth + 'x' + window.innerHeight);
)";

} // namespace

TEST(Launch, StartUpScriptsRunInOrderAfterTheModulesInTheirFixedOrderAgainAfterARestart) {
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js", kOrderAdapter}, {"main.js", kOrderMain}});
    DisplayConnection x;
    ASSERT_NE(x.display, nullptr);
    RunningGame game(bundle);
    // main.js prints this line last, after its handlers are set, so input sent from here on finds
    // them.
    ASSERT_TRUE(game.waitFor("JS: main: ")) << game.output();
    const Window window = waitForWindow(x.display);
    ASSERT_NE(window, 0u);

    // A resize reaches jsb.onResize and leaves the script's window size at the construction size.
    XResizeWindow(x.display, window, 800, 600);
    // Xlib only buffers the resize request; without the flush it could stay in this process while
    // the test waits for the game to react.
    XFlush(x.display);
    EXPECT_TRUE(game.waitFor("JS: resize: 800x600 window 960x540")) << game.output();

    // The count covers the whole output, so the second "main: " line belongs to the restarted run.
    // Waiting for it keeps the Q from reaching the old run, or a moment when no handler is set.
    xdotool("key r");
    ASSERT_TRUE(game.waitFor("JS: main: ", 2)) << game.output();
    xdotool("key q");
    EXPECT_EQ(game.waitForExit(), 0);

    const std::string output = game.output();
    // innerWidth and innerHeight exist before the first module's globals: the application's own
    // callback ran first. The adapter ran before main.js, both after every module.
    const std::string globals = "innerWidth,innerHeight,require,requireModule,jsb,WebGLRenderingContext,__gl,"
                                "__getPlatform,__restartVM,close,performance,JavaScriptObjCBridge";
    const std::string jsbNames = "garbageCollect,dumpNativePtrToSeObjectMap,loadImage,saveImageData,setDebugViewText,"
                                 "openDebugView,disableBatchGLCommandsToNative,openURL,copyTextToClipboard,"
                                 "setPreferredFramesPerSecond,showInputBox,hideInputBox,FileUtils,Device,"
                                 "CanvasGradient,CanvasRenderingContext2D,PlistParser,loadFont,Downloader,AssetsManager,"
                                 "EventAssetsManager,Manifest,AudioProfile,"
                                 "AudioEngine";
    // One entry for each run: the restart must define the same names again, in the same order.
    EXPECT_EQ(linesStartingWith(output, "JS: globals: "), (std::vector<std::string>{globals, globals})) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: jsb: "), (std::vector<std::string>{jsbNames, jsbNames})) << output;
    // False the second time too: the mainRan set by the first run must not survive the restart.
    EXPECT_EQ(linesStartingWith(output, "JS: adapter: "),
              (std::vector<std::string>{"main ran false", "main ran false"}));
    EXPECT_EQ(linesStartingWith(output, "JS: main: "), (std::vector<std::string>{"960x540", "960x540"}));
    // find returns the first match, so this compares the two scripts of the first run.
    EXPECT_LT(output.find("JS: adapter: "), output.find("JS: main: "));
}

TEST(Launch, EncipheredScriptsArePreferredOverThePlainFiles) {
    // The two files under src serve only as input for the packing below. They print other text
    // than the plain files, so the output tells which of them ran.
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js", "console.log('plain adapter');"},
                         {"main.js", "console.log('plain main'); close();"},
                         {"src/adapter.js", "console.log('enciphered and gzipped adapter');"},
                         {"src/main.js", "console.log('enciphered main: ' + typeof jsb.loadFont); close();"}});
    // The packed script goes next to the plain one, with the extension .jsc. The adapter is packed
    // with gzip and main without, so both forms are loaded in one launch.
    ASSERT_TRUE(pack(KELVO_SCRIPT_KEY, true, bundle.resources() / "src/adapter.js",
                     bundle.resources() / "jsb-adapter/jsb-builtin.jsc"));
    ASSERT_TRUE(pack(KELVO_SCRIPT_KEY, false, bundle.resources() / "src/main.js", bundle.resources() / "main.jsc"));
    RunningGame game(bundle);
    EXPECT_EQ(game.waitForExit(), 0);
    const std::string output = game.output();
    EXPECT_EQ(game.count("JS: enciphered and gzipped adapter"), 1) << output;
    // The word "function" also shows that the jsb module functions are there by the time an
    // enciphered main.js runs.
    EXPECT_EQ(game.count("JS: enciphered main: function"), 1) << output;
    EXPECT_EQ(output.find("plain"), std::string::npos) << output;
}

TEST(Launch, AScriptEncipheredWithAnotherKeyIsReportedAndThePlainFileIsNotTried) {
    // Neither version of main.js calls close(), and here neither may run anyway, so the adapter
    // has to end the game.
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js", "window.gameTick = function () { close(); };"},
                         {"main.js", "console.log('plain main');"},
                         {"src/main.js", "console.log('enciphered main');"}});
    ASSERT_TRUE(pack("00000000-0000-00", false, bundle.resources() / "src/main.js", bundle.resources() / "main.jsc"));
    RunningGame game(bundle);
    // The launch goes on: the adapter's tick closes the window.
    EXPECT_EQ(game.waitForExit(), 0);
    const std::string output = game.output();
    EXPECT_NE(output.find("): Can't decrypt code for main.jsc\n"), std::string::npos) << output;
    // No script printed anything, so neither the enciphered main.js nor the plain one beside it
    // ran.
    EXPECT_EQ(output.find("JS: "), std::string::npos) << output;
}

TEST(Launch, ModulesAreFoundRelativeToTheirRequirerCachedAndReportedWhenTheyFail) {
    // The modules cover several ways to be found: './b' lies beside its requirer, 'sub' has no
    // './' and leads to lib/sub/index.js, and names come without ".js". The calls that fail are
    // followed by more calls in main.js, so the later lines appear only if a failure does not stop
    // the caller.
    ScriptBundle bundle({
        {"jsb-adapter/jsb-builtin.js", "// nothing to adapt"},
        {"main.js", R"(
var a1 = requireModule('lib/a');
var a2 = requireModule('lib/a');
console.log('a: ' + a1.name + ' b: ' + a1.b.name + ' sub: ' + a1.sub.name + ' same: ' + (a1 === a2));
console.log('quoted: ' + requireModule("lib/it's/mod").dir.slice(-8));
console.log('after bad: ' + typeof requireModule('lib/bad'));
console.log('bad again: ' + typeof requireModule('lib/bad'));
console.log('require: ' + require('lib/plain.js') + ' ' + plainLoaded);
console.log('missing: ' + typeof require('lib/missing.js'));
console.log('missing module: ' + typeof requireModule('lib/nothing'));
close();
)"},
        {"lib/a.js", "console.log('a evaluated');\n"
                     "module.exports = { name: 'a', b: requireModule('./b'), sub: requireModule('sub') };"},
        {"lib/b.js", "exports.name = 'b';"},
        {"lib/sub/index.js", "exports.name = 'sub';"},
        {"lib/it's/mod.js", "exports.dir = currentScriptDir;"},
        {"lib/bad.js", "console.log('bad evaluated');\nthrow new Error('boom in bad');"},
        {"lib/plain.js", "var plainLoaded = true;\n6 * 7;"},
    });
    RunningGame game(bundle);
    EXPECT_EQ(game.waitForExit(), 0);
    const std::string output = game.output();
    // main.js asks for lib/a twice, but its body runs once; the second call returns the same
    // exports object, as "same: true" confirms.
    EXPECT_EQ(game.count("JS: a evaluated"), 1) << output;
    EXPECT_EQ(game.count("JS: a: a b: b sub: sub same: true"), 1) << output;
    // A quote in the module's directory is data, not script.
    EXPECT_EQ(game.count("JS: quoted: lib/it's"), 1) << output;
    // The failed module is reported, the caller goes on, and the failure is cached.
    EXPECT_EQ(game.count("JS: bad evaluated"), 1) << output;
    EXPECT_NE(output.find("boom in bad"), std::string::npos) << output;
    EXPECT_EQ(game.count("[ERROR] Failed to invoke moduleRequire"), 2) << output;
    EXPECT_EQ(game.count("JS: after bad: undefined"), 1) << output;
    EXPECT_EQ(game.count("JS: bad again: undefined"), 1) << output;
    // Unlike requireModule, require returns the value of the script's last expression, here 6 * 7
    // = 42, and the script's top-level var becomes visible to the caller.
    EXPECT_EQ(game.count("JS: require: 42 true"), 1) << output;
    // The comma ends the function's name, so a longer name that begins with "require" would not be
    // counted.
    EXPECT_EQ(game.count("[ERROR] Failed to invoke require,"), 1) << output;
    EXPECT_EQ(game.count("JS: missing: undefined"), 1) << output;
    EXPECT_EQ(game.count("doModuleRequire lib/nothing, buffer is empty!"), 1) << output;
    EXPECT_EQ(game.count("JS: missing module: undefined"), 1) << output;
}

TEST(Launch, TicksComeAboutSixtyTimesASecondAndInputAndLifecycleReachTheJsbHandlers) {
    // The first tick only sets the starting time, so count - 1 is the number of intervals
    // measured. The report comes once, at the first tick at least 3000 ms later. window.onHide is
    // set as a decoy: lifecycle events must go to the jsb handlers and not to a global of the same
    // name.
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js", "// nothing to adapt"}, {"main.js", R"(
var first = -1, count = 0, reported = false;
window.gameTick = function (now) {
    if (first < 0) { first = now; }
    count++;
    if (!reported && now - first >= 3000) {
        reported = true;
        console.log('ticks: ' + (count - 1) + ' in ' + (now - first).toFixed(0) + ' ms');
    }
};
jsb.onMouseDown = function (e) { console.log('mouse down: button ' + e.button + ' at ' + e.x + ',' + e.y); };
jsb.onMouseUp = function (e) { console.log('mouse up: button ' + e.button + ' at ' + e.x + ',' + e.y); };
jsb.onKeyDown = function (e) {
    console.log('key down: ' + e.keyCode + ' shift ' + e.shiftKey + ' ctrl ' + e.ctrlKey + ' alt ' + e.altKey +
        ' meta ' + e.metaKey + ' repeat ' + e.repeat);
};
jsb.onHide = function () { console.log('hide with ' + arguments.length + ' arguments'); };
jsb.onShow = function () { console.log('show with ' + arguments.length + ' arguments'); };
window.onHide = function () { console.log('global onHide'); };
console.log('handlers set');
)"}});
    DisplayConnection x;
    ASSERT_NE(x.display, nullptr);
    RunningGame game(bundle);
    const Window window = waitForWindow(x.display);
    ASSERT_NE(window, 0u) << game.output();
    // The window can exist before main.js has finished, so input has to wait for this line or it
    // would arrive with no handler set.
    ASSERT_TRUE(game.waitFor("JS: handlers set")) << game.output();

    // The second move replaces the helper's 200,200, so the expected position is 100,120. X counts
    // the right button as 3, while the script sees it as button 2.
    xdotool("mousemove 100 120 sleep 0.05 click 3");
    EXPECT_TRUE(game.waitFor("JS: mouse up: button 2 at 100,120")) << game.output();
    // The release was awaited, and the press comes before it, so this count needs no wait of its
    // own.
    EXPECT_EQ(game.count("JS: mouse down: button 2 at 100,120"), 1) << game.output();
    xdotool("key shift+b");
    EXPECT_TRUE(game.waitFor("JS: key down: 66 shift true ctrl false alt false meta false repeat false"))
        << game.output();

    // The hide is awaited before the state is changed back, so the two changes cannot merge and
    // leave a handler uncalled.
    setWindowManagerState(x.display, window, 3);
    EXPECT_TRUE(game.waitFor("JS: hide with 0 arguments")) << game.output();
    setWindowManagerState(x.display, window, 1);
    EXPECT_TRUE(game.waitFor("JS: show with 0 arguments")) << game.output();

    // The report needs three seconds of ticks, so the close request must not be sent before it is
    // printed.
    ASSERT_TRUE(game.waitFor("JS: ticks: ")) << game.output();
    requestWindowClose(x.display, window);
    EXPECT_EQ(game.waitForExit(), 0);
    const std::string output = game.output();
    EXPECT_EQ(output.find("global onHide"), std::string::npos) << output;

    const std::vector<std::string> ticks = linesStartingWith(output, "JS: ticks: ");
    ASSERT_EQ(ticks.size(), 1u);
    // stoi stops at the first character that is not a digit, so "180 in 3000 ms" gives 180 here.
    // The next line skips the four characters of " in " to read 3000, and the rate comes to 180 *
    // 1000 / 3000 = 60.
    const int count = std::stoi(ticks[0]);
    const int milliseconds = std::stoi(ticks[0].substr(ticks[0].find(" in ") + 4));
    const double perSecond = count * 1000.0 / milliseconds;
    // Wide below: a loaded machine misses frames; an unpaced loop would run far above 90.
    EXPECT_GT(perSecond, 20) << ticks[0];
    EXPECT_LT(perSecond, 90) << ticks[0];
}

TEST(Launch, TwentyRestartsFromATickAndTwentyFromAnInputHandlerRerunBothScriptsAndDropQueuedWork) {
    // The 40 ms loop blocks the main thread on purpose: the decode can finish on its worker, but
    // its callback cannot run before __restartVM is called. A click only sets a flag, so that
    // restart comes from the next tick, while R restarts inside the input handler itself. L loads
    // the same image without a restart.
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js", "console.log('adapter started');"}, {"main.js", R"(
var pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
// The decode finishes on a worker and its result waits in the main-thread queue when the restart comes.
function queueThenRestart(where) {
    jsb.loadImage(pixel, function () { console.log('stale image callback'); });
    var until = Date.now() + 40;
    while (Date.now() < until) {}
    console.log('restart from ' + where);
    __restartVM();
}
var restartOnTick = false;
window.gameTick = function () {
    if (restartOnTick) {
        restartOnTick = false;
        queueThenRestart('tick');
    }
};
jsb.onMouseDown = function () { restartOnTick = true; };
jsb.onKeyDown = function (e) {
    if (e.keyCode === 82) { queueThenRestart('input'); }
    if (e.keyCode === 76) {
        jsb.loadImage(pixel, function (image) { console.log('image loaded ' + image.width + 'x' + image.height); });
    }
};
console.log('main started');
)"}});
    DisplayConnection x;
    ASSERT_NE(x.display, nullptr);
    // The resident size is compared below: an AddressSanitizer build must not hold freed memory in
    // its quarantine, which grows to its cap over the restarts whatever the game frees.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // The options already set are kept and the new one is added after a colon: "a=1" becomes
    // "a=1:quarantine_size_mb=0". With none set, the colon is left out.
    RunningGame game(bundle, {"ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : std::string()) +
                              "quarantine_size_mb=0"});
    ASSERT_TRUE(game.waitFor("JS: main started")) << game.output();
    const Window window = waitForWindow(x.display);
    ASSERT_NE(window, 0u);

    long warmResident = 0;
    for (int i = 1; i <= 20; ++i) {
        xdotool("click 1");
        // Counts run over the whole output. The first start already printed one "main started", so
        // restart i is complete at i + 1. Waiting for both lines keeps the next click from
        // reaching a run that is about to end.
        ASSERT_TRUE(game.waitFor("JS: restart from tick", i)) << game.output();
        ASSERT_TRUE(game.waitFor("JS: main started", i + 1)) << game.output();
        // Memory that grows only during the first four restarts is left out of the comparison this
        // way.
        if (i == 4) {
            warmResident = game.residentKiB();
        }
    }
    for (int i = 1; i <= 20; ++i) {
        xdotool("key r");
        ASSERT_TRUE(game.waitFor("JS: restart from input", i)) << game.output();
        // One first start and twenty restarts from ticks come before this loop, so its first
        // restart is complete at the 22nd line.
        ASSERT_TRUE(game.waitFor("JS: main started", i + 21)) << game.output();
    }
    // Read while the game still runs, and before the image is loaded, so that load does not count.
    const long finalResident = game.residentKiB();

    // Queued work of the new run still reaches it.
    xdotool("key l");
    EXPECT_TRUE(game.waitFor("JS: image loaded 1x1")) << game.output();
    requestWindowClose(x.display, window);
    EXPECT_EQ(game.waitForExit(), 0);

    const std::string output = game.output();
    // One first start, twenty restarts from ticks and twenty from input make 41 runs of each
    // script.
    EXPECT_EQ(game.count("JS: adapter started"), 41);
    EXPECT_EQ(game.count("JS: main started"), 41);
    EXPECT_LT(output.find("JS: adapter started"), output.find("JS: main started"));
    // Each of the 40 restarts left such a callback behind. The check comes after the exit, so one
    // that ran late would be found as well.
    EXPECT_EQ(output.find("stale image callback"), std::string::npos) << output;
    ASSERT_GT(warmResident, 0);
    std::cout << "resident KiB after 4 restarts " << warmResident << ", after 40 " << finalResident << "\n";
    // The limit is 64 MiB over the 36 restarts after the warm reading, so a leak of about 1.8 MiB
    // per restart is enough to fail.
    EXPECT_LT(finalResident - warmResident, 64 * 1024)
        << "resident KiB after 4 restarts " << warmResident << ", after 40 " << finalResident;
}

TEST(Launch, TheCurrentLanguageIsNamedByItsNumber) {
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js", "// nothing to adapt"},
                         {"main.js", "console.log('language: ' + __getCurrentLanguage()); close();"}});
    // The expected names are the game's own short forms, which need not match the system's
    // language code: nl gives "du". The cases with a region show that "nb_NO" and "zh_CN" are
    // still recognised.
    const struct {
        const char *language;
        const char *name;
    } cases[] = {
        {"LANGUAGE=nl", "du"},    // Dutch is number 6
        {"LANGUAGE=nb_NO", "no"}, // Norwegian Bokmal is number 13
        {"LANGUAGE=sv", "en"},    // a language without a number counts as English
        {"LANGUAGE=zh_CN", "zh"},
    };
    // Each case is a new process on the same bundle, since the language comes in through the
    // environment given at launch.
    for (const auto &c : cases) {
        RunningGame game(bundle, {c.language});
        EXPECT_EQ(game.waitForExit(), 0) << c.language;
        // Comparing the whole list also demands that the line is printed exactly once.
        EXPECT_EQ(linesStartingWith(game.output(), "JS: language: "), std::vector<std::string>{c.name})
            << c.language << "\n"
            << game.output();
    }
}

TEST(Launch, ScriptsSetTheFrameRateWithoutARestart) {
    // The first call sets 20. The second passes a string, which is refused with an error, yet the
    // script goes on and the 20 must stay in force. The measurement ends at the first tick at
    // least 2000 ms after the first one.
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js", "// nothing to adapt"}, {"main.js", R"(
jsb.setPreferredFramesPerSecond(20);
jsb.setPreferredFramesPerSecond('30');
var first = -1, count = 0;
window.gameTick = function (now) {
    if (first < 0) { first = now; }
    count++;
    if (now - first >= 2000) {
        console.log('ticks: ' + (count - 1) + ' in ' + (now - first).toFixed(0) + ' ms');
        close();
    }
};
)"}});
    RunningGame game(bundle);
    EXPECT_EQ(game.waitForExit(), 0);
    const std::string output = game.output();
    // The two messages follow each other with no line break between them, so they are matched as
    // one string.
    EXPECT_NE(output.find("fps is invalid![ERROR] Failed to invoke JSB_setPreferredFramesPerSecond"), std::string::npos)
        << output;
    const std::vector<std::string> ticks = linesStartingWith(output, "JS: ticks: ");
    ASSERT_EQ(ticks.size(), 1u) << output;
    const double perSecond = std::stoi(ticks[0]) * 1000.0 / std::stoi(ticks[0].substr(ticks[0].find(" in ") + 4));
    // At 20 frames per second about 40 intervals fit into 2000 ms. The upper bound fails both a
    // rate left at sixty and one where the refused '30' had taken effect in full.
    EXPECT_GT(perSecond, 10) << ticks[0];
    EXPECT_LT(perSecond, 30) << ticks[0];
}
