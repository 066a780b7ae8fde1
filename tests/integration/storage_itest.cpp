// sys.localStorage in the real brannick killed with SIGKILL while a script writes: every item whose
// setItem returned (the script prints its number right after) is in the database the next run opens.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;
namespace fs = std::filesystem;

namespace {

// Each frame writes a batch of items after those already stored, printing each one's number once its
// setItem returned.
constexpr const char *kMain = R"js(
var next = sys.localStorage.length;
console.log('starting at ' + next);
window.gameTick = function () {
  for (var i = 0; i < 50; i++) {
    sys.localStorage.setItem('item ' + next, 'value of ' + next);
    console.log('acked ' + next);
    next++;
  }
};
)js";

// The highest number printed after "acked ", or -1.
long lastAcknowledged(const std::string &output) {
    long last = -1;
    for (const std::string &number : linesStartingWith(output, "JS: acked ")) {
        last = std::max(last, std::stol(number));
    }
    return last;
}

} // namespace

TEST(StorageInTheBinary, KilledWhileWritingLosesNoAcknowledgedItem) {
    TempDir data;
    ScriptBundle bundle(mainScript(kMain));
    const fs::path database = data.path() / "Brannick" / "jsb.sqlite";
    std::mt19937 random(std::random_device{}());
    long acknowledged = -1;
    for (int run = 0; run < 4; ++run) {
        {
            RunningGame game(bundle, {"XDG_DATA_HOME=" + data.path().string()});
            ASSERT_TRUE(game.waitFor("JS: acked ", 1)) << game.output();
            // Killed at a random moment of the writing.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 400)(random)));
            kill(game.pid(), SIGKILL);
            EXPECT_EQ(game.waitForExit(), 128 + SIGKILL);
            const std::string output = game.output();
            const long before = acknowledged;
            acknowledged = std::max(acknowledged, lastAcknowledged(output));
            // The run started after every item acknowledged so far.
            ASSERT_NE(output.find("JS: starting at "), std::string::npos) << output;
            EXPECT_GT(std::stol(linesStartingWith(output, "JS: starting at ").at(0)), before) << output;
        }
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        sqlite3_stmt *select = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM data WHERE key=?;", -1, &select, nullptr), SQLITE_OK);
        long missing = 0;
        for (long i = 0; i <= acknowledged; ++i) {
            const std::string key = "item " + std::to_string(i);
            sqlite3_bind_text(select, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            const bool found =
                sqlite3_step(select) == SQLITE_ROW && sqlite3_column_text(select, 0) != nullptr &&
                reinterpret_cast<const char *>(sqlite3_column_text(select, 0)) == "value of " + std::to_string(i);
            missing += found ? 0 : 1;
            sqlite3_reset(select);
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
        EXPECT_EQ(missing, 0) << "of " << acknowledged + 1 << " acknowledged items, run " << run;
    }
    EXPECT_GT(acknowledged, 0);
}
