// The hot-update classes of jsb: manifests built and read from scripts, a manager's state, its
// event callback with a script compare handle, what script verify and compare functions answer
// read as, and the failure lines.
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_extension_auto.h"

#include <gtest/gtest.h>

#include <string>

#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "tests/hotupdate/HotUpdateTesting.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/support/TestSupport.h"

namespace {

using kelvo::testing::TempDir;
using namespace kelvo::testing::script;

constexpr const char *kNativeRefs = R"(
jsb.registerNativeRef = function (owner, target) {
    (owner.__nativeRefs || (owner.__nativeRefs = [])).push(target);
};
jsb.unregisterNativeRef = function () {};
)";

// Each test gets a fresh engine with the extension module and a folder holding one local manifest:
// version 1.0, one asset and one search path. Scripts reach the folder through the global DIR,
// which ends in a slash.
class ExtensionBindings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kelvo::testing::script::startEngine({register_all_extension}));
        // This has to follow the start of the engine, because it adds functions to the jsb object,
        // which exists only once the module has registered.
        eval(kNativeRefs);
        kelvo::testing::writeFile(dir / "project.manifest",
                                  R"({"version": "1.0", "assets": {"a.txt": {"md5": "x"}}, "searchPaths": ["res"]})");
        eval("var DIR = '" + dir.path().string() + "/';");
    }
    // TearDown runs before the destructors of the members, so the engine is gone before the
    // temporary folder that its managers were working in is deleted.
    void TearDown() override { se::ScriptEngine::getInstance()->cleanup(); }

    TempDir dir;
};

TEST_F(ExtensionBindings, ManifestsFromScripts) {
    EXPECT_EQ(str("[typeof jsb.AssetsManager, typeof jsb.EventAssetsManager, typeof jsb.Manifest].join()"),
              "function,function,function");
    EXPECT_EQ(str("new jsb.Manifest().isLoaded()"), "false");
    EXPECT_EQ(str("new jsb.Manifest('', 'root/').isLoaded()"), "false") << "empty text stays unloaded";
    // With two arguments the first is the manifest's text and the second its root. The search
    // paths come back with the root itself first, then the listed ones in reverse order, each
    // below the root and ending in a slash: a and b/ become r/b/ and r/a/.
    EXPECT_EQ(str("var m = new jsb.Manifest('{\"version\": \"2.0\", \"searchPaths\": [\"a\", \"b/\"]}', 'r/');"
                  "[m.isLoaded(), m.getVersion(), m.getManifestRoot(), m.getSearchPaths().join('|')].join()"),
              "true,2.0,r/,r/|r/b/|r/a/");
    // A single argument is the path of a file to load, and the manifest's root is then the folder
    // of that file, here DIR.
    EXPECT_EQ(str("var f = new jsb.Manifest(DIR + 'project.manifest'); f.setUpdating(true);"
                  "[f.isLoaded(), f.isUpdating(), f.getManifestRoot() === DIR].join()"),
              "true,true,true");
}

TEST_F(ExtensionBindings, ManagerStateEventsAndCompareHandle) {
    // These are the values of a manager that has done nothing yet. The storage path gains its
    // closing slash, the local manifest has been read by the constructor, and the remote one
    // exists but is not loaded, so a script can ask it without a null check.
    EXPECT_EQ(str("var am = new jsb.AssetsManager(DIR + 'project.manifest', DIR + 'upd');"
                  "[am.getState(), am.getStoragePath() === DIR + 'upd/', am.getLocalManifest().getVersion(),"
                  " am.getRemoteManifest().isLoaded(), am.getMaxConcurrentTask(), am.getTotalFiles()].join()"),
              "1,true,1.0,false,32,0");
    // A compare handle answering a string makes every comparison equal: a newer remote is current.
    EXPECT_EQ(str("var seen = [];"
                  "am.setEventCallback(function (e) {"
                  "  seen.push(e.getEventCode(), e.getAssetsManagerEx() === am, this === am, isNaN(e.getPercent()));"
                  "});"
                  "am.setVersionCompareHandle(function (a, b) { seen.push(a + '<>' + b); return 'same'; });"
                  "am.loadRemoteManifest(new jsb.Manifest('{\"version\": \"9.0\"}', 'r/'));"
                  "seen.join()"),
              "1.0<>9.0,4,true,true,true");
    // The evaluated snippets share one global scope, so this is the same manager as above, now in
    // the state that the "equal" comparison left it in.
    EXPECT_EQ(str("am.getState()"), "12");
    // Without a callback no event reaches the script, and the manager still answers.
    EXPECT_EQ(str("am.setEventCallback(null); seen = []; am.checkUpdate(); seen.length"), "0");
    EXPECT_EQ(str("var made = jsb.AssetsManager.create(DIR + 'project.manifest', DIR + 'upd2');"
                  "[made instanceof jsb.AssetsManager, made.getState()].join()"),
              "true,1");
    // An event made by hand has only a name, a manager and a code. The asset id and the message
    // are empty strings, which join as nothing between the commas, and the numbers are 0.
    EXPECT_EQ(str("var e = new jsb.EventAssetsManager('n', am, 7);"
                  "[e.getEventCode(), e.getAssetId(), e.getMessage(), e.getCURLECode(), e.getTotalFiles()].join()"),
              "7,,,0,0");
}

// A compare handle's answer is read as a 32-bit integer: numbers truncated, booleans 0 or 1, and
// anything else 0 with an error line.
TEST_F(ExtensionBindings, CompareHandleAnswers) {
    constexpr const char *kLine = "lambda function : Error processing return value with type int";
    // A negative answer leads to event 3, and zero or more to event 4. -0.9 is truncated to 0 and
    // gives 4, while -1.9 becomes -1 and gives 3. The string '-1' is not parsed as a number: it
    // counts as 0, so it gives 4 and an error line.
    struct Case {
        const char *answer;
        const char *event;
        bool logged;
    };
    for (const Case &c : std::initializer_list<Case>{{"'-1'", "4", true},
                                                     {"null", "4", true},
                                                     {"undefined", "4", true},
                                                     {"{}", "4", true},
                                                     {"-0.9", "4", false},
                                                     {"-1.9", "3", false},
                                                     {"false", "4", false},
                                                     {"true", "4", false}}) {
        // Each row makes a new manager, so no state carries over. code starts at -1, so a row in
        // which no event arrives cannot pass, and since code is read in the same script, the event
        // has to arrive before loadRemoteManifest returns.
        auto [event, err] = withStderr("var am = new jsb.AssetsManager(DIR + 'project.manifest', DIR + 'upd');"
                                       "var code = -1; am.setEventCallback(function (e) { code = e.getEventCode(); });"
                                       "am.setVersionCompareHandle(function () { return " +
                                       std::string(c.answer) +
                                       "; });"
                                       "am.loadRemoteManifest(new jsb.Manifest('{\"version\": \"9.0\"}', 'r/')); code");
        EXPECT_EQ(event, c.event) << c.answer;
        // Comparing with the flag checks both directions: the line must be there for the answers
        // that are no number or boolean, and must be absent for those that are.
        EXPECT_EQ(reports(err, kLine), c.logged) << c.answer << "\n" << err;
        if (c.logged) {
            EXPECT_TRUE(reports(err, "Function: operator()\n")) << err;
        }
    }
}

// A verify function's answer is read by truthiness; a function that throws refuses the asset.
TEST_F(ExtensionBindings, VerifyCallbackAnswers) {
    kelvo::testing::NginxPeer nginx;
    ASSERT_TRUE(nginx.running()) << nginx.error();
    // The names are chosen so that the accepted assets, a to d, come before the refused ones, e to
    // j. The expected text is built in name order but compared with a sorted list of entries such
    // as 6a and 7e, so mixing the two groups would break the comparison.
    const std::map<std::string, std::pair<const char *, bool>> answers = {
        {"a", {"true", true}},       {"b", {"1", true}},
        {"c", {"'no'", true}},       {"d", {"{}", true}},
        {"e", {"0", false}},         {"f", {"''", false}},
        {"g", {"undefined", false}}, {"h", {"null", false}},
        {"i", {"false", false}},     {"j", {"(function () { throw new Error('x'); })()", false}},
    };
    // The local version lists no files and the remote one lists all ten, so every asset has to be
    // downloaded, and the verify function is asked about each of them.
    kelvo::testing::Version local, remote;
    local.version = "1.0";
    remote.version = "2.0";
    std::string table;
    for (const auto &[name, answer] : answers) {
        remote.files[name] = "bytes of " + name;
        table += "'" + name + "': function () { return " + answer.first + "; },";
    }
    remote.writeFiles(nginx.root());
    const std::string package = nginx.url("/");
    kelvo::testing::writeFile(dir / "local.manifest", local.manifest(package, nginx.url("/project.manifest"), ""));
    kelvo::testing::writeFile(nginx.root() / "project.manifest",
                              remote.manifest(package, nginx.url("/project.manifest"), ""));
    kelvo::testing::SchedulerForTest scheduler;
    // Files are verified before they reach the storage folder. The expected path is the storage
    // path with its last slash replaced by _temp/, followed by the asset's path, so for upd/ it
    // would be upd_temp/a. One wrong path turns pathsRight false for good.
    eval("var answers = {" + table +
         "};"
         "var am = new jsb.AssetsManager(DIR + 'local.manifest', DIR + 'verified');"
         "var seen = [], done = false, pathsRight = true;"
         "am.setVerifyCallback(function (path, asset) {"
         "  pathsRight = pathsRight && path === am.getStoragePath().replace(/\\/$/, '_temp/') + asset.path;"
         "  return answers[asset.path]();"
         "});"
         "am.setEventCallback(function (e) {"
         "  var code = e.getEventCode();"
         "  if (code === 6 || code === 7) { seen.push(code + e.getAssetId()); }"
         "  if (code === 8 || code === 9) { seen.push(code); done = true; }"
         "});"
         "am.update();");
    ::testing::internal::CaptureStderr();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The test stands in for the game loop: nothing else drains the main queue or ticks the
    // scheduler, and without both the update would not move on. After 30 seconds the loop gives
    // up, and the missing final code makes the comparison below fail.
    while (str("done") != "true" && std::chrono::steady_clock::now() < until) {
        kelvo::platform::main_queue::drain();
        scheduler.scheduler->update(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::string expected;
    for (const auto &[name, answer] : answers) {
        expected += (answer.second ? "6" : "7") + name + ",";
    }
    // The order in which downloads finish is not fixed, so the entries of the assets are sorted,
    // but the last entry is kept apart: the closing event must come after all of them. It is 9
    // here, because six assets were refused.
    EXPECT_EQ(str("seen.slice(0, -1).sort().join() + ',' + seen[seen.length - 1] + ',' + pathsRight"),
              expected + "9,true");
    // A verify answer may be of any type, so unlike a compare handle's answer it leads to no
    // conversion line, not even for strings, objects or undefined.
    EXPECT_FALSE(reports(err, "Error processing return value")) << err;
}

TEST_F(ExtensionBindings, FailureLines) {
    eval("var am = new jsb.AssetsManager(DIR + 'project.manifest', DIR + 'upd');");
    // The rows cover arguments of the wrong type, wrong counts and a missing native object.
    // loadLocalManifest({}, 'x') is reported as a wrong count although two arguments are allowed:
    // the line also stands for the case in which no form of the call accepts what was given.
    expectFailures({
        {"am.setMaxConcurrentTask('many')",
         "js_extension_AssetsManagerEx_setMaxConcurrentTask : Error processing arguments"},
        {"am.loadLocalManifest({}, 'x')", "wrong number of arguments: 2"},
        {"am.loadRemoteManifest(am)", "js_extension_AssetsManagerEx_loadRemoteManifest : Error processing arguments"},
        {"jsb.Manifest.prototype.setUpdating.call({}, true)",
         "js_extension_Manifest_setUpdating : Invalid Native Object"},
        {"new jsb.Manifest('a', 'b', 'c')", "wrong number of arguments: 3"},
        {"new jsb.AssetsManager('a')", "wrong number of arguments: 1"},
        {"new jsb.EventAssetsManager('n', {}, 3)",
         "js_extension_EventAssetsManagerEx_constructor : Error processing arguments"},
        {"am.checkUpdate(1)", "wrong number of arguments: 1, was expecting 0"},
    });
    // null converts to a null manifest, so the binding accepts the call and the manager itself
    // answers. The script gets false, not undefined.
    EXPECT_EQ(str("am.loadLocalManifest(null, 'x')"), "false") << "a null manifest is refused natively";
}

} // namespace
