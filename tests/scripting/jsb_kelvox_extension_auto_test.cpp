// The hot-update classes of jsb: manifests built and read from scripts, a manager's state, its
// event callback with a script compare handle, and the failure lines.
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_extension_auto.h"

#include <gtest/gtest.h>

#include <string>

#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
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

class ExtensionBindings : public ::testing::Test {
protected:
    void SetUp() override {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->onBeforeInit([] { ClassTypeRegistry::init(); });
        engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
        engine->queueRegisterCallback(register_all_extension);
        ASSERT_TRUE(engine->start());
        eval(kNativeRefs);
        kelvo::testing::writeFile(dir / "project.manifest",
                                  R"({"version": "1.0", "assets": {"a.txt": {"md5": "x"}}, "searchPaths": ["res"]})");
        eval("var DIR = '" + dir.path().string() + "/';");
    }
    void TearDown() override { se::ScriptEngine::getInstance()->cleanup(); }

    TempDir dir;
};

TEST_F(ExtensionBindings, ManifestsFromScripts) {
    EXPECT_EQ(str("[typeof jsb.AssetsManager, typeof jsb.EventAssetsManager, typeof jsb.Manifest].join()"),
              "function,function,function");
    EXPECT_EQ(str("new jsb.Manifest().isLoaded()"), "false");
    EXPECT_EQ(str("new jsb.Manifest('', 'root/').isLoaded()"), "false") << "empty text stays unloaded";
    EXPECT_EQ(str("var m = new jsb.Manifest('{\"version\": \"2.0\", \"searchPaths\": [\"a\", \"b/\"]}', 'r/');"
                  "[m.isLoaded(), m.getVersion(), m.getManifestRoot(), m.getSearchPaths().join('|')].join()"),
              "true,2.0,r/,r/|r/b/|r/a/");
    EXPECT_EQ(str("var f = new jsb.Manifest(DIR + 'project.manifest'); f.setUpdating(true);"
                  "[f.isLoaded(), f.isUpdating(), f.getManifestRoot() === DIR].join()"),
              "true,true,true");
}

TEST_F(ExtensionBindings, ManagerStateEventsAndCompareHandle) {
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
    EXPECT_EQ(str("am.getState()"), "12");
    // Without a callback no event reaches the script, and the manager still answers.
    EXPECT_EQ(str("am.setEventCallback(null); seen = []; am.checkUpdate(); seen.length"), "0");
    EXPECT_EQ(str("var made = jsb.AssetsManager.create(DIR + 'project.manifest', DIR + 'upd2');"
                  "[made instanceof jsb.AssetsManager, made.getState()].join()"),
              "true,1");
    EXPECT_EQ(str("var e = new jsb.EventAssetsManager('n', am, 7);"
                  "[e.getEventCode(), e.getAssetId(), e.getMessage(), e.getCURLECode(), e.getTotalFiles()].join()"),
              "7,,,0,0");
}

TEST_F(ExtensionBindings, FailureLines) {
    eval("var am = new jsb.AssetsManager(DIR + 'project.manifest', DIR + 'upd');");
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
    EXPECT_EQ(str("am.loadLocalManifest(null, 'x')"), "false") << "a null manifest is refused natively";
}

} // namespace
