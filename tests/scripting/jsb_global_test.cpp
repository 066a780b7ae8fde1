// Script loading helpers that need no running engine: the ".jsc" candidate of a path and the
// rewriting of a module's nested requests.
#include "kelvo/scripting/js-bindings/manual/jsb_global.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(JsbGlobal, ALongLineOfUnclosedRequestsIsRewrittenInOnePass) {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += " requireModule(";
    }
    text += "\n requireModule(x)";
    const std::string rewritten = jsb_rewrite_module_requests(text);
    EXPECT_EQ(rewritten.substr(rewritten.size() - 36), "\n requireModule(x, currentScriptDir)");
    EXPECT_EQ(rewritten.size(), text.size() + 18);
}
