/*
 * Checks which texts are accepted as URLs and how they are handed to the desktop's opener. A
 * recording spawner stands in for the real one, so no program is started: it notes program and
 * arguments and returns the result the test has chosen.
 */
#include "kelvo/platform/linux/workspace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ws = kelvo::platform::workspace;

namespace {

std::string spawnedProgram;
std::vector<std::string> spawnedArguments;
int spawnCount = 0;
// What the spawner returns: 0 for success, otherwise an error number.
int spawnResult = 0;

int recordingSpawner(const char *program, char *const argv[]) {
    ++spawnCount;
    spawnedProgram = program;
    // Only the latest call is kept, so a test that opens several URLs compares after each one.
    spawnedArguments.clear();
    for (int i = 0; argv[i] != nullptr; ++i) {
        spawnedArguments.emplace_back(argv[i]);
    }
    return spawnResult;
}

class Workspace : public ::testing::Test {
protected:
    void SetUp() override {
        spawnCount = 0;
        spawnResult = 0;
        ws::setSpawnerForTesting(&recordingSpawner);
    }
    void TearDown() override { ws::setSpawnerForTesting(nullptr); }
};

} // namespace

TEST_F(Workspace, ValidURLGoesToXdgOpenAsOneArgument) {
    const std::string urls[] = {
        "https://example.com/a%20b?q=1&r='x';rm%20-rf",
        "macappstore://apps.apple.com/app/id12345?mt=12",
        "mailto:someone@example.com",
        "file:///tmp/a.txt",
    };
    for (const auto &url : urls) {
        ASSERT_TRUE(ws::openURL(url)) << url;
        EXPECT_EQ(spawnedProgram, "xdg-open");
        // The URL must arrive unchanged as a single argument; no shell splits it or interprets its
        // quotes and semicolon.
        EXPECT_EQ(spawnedArguments, (std::vector<std::string>{"xdg-open", url}));
    }
}

TEST_F(Workspace, TextThatIsNoURLIsRefusedWithoutSpawning) {
    // A leading dash would look like an option to xdg-open. Others lack a scheme or anything after
    // it, or hold characters or broken percent escapes that no URL allows.
    const char *refused[] = {
        "",
        "-x",
        "--help",
        "-https://example.com",
        "example.com",
        "/etc/passwd",
        ":nothing",
        "1http://example.com",
        "https:",
        "https://example.com/a b",
        "https://example.com/$(reboot)\n",
        "https://example.com/`id`",
        "https://example.com/%zz",
        "https://example.com/%4",
        "https://ex\xc3\xa4mple.com",
        "ht tp://example.com",
    };
    for (const char *text : refused) {
        EXPECT_FALSE(ws::openURL(text)) << text;
    }
    EXPECT_EQ(spawnCount, 0);
}

TEST_F(Workspace, FailedSpawnIsReportedAsNotOpened) {
    spawnResult = 2; // ENOENT: no xdg-open on the machine
    EXPECT_FALSE(ws::openURL("https://example.com"));
    EXPECT_EQ(spawnCount, 1);
}
