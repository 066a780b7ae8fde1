// Script loading and the global functions: the ".jsc" candidate of a path, the rewriting of a
// module's nested requests, the file delegates, argument checks and what a restart renews.
#include "kelvo/scripting/js-bindings/manual/jsb_global.h"

#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_module_register.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// The cut is made at the last dot of the whole string, not of the file name, so "lib.old/main"
// becomes "lib" although "main" has no extension. A dot at index 0 is not a cut point: ".config"
// stays whole and does not turn into an empty path.
TEST(JsbGlobal, CompiledScriptCandidateDropsTheTextAfterTheLastDotAnywhereInThePath) {
    const struct {
        const char *path;
        const char *withoutExtension;
    } cases[] = {
        {"a/b.js", "a/b"},
        {"main.js", "main"},
        {"main", "main"},        // no dot
        {".config", ".config"},  // the only dot comes first
        {"lib.old/main", "lib"}, // the last dot lies in a directory name
        {"src/app.min.js", "src/app.min"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(jsb_remove_file_ext(c.path), c.withoutExtension) << c.path;
    }
}

// The rewrite works on plain text and does not parse the script: it puts ", currentScriptDir" in
// front of the next ")" on the same line. In the f(x) case the inserted text therefore becomes an
// argument of f, not of requireModule. A carriage return ends the line just as a newline does.
TEST(JsbGlobal, NestedModuleRequestsPassTheModuleDirectoryOn) {
    const struct {
        const char *text;
        const char *rewritten;
    } cases[] = {
        {"requireModule('a')", "requireModule('a', currentScriptDir)"},
        {"var b = requireModule('./b');", "var b = requireModule('./b', currentScriptDir);"},
        // The arguments end at the first ")".
        {"x(requireModule(f(x)))", "x(requireModule(f(x, currentScriptDir)))"},
        // Any character but an ASCII letter or digit may come before the name.
        {"my_requireModule(a)", "my_requireModule(a, currentScriptDir)"},
        {"myrequireModule(a); 2requireModule(b)", "myrequireModule(a); 2requireModule(b)"},
        // A call spread over two lines is left alone, the next one on its own line is not.
        {"requireModule(\n'a')\nrequireModule('b')", "requireModule(\n'a')\nrequireModule('b', currentScriptDir)"},
        {"requireModule('a'\r)", "requireModule('a'\r)"},
        {"\nrequireModule()", "\nrequireModule(, currentScriptDir)"},
        // Matches do not overlap: the prefix character of the second call was used by the first.
        {"requireModule(a)requireModule(b)", "requireModule(a, currentScriptDir)requireModule(b)"},
        {"requireModule(a) requireModule(b)", "requireModule(a, currentScriptDir) requireModule(b, currentScriptDir)"},
        {"no requests here", "no requests here"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(jsb_rewrite_module_requests(c.text), c.rewritten) << c.text;
    }
}

// None of the 100000 requests on the first line is closed, so a search from each of them to the
// end of the line would read its 1,500,000 characters again and again. No time limit is asserted;
// such a search would show only as a very slow run.
TEST(JsbGlobal, ALongLineOfUnclosedRequestsIsRewrittenInOnePass) {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += " requireModule(";
    }
    text += "\n requireModule(x)";
    const std::string rewritten = jsb_rewrite_module_requests(text);
    // The tail is 36 characters: 17 up to and including the x, 18 for ", currentScriptDir" and 1
    // for the bracket. The total grows by the same 18, so exactly one request was rewritten.
    EXPECT_EQ(rewritten.substr(rewritten.size() - 36), "\n requireModule(x, currentScriptDir)");
    EXPECT_EQ(rewritten.size(), text.size() + 18);
}

// ---- With a running script engine ----

namespace {

class JsbGlobalEngineTest : public ::testing::Test {
protected:
    // Key, file delegates and module registrations are in place before start. The key set here is
    // also the default key of pack, so a file packed without a key of its own can be deciphered.
    void SetUp() override {
        engine = se::ScriptEngine::getInstance();
        jsb_set_script_key(KELVO_SCRIPT_KEY);
        jsb_init_file_operation_delegate();
        jsb_register_all_modules();
        engine->start();
    }
    void TearDown() override { engine->cleanup(); }

    se::Value eval(const std::string &code) { return kelvo::testing::script::eval(code); }
    // The standard error of one script run.
    std::string stderrOf(const std::string &code) { return kelvo::testing::script::stderrOf(code); }
    // Runs the packing tool through the shell and waits for it, so the output can be read by the
    // next statement. A failed ASSERT leaves only this helper: the calling test carries on without
    // a usable output file.
    void pack(const std::filesystem::path &input, const std::filesystem::path &output,
              const char *key = KELVO_SCRIPT_KEY, bool gzip = false) {
        const std::string command = std::string("python3 '") + KELVO_SOURCE_DIR + "/tools/pack-script' --key '" + key +
                                    "' " + (gzip ? "--gzip '" : "'") + input.string() + "' '" + output.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    se::ScriptEngine *engine = nullptr;
};

} // namespace

// Goes from a plain file alone to a packed candidate alone, asking for the same ".js" path
// throughout.
TEST_F(JsbGlobalEngineTest, TheDelegatesReadTheCompiledCandidateAndReportItsFullPath) {
    kelvo::testing::TempDir dir;
    const std::string plain = (dir / "b.js").string();
    kelvo::testing::writeFile(plain, "'plain'");
    kelvo::testing::writeFile(dir / "src.js", "'compiled'");
    const se::ScriptEngine::ScriptFileAccess &access = engine->scriptFileAccess();
    EXPECT_EQ(access.onGetStringFromFile(plain), "'plain'");
    EXPECT_EQ(access.onGetFullPath(plain), plain);

    // The candidate is compressed as well as enciphered, and the reads below must undo both.
    pack(dir / "src.js", dir / "b.jsc", KELVO_SCRIPT_KEY, true);
    std::filesystem::remove(plain);
    EXPECT_EQ(access.onGetStringFromFile(plain), "'compiled'");
    std::string read;
    access.onGetDataFromFile(plain, [&](const uint8_t *bytes, size_t length) {
        read.assign(reinterpret_cast<const char *>(bytes), length);
    });
    EXPECT_EQ(read, "'compiled'");
    EXPECT_EQ(access.onGetFullPath(plain), (dir / "b.jsc").string());
    // Only the path itself counts for existence.
    EXPECT_FALSE(access.onCheckFileExist(plain));

    // The script is a string literal, so its source has quotes and its result has none. Running it
    // by the plain path works although the existence check has just said no.
    se::Value result;
    EXPECT_TRUE(jsb_eval_script_file(plain, &result));
    EXPECT_EQ(result.toString(), "compiled");
}

// Both files exist and the candidate wins, even though it is packed with another key than the one
// set in SetUp. Falling back would give 'plain' and hide the failure.
TEST_F(JsbGlobalEngineTest, ACandidateThatCannotBeDecipheredIsReportedAndNotReplacedByThePlainFile) {
    kelvo::testing::TempDir dir;
    const std::string plain = (dir / "b.js").string();
    kelvo::testing::writeFile(plain, "'plain'");
    kelvo::testing::writeFile(dir / "src.js", "'compiled'");
    pack(dir / "src.js", dir / "b.jsc", "ffffffff-ffff-ff");
    const se::ScriptEngine::ScriptFileAccess &access = engine->scriptFileAccess();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(access.onGetStringFromFile(plain), "");
    bool called = false;
    access.onGetDataFromFile(plain, [&](const uint8_t *, size_t) { called = true; });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(called);
    const std::string message = "): Can't decrypt code for " + (dir / "b.jsc").string() + "\n";
    EXPECT_NE(errors.find(message), std::string::npos) << errors;
    // Both reads must report, so the message is looked for again one character past its first
    // place. If it is not there at all, npos + 1 wraps to 0 and this search fails as well.
    EXPECT_NE(errors.find(message, errors.find(message) + 1), std::string::npos) << errors;
}

TEST_F(JsbGlobalEngineTest, GlobalAndJsbFunctionsCheckTheirArguments) {
    EXPECT_EQ(eval("__getOS()").toString(), "OS X");
    EXPECT_EQ(eval("__getPlatform()").toInt32(), 2);
    EXPECT_FALSE(eval("__isObjectValid({})").toBoolean());
    EXPECT_EQ(eval("typeof __getVersion() + typeof __cleanScript()").toString(), "undefinedundefined");
    EXPECT_TRUE(
        eval("var t0 = performance.now(), t1 = performance.now(); t0 >= 0 && t1 >= t0 && t1 < 60000").toBoolean());
    EXPECT_TRUE(eval("__gl instanceof WebGLRenderingContext").toBoolean());

    const struct {
        const char *call;
        const char *message;
    } failures[] = {
        {"__isObjectValid()", "): Invalid number of arguments: 0. Expecting: 1\n"},
        {"__isObjectValid(1, 2)", "): Invalid number of arguments: 2. Expecting: 1\n"},
        {"jsb.openURL()", "): wrong number of arguments: 0, was expecting 1\n"},
        {"jsb.copyTextToClipboard()", "): wrong number of arguments: 0, was expecting 1\n"},
        {"jsb.setPreferredFramesPerSecond('30')",
         "fps is invalid![ERROR] Failed to invoke JSB_setPreferredFramesPerSecond"},
        {"jsb.setDebugViewText(1)", "): wrong number of arguments: 1, was expecting 2\n"},
        {"jsb.setDebugViewText('a', 'b')", "Convert arg0 index failed![ERROR] Failed to invoke js_setDebugViewText"},
        {"jsb.showInputBox()", "): wrong number of arguments: 0, was expecting 1\n"},
        {"jsb.showInputBox({maxLength: 10, multiple: false})", "defaultValue is invalid!"},
        {"jsb.showInputBox({defaultValue: '', maxLength: '10', multiple: false})", "maxLength is invalid!"},
        {"jsb.showInputBox({defaultValue: '', maxLength: 10, multiple: false, confirmType: 1})",
         "confirmType is invalid!"},
        {"jsb.showInputBox({defaultValue: '', maxLength: 10, multiple: false, height: true})", "height is invalid!"},
        {"require(1)", "[ERROR] Failed to invoke require,"},
        {"requireModule('a', 2)", "[ERROR] Failed to invoke moduleRequire,"},
    };
    for (const auto &f : failures) {
        // A failing call must print its error and return undefined without throwing. Another
        // result makes the script throw 0, which should show up as "Uncaught", so the second check
        // covers both the return value and an exception from the call.
        const std::string errors = stderrOf(std::string("var r = ") + f.call + "; if (r !== undefined) throw 0;");
        EXPECT_NE(errors.find(f.message), std::string::npos) << f.call << "\n" << errors;
        EXPECT_EQ(errors.find("Uncaught"), std::string::npos) << f.call << "\n" << errors;
    }
}

TEST_F(JsbGlobalEngineTest, ARestartGivesNewObjectsAndAnEmptyModuleCache) {
    kelvo::testing::TempDir dir;
    kelvo::testing::writeFile(dir / "counter.js", "window.evaluations = (window.evaluations || 0) + 1; exports.n = 1;");
    const std::string module = (dir / "counter").string();
    const std::string request = "requireModule('" + module + "')";
    // The second request must return the same exports object without running the file again, so
    // evaluations stays at 1.
    EXPECT_EQ(eval(request + " === " + request + " && evaluations").toInt32(), 1);
    eval("jsb.mark = 1; performance.mark = 1; __gl.mark = 1;");
    EXPECT_EQ(eval("typeof jsb.loadFont + typeof jsb.loadImage + typeof jsb.AudioEngine").toString(),
              "functionfunctionfunction");

    engine->cleanup();
    // Modules are registered again after cleanup. The file delegates are not, and the module
    // request at the end still reads its file, so they outlast a cleanup.
    jsb_register_all_modules();
    engine->start();
    EXPECT_EQ(eval("typeof jsb.mark + typeof performance.mark + typeof __gl.mark").toString(),
              "undefinedundefinedundefined");
    // The left side runs first, and loading the module sets evaluations before it is read: 1 + 1 =
    // 2. Had the old window survived, the count would go on and the sum would be 3.
    EXPECT_EQ(eval(request + ".n + evaluations").toInt32(), 2);
}

// The steps build on one another: ns exists from the start, so the first refusal comes from the
// missing kl; once kl is there, the next two come from the wrong names.
TEST_F(JsbGlobalEngineTest, ClassExtendIsCopiedOnlyWhenEveryPartExists) {
    eval("var ns = { Cls: {} };");
    // At start-up no script has defined kl yet.
    EXPECT_FALSE(jsb_copy_class_extend("ns", "Cls"));
    eval("var kl = { Class: { extend: function () { return 'extended'; } } };");
    EXPECT_FALSE(jsb_copy_class_extend("missing", "Cls"));
    EXPECT_FALSE(jsb_copy_class_extend("ns", "Missing"));
    EXPECT_EQ(eval("typeof ns.Cls.extend").toString(), "undefined");
    EXPECT_TRUE(jsb_copy_class_extend("ns", "Cls"));
    EXPECT_EQ(eval("ns.Cls.extend()").toString(), "extended");
}
