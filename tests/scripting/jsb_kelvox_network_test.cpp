// jsb.Downloader and jsb.loadImage over http in a script engine whose main queue the test pumps:
// hints, handlers and their arguments, the pins of pending tasks, images from a real server, and
// loads in flight at a restart.
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_network_auto.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "kelvo/base/Scheduler.h"
#include "kelvo/platform/linux/main_queue.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/MappingUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_global_load_image.h"
#include "kelvo/scripting/js-bindings/manual/jsb_kelvox_network_manual.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/support/NginxPeer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both globals live for the whole suite: SetUpTestSuite makes them and TearDownTestSuite deletes
// them. A file that one test writes under nginx->root() therefore stays there for the tests that
// run after it.
kelvo::testing::NginxPeer *nginx = nullptr;
kelvo::testing::TempDir *images = nullptr;

// Downloads and image loads report back through the main queue and the scheduler, and in these
// tests both advance only inside pumpUntil(). A check made straight after eval() thus sees what
// happened during the call itself, and nothing that arrived later.
class NetworkBindingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Slow enough that a small image is still arriving when the test restarts the engine.
        nginx = new kelvo::testing::NginxPeer("8k");
        images = new kelvo::testing::TempDir;
        // An ASSERT leaves just the function it stands in, so a failed image run ends the suite's
        // setup before any file is put under the server's root.
        ASSERT_TRUE(kelvo::testing::runPython({KELVO_SOURCE_DIR "/tests/base/data/make_images.py", images->path()}));
        if (nginx->running()) {
            fs::copy_file(*images / "rgba.png", nginx->root() / "rgba.png");
            // At 8k a second, big.bin needs about 128 seconds and so is still arriving whenever a
            // test looks at it, while mid.bin needs about 1.5 seconds and can be waited for.
            kelvo::testing::writeFile(nginx->root() / "big.bin", std::string(1024 * 1024, 'b'));
            kelvo::testing::writeFile(nginx->root() / "mid.bin", std::string(12 * 1024, 'm'));
        }
    }
    static void TearDownTestSuite() {
        delete nginx;
        delete images;
    }
    // The order matters: callbacks left in the queue by an earlier test are drained before an
    // engine exists that they could reach, and the scheduler is in place before start(), so no
    // load can begin with another one. GoogleTest runs TearDown() even after a skip here, so
    // cleanup() must also cope with an engine this test did not start.
    void SetUp() override {
        if (!nginx->running()) {
            GTEST_SKIP() << "nginx not available: " << nginx->error();
        }
        kelvo::platform::main_queue::drain();
        scheduler = std::make_shared<kelvo::Scheduler>();
        jsb_set_image_loading_scheduler_for_testing(scheduler);
        start();
    }
    // The engine goes first, while the scheduler of this test is still installed for whatever its
    // cleanup touches.
    void TearDown() override {
        se::ScriptEngine::getInstance()->cleanup();
        jsb_set_image_loading_scheduler_for_testing(nullptr);
    }
    // Also called in the middle of a test to restart, after cleanup(). The script globals `log`
    // and `images` are made anew each time, so nothing recorded before a restart can be read after
    // it.
    void start() {
        ASSERT_TRUE(kelvo::testing::script::startEngine(
            {register_all_network, register_all_network_manual, jsb_register_image_loading}));
        // What the adapter gives every start: handlers live as long as their owner.
        eval(kelvo::testing::readFile(KELVO_SOURCE_DIR "/samples/game/Resources/jsb-adapter/jsb-builtin.js"));
        eval("var log = []; var images = [];");
    }

    se::Value eval(const std::string &code) { return kelvo::testing::script::eval(code); }
    // Runs a script that is expected to fail and hands back what it printed, all of stdout before
    // all of stderr, so the order between the two streams is lost. GoogleTest allows one capture
    // per stream at a time: don't call this while another capture is open.
    std::string evalOutput(const std::string &code) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        se::Value v;
        se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v);
        std::string out = ::testing::internal::GetCapturedStdout();
        return out + ::testing::internal::GetCapturedStderr();
    }
    // The text is put inside `!!( )`, so it has to be one expression; statements or a trailing
    // semicolon would be a syntax error.
    bool check(const std::string &condition) { return eval("!!(" + condition + ")").toBoolean(); }
    // The condition is tested before the clock and before any pumping, so one that already holds
    // returns true at once. Each turn runs the queued callbacks, then moves the scheduler on by 10
    // ms of its own time although the thread sleeps for 2 ms. False means the limit passed.
    bool pumpUntil(const std::string &condition, std::chrono::milliseconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!check(condition)) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            kelvo::platform::main_queue::drain();
            scheduler->update(0.01f);
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // The condition can't become true, so the whole duration is pumped, and the false that comes
    // back is the expected end.
    void pumpFor(std::chrono::milliseconds duration) { (void)pumpUntil("false", duration); }
    // Nothing is escaped: a quote or a backslash in the text would break the script it is pasted
    // into. The callers pass URLs and temporary paths.
    static std::string js(const std::string &text) { return "'" + text + "'"; }

    std::shared_ptr<kelvo::Scheduler> scheduler;
    kelvo::testing::TempDir dir;
};

TEST_F(NetworkBindingsTest, HintsHandlersAndTheirArguments) {
    const std::string slow = nginx->url("/slow/big.bin");
    // record() logs [name, owner, arguments...], with objects turned into JSON text. A failure of
    // `d` becomes ['error', 'd', task, code, code, message], which is why the checks below parse
    // e[2] and read numbers from e[3] on.
    eval("var d = new jsb.Downloader();"
         "var h = new jsb.Downloader({countOfMaxProcessingTasks: 1, timeoutInSeconds: 5, tempFileNameSuffix: '.part'});"
         "function record(name) { return function() { log.push([name, this === d ? 'd' : this === h ? 'h' : '?']"
         "  .concat(Array.prototype.slice.call(arguments).map(a => typeof a === 'object' ? JSON.stringify(a) : a)));"
         "}; }"
         "d.setOnFileTaskSuccess(record('ok')); d.setOnTaskError(record('error')); d.setOnTaskProgress(record('p'));"
         "h.setOnTaskError(record('error'));");
    eval("var t = d.createDownloadFileTask(" + js(nginx->url("/rgba.png")) + ", " + js((dir / "a.png").string()) +
         ", 'a');"
         "d.createDownloadFileTask(" +
         js(nginx->url("/missing")) + ", " + js((dir / "m").string()) +
         ");"
         // One at a time, with its own suffix: the second waits while the first arrives.
         "h.createDownloadFileTask(" +
         js(slow) + ", " + js((dir / "h1").string()) +
         ", 'h1');"
         "h.createDownloadFileTask(" +
         js(slow) + ", " + js((dir / "h2").string()) + ", 'h2');");
    // Nothing has been pumped yet, so the task object carries its fields from the moment the call
    // returns.
    EXPECT_TRUE(check("t.identifier === 'a' && t.requestURL === " + js(nginx->url("/rgba.png")) +
                      " && t.storagePath === " + js((dir / "a.png").string())));
    // Progress entries are left out of the count because their number depends on how the data
    // arrives.
    ASSERT_TRUE(pumpUntil("log.filter(e => e[0] !== 'p').length >= 2"));
    const std::string missing = nginx->url("/missing");
    EXPECT_TRUE(check("log.some(e => e[0] === 'ok' && e[1] === 'd' && JSON.parse(e[2]).identifier === 'a')"));
    EXPECT_TRUE(check("log.some(e => e[0] === 'error' && e[1] === 'd' && e[3] === -3 && e[4] === 0 && e[5] === "
                      "'Downloader: Failed to download " +
                      missing + " with status code (404)')"));
    EXPECT_TRUE(check("log.some(e => e[0] === 'p' && e[1] === 'd' && typeof e[3] === 'number')"));
    EXPECT_EQ(kelvo::testing::readFile(dir / "a.png"), kelvo::testing::readFile(*images / "rgba.png"));
    // The first part file may not exist yet when the quick downloads have ended. The lambda runs
    // only in that case and gives it another 300 ms.
    ASSERT_TRUE(fs::exists(dir / "h1.part") || [&] {
        pumpFor(300ms);
        return fs::exists(dir / "h1.part");
    }());
    EXPECT_FALSE(fs::exists(dir / "h1.tmp"));
    // This holds only while h1 is still arriving, which the slow path ensures: with a limit of one
    // task, h2 has not opened its file.
    EXPECT_FALSE(fs::exists(dir / "h2.part"));

    // Empty parameters: the error handler runs before the call fails.
    const std::string out = evalOutput("var threw = false; try { d.createDownloadFileTask('', 'x'); } catch (e) {"
                                       " threw = true; }");
    // No pumping came between the call and this check, so the handler ran inside
    // createDownloadFileTask itself.
    EXPECT_TRUE(check("log.some(e => e[0] === 'error' && e[3] === -1 && e[4] === 0 && "
                      "e[5] === 'URL or storage path is empty.')"));
    EXPECT_NE(out.find("js_network_Downloader_createDownloadFileTask : Error processing arguments"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Failed to invoke js_kelvox_network_Downloader_createDownloadFileTask"), std::string::npos)
        << out;

    // Another value than a hints object, or null: no downloader.
    const std::string bad = evalOutput("try { new jsb.Downloader(5); } catch (e) {}");
    // The number 5 is reported as a wrong argument count although one argument was given, whereas
    // null gets as far as the conversion to hints and fails there with another message.
    EXPECT_NE(bad.find("wrong number of arguments: 1"), std::string::npos) << bad;
    EXPECT_NE(bad.find("js_network_Downloader_constructor"), std::string::npos) << bad;
    EXPECT_NE(evalOutput("try { new jsb.Downloader(null); } catch (e) {}")
                  .find("Convert parameter to DownloaderHints "
                        "failed!"),
              std::string::npos);

    // null silences later error reports.
    eval("log = []; d.setOnTaskError(null); d.createDownloadFileTask(" + js(missing) + ", " +
         js((dir / "m2").string()) +
         ", 'm2');"
         "d.createDownloadFileTask(" +
         js(nginx->url("/rgba.png")) + ", " + js((dir / "b.png").string()) + ", 'b');");
    // The success of 'b' shows that clearing the error handler left the other handlers working. It
    // may come before 'm2' has failed, hence the further pumping before the log is searched.
    ASSERT_TRUE(pumpUntil("log.some(e => e[0] === 'ok')"));
    pumpFor(200ms);
    EXPECT_FALSE(check("log.some(e => e[0] === 'error')"));
}

TEST_F(NetworkBindingsTest, AnUnreferencedDownloaderLivesWhileItsTasksArePending) {
    // Taken before the downloaders exist, so the later sizes can be compared without knowing how
    // many objects the engine itself has mapped.
    const size_t before = se::NativeToScriptMap::size();
    eval("(function() { var d = new jsb.Downloader();"
         " d.setOnFileTaskSuccess(function() { log.push('done'); });"
         " d.createDownloadFileTask(" +
         js(nginx->url("/slow/mid.bin")) + ", " + js((dir / "mid").string()) +
         "); })();"
         // Its error handler cleared: the task's end still lets the object go.
         "(function() { var e = new jsb.Downloader(); e.setOnTaskError(null);"
         " e.createDownloadFileTask(" +
         js(nginx->url("/missing")) + ", " + js((dir / "m").string()) + "); })();");
    // One entry for each of the two downloaders. Their script variables went out of scope with the
    // functions, so after the collection below only the pending tasks can account for them.
    EXPECT_EQ(se::NativeToScriptMap::size(), before + 2);
    se::ScriptEngine::getInstance()->garbageCollect();
    EXPECT_EQ(se::NativeToScriptMap::size(), before + 2);
    // One entry is all that can come, as the second downloader has no success handler and its
    // error handler is null.
    ASSERT_TRUE(pumpUntil("log.length === 1", 60s));
    // The failing task reports nothing to the log, so its end can't be waited for by condition;
    // this gives it time.
    pumpFor(100ms);
    se::ScriptEngine::getInstance()->garbageCollect();
    se::ScriptEngine::getInstance()->garbageCollect();
    EXPECT_EQ(se::NativeToScriptMap::size(), before);
}

TEST_F(NetworkBindingsTest, ImagesOverHttp) {
    // keep() tells a call without arguments ('none') from no call at all, which leaves the slot
    // undefined.
    eval("function keep(i) { return function(img) { images[i] = arguments.length === 0 ? 'none' : img; }; }"
         "jsb.loadImage(" +
         js(nginx->url("/rgba.png")) +
         ", keep(0));"
         "jsb.loadImage(" +
         js(nginx->url("/missing.png")) + ", keep(1));");
    const int refused = kelvo::testing::freeLoopbackPort();
    const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(refused) + "/x.png";
    ::testing::internal::CaptureStderr();
    eval("jsb.loadImage(" + js(refusedUrl) + ", keep(2));");
    // Slot 2 is not waited for, because a refused connection never fills it. The 300 ms that
    // follow give that load time to fail and to print its message while stderr is still captured.
    ASSERT_TRUE(pumpUntil("images[0] !== undefined && images[1] !== undefined"));
    pumpFor(300ms);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(check("images[0].width === 37 && images[0].data.length === 37 * images[0].height * 4"));
    const std::string raw = kelvo::testing::readFile(*images / "rgba.png.raw");
    se::Value data = eval("images[0].data");
    // getTypedArrayData() yields a pointer to the array's bytes, so `data` has to stay in scope
    // until the comparison with the decoded pixels is done.
    uint8_t *bytes = nullptr;
    size_t length = 0;
    ASSERT_TRUE(data.isObject() && data.toObject()->getTypedArrayData(&bytes, &length));
    EXPECT_TRUE(std::string(reinterpret_cast<char *>(bytes), length) == raw);
    // An error page is no image: the callback gets no argument.
    EXPECT_TRUE(check("images[1] === 'none'"));
    EXPECT_NE(err.find("Getting image from (" + refusedUrl + ") failed!"), std::string::npos) << err;
    // A refused connection is logged and the callback is not called, unlike the 404 above, where
    // it is called without an argument.
    EXPECT_TRUE(check("images[2] === undefined"));
}

TEST_F(NetworkBindingsTest, ALoadInFlightAtARestartCallsNothing) {
    // About two seconds at 8k: the download is still running when the engine goes.
    kelvo::testing::writeFile(nginx->root() / "slow.png",
                              kelvo::testing::readFile(*images / "rgba.png") + std::string(12000, '\0'));
    // The callback writes through globalThis, so if it ran after the restart it would overwrite
    // the `hit` that the new engine declares below.
    eval("jsb.loadImage(" + js(nginx->url("/slow/slow.png")) + ", function() { globalThis.hit = 1; });");
    se::ScriptEngine::getInstance()->cleanup();
    start();
    eval("var hit = 0;");
    // Longer than the download takes, so it ends while the new engine is running, when a stale
    // callback could do harm.
    pumpFor(3500ms);
    EXPECT_TRUE(check("hit === 0"));
    // A load made after the restart still completes, so the earlier silence doesn't come from a
    // loader that stopped working.
    eval("jsb.loadImage(" + js(nginx->url("/rgba.png")) + ", function(img) { hit = img.width; });");
    ASSERT_TRUE(pumpUntil("hit === 37"));
}

} // namespace
