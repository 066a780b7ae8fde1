#include "kelvo/base/LocalStorage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using kelvo::testing::TempDir;

std::string commandOutput(const std::string &command) {
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[1024];
        std::size_t read;
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, read);
        }
        pclose(pipe);
    }
    return output;
}

std::vector<std::string> keysInOrder() {
    int length = -1;
    kelvo::localStorageGetLength(&length);
    std::vector<std::string> keys;
    for (int i = 0; i < length; ++i) {
        std::string key = "<none>";
        kelvo::localStorageGetKey(i, &key);
        keys.push_back(key);
    }
    return keys;
}

class LocalStorageTest : public ::testing::Test {
protected:
    void SetUp() override { kelvo::localStorageInit(path()); }
    void TearDown() override { kelvo::localStorageFree(); }
    std::string path() const { return (dir / "jsb.sqlite").string(); }
    TempDir dir;
};

TEST_F(LocalStorageTest, SetGetRemoveClearAndKeyOrder) {
    kelvo::localStorageSetItem("a", "1");
    kelvo::localStorageSetItem("b", "2");
    kelvo::localStorageSetItem("c", "3");
    EXPECT_EQ(keysInOrder(), (std::vector<std::string>{"a", "b", "c"}));

    // Replacing a value rewrites the row, which moves the key to the end.
    kelvo::localStorageSetItem("a", "one");
    EXPECT_EQ(keysInOrder(), (std::vector<std::string>{"b", "c", "a"}));
    std::string value;
    ASSERT_TRUE(kelvo::localStorageGetItem("a", &value));
    EXPECT_EQ(value, "one");

    kelvo::localStorageRemoveItem("b");
    value = "kept";
    EXPECT_FALSE(kelvo::localStorageGetItem("b", &value));
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(keysInOrder(), (std::vector<std::string>{"c", "a"}));

    // An index past the end and a negative one leave the key untouched.
    std::string key = "untouched";
    testing::internal::CaptureStdout();
    kelvo::localStorageGetKey(2, &key);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(key, "untouched");
    testing::internal::CaptureStdout();
    kelvo::localStorageGetKey(-1, &key);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in input localStorage index Less than zero\n");
    EXPECT_EQ(key, "untouched");

    kelvo::localStorageClear();
    int length = -1;
    kelvo::localStorageGetLength(&length);
    EXPECT_EQ(length, 0);
}

TEST_F(LocalStorageTest, QuotesAndSqlTextAreStoredVerbatim) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"it's", "say \"hi\""},
        {"k'); DROP TABLE data; --", "v' OR '1'='1"},
        {"\x01\x7f\xc3\xa9\xe2\x82\xac", "line\nfeed\ttab\\"},
        {"", ""},
    };
    for (const auto &[key, value] : cases) {
        kelvo::localStorageSetItem(key, value);
    }
    for (const auto &[key, value] : cases) {
        std::string read;
        ASSERT_TRUE(kelvo::localStorageGetItem(key, &read)) << key;
        EXPECT_EQ(read, value) << key;
    }
    int length = 0;
    kelvo::localStorageGetLength(&length);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(commandOutput("sqlite3 '" + path() + "' \"SELECT value FROM data WHERE key=char(105,116,39,115);\""),
              "say \"hi\"\n");
}

TEST_F(LocalStorageTest, SchemaIsOneKeyValueTable) {
    kelvo::localStorageSetItem("k", "v");
    EXPECT_EQ(commandOutput("sqlite3 '" + path() + "' .schema"),
              "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);\n");
}

TEST_F(LocalStorageTest, ValuesSurviveAProcessThatNeverClosedTheStore) {
    kelvo::localStorageFree();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kelvo::localStorageInit(path());
        kelvo::localStorageSetItem("first", "1");
        std::string value;
        // Reads left mid-row between the writes do not hold the later writes back from disk.
        (void)kelvo::localStorageGetItem("first", &value);
        kelvo::localStorageSetItem("second", "2");
        int length = 0;
        kelvo::localStorageGetLength(&length);
        std::string key;
        kelvo::localStorageGetKey(0, &key);
        kelvo::localStorageSetItem("third", "3");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));

    kelvo::localStorageInit(path());
    EXPECT_EQ(keysInOrder(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(LocalStorageTest, SecondInitKeepsTheFirstDatabaseAndReopenKeepsKeys) {
    kelvo::localStorageSetItem("k", "v");
    TempDir other;
    kelvo::localStorageInit((other / "jsb.sqlite").string());
    std::string value;
    EXPECT_TRUE(kelvo::localStorageGetItem("k", &value));

    kelvo::localStorageFree();
    kelvo::localStorageInit(path());
    EXPECT_TRUE(kelvo::localStorageGetItem("k", &value));
    EXPECT_EQ(value, "v");
}

TEST(LocalStorageMemoryTest, EmptyPathIsAnInMemoryStoreLostOnClose) {
    kelvo::localStorageInit("");
    kelvo::localStorageSetItem("k", "v");
    std::string value;
    EXPECT_TRUE(kelvo::localStorageGetItem("k", &value));
    kelvo::localStorageFree();
    kelvo::localStorageInit("");
    EXPECT_FALSE(kelvo::localStorageGetItem("k", &value));
    kelvo::localStorageFree();
}

TEST(LocalStorageFailureTest, UnopenableDatabasePrintsTheMessages) {
    testing::internal::CaptureStdout();
    kelvo::localStorageInit("/nonexistent-dir/for/sure/jsb.sqlite");
    kelvo::localStorageSetItem("k", "v");
    std::string value = "kept";
    EXPECT_FALSE(kelvo::localStorageGetItem("k", &value));
    int length = 7;
    kelvo::localStorageGetLength(&length);
    kelvo::localStorageFree();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Error in CREATE TABLE\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Error initializing DB\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Error in localStorage.setItem()\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Error in localStorage.getItem()\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Error in localStorage.length\n"), std::string::npos) << output;
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(length, 0);
}

} // namespace
