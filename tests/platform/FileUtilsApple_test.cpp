// Property lists through the platform file utilities: round trips of every value type through
// real files, binary lists made by python3, atomic writes, and the compaction rules.
#include "kelvo/platform/FileUtilsApple.h"

#include "kelvo/platform/linux/bundle.h"
#include "kelvo/platform/linux/property_list.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using kelvo::FileUtils;
using kelvo::Value;
using kelvo::ValueMap;
using kelvo::ValueVector;
using kelvo::testing::readFile;
using kelvo::testing::runPython;
using kelvo::testing::TempDir;
using kelvo::testing::writeFile;

// Lists whatever is in the folder, temporary files included, which is how leftovers of a failed
// write are noticed. The iteration order is unspecified, so callers compare a single name or a
// count.
std::vector<std::string> entriesOf(const fs::path &directory) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Puts a fresh FileUtilsApple in place as the shared instance for the length of one test and gives
// it an empty folder of its own. Tests go through fu, which is valid between SetUp and TearDown.
class PropertyLists : public ::testing::Test {
protected:
    void SetUp() override {
        auto *utils = new kelvo::FileUtilsApple();
        // A failed assertion here ends SetUp and skips the test body, so the object is installed
        // after init() has succeeded and not before.
        ASSERT_TRUE(utils->init());
        FileUtils::setDelegate(utils);
        fu = FileUtils::getInstance();
    }
    void TearDown() override {
        // Runs even when a test stopped at a failed assertion, so a failing chunk writer cannot
        // stay behind and break the tests that follow.
        kelvo::platform::property_list::setChunkWriterForTesting(nullptr);
        FileUtils::setDelegate(nullptr);
    }
    std::string path(const std::string &name) const { return (dir.path() / name).string(); }

    TempDir dir;
    FileUtils *fu = nullptr;
};

TEST_F(PropertyLists, MapRoundTripOfEveryType) {
    ValueMap nested = {{"inner", Value("x")}};
    ValueMap map = {
        {"text", Value("Brannick <&> \xC3\xA6\xC3\xB8\xC3\xA5")},
        {"integer", Value(-123456)},
        {"byte", Value(static_cast<unsigned char>(200))},
        {"unsigned", Value(4000000000u)},
        {"float", Value(1.5f)},
        {"double", Value(0.1)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"empty text", Value("")},
        {"list", Value(ValueVector{Value(1), Value("two"), Value(ValueVector{}), Value(ValueMap{})})},
        {"nested", Value(nested)},
        {"k\xC3\xA9y <with> & marks", Value(7)},
    };
    ASSERT_TRUE(fu->writeValueMapToFile(map, path("all.plist")));
    EXPECT_NE(readFile(path("all.plist")).find("<?xml"), std::string::npos) << "written as XML";

    const ValueMap back = fu->getValueMapFromFile(path("all.plist"));
    // The sizes are compared as well because the loop below looks up expected keys and would not
    // notice an extra one.
    ASSERT_EQ(back.size(), map.size());
    // What comes back can differ in type from what was written: the byte 200 returns as an int,
    // the float 1.5 as a double, and 4000000000 is cut to 32 bits, which makes it 4000000000 -
    // 4294967296 = -294967296.
    struct Expect {
        const char *key;
        Value value;
    };
    // Integers read back as 32-bit INTEGER, reals as DOUBLE.
    const Expect expected[] = {
        {"text", Value("Brannick <&> \xC3\xA6\xC3\xB8\xC3\xA5")},
        {"integer", Value(-123456)},
        {"byte", Value(200)},
        {"unsigned", Value(static_cast<int>(4000000000u))},
        {"float", Value(1.5)},
        {"double", Value(0.1)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"empty text", Value("")},
        {"list", Value(ValueVector{Value(1), Value("two"), Value(ValueVector{}), Value(ValueMap{})})},
        {"nested", Value(nested)},
        {"k\xC3\xA9y <with> & marks", Value(7)},
    };
    for (const auto &e : expected) {
        auto found = back.find(e.key);
        ASSERT_NE(found, back.end()) << e.key;
        // Type and value are checked one by one, so a number that returns with the right value but
        // as another type still fails.
        EXPECT_EQ(found->second.getType(), e.value.getType()) << e.key;
        EXPECT_TRUE(found->second == e.value) << e.key << ": " << found->second.asString();
    }
}

TEST_F(PropertyLists, VectorRoundTripAndRootKinds) {
    const ValueVector vector = {Value("a"), Value(3), Value(ValueMap{{"k", Value("v")}})};
    ASSERT_TRUE(fu->writeValueVectorToFile(vector, path("list.plist")));
    const ValueVector back = fu->getValueVectorFromFile(path("list.plist"));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_TRUE(back[2] == vector[2]);
    // A root of the other kind gives an empty container, the same as a missing file, so a caller
    // cannot tell these from an empty list.
    EXPECT_TRUE(fu->getValueMapFromFile(path("list.plist")).empty()) << "root is an array";

    ValueMap map = {{"a", Value(1)}};
    ASSERT_TRUE(fu->writeToFile(map, path("map.plist")));
    EXPECT_TRUE(fu->getValueVectorFromFile(path("map.plist")).empty()) << "root is a dictionary";
    EXPECT_TRUE(fu->getValueVectorFromFile(path("missing.plist")).empty());
    EXPECT_TRUE(fu->getValueMapFromFile(path("missing.plist")).empty());
}

TEST_F(PropertyLists, BinaryListsMadeByPython) {
    // The script writes its lists into this test's own folder, so the names read below exist for
    // the length of the test.
    ASSERT_TRUE(runPython({KELVO_TEST_DATA_DIR "/make_fixtures.py", dir.path().string()}));
    const ValueMap map = fu->getValueMapFromFile(path("binary.plist"));
    ASSERT_FALSE(map.empty());
    EXPECT_EQ(map.at("name").asString(), "Brannick \xC3\xA6\xC3\xB8\xC3\xA5");
    EXPECT_TRUE(map.at("count") == Value(42));
    EXPECT_TRUE(map.at("negative") == Value(-7));
    EXPECT_TRUE(map.at("big") == Value(5)) << "cut to 32 bits";
    EXPECT_TRUE(map.at("ratio") == Value(0.25));
    EXPECT_TRUE(map.at("on") == Value(true));
    EXPECT_TRUE(map.at("list") == Value(ValueVector{Value(1), Value("two"), Value(false)}));
    EXPECT_EQ(map.at("nested").asValueMap().at("inner").asString(), "x");
    // Entries that Value has no type for keep their key and read as NONE; at() would throw if the
    // key had been dropped.
    EXPECT_EQ(map.at("when").getType(), Value::Type::NONE);
    EXPECT_EQ(map.at("blob").getType(), Value::Type::NONE);

    const ValueVector array = fu->getValueVectorFromFile(path("array.plist"));
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[0].asString(), "a");

    // The property-list library would abort reading this key back; the list is refused instead.
    EXPECT_TRUE(fu->getValueMapFromFile(path("nul-key.plist")).empty());
    // Strings keep their U+0000, and the other keys stay.
    const ValueMap withNul = fu->getValueMapFromFile(path("nul-string.plist"));
    ASSERT_EQ(withNul.size(), 3u);
    // The length of 4 is given because the text holds a NUL: v, the NUL and the two bytes of one
    // accented letter.
    EXPECT_EQ(withNul.at("k").asString(), std::string("v\0\xC3\xA9", 4));
    EXPECT_TRUE(withNul.at("other") == Value(1));
    EXPECT_TRUE(withNul.at("list") == Value(ValueVector{Value(std::string("\0\xE2\x82\xAC", 4)), Value("x")}));

    // UIDs read as null, 8-byte ones too, and every other entry stays.
    const ValueMap uids = fu->getValueMapFromFile(path("uid-wide.plist"));
    ASSERT_EQ(uids.size(), 4u);
    EXPECT_TRUE(uids.at("a") == Value(1));
    EXPECT_EQ(uids.at("wide").getType(), Value::Type::NONE);
    // NONE entries keep their place in an array when read, so "x" stays at index 2.
    EXPECT_TRUE(uids.at("list") == Value(ValueVector{Value(), Value(), Value("x")}));
    EXPECT_EQ(uids.at("z").asString(), "y");

    // Nesting is bounded (the library and Value trees recurse per level).
    EXPECT_FALSE(fu->getValueMapFromFile(path("nested-100.plist")).empty());
    // The bound lies somewhere between the 100 levels that are read and the 300 that are refused.
    EXPECT_TRUE(fu->getValueMapFromFile(path("nested-300.plist")).empty());
}

TEST_F(PropertyLists, XmlListsAsOtherWritersMakeThem) {
    ASSERT_TRUE(runPython({KELVO_TEST_DATA_DIR "/make_fixtures.py", dir.path().string()}));
    // What plistlib reads from each (make_fixtures.py checks that it does).
    const auto expected = [](const char *name) {
        return ValueMap{{"name", Value(name)},
                        {"count", Value(42)},
                        {"list", Value(ValueVector{Value(1), Value("two")})},
                        {"sub", Value(ValueMap{{"on", Value(true)}})}};
    };
    // The last character, U+1D11E, lies beyond 16 bits, so the UTF-16 files need a surrogate pair
    // for it. ISO-8859-1 has neither it nor the euro sign, hence the other name for that file.
    const ValueMap encoded = expected("Br\xC3\xA6nnick \xE2\x82\xAC \xF0\x9D\x84\x9E");
    const struct {
        const char *file;
        ValueMap map;
    } cases[] = {
        {"bom-utf8.plist", encoded}, // plistlib's own list behind a UTF-8 byte-order mark
        {"utf16le.plist", encoded},  // UTF-16 after its byte-order mark, either way round
        {"utf16be.plist", encoded},
        {"latin1.plist", expected("Br\xC3\xA6nnick \xC3\xBF\xC2\xA0\xC3\xA9")}, // declared ISO-8859-1
        {"single-quotes.plist", encoded}, // '"' and '>' inside single-quoted attribute values
    };
    for (const auto &c : cases) {
        // The file and its bytes in memory are two ways in, and both have to recognise the
        // encoding. Wrapping the maps in Value compares them whole, nested lists included.
        EXPECT_TRUE(Value(fu->getValueMapFromFile(path(c.file))) == Value(c.map)) << c.file;
        const std::string bytes = readFile(path(c.file));
        EXPECT_TRUE(Value(fu->getValueMapFromData(bytes.data(), static_cast<int>(bytes.size()))) == Value(c.map))
            << c.file;
    }

    // UTF-16 that does not decode, as no XML reader takes it: an odd length, a lone surrogate.
    const std::string utf16 = readFile(path("utf16le.plist"));
    // Puts the bytes 00 D8 in place of the last code unit. In little-endian order that is U+D800,
    // a high surrogate with nothing after it.
    const std::string loneSurrogate = utf16.substr(0, utf16.size() - 2) + std::string("\x00\xD8", 2);
    // Inside the name's text (after its "B"): U+0000, which XML forbids, a low surrogate alone, and a
    // high one before a letter.
    const std::size_t name = utf16.find(std::string("B\0r\0", 4));
    ASSERT_NE(name, std::string::npos);
    // An offset of 2 steps over the two bytes of "B", so the inserted unit lands on a code unit
    // boundary. The count of 2 copies a zero byte too.
    const auto withUnit = [&](const char *unit) { return std::string(utf16).insert(name + 2, unit, 2); };
    for (const std::string &bad :
         {utf16 + "x", loneSurrogate, withUnit("\x00\x00"), withUnit("\x00\xDC"), withUnit("\x00\xD8")}) {
        EXPECT_TRUE(fu->getValueMapFromData(bad.data(), static_cast<int>(bad.size())).empty());
    }
}

TEST_F(PropertyLists, XmlNestingIsBounded) {
    // Opens arrays and dictionaries in turn and closes them in reverse by the same parity. Two
    // levels give dict, array, dict and then the string. The text is well formed at any depth, so
    // depth is left as the reason for a refusal.
    const auto nested = [](int levels) {
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>";
        for (int i = 0; i < levels; ++i) {
            text += i % 2 == 0 ? "<array>" : "<dict><key>d</key>";
        }
        text += "<string>leaf</string>";
        for (int i = levels - 1; i >= 0; --i) {
            text += i % 2 == 0 ? "</array>" : "</dict>";
        }
        return text + "</dict></plist>";
    };
    const std::string shallow = nested(100);
    EXPECT_FALSE(fu->getValueMapFromData(shallow.data(), static_cast<int>(shallow.size())).empty());
    // Code that recursed once per level without a limit would be likely to run out of stack at
    // 100000 levels.
    const std::string deep = nested(100000);
    EXPECT_TRUE(fu->getValueMapFromData(deep.data(), static_cast<int>(deep.size())).empty());
}

TEST_F(PropertyLists, DataThatIsNotAPropertyList) {
    const std::string garbage = "<plist><dict><key>a</key>";
    EXPECT_TRUE(fu->getValueMapFromData(garbage.data(), static_cast<int>(garbage.size())).empty());
    // A null pointer with a positive size and a valid pointer with a negative one must both give
    // an empty map.
    EXPECT_TRUE(fu->getValueMapFromData(nullptr, 10).empty());
    EXPECT_TRUE(fu->getValueMapFromData(garbage.data(), -1).empty());
    const std::string good = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>b</string>"
                             "</dict></plist>";
    // Shows that the same call does read a complete list, so the empty maps above are not simply
    // what it returns for any input.
    EXPECT_EQ(fu->getValueMapFromData(good.data(), static_cast<int>(good.size())).at("a").asString(), "b");
}

TEST_F(PropertyLists, NoneEntriesAreCompactedAwayFromMaps) {
    ValueMap map = {
        {"keep", Value(1)},
        {"drop", Value()},
        {"list", Value(ValueVector{Value(1), Value(), Value(2)})},
        {"nested", Value(ValueMap{{"gone", Value()}, {"stays", Value("s")}})},
    };
    // Writing takes NONE entries out of the map that is passed in, at depth too: the list shrinks
    // from 3 to 2 elements and the nested map from 2 to 1. A caller that needs those entries has
    // to keep a copy.
    ASSERT_TRUE(fu->writeValueMapToFile(map, path("compact.plist")));
    EXPECT_EQ(map.count("drop"), 0u) << "the caller's map is compacted too";
    EXPECT_EQ(map.at("list").asValueVector().size(), 2u);
    const ValueMap back = fu->getValueMapFromFile(path("compact.plist"));
    EXPECT_EQ(back.size(), 3u);
    EXPECT_TRUE(back.at("list") == Value(ValueVector{Value(1), Value(2)}));
    EXPECT_EQ(back.at("nested").asValueMap().size(), 1u);
}

TEST_F(PropertyLists, ValuesWithoutAPropertyListFormWriteNothing) {
    const ValueVector withNone = {Value(1), Value()};
    // Unlike a map, a vector at the root is not compacted, so its NONE makes the write fail.
    EXPECT_FALSE(fu->writeValueVectorToFile(withNone, path("none.plist")));
    ValueMap withIntKeys = {{"ints", Value(kelvo::ValueMapIntKey{{1, Value(2)}})}};
    EXPECT_FALSE(fu->writeValueMapToFile(withIntKeys, path("intkeys.plist")));
    // The folder is still empty, so a refusal leaves neither a target nor a temporary file.
    EXPECT_TRUE(entriesOf(dir.path()).empty());
}

// Whether plistlib and xmllint both take the file.
bool otherReadersTake(const std::string &file) {
    // With -c, argv[0] is "-c" and the file is argv[1]. xmllint is started once plistlib has
    // accepted the file, and both report through their exit status.
    return runPython({"-c", "import plistlib, sys; plistlib.load(open(sys.argv[1], 'rb'))", file}) &&
           kelvo::testing::runProgram({"xmllint", "--noout", file});
}

TEST_F(PropertyLists, TextsAreWrittenAsXmlCarriesThem) {
    // Lone surrogates as scripts hand them over: U+FFFD, and the halves of a pair make its character.
    ValueMap map = {
        {"lone", Value("a\xED\xA0\x80!")},
        {"k\xED\xBF\xBF", Value("key")},
        {"pair", Value("\xED\xA0\xBD\xED\xB8\x80")},
        {"spaces", Value("\t\n")},
        {"list", Value(ValueVector{Value("\xED\xB0\x80")})},
    };
    // ED A0 80 is U+D800 written as three bytes, which is not valid UTF-8. In "pair" the halves
    // D83D and DE00 join to 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, one valid character of four
    // bytes.
    ASSERT_TRUE(fu->writeValueMapToFile(map, path("lone.plist")));
    EXPECT_TRUE(otherReadersTake(path("lone.plist")));
    const ValueMap back = fu->getValueMapFromFile(path("lone.plist"));
    EXPECT_EQ(back.at("lone").asString(), "a\xEF\xBF\xBD!");
    EXPECT_EQ(back.at("k\xEF\xBF\xBD").asString(), "key");
    EXPECT_EQ(back.at("pair").asString(), "\xF0\x9F\x98\x80");
    // A text made of white space alone must not be dropped or trimmed by the reader.
    EXPECT_EQ(back.at("spaces").asString(), "\t\n");
    EXPECT_TRUE(back.at("list") == Value(ValueVector{Value("\xEF\xBF\xBD")}));
    // A vector at the root needs the same replacement as texts inside a map.
    ASSERT_TRUE(fu->writeValueVectorToFile({Value("\xED\xA0\x80")}, path("lone-vector.plist")));
    EXPECT_TRUE(otherReadersTake(path("lone-vector.plist")));
}

TEST_F(PropertyLists, TextsXmlCannotCarryWriteNothing) {
    ValueMap old = {{"version", Value(1)}};
    ASSERT_TRUE(fu->writeValueMapToFile(old, path("state.plist")));
    // The bytes of a good file are kept to show at the end that none of the refused writes touched
    // it.
    const std::string before = readFile(path("state.plist"));
    struct Case {
        std::string text;
        const char *named;
        const char *keyShownAs; // in the error line, after "k"
    } cases[] = {
        {std::string("a\0b", 3), "U+0000", "a\\u0000b"},
        {"\x01", "U+0001", "\\u0001"},
        {"\x0B", "U+000B", "\\u000B"},
        {"x\x1F", "U+001F", "x\\u001F"},
        {"\xEF\xBF\xBE", "U+FFFE", "\xEF\xBF\xBE"},
        {"\xEF\xBF\xBF", "U+FFFF", "\xEF\xBF\xBF"},
        {"\xFF", "bytes that are not UTF-8", "\xFF"},
        {"\xC0\xAF", "bytes that are not UTF-8", "\xC0\xAF"},
    };
    // Captures just the output of the write and ends the capture before the checks, so that a
    // failed check can still print. The line must name the file, the place of the bad text and the
    // reason.
    const auto refused = [&](const std::function<bool()> &write, const std::string &line) {
        ::testing::internal::CaptureStdout();
        const bool written = write();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(written) << line;
        EXPECT_NE(out.find(path("state.plist") + " is not written: " + line), std::string::npos) << out;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.named);
        const std::string holds = std::string(" holds ") + c.named + ", which a property list cannot carry";
        // One bad text is enough to refuse the whole map, although "fine" could be written.
        ValueMap value = {{"fine", Value("x")}, {"bad", Value(c.text)}};
        refused([&] { return fu->writeValueMapToFile(value, path("state.plist")); }, "the value of \"bad\"" + holds);
        ValueMap nested = {{"outer", Value(ValueVector{Value(1), Value(ValueMap{{"in", Value(c.text)}})})}};
        // The place is given as a path: key "outer", element 1 of its array, then key "in". For a
        // vector at the root the path starts with the index, as in "[1]".
        refused([&] { return fu->writeToFile(nested, path("state.plist")); }, "the value of \"outer[1]/in\"" + holds);
        ValueMap key = {{"k" + c.text, Value(1)}};
        refused([&] { return fu->writeValueMapToFile(key, path("state.plist")); },
                std::string("the key \"k") + c.keyShownAs + "\"" + holds);
        refused(
            [&] {
                return fu->writeValueVectorToFile({Value("ok"), Value(c.text)}, path("state.plist"));
            },
            "the value of \"[1]\"" + holds);
    }
    // Two keys that would write as one, in whichever order the map holds them.
    const std::string lone = "a\xED\xA0\x80";
    const std::string replaced = "a\xEF\xBF\xBD";
    for (const auto &[first, second] : {std::pair(lone, replaced), std::pair(replaced, lone)}) {
        // The keys differ in memory, but the lone surrogate is written as U+FFFD, which makes it
        // equal to the other. Writing both would lose a value, so the map is refused.
        ValueMap twins;
        twins.emplace(first, Value(1));
        twins.emplace(second, Value(2));
        EXPECT_FALSE(fu->writeValueMapToFile(twins, path("state.plist"))) << first;
    }
    EXPECT_EQ(readFile(path("state.plist")), before);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"state.plist"});
}

// Acts like a disk that fills up: of 300 bytes it writes 150 and reports that, and the next call
// fails with ENOSPC. A request under 2 bytes fails at once, since half of it would be 0 and a
// caller might repeat it for ever. The flag is cleared on failure, so the next file starts afresh.
ssize_t writeHalfThenFail(int fd, const void *bytes, std::size_t size) {
    static bool failNext = false;
    if (failNext || size < 2) {
        failNext = false;
        errno = ENOSPC;
        return -1;
    }
    failNext = true;
    return ::write(fd, bytes, size / 2);
}

TEST_F(PropertyLists, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
    ValueMap first = {{"version", Value(1)}};
    ASSERT_TRUE(fu->writeValueMapToFile(first, path("state.plist")));
    const std::string before = readFile(path("state.plist"));

    kelvo::platform::property_list::setChunkWriterForTesting(&writeHalfThenFail);
    ValueMap second = {{"version", Value(2)}, {"more", Value("data")}};
    EXPECT_FALSE(fu->writeValueMapToFile(second, path("state.plist")));
    // The normal writer must be back before the folder cases, or those writes would fail for lack
    // of space and not at the rename.
    kelvo::platform::property_list::setChunkWriterForTesting(nullptr);
    EXPECT_EQ(readFile(path("state.plist")), before);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"state.plist"});

    // The rename itself fails when a folder stands at the target path.
    fs::create_directory(path("folder.plist"));
    fs::create_directory(path("folder.plist/inside"));
    EXPECT_FALSE(fu->writeValueMapToFile(second, path("folder.plist")));
    // The two entries are state.plist and folder.plist, so the temporary file of the failed rename
    // is gone.
    EXPECT_EQ(entriesOf(dir.path()).size(), 2u);
    // Missing parent folders are not created; the write just fails.
    EXPECT_FALSE(fu->writeValueMapToFile(second, path("no/such/folder/x.plist")));
}

TEST_F(PropertyLists, RewriteKeepsTheFileMode) {
    ValueMap map = {{"a", Value(1)}};
    ASSERT_TRUE(fu->writeValueMapToFile(map, path("mode.plist")));
    // Narrows the mode to owner read and write, which usually differs from what a new file gets,
    // so a rewrite that replaces the file without carrying the mode over can be noticed.
    fs::permissions(path("mode.plist"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(fu->writeValueMapToFile(map, path("mode.plist")));
    // The mask leaves the nine read, write and execute bits to compare and drops the special ones.
    EXPECT_EQ(fs::status(path("mode.plist")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
