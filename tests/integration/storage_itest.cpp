// sys.localStorage in the real brannick: killed with SIGKILL while a script writes, every item whose
// setItem returned (the script prints its number right after) is in the database the next run opens;
// every string comes back exactly, in the same run and after a restart; a store an earlier version
// wrote reads as it did.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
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

// Stores every string of the table as a key holding itself when the store is empty, then checks
// each item, the key order and a missing key, and closes the window.
constexpr const char *kRoundTrip = R"js(
function table() {
  var kib = 'x'.repeat(1023) + '\0', big = '';
  for (var i = 0; i < 1024; i++) { big += kib; }
  var seed = 46, random = '';
  for (var i = 0; i < 200; i++) {
    seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;
    random += String.fromCharCode(seed & 0xffff);
  }
  return ['', '\0', 'a\0b', 'end\0', '\ud800', '\udc00', '\udc00\ud800', '\ud83d\ude00', big, random];
}
function shown(s) {
  return s === null ? 'null' : JSON.stringify(s.slice(0, 24)) + (s.length > 24 ? '...(' + s.length + ')' : '');
}
function check(run) {
  var strings = table(), store = sys.localStorage, bad = [];
  if (store.length !== strings.length) { bad.push('length ' + store.length); }
  strings.forEach(function (s, i) {
    var got = store.getItem(s);
    if (got !== s) { bad.push(i + ': getItem ' + shown(got) + ' for ' + shown(s)); }
    if (store.key(i) !== s) { bad.push(i + ': key ' + shown(store.key(i)) + ' for ' + shown(s)); }
  });
  if (store.getItem('missing') !== null) { bad.push('missing key ' + shown(store.getItem('missing'))); }
  console.log(run + ': ' + (bad.length ? bad.join('; ') : 'all equal'));
}
if (sys.localStorage.length === 0) {
  table().forEach(function (s) { sys.localStorage.setItem(s, s); });
  check('same run');
} else {
  check('after restart');
}
close();
)js";

// Runs the bundle to its end in the data folder; its output.
std::string runToEnd(const ScriptBundle &bundle, const TempDir &data) {
    RunningGame game(bundle, {"XDG_DATA_HOME=" + data.path().string()});
    EXPECT_EQ(game.waitForExit(), 0) << game.output();
    return game.output();
}

// What Python's sqlite3 module reads of every row as text, or its error.
std::string readByPython(const fs::path &database) {
    TempDir out;
    const fs::path result = out.path() / "rows.txt";
    const std::string program = "import sqlite3, sys\n"
                                "db = sqlite3.connect(sys.argv[1])\n"
                                "rows = db.execute('SELECT key, value FROM data ORDER BY ROWID').fetchall()\n"
                                "kinds = db.execute('SELECT typeof(key) || typeof(value) FROM data ORDER BY ROWID')\n"
                                "open(sys.argv[2], 'w', encoding='utf-8').write(' '.join(k for (k,) in kinds) + ' | ' + rows[7][0])\n";
    EXPECT_TRUE(kelvo::testing::runPython({"-c", program, database.string(), result.string()}));
    return readFile(result);
}

} // namespace

TEST(StorageInTheBinary, EveryStringComesBackExactlyInTheSameRunAndAfterARestart) {
    TempDir data;
    ScriptBundle bundle(mainScript(kRoundTrip));
    const std::string first = runToEnd(bundle, data);
    EXPECT_NE(first.find("JS: same run: all equal\n"), std::string::npos) << first;
    const std::string second = runToEnd(bundle, data);
    EXPECT_NE(second.find("JS: after restart: all equal\n"), std::string::npos) << second;
    // Another tool reads the file as it is: UTF-8 strings as text, those with lone surrogates (the
    // three single ones, and very likely the random one) as bytes.
    const std::string rows = readByPython(data.path() / "Brannick" / "jsb.sqlite");
    EXPECT_EQ(rows.substr(0, rows.find(" | ")),
              "texttext texttext texttext texttext blobblob blobblob blobblob texttext texttext blobblob");
    EXPECT_EQ(rows.substr(rows.find(" | ") + 3), "\xF0\x9F\x98\x80");
}

// A store an earlier version wrote, every text as UTF-8 TEXT (a lone surrogate as the three bytes of
// its value): each item reads as it was stored, and writing over the item with the lone surrogate
// leaves it under one key.
TEST(StorageInTheBinary, AStoreWrittenByAnEarlierVersionReadsAsBefore) {
    TempDir data;
    fs::create_directories(data.path() / "Brannick");
    fs::copy_file(KELVO_TEST_DATA_DIR "/storage-utf8-texts.sqlite", data.path() / "Brannick" / "jsb.sqlite");
    ScriptBundle bundle(mainScript(R"js(
var items = [['launches', '3'], ['name', 'Brannick'], ['h\u00e9llo', '\u4e16\u754c'], ['\ud83d\ude00', '\ud83c\udfae'],
             ['json', '{"a":[1,2]}'], ['', 'empty key'], ['empty value', ''], ['nul', 'a\0b'], ['lone\ud800', 'v\udc00']];
var store = sys.localStorage, bad = [];
if (store.length !== items.length) { bad.push('length ' + store.length); }
items.forEach(function (kv, i) {
  if (store.key(i) !== kv[0]) { bad.push(i + ': key ' + JSON.stringify(store.key(i))); }
  if (store.getItem(kv[0]) !== kv[1]) { bad.push(i + ': getItem ' + JSON.stringify(store.getItem(kv[0]))); }
});
store.setItem('lone\ud800', 'w');
if (store.length !== items.length || store.getItem('lone\ud800') !== 'w') { bad.push('rewritten: ' + store.length); }
store.removeItem('lone\ud800');
if (store.length !== items.length - 1 || store.getItem('lone\ud800') !== null) { bad.push('removed: ' + store.length); }
console.log('earlier store: ' + (bad.length ? bad.join('; ') : 'as stored'));
close();
)js"));
    const std::string output = runToEnd(bundle, data);
    EXPECT_NE(output.find("JS: earlier store: as stored\n"), std::string::npos) << output;
}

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
