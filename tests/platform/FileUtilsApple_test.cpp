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

std::vector<std::string> entriesOf(const fs::path &directory) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class PropertyLists : public ::testing::Test {
protected:
    void SetUp() override {
        auto *utils = new kelvo::FileUtilsApple();
        ASSERT_TRUE(utils->init());
        FileUtils::setDelegate(utils);
        fu = FileUtils::getInstance();
    }
    void TearDown() override {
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
    ASSERT_EQ(back.size(), map.size());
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
    EXPECT_TRUE(fu->getValueMapFromFile(path("list.plist")).empty()) << "root is an array";

    ValueMap map = {{"a", Value(1)}};
    ASSERT_TRUE(fu->writeToFile(map, path("map.plist")));
    EXPECT_TRUE(fu->getValueVectorFromFile(path("map.plist")).empty()) << "root is a dictionary";
    EXPECT_TRUE(fu->getValueVectorFromFile(path("missing.plist")).empty());
    EXPECT_TRUE(fu->getValueMapFromFile(path("missing.plist")).empty());
}

TEST_F(PropertyLists, BinaryListsMadeByPython) {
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
    EXPECT_EQ(map.at("when").getType(), Value::Type::NONE);
    EXPECT_EQ(map.at("blob").getType(), Value::Type::NONE);

    const ValueVector array = fu->getValueVectorFromFile(path("array.plist"));
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[0].asString(), "a");

    // The property-list library would abort reading these back; they are refused instead.
    EXPECT_TRUE(fu->getValueMapFromFile(path("nul-key.plist")).empty());
    EXPECT_TRUE(fu->getValueMapFromFile(path("nul-string.plist")).empty());

    // Nesting is bounded (the library and Value trees recurse per level).
    EXPECT_FALSE(fu->getValueMapFromFile(path("nested-100.plist")).empty());
    EXPECT_TRUE(fu->getValueMapFromFile(path("nested-300.plist")).empty());
}

TEST_F(PropertyLists, XmlNestingIsBounded) {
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
    const std::string deep = nested(100000);
    EXPECT_TRUE(fu->getValueMapFromData(deep.data(), static_cast<int>(deep.size())).empty());
}

TEST_F(PropertyLists, DataThatIsNotAPropertyList) {
    const std::string garbage = "<plist><dict><key>a</key>";
    EXPECT_TRUE(fu->getValueMapFromData(garbage.data(), static_cast<int>(garbage.size())).empty());
    EXPECT_TRUE(fu->getValueMapFromData(nullptr, 10).empty());
    EXPECT_TRUE(fu->getValueMapFromData(garbage.data(), -1).empty());
    const std::string good = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>b</string>"
                             "</dict></plist>";
    EXPECT_EQ(fu->getValueMapFromData(good.data(), static_cast<int>(good.size())).at("a").asString(), "b");
}

TEST_F(PropertyLists, NoneEntriesAreCompactedAwayFromMaps) {
    ValueMap map = {
        {"keep", Value(1)},
        {"drop", Value()},
        {"list", Value(ValueVector{Value(1), Value(), Value(2)})},
        {"nested", Value(ValueMap{{"gone", Value()}, {"stays", Value("s")}})},
    };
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
    EXPECT_FALSE(fu->writeValueVectorToFile(withNone, path("none.plist")));
    ValueMap withIntKeys = {{"ints", Value(kelvo::ValueMapIntKey{{1, Value(2)}})}};
    EXPECT_FALSE(fu->writeValueMapToFile(withIntKeys, path("intkeys.plist")));
    EXPECT_TRUE(entriesOf(dir.path()).empty());
}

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
    kelvo::platform::property_list::setChunkWriterForTesting(nullptr);
    EXPECT_EQ(readFile(path("state.plist")), before);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"state.plist"});

    // The rename itself fails when a folder stands at the target path.
    fs::create_directory(path("folder.plist"));
    fs::create_directory(path("folder.plist/inside"));
    EXPECT_FALSE(fu->writeValueMapToFile(second, path("folder.plist")));
    EXPECT_EQ(entriesOf(dir.path()).size(), 2u);
    EXPECT_FALSE(fu->writeValueMapToFile(second, path("no/such/folder/x.plist")));
}

TEST_F(PropertyLists, RewriteKeepsTheFileMode) {
    ValueMap map = {{"a", Value(1)}};
    ASSERT_TRUE(fu->writeValueMapToFile(map, path("mode.plist")));
    fs::permissions(path("mode.plist"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(fu->writeValueMapToFile(map, path("mode.plist")));
    EXPECT_EQ(fs::status(path("mode.plist")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
