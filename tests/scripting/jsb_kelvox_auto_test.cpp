// jsb.FileUtils from scripts: reads and writes, renames, listings, search paths, value maps, the
// singleton's wrapper, and the error lines of failed calls.
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_auto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kelvo/platform/FileUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kelvo::testing::readFile;
using kelvo::testing::TempDir;
using kelvo::testing::writeFile;
using namespace kelvo::testing::script;

// Each test gets its own script engine and its own temporary folder, but the native FileUtils
// singleton and its search paths outlive the engine. The fixture therefore notes the paths at the
// start and puts them back at the end, so that a test that changes them cannot alter where the
// next one finds its files.
class FileUtilsBindings : public ::testing::Test {
protected:
    void SetUp() override {
        // The assertion is fatal, so a failed start ends SetUp before anything is evaluated, and
        // the test body is not run.
        ASSERT_TRUE(kelvo::testing::script::startEngine({register_all_engine}));
        savedPaths = kelvo::FileUtils::getInstance()->getSearchPaths();
        // Scripts see two globals, fu and dir. dir ends in a slash, so a script makes a path by
        // plain concatenation, as in dir + 'a.txt'.
        eval("var fu = jsb.FileUtils.getInstance(); var dir = '" + dir.path().string() + "/';");
    }
    void TearDown() override {
        se::ScriptEngine::getInstance()->cleanup();
        // The singleton is fetched again rather than kept from SetUp, because a test may have
        // replaced it through setDelegate, and a pointer kept from before would then be stale.
        if (kelvo::FileUtils *fu = kelvo::FileUtils::getInstance()) {
            fu->setSearchPaths(savedPaths);
            // A list with one empty entry is the state that tests start from: adding 'hd' in front
            // of it reads back as "hd/,". Without this reset, an order such as hd/ would still
            // steer the lookups of later tests.
            fu->setSearchResolutionsOrder({""});
        }
    }

    TempDir dir;
    std::vector<std::string> savedPaths;
};

TEST_F(FileUtilsBindings, StringsAndBytesRoundTripAndEmptyOrMissingFilesGiveNull) {
    EXPECT_EQ(str("fu.writeStringToFile('h\\u00e9llo \\u4e16\\u754c', dir + 'a.txt')"), "true");
    EXPECT_EQ(readFile(dir / "a.txt"), "h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c");
    EXPECT_EQ(str("fu.getStringFromFile(dir + 'a.txt')"), "h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c");
    EXPECT_EQ(str("fu.getFileSize(dir + 'a.txt')"), "13");

    EXPECT_EQ(str("fu.writeDataToFile(new Uint8Array([0, 255, 7, 0]), dir + 'b.bin')"), "true");
    // The length 4 has to be given, because a std::string built from the bare literal would end at
    // the first zero byte, which here is the very first one, and compare as empty.
    EXPECT_EQ(readFile(dir / "b.bin"), std::string("\0\xff\x07\0", 4));
    EXPECT_EQ(str("var d = fu.getDataFromFile(dir + 'b.bin'); (d instanceof Uint8Array) + ':' + Array.from(d)"),
              "true:0,255,7,0");

    writeFile(dir / "empty", "");
    writeFile(dir / "nul", std::string("a\0b\0c", 5));
    // Every byte reaches the file, the string's lone surrogates as U+FFFD.
    EXPECT_EQ(str("fu.writeStringToFile('a\\0b\\ud800c\\udc00', dir + 'c.txt')"), "true");
    // The ten bytes are a, NUL, b, three for U+FFFD, c and three more. The literal is split before
    // the c because c is a hex digit and would otherwise be read as part of the \xBD escape.
    EXPECT_EQ(readFile(dir / "c.txt"), std::string("a\0b\xEF\xBF\xBD" "c\xEF\xBF\xBD", 10));
    // A missing file answers differently by call: null for data, an empty string for text, -1 for
    // a size and false for an existence check or a removal. An empty file gives null as data too,
    // so only isFileExist or the size tells a script which of the two it has.
    struct Case {
        const char *code;
        const char *result;
    } cases[] = {
        {"fu.getDataFromFile(dir + 'empty') === null", "true"},
        {"fu.getDataFromFile(dir + 'missing') === null", "true"},
        {"fu.getStringFromFile(dir + 'missing')", ""},
        // A text reaches scripts whole, its zero bytes too.
        {"fu.getStringFromFile(dir + 'nul') === 'a\\0b\\0c'", "true"},
        {"fu.isFileExist(dir + 'missing')", "false"},
        {"fu.isFileExist(dir + 'empty')", "true"},
        {"fu.getFileSize(dir + 'missing')", "-1"},
        {"fu.removeFile(dir + 'missing')", "false"},
        {"fu.writeStringToFile('x', dir + 'no/such/parent')", "false"},
        {"fu.writeStringToFile('x', '')", "false"},
        {"fu.getStringFromFile(dir)", ""},
        {"fu.getFileExtension('/a/B.PNG')", ".png"},
        {"fu.isAbsolutePath('/x') + ',' + fu.isAbsolutePath('x')", "true,false"},
        {"fu.normalizePath('/a/./b/../c')", "/a/c"},
        {"fu.getFileDir('/a/b/c.txt')", "/a/b"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str(c.code), c.result) << c.code;
    }
}

TEST_F(FileUtilsBindings, FailedConversionsPrintTheirLinesAndChangeNothing) {
    // withStderr gives back both the value of the script and what was printed while it ran. The
    // value "undefined" shows that a failed conversion does not throw: the script runs on with no
    // result.
    auto [result, err] = withStderr("fu.writeDataToFile([1, 2], dir + 'c.bin')");
    EXPECT_EQ(result, "undefined");
    EXPECT_TRUE(reports(err, "Convert parameter to Data failed!")) << err;
    EXPECT_TRUE(reports(err, "js_engine_FileUtils_writeDataToFile : Error processing arguments")) << err;
    EXPECT_FALSE(fs::exists(dir / "c.bin"));

    // The list is kept as JSON text, not as an array, so the later comparison is against a
    // snapshot that nothing can change in the meantime.
    eval("fu.setSearchPaths([dir]); var before = JSON.stringify(fu.getSearchPaths());");
    // The first element is a good string and only the second fails. A binding that applied
    // elements as it converted them would leave 'a' in the list, which the comparison with before
    // would show.
    std::tie(result, err) = withStderr("fu.setSearchPaths(['a', 5])");
    EXPECT_TRUE(reports(err, "js_engine_FileUtils_setSearchPaths : Error processing arguments")) << err;
    EXPECT_EQ(str("JSON.stringify(fu.getSearchPaths()) === before && fu.getSearchPaths()[0] === dir"), "true");

    std::tie(result, err) = withStderr("fu.getValueMapFromData('x', {})");
    EXPECT_EQ(result, "undefined");
    EXPECT_TRUE(reports(err, "Error processing arguments")) << err;

    // The prototype has the method but no native object behind it, so the call has to stop with an
    // error line before it reaches native code.
    std::tie(result, err) = withStderr("jsb.FileUtils.prototype.getWritablePath()");
    EXPECT_EQ(result, "undefined");
    EXPECT_TRUE(reports(err, "js_engine_FileUtils_getWritablePath : Invalid Native Object")) << err;
}

// With two arguments both are full paths; with three, the first is the folder and the others are
// names inside it. The steps build on one another: one becomes two, two becomes three, and the
// refused calls at the end must leave three in place.
TEST_F(FileUtilsBindings, RenameTakesTwoOrThreeArguments) {
    writeFile(dir / "one", "1");
    EXPECT_EQ(str("fu.renameFile(dir + 'one', dir + 'two')"), "true");
    EXPECT_TRUE(fs::exists(dir / "two"));
    EXPECT_EQ(str("fu.renameFile(dir, 'two', 'three')"), "true");
    EXPECT_EQ(readFile(dir / "three"), "1");
    EXPECT_EQ(str("fu.renameFile(dir + 'gone', dir + 'four')"), "false");
    // Each expected text runs over a line break, so it also fixes the order: the line with the
    // argument count comes first and the "Failed to invoke" line directly after it.
    struct Case {
        const char *code;
        const char *line;
    } cases[] = {
        {"fu.renameFile(dir + 'three')", "): wrong number of arguments: 1\n[ERROR] Failed to invoke"},
        {"fu.renameFile(dir, 'three', 'x', 'y')", "): wrong number of arguments: 4\n[ERROR] Failed to invoke"},
    };
    for (const Case &c : cases) {
        auto [result, err] = withStderr(c.code);
        EXPECT_EQ(result, "undefined") << c.code;
        EXPECT_TRUE(reports(err, c.line)) << c.code << err;
    }
    EXPECT_TRUE(fs::exists(dir / "three"));
}

TEST_F(FileUtilsBindings, ListingsAndDirectories) {
    // Neither tree nor tree/sub exists yet, so one call has to create the parent as well.
    EXPECT_EQ(str("fu.createDirectory(dir + 'tree/sub')"), "true");
    writeFile(dir / "tree/sub/leaf.txt", "x");
    writeFile(dir / "tree/top.txt", "y");
    // Cutting off dir.length characters removes the random folder name, and sorting removes the
    // order of the file system. The plain listing includes the . and .. entries, and folders end
    // in a slash; "tree/../" sorts before "tree/./" because a dot comes before a slash.
    EXPECT_EQ(str("fu.listFiles(dir + 'tree').map(p => p.slice(dir.length)).sort().join(',')"),
              "tree/../,tree/./,tree/sub/,tree/top.txt");
    // The recursive listing fills an array that the caller passes in. It appends, so 'kept' stays
    // at index 0, and unlike the plain listing it has no . or .. entries.
    EXPECT_EQ(str("var list = ['kept']; fu.listFilesRecursively(dir + 'tree', list);"
                  "list[0] + ',' + list.slice(1).map(p => p.slice(dir.length)).sort().join(',')"),
              "kept,tree/sub/,tree/sub/leaf.txt,tree/top.txt");
    // None of these is an array, so there is nothing to append to, and the call must fail on its
    // arguments.
    for (const char *bad : {"null", "{}", "'a'"}) {
        auto [result, err] = withStderr(std::string("fu.listFilesRecursively(dir + 'tree', ") + bad + ")");
        EXPECT_TRUE(reports(err, "js_engine_FileUtils_listFilesRecursively : Error processing arguments")) << err;
    }
    EXPECT_EQ(str("fu.isDirectoryExist(dir + 'tree') + ',' + fu.isDirectoryExist(dir + 'tree/top.txt')"),
              "true,false");

    // A link inside the tree to an outside folder: removing the tree leaves the outside alone.
    TempDir outside;
    writeFile(outside / "keep.txt", "k");
    // If the removal followed the link instead of unlinking it, it would delete keep.txt in the
    // outside folder, and the last expectation of this test would fail.
    fs::create_directory_symlink(outside.path(), dir / "tree/link");
    EXPECT_EQ(str("fu.removeDirectory(dir + 'tree/')"), "true");
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(readFile(outside / "keep.txt"), "k");
}

TEST_F(FileUtilsBindings, SearchPathsAndResolutionOrders) {
    fs::create_directories(dir / "front/hd");
    fs::create_directories(dir / "back");
    // The two copies are placed so that each setting has one answer. Without a resolution order
    // front has no f.txt of its own, so the lookup falls through to back even when front is
    // searched first; with hd it stops at front/hd.
    writeFile(dir / "back/f.txt", "back");
    writeFile(dir / "front/hd/f.txt", "front-hd");
    eval("fu.setSearchPaths([dir + 'back']); fu.addSearchPath(dir + 'front');");
    // The default resource root (empty here) stays in the list after the given paths.
    EXPECT_EQ(str("fu.getSearchPaths().map(p => p.slice(dir.length)).join(',')"), "back/,,front/");
    // The second argument true puts the path at the head of the list instead of the end. The
    // default root is an empty string, so slicing it gives the empty entry that shows as a bare
    // comma in the joined text.
    eval("fu.setSearchPaths([dir + 'back']); fu.addSearchPath(dir + 'front', true);");
    EXPECT_EQ(str("fu.getSearchPaths().map(p => p.slice(dir.length)).join(',')"), "front/,back/,");
    EXPECT_EQ(str("fu.getStringFromFile('f.txt')"), "back");
    // f.txt has already been looked up once and found in back, so the cached entries are purged
    // before the same name is asked for under the new order.
    eval("fu.addSearchResolutionsOrder('hd', true); fu.purgeCachedEntries();");
    EXPECT_EQ(str("fu.getSearchResolutionsOrder().join(',')"), "hd/,");
    EXPECT_EQ(str("fu.getStringFromFile('f.txt')"), "front-hd");
    // Setting replaces the whole list, here dropping hd/, and leaves an empty entry after the
    // given ones. Adding without the flag then goes behind that empty entry, which gives a/,,b/.
    eval("fu.setSearchResolutionsOrder(['a']); fu.addSearchResolutionsOrder('b');");
    EXPECT_EQ(str("fu.getSearchResolutionsOrder().join(',')"), "a/,,b/");
    // One call has an argument too many and the other has none. Both lines name 2 as the expected
    // count, although the calls above show that one argument is accepted as well.
    for (const char *code : {"fu.addSearchPath('x', true, 3)", "fu.addSearchResolutionsOrder()"}) {
        auto [result, err] = withStderr(code);
        EXPECT_TRUE(reports(err, ", was expecting 2\n")) << code << err;
    }
    EXPECT_EQ(str("fu.getSearchResolutionsOrder().join(',')"), "a/,,b/");
}

TEST_F(FileUtilsBindings, ListsAsOtherToolsWriteThemKeepEveryKeyWhole) {
    ASSERT_TRUE(kelvo::testing::runPython({KELVO_TEST_DATA_DIR "/make_plists.py", dir.path().string()}));
    fs::copy_file(KELVO_TEST_DATA_DIR "/proto-plistutil.plist", dir / "proto-plistutil.plist");
    // plistlib's XML and binary lists and plistutil's binary one.
    const struct {
        const char *file;
        // In the row that reads from a string, the size is 3 * t.length, since a UTF-16 unit takes
        // at most three bytes in UTF-8. A size of t.length would be too small here, as the name
        // value has letters of two bytes each.
        const char *read;
    } cases[] = {
        {"proto.plist", "fu.getValueMapFromFile(name)"},
        {"proto.plist", "(t = fu.getStringFromFile(name), fu.getValueMapFromData(t, 3 * t.length))"},
        {"proto.bplist", "fu.getValueMapFromFile(name)"},
        {"proto-plistutil.plist", "fu.getValueMapFromFile(name)"},
    };
    for (const auto &c : cases) {
        eval(std::string("var t, name = dir + '") + c.file + "';");
        // The joined text checks five things in turn: the map's prototype is the ordinary one,
        // polluted is not inherited (undefined joins as nothing, hence the two commas), both keys
        // are listed, the nested map is reachable through the own "__proto__" key, and the name is
        // intact. A plain assignment to "__proto__" would change the prototype instead of adding a
        // key.
        EXPECT_EQ(str(std::string("var m = ") + c.read +
                      "; [Object.getPrototypeOf(m) === Object.prototype, m.polluted, Object.keys(m).sort().join(), "
                      "m.__proto__.polluted, m.name].join()"),
                  "true,,__proto__,name,true,\xC3\xA6\xC3\xB8\xC3\xA5")
            << c.file << " " << c.read;
    }
    EXPECT_EQ(str("({}).polluted === undefined && Object.prototype.polluted === undefined"), "true");
    // A string holding U+0000 arrives whole, beside the other keys.
    EXPECT_EQ(str("var n = fu.getValueMapFromFile(dir + 'nul.bplist'); [n.text === 'a\\0\\u00e9', n.other].join()"),
              "true,2");
}

// Scripts write maps and lists with nested values and read them back. The "__proto__" object is
// made with JSON.parse because that creates an own key of that name, while an object literal would
// set the prototype.
TEST_F(FileUtilsBindings, ValueMapsAndVectorsRoundTrip) {
    EXPECT_EQ(str("fu.writeValueMapToFile({name: 'n', n: 3, list: [1, 'two'], sub: {t: true}}, dir + 'm.plist')"),
              "true");
    // The array given to JSON.stringify fixes which keys are printed and in what order, at every
    // depth. The comparison therefore does not depend on the order in which the map came back.
    EXPECT_EQ(str("JSON.stringify(fu.getValueMapFromFile(dir + 'm.plist'), Object.keys({name: 0, n: 0, list: 0, "
                  "sub: 0, t: 0}))"),
              "{\"name\":\"n\",\"n\":3,\"list\":[1,\"two\"],\"sub\":{\"t\":true}}");
    EXPECT_EQ(str("fu.writeToFile({a: 'b'}, dir + 'w.plist') && fu.getValueMapFromFile(dir + 'w.plist').a"), "b");
    EXPECT_EQ(str("fu.writeValueVectorToFile([1, 'x', {k: 2}], dir + 'v.plist')"), "true");
    EXPECT_EQ(str("JSON.stringify(fu.getValueVectorFromFile(dir + 'v.plist'))"), "[1,\"x\",{\"k\":2}]");
    EXPECT_EQ(str("fu.writeValueVectorToFile([1], dir + 'no/parent.plist')"), "false");

    // A "__proto__" key stays a key, also on the way from a script to a file and back.
    EXPECT_EQ(str("var b, o = JSON.parse('{\"__proto__\": {\"x\": 1}}'); fu.writeValueMapToFile(o, dir + 'p.plist') && "
                  "(b = fu.getValueMapFromFile(dir + 'p.plist'), Object.getPrototypeOf(b) === Object.prototype && "
                  "b.x === undefined && Object.keys(b).join() + b.__proto__.x)"),
              "__proto__1");

    const std::string plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>v</string>"
                              "</dict></plist>";
    eval("var text = '" + plist + "';");
    // The text is plain ASCII, so text.length is also its size in bytes. A size beyond the end
    // reads the text once and no further; zero, a negative size or one that cuts it short (10
    // leaves "<?xml vers") gives an empty map, not null.
    struct Case {
        const char *size;
        const char *result;
    } cases[] = {{"text.length", "{\"k\":\"v\"}"}, {"text.length + 1000", "{\"k\":\"v\"}"}, {"-1", "{}"},
                 {"0", "{}"}, {"10", "{}"}};
    for (const Case &c : cases) {
        EXPECT_EQ(str(std::string("JSON.stringify(fu.getValueMapFromData(text, ") + c.size + "))"), c.result)
            << c.size;
    }
}

// A key answers as a value does: what XML cannot carry is refused with false and a line naming the
// key, the old file kept; lone surrogates are written as U+FFFD.
TEST_F(FileUtilsBindings, KeysAreWrittenOrRefusedAsValuesAre) {
    ASSERT_EQ(str("fu.writeValueMapToFile({version: 1}, dir + 'state.plist')"), "true");
    const std::string before = readFile(dir / "state.plist");
    struct Case {
        const char *call;
        const char *line;
    } cases[] = {
        {"fu.writeValueMapToFile({fine: 'x', 'a\\0b': 1}, dir + 'state.plist')", "the key \"a\\u0000b\" holds U+0000"},
        {"fu.writeToFile({'\\0': 1}, dir + 'state.plist')", "the key \"\\u0000\" holds U+0000"},
        {"fu.writeToFile({outer: [1, {'in\\x01': 2}]}, dir + 'state.plist')",
         "the key \"outer[1]/in\\u0001\" holds U+0001"},
        {"fu.writeValueVectorToFile([{'k\\0': 1}], dir + 'state.plist')", "the key \"[0]/k\\u0000\" holds U+0000"},
    };
    for (const Case &c : cases) {
        ::testing::internal::CaptureStdout();
        // The result is stored and the capture ended before anything is compared. Google Test
        // prints failures to stdout, so an expectation that failed inside the capture would have
        // its message swallowed into out.
        const std::string result = str(c.call);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, "false") << c.call;
        EXPECT_NE(out.find((dir / "state.plist").string() + " is not written: " + c.line +
                           ", which a property list cannot carry"),
                  std::string::npos)
            << c.call << "\n"
            << out;
    }
    EXPECT_EQ(readFile(dir / "state.plist"), before);

    EXPECT_EQ(str("fu.writeValueMapToFile({'k\\ud800': 1, n: {'\\udc00x': 'v'}, p: 2}, dir + 'lone.plist')"), "true");
    EXPECT_EQ(str("fu.writeToFile({'a\\udbff': 3}, dir + 'lone-w.plist')"), "true");
    const std::string lone = (dir / "lone.plist").string();
    // Python's own reader checks the file, so a mistake shared by this library's writer and reader
    // cannot hide. sys.exit turns the comparison into the exit status: False, for equal, becomes
    // 0, and a difference becomes 1.
    EXPECT_TRUE(kelvo::testing::runPython({"-c",
                                           "import plistlib, sys; d = plistlib.load(open(sys.argv[1], 'rb'));"
                                           "sys.exit(d != {'k\\ufffd': 1, 'n': {'\\ufffdx': 'v'}, 'p': 2})",
                                           lone}));
    EXPECT_TRUE(kelvo::testing::runProgram({"xmllint", "--noout", lone}));
    EXPECT_EQ(str("var l = fu.getValueMapFromFile(dir + 'lone.plist'); [l['k\\ufffd'], l.n['\\ufffdx'], l.p].join()"),
              "1,v,2");
    EXPECT_EQ(str("fu.getValueMapFromFile(dir + 'lone-w.plist')['a\\ufffd']"), "3");
}

TEST_F(FileUtilsBindings, OneWrapperPerSingletonAndDelegateReplacement) {
    EXPECT_EQ(str("jsb.FileUtils.getInstance() === jsb.FileUtils.getInstance()"), "true");
    EXPECT_EQ(str("typeof jsb.FileUtils.getInstance().getWritablePath()"), "string");
    // The singleton is handed to itself as its own delegate. It must not be destroyed on the way,
    // and the wrapper must stay tied to it, which the two calls after this one check.
    eval("jsb.FileUtils.setDelegate(fu);");
    EXPECT_EQ(str("jsb.FileUtils.getInstance() === fu"), "true");
    EXPECT_EQ(str("fu.getDefaultResourceRootPath() === fu.getDefaultResourceRootPath()"), "true");

    // Dropping the singleton leaves the script still holding fu, so the wrapper has to be cut from
    // its native object; otherwise the next call would use freed memory. A later getInstance makes
    // a new singleton with a wrapper of its own, and fu stays dead.
    eval("jsb.FileUtils.setDelegate(null);");
    auto [result, err] = withStderr("fu.isFileExist('x')");
    EXPECT_EQ(result, "undefined");
    EXPECT_TRUE(reports(err, "js_engine_FileUtils_isFileExist : Invalid Native Object")) << err;
    EXPECT_EQ(str("var again = jsb.FileUtils.getInstance(); (again !== fu) + ',' + again.isAbsolutePath('/')"),
              "true,true");
    auto [r2, err2] = withStderr("jsb.FileUtils.setDelegate(5)");
    EXPECT_TRUE(reports(err2, "Error processing arguments")) << err2;
}

} // namespace
