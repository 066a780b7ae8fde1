/*
 * Checks font loading in two layers: fontPathFromSource, called directly, which pulls the path out
 * of a url('...') source, and jsb.loadFont, run as script text. The fixture starts one engine for
 * the whole suite, so a family that one test registers is still there for the next. Tests that go
 * through a script compare both the value it returns and the text that reaches the standard error.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_platfrom_apple.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kelvo/platform/CanvasRenderingContext2D.h"
#include "kelvo/platform/CanvasRenderingContext2DImpl.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(FontSourceTest, PathInsideUrlQuotes) {
    struct Case {
        std::string source;
        const char *path;
    };
    // A path runs up to a quote that is followed by the closing bracket, so the quote inside a'b
    // stays in it. Spaces around the path are trimmed, double quotes do not match, and a line
    // break inside a path ends that attempt; the search then goes on from a later url(', which is
    // how the seventh row finds x.
    const Case cases[] = {
        {"url('fonts/brand.ttf')", "fonts/brand.ttf"},
        {"url(  '  fonts/a.ttf  ' )", "fonts/a.ttf"},
        {"url(\"fonts/a.ttf\")", ""},
        {"local(Brand), url('b.ttf') format('truetype')", "b.ttf"},
        {"url('a'b')", "a'b"},
        {"url('a\nb')", ""},
        {"url('abc url('\n x')", "x"},
        {"url('')", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fontPathFromSource(c.source), c.path) << c.source;
    }
    // Long sources that a backtracking matcher would take quadratic time or deep recursion on.
    std::string repeated;
    // 40000 copies of five characters give 200000, each copy a possible start that never closes.
    for (int i = 0; i < 40000; ++i) {
        repeated += "url('";
    }
    EXPECT_EQ(fontPathFromSource(repeated), "");
    EXPECT_EQ(fontPathFromSource("url('" + std::string(200000, ' ') + "x"), "");
    EXPECT_EQ(fontPathFromSource("url('" + std::string(200000, 'a') + "')"), std::string(200000, 'a'));
}

class LoadFontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A fontconfig with no fonts of its own, so the copied system font is a new family.
        dir = new kelvo::testing::TempDir();
        kelvo::testing::writeFile(*dir / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" +
                                                           (*dir / "cache").string() + "</cachedir></fontconfig>\n");
        // Has to be set before the first use of fontconfig, which reads this variable when it
        // loads its configuration.
        setenv("FONTCONFIG_FILE", (*dir / "fonts.conf").c_str(), 1);
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->queueRegisterCallback(register_platform_font_bindings);
        ASSERT_TRUE(engine->start());
    }
    static void TearDownTestSuite() {
        se::ScriptEngine::getInstance()->cleanup();
        delete dir;
    }

    // A binding that fails prints to the standard error and the script goes on, so evaluation has
    // to succeed even in the failure tests. The capture is ended on each call, whether or not the
    // caller asked for the text.
    std::string call(const std::string &code, std::string *err = nullptr) {
        ::testing::internal::CaptureStderr();
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v)) << code;
        const std::string captured = ::testing::internal::GetCapturedStderr();
        if (err != nullptr) {
            *err = captured;
        }
        return v.isString() ? v.toString() : v.toDisplayString();
    }

    static std::string copyOfDejaVu(const std::string &name) {
        const fs::path target = *dir / name;
        // The family name is stored inside the font, so a copy under another file name still
        // registers as DejaVu Sans.
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", target, fs::copy_options::overwrite_existing);
        return target.string();
    }

    static kelvo::testing::TempDir *dir;
};

kelvo::testing::TempDir *LoadFontTest::dir = nullptr;

TEST_F(LoadFontTest, RegistersReturnsAndRemembersTheFamily) {
    std::string err;
    EXPECT_EQ(call("typeof jsb.loadFont()", &err), "undefined");
    EXPECT_NE(err.find("wrong number of arguments: 0, was expecting 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[ERROR] Failed to invoke JSB_loadFont"), std::string::npos) << err;

    const std::string font = copyOfDejaVu("brand.ttf");
    EXPECT_EQ(call("jsb.loadFont('BrandSans', \"url(  '" + font + "' )\")", &err), "DejaVu Sans");
    EXPECT_EQ(err, "");

    // Remembered by the requested name: the file is not needed again.
    fs::remove(font);
    // gone.ttf does not exist, so the right answer here can come only from the remembered name.
    EXPECT_EQ(call("jsb.loadFont('BrandSans', 'url(\\'gone.ttf\\')')", &err), "DejaVu Sans");
    EXPECT_EQ(err, "");

    // The canvas draws a family it does not know by the name its file registered.
    kelvo::CanvasRenderingContext2D canvas(10, 10);
    canvas.set_font("20px BrandSans");
    EXPECT_EQ(canvas.impl()->drawnFamily(), "DejaVu Sans");

    // A file that adds no family gives null and is not remembered.
    const std::string again = copyOfDejaVu("again.ttf");
    // DejaVu Sans is already registered by brand.ttf, so this copy adds nothing new. The name is
    // given as a number first and as '42' afterwards: had the first call been remembered as text,
    // the second would find it.
    EXPECT_EQ(call("jsb.loadFont(42, \"url('" + again + "')\")", &err), "null");
    fs::remove(again);
    EXPECT_EQ(call("jsb.loadFont('42', \"url('" + again + "')\")", &err), "null");
    EXPECT_EQ(err, "load font (url('" + again + "')) failed!");
}

TEST_F(LoadFontTest, FailuresGiveNullAndTheirMessage) {
    kelvo::testing::writeFile(*dir / "notafont.ttf", "this is not a font\n");
    struct Case {
        std::string call;
        std::string message;
    };
    const std::string garbage = (*dir / "notafont.ttf").string();
    // The message depends on how far loading gets: a relative path that is not found and an empty
    // path say "doesn't exist", an absolute path to a missing file says "load font", and a file
    // that is present but is no font names fontconfig.
    const Case cases[] = {
        {"jsb.loadFont('A', \"url('no/such/font.ttf')\")", "Font (no/such/font.ttf) doesn't exist!"},
        {"jsb.loadFont('B', 'url(\"x.ttf\")')", "Font () doesn't exist!"},
        {"jsb.loadFont('C')", "Font () doesn't exist!"},
        {"jsb.loadFont('D', \"url('/no/such/dir/font.ttf')\")", "load font (url('/no/such/dir/font.ttf')) failed!"},
        {"jsb.loadFont('E', \"url('" + garbage + "')\")",
         "Failed to load font: fontconfig cannot read a font from " + garbage},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(call(c.call, &err), "null") << c.call;
        EXPECT_EQ(err, c.message) << c.call;
    }
}

} // namespace
