/*
 * Exercises the kelvo::localStorage functions against a real SQLite file, checking results both
 * through the same functions and through the sqlite3 command-line tool as an independent reader.
 * The functions take no handle, so the open store is state shared by the whole process: one init,
 * any number of operations, then one free. The fixture does the init and free around its tests,
 * and tests that replace the file, change its permissions or fork first free the store and later
 * init it again. Error reporting is checked by capturing standard output, since the functions
 * print their messages there.
 */
#include "kelvo/base/LocalStorage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using kelvo::testing::readFile;
using kelvo::testing::TempDir;
using kelvo::testing::writeFile;
namespace fs = std::filesystem;

// Runs the command through the shell and gathers its standard output until end of file. The exit
// status from pclose is dropped and a failed popen gives an empty string, so callers that must
// know about success append "&& echo ok" and compare the text.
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

// Gives each test its own folder and an open store in it. TearDown runs before the members are
// destroyed, so the store is closed while the folder object still exists. Some tests end with the
// store already freed, so the free in TearDown must also work when nothing is open.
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
    // The preset text shows that a failed read leaves the caller's string alone.
    value = "kept";
    EXPECT_FALSE(kelvo::localStorageGetItem("b", &value));
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(keysInOrder(), (std::vector<std::string>{"c", "a"}));

    // An index past the end and a negative one leave the key untouched.
    std::string key = "untouched";
    // Two keys remain, "c" and "a", so 2 is the first index past the end. That case is silent,
    // while a negative index prints a message.
    testing::internal::CaptureStdout();
    kelvo::localStorageGetKey(2, &key);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(key, "untouched");
    testing::internal::CaptureStdout();
    kelvo::localStorageGetKey(-1, &key);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in input localStorage index Less than zero\n");
    EXPECT_EQ(key, "untouched");

    kelvo::localStorageClear();
    // Starting from -1 proves that the 0 was written by the call.
    int length = -1;
    kelvo::localStorageGetLength(&length);
    EXPECT_EQ(length, 0);
}

TEST_F(LocalStorageTest, QuotesAndSqlTextAreStoredVerbatim) {
    // Keys and values that would break or change an SQL statement if they were pasted into its
    // text, plus control bytes, multi-byte characters and an entirely empty pair.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"it's", "say \"hi\""},
        {"k'); DROP TABLE data; --", "v' OR '1'='1"},
        {"\x01\x7f\xc3\xa9\xe2\x82\xac", "line\nfeed\ttab\\"},
        {"", ""},
    };
    // All pairs are written before any is read, so a key that ran as SQL and dropped the table
    // would also lose the pairs stored before it.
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
    // The char() call spells the key it's by character codes, which avoids an apostrophe inside
    // the SQL literal. Reading through another process shows that the file holds the plain text
    // and not some escaped form.
    EXPECT_EQ(commandOutput("sqlite3 '" + path() + "' \"SELECT value FROM data WHERE key=char(105,116,39,115);\""),
              "say \"hi\"\n");
}

TEST_F(LocalStorageTest, KeysAndValuesRoundTripByteForByte) {
    // 1 << 20 is 1,048,576 bytes, so the last pair below has a key of 1,048,579 bytes and a value
    // of 1,048,581.
    const std::string mib(1 << 20, 'm');
    // Strings containing a NUL are built with an explicit length, because construction from a bare
    // literal would stop at the first NUL. The lengths count that byte: "ends with NUL" has 13
    // characters and the NUL makes 14.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A NUL inside a key or a value is part of it: these are three keys, none of them "a".
        {std::string("a\0b", 3), std::string("x\0y", 3)},
        {std::string("a\0c", 3), std::string("\0", 1)},
        {std::string("\0", 1), std::string("ends with NUL\0", 14)},
        // What a lone surrogate becomes in UTF-8 without conversion (its three bytes) is kept as is.
        {"\xed\xa0\x80", "\xed\xbf\xbf"},
        {"empty value", ""},
        {"", "empty key"},
        {mib + "key", mib + "value"},
    };
    for (const auto &[key, value] : cases) {
        kelvo::localStorageSetItem(key, value);
    }
    // Closing and reopening makes the reads below depend on what reached the file.
    kelvo::localStorageFree();
    kelvo::localStorageInit(path());
    int length = 0;
    kelvo::localStorageGetLength(&length);
    EXPECT_EQ(length, static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto &[key, value] = cases[i];
        std::string read;
        ASSERT_TRUE(kelvo::localStorageGetItem(key, &read)) << i;
        EXPECT_EQ(read, value) << i;
        std::string listed;
        // Each key was written once, so key order equals case order and index i must return the
        // key of case i.
        kelvo::localStorageGetKey(static_cast<int>(i), &listed);
        EXPECT_EQ(listed, key) << i;
    }
    std::string read = "kept";
    // "a" was never stored. It would be found only if a longer key were cut at its NUL.
    EXPECT_FALSE(kelvo::localStorageGetItem("a", &read));
    EXPECT_EQ(read, "kept");
    // Removing one of two keys that differ only after the NUL must leave the other in place.
    kelvo::localStorageRemoveItem(std::string("a\0b", 3));
    EXPECT_TRUE(kelvo::localStorageGetItem(std::string("a\0c", 3), &read));
    EXPECT_EQ(read, std::string("\0", 1));
    EXPECT_FALSE(kelvo::localStorageGetItem(std::string("a\0b", 3), &read));
}

// A file written before texts were bound with their lengths reads as it did.
TEST_F(LocalStorageTest, AnEarlierFileStaysReadable) {
    // The store made by SetUp is closed and deleted so that the command below can create the table
    // itself.
    kelvo::localStorageFree();
    std::filesystem::remove(path());
    // CREATE and INSERT print nothing, so "ok" alone means that sqlite3 succeeded.
    ASSERT_EQ(commandOutput("sqlite3 '" + path() +
                            "' \"CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);"
                            "INSERT INTO data VALUES('old','kept \u00e9');\" && echo ok"),
              "ok\n");
    kelvo::localStorageInit(path());
    std::string value;
    ASSERT_TRUE(kelvo::localStorageGetItem("old", &value));
    EXPECT_EQ(value, "kept \u00e9");
    kelvo::localStorageSetItem("new", "1");
    EXPECT_EQ(keysInOrder(), (std::vector<std::string>{"old", "new"}));
}

// UTF-8 is stored as TEXT for other tools to read; a script string with a lone surrogate (no UTF-8)
// as a BLOB of its bytes. One stored as TEXT by an earlier version is still found under its key,
// and writing or removing it leaves no second row.
TEST_F(LocalStorageTest, UnicodeTextIsStoredAsTextAndOtherBytesAsBlobs) {
    // The value has a NUL in the middle but is still valid UTF-8, so it is expected as text. The
    // next two calls put a lone surrogate first in a key and then in a value, which gives one blob
    // on each side.
    kelvo::localStorageSetItem("h\xc3\xa9", std::string("a\0b", 3));
    kelvo::localStorageSetItem("lone \xed\xa0\x80", "v");
    kelvo::localStorageSetItem("k", "\xed\xbf\xbf");
    // The query runs while the store is still open, so it also shows that finished writes are
    // visible to another process. Rows are expected in the order they were written.
    const std::string select = "sqlite3 '" + path() + "' \"SELECT typeof(key)||'/'||typeof(value) FROM data;\"";
    EXPECT_EQ(commandOutput(select), "text/text\nblob/text\ntext/blob\n");

    kelvo::localStorageFree();
    // The hex digits are the bytes of "old" followed by ED B0 80, the same bytes as earlierKey
    // below. The cast makes SQLite keep them as TEXT, a form the store itself would now write as a
    // blob.
    ASSERT_EQ(commandOutput("sqlite3 '" + path() + "' \"INSERT INTO data VALUES(CAST(X'6F6C64EDB080' AS TEXT),'earlier');\" && echo ok"),
              "ok\n");
    kelvo::localStorageInit(path());
    const std::string earlierKey = "old\xed\xb0\x80";
    std::string value;
    ASSERT_TRUE(kelvo::localStorageGetItem(earlierKey, &value));
    EXPECT_EQ(value, "earlier");
    kelvo::localStorageSetItem(earlierKey, "now");
    // Three rows from the start of the test plus the inserted one make four. A fifth would mean
    // that the write added a blob row beside the text row instead of replacing it.
    EXPECT_EQ(keysInOrder().size(), 4u);
    ASSERT_TRUE(kelvo::localStorageGetItem(earlierKey, &value));
    EXPECT_EQ(value, "now");
    // One removed key was inserted as text and the other was written as a blob, so removal has to
    // find both forms.
    kelvo::localStorageRemoveItem(earlierKey);
    kelvo::localStorageRemoveItem("lone \xed\xa0\x80");
    EXPECT_EQ(keysInOrder(), (std::vector<std::string>{"h\xc3\xa9", "k"}));
}

TEST_F(LocalStorageTest, SchemaIsOneKeyValueTable) {
    kelvo::localStorageSetItem("k", "v");
    // The comparison is on the exact text, so an extra table or index, or a different spelling of
    // the statement, fails here.
    EXPECT_EQ(commandOutput("sqlite3 '" + path() + "' .schema"),
              "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);\n");
}

TEST_F(LocalStorageTest, ValuesSurviveAProcessThatNeverClosedTheStore) {
    // The store is closed before the fork because an SQLite connection must not be carried into a
    // child process.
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
        // _exit ends the child at once, without localStorageFree, exit handlers or the rest of the
        // test, so the parent finds whatever the writes alone left on disk.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here, before its missing items could be mistaken for lost
    // writes.
    ASSERT_TRUE(WIFEXITED(status));

    kelvo::localStorageInit(path());
    EXPECT_EQ(keysInOrder(), (std::vector<std::string>{"first", "second", "third"}));
}

// Another process holds the database locked for 2 s while the store opens: the store waits for it
// and keeps what is written afterwards.
TEST_F(LocalStorageTest, ALockHeldWhileTheStoreOpensLosesNothing) {
    kelvo::localStorageFree();
    // A file as an earlier version left it (no write-ahead journal): its lock stops readers too.
    std::filesystem::remove(path());
    // The child reports through this pipe once it holds the lock. Without that signal the parent
    // could open the store first and the test would prove nothing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3 *db = nullptr;
        sqlite3_open(path().c_str(), &db);
        // The exclusive transaction stays open after this call, so the table and its row are
        // uncommitted until the COMMIT two seconds later.
        const int code = sqlite3_exec(db,
                                      "PRAGMA journal_mode=DELETE;BEGIN EXCLUSIVE;"
                                      "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);"
                                      "INSERT INTO data VALUES('before','lock');",
                                      nullptr, nullptr, nullptr);
        const char byte = code == SQLITE_OK ? 'y' : 'n';
        (void)write(ready[1], &byte, 1);
        sleep(2);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 instead of blocking forever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 'y');

    testing::internal::CaptureStdout();
    // This runs while the child is still asleep with its lock, and the captured output must stay
    // empty: waiting is not reported as an error.
    kelvo::localStorageInit(path());
    kelvo::localStorageSetItem("after", "lock");
    std::string value;
    EXPECT_TRUE(kelvo::localStorageGetItem("after", &value));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // "before" comes first because the child's transaction had to commit before the store could
    // write its own row.
    EXPECT_EQ(keysInOrder(), (std::vector<std::string>{"before", "after"}));
    kelvo::localStorageFree();
    // Read from outside after the close, to show that the item reached this file and not a
    // substitute store.
    EXPECT_EQ(commandOutput("sqlite3 '" + path() + "' 'SELECT value FROM data WHERE key=\"after\"'"), "lock\n");
}

// Two instances of the game writing at once keep every write of both.
TEST_F(LocalStorageTest, TwoProcessesWritingAtOnceKeepAllItems) {
    kelvo::localStorageFree();
    constexpr int kItems = 1000;
    // A starting gate: each child blocks reading the pipe until every write end is closed.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2];
    for (int writer = 0; writer < 2; ++writer) {
        children[writer] = fork();
        ASSERT_GE(children[writer], 0);
        if (children[writer] == 0) {
            // A child that kept its inherited write end would hold the gate shut, since end of
            // file arrives only when no writer is left.
            close(go[1]);
            char byte;
            (void)read(go[0], &byte, 1);
            kelvo::localStorageInit(path());
            for (int i = 0; i < kItems; ++i) {
                std::string value;
                // Reads between the writes, as a game makes them.
                (void)kelvo::localStorageGetItem("w0 0", &value);
                // The writer number is part of the key, as in "w1 42", so the two processes never
                // replace each other's items and the total must be exactly 2000.
                kelvo::localStorageSetItem("w" + std::to_string(writer) + " " + std::to_string(i), std::to_string(i));
            }
            kelvo::localStorageFree();
            _exit(0);
        }
    }
    close(go[0]);
    close(go[1]); // both start now
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    kelvo::localStorageInit(path());
    int length = 0;
    kelvo::localStorageGetLength(&length);
    EXPECT_EQ(length, 2 * kItems);
    for (int writer = 0; writer < 2; ++writer) {
        // Steps of 111 sample ten items per writer, from 0 to 999, so both the first and the last
        // write are checked.
        for (int i = 0; i < kItems; i += 111) {
            std::string value;
            EXPECT_TRUE(kelvo::localStorageGetItem("w" + std::to_string(writer) + " " + std::to_string(i), &value));
            EXPECT_EQ(value, std::to_string(i));
        }
    }
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. The cast keeps
// the low eight bits of each generated number.
std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char &byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// rfind with position 0 can match only at the start of the name. A prefix equal to the database
// name therefore also finds SQLite's side files and the files moved aside.
std::vector<fs::path> filesStartingWith(const fs::path &folder, const std::string &prefix) {
    std::vector<fs::path> found;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// A file of random bytes, and a store whose table's root page was overwritten: the first open moves
// the file aside with one line naming both, and a new store keeps what is written after it.
TEST_F(LocalStorageTest, ADamagedFileIsMovedAsideAndANewStoreKeepsItems) {
    struct Case {
        const char *what;
        // Called with the store closed, and must leave it closed with a damaged file at the given
        // path.
        std::function<void(const std::string &path)> damage;
    } cases[] = {
        {"random bytes", [](const std::string &path) { writeFile(path, randomBytes(64 << 10, 47)); }},
        {"a damaged page",
         [](const std::string &path) {
             kelvo::localStorageInit(path);
             // 300 values of 200 bytes put 60,000 bytes into the table before its root page is
             // overwritten.
             for (int i = 0; i < 300; ++i) {
                 kelvo::localStorageSetItem("item " + std::to_string(i), std::string(200, 'v'));
             }
             kelvo::localStorageFree();
             const std::string root =
                 commandOutput("sqlite3 '" + path + "' \"SELECT rootpage FROM sqlite_master WHERE name='data'\"");
             std::string bytes = readFile(path);
             // The SQLite header stores the page size as two big-endian bytes at offset 16: 0x10
             // 0x00 is 4096. The casts keep a byte above 0x7f from becoming negative before the
             // shift.
             const std::size_t pageSize =
                 (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
             // stoul stops at the line feed that ends the command's output.
             const std::size_t page = std::stoul(root);
             ASSERT_GE(bytes.size(), page * pageSize);
             // Pages are numbered from 1, so with 4096-byte pages page 2 covers bytes 4096 to
             // 8191. Exactly one page is replaced, leaving the header and the file length as they
             // were.
             bytes.replace((page - 1) * pageSize, pageSize, randomBytes(pageSize, 11));
             writeFile(path, bytes);
         }},
    };
    for (const Case &c : cases) {
        // The previous round ends with its store open, so it is closed before the files go. The
        // prefix also removes that round's moved file, which the check for exactly one such file
        // relies on.
        kelvo::localStorageFree();
        for (const fs::path &file : filesStartingWith(dir.path(), "jsb.sqlite")) {
            fs::remove(file);
        }
        c.damage(path());
        const std::string damaged = readFile(path());

        testing::internal::CaptureStdout();
        kelvo::localStorageInit(path());
        kelvo::localStorageSetItem("after", "the damage");
        const std::string output = testing::internal::GetCapturedStdout();
        // The second open must find a healthy store. Its output is not part of the captured text,
        // which covers the first open and one write.
        kelvo::localStorageFree();
        kelvo::localStorageInit(path());
        std::string value;
        EXPECT_TRUE(kelvo::localStorageGetItem("after", &value)) << c.what << "\n" << output;
        EXPECT_EQ(value, "the damage") << c.what;
        EXPECT_EQ(keysInOrder(), (std::vector<std::string>{"after"})) << c.what;

        const std::vector<fs::path> aside = filesStartingWith(dir.path(), "jsb.sqlite.corrupt-");
        // An ASSERT, because the checks below use aside[0].
        ASSERT_EQ(aside.size(), 1u) << c.what << "\n" << output;
        EXPECT_EQ(readFile(aside[0]), damaged) << c.what << ": the old file is kept as it was";
        const std::string line =
            "localStorage: " + path() + " is damaged; moved it to " + aside[0].string() + " and started a new store\n";
        // Equality rather than a search, so any additional message also fails.
        EXPECT_EQ(output, line) << c.what;
    }
}

// Runs the body with write permission checked as for an ordinary user, also when the tests run as
// root (who may write anything).
void asOrdinaryUser(const std::function<void()> &body) {
    // Only the effective user id is changed. The real one stays root, which is what allows the
    // switch back afterwards. If the first switch fails, the ASSERT returns from this helper
    // without running the body.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    body();
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
}

// A store that may not be written, in a read-only file or in a read-only folder, with a write-ahead
// journal or as an earlier version left it (whose journal mode the open cannot change): its items are
// read, and each write prints one line saying why it failed.
TEST_F(LocalStorageTest, AReadOnlyStoreIsReadAndEachWriteSaysWhyItFailed) {
    kelvo::localStorageSetItem("kept", "readable");
    kelvo::localStorageFree();
    // Each case takes write permission from the file or from its folder. The folder matters
    // because SQLite creates its journal files beside the database.
    struct Case {
        const char *what;
        const char *journal;
        fs::perms file;
        fs::perms folder;
    } cases[] = {
        {"a read-only file", "WAL", fs::perms(0444), fs::perms(0777)},
        {"a read-only folder", "WAL", fs::perms(0644), fs::perms(0555)},
        {"an earlier version's read-only file", "DELETE", fs::perms(0444), fs::perms(0777)},
        {"an earlier version's file in a read-only folder", "DELETE", fs::perms(0666), fs::perms(0555)},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(
            commandOutput("sqlite3 '" + path() + "' 'PRAGMA journal_mode=" + c.journal + "' >/dev/null && echo ok"),
            "ok\n");
        fs::permissions(path(), c.file);
        fs::permissions(dir.path(), c.folder);
        std::string opened, written, value;
        bool found = false;
        int length = 0;
        // The body only collects results; they are compared after the permissions and the user are
        // restored.
        asOrdinaryUser([&] {
            testing::internal::CaptureStdout();
            kelvo::localStorageInit(path());
            opened = testing::internal::GetCapturedStdout();
            found = kelvo::localStorageGetItem("kept", &value);
            kelvo::localStorageGetLength(&length);
            testing::internal::CaptureStdout();
            // Both writes share one capture, so the expected text also fixes their order and
            // allows one line for each.
            kelvo::localStorageSetItem("new", "lost");
            kelvo::localStorageRemoveItem("kept");
            written = testing::internal::GetCapturedStdout();
            kelvo::localStorageFree();
        });
        // Permissions come back before any check, because the next round has to change the journal
        // mode of the same file.
        fs::permissions(dir.path(), fs::perms(0755));
        fs::permissions(path(), fs::perms(0644));
        EXPECT_EQ(opened, "localStorage: " + path() + " is read-only; its items can be read, none can be written\n")
            << c.what;
        EXPECT_TRUE(found) << c.what;
        EXPECT_EQ(value, "readable") << c.what;
        EXPECT_EQ(length, 1) << c.what;
        EXPECT_EQ(written, "Error in localStorage.setItem(): " + path() +
                               " is read-only\nError in localStorage.removeItem(): " + path() + " is read-only\n")
            << c.what;
    }
    kelvo::localStorageInit(path());
    // The failed writes of all rounds left no trace: "new" was never added and "kept" was never
    // removed.
    EXPECT_EQ(keysInOrder(), (std::vector<std::string>{"kept"}));
}

TEST_F(LocalStorageTest, SecondInitKeepsTheFirstDatabaseAndReopenKeepsKeys) {
    kelvo::localStorageSetItem("k", "v");
    TempDir other;
    // The store is already open, so this call must not switch to the other path. Finding "k" right
    // after it shows that the first database is still in use.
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
    // There is no fixture here, so the test closes the store itself. The later init with an empty
    // path then has to start without "k".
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
    // Unlike the string, which a failed read leaves alone, the length is overwritten: 7 must
    // become 0.
    int length = 7;
    kelvo::localStorageGetLength(&length);
    kelvo::localStorageFree();
    const std::string output = testing::internal::GetCapturedStdout();
    // The messages are searched for one by one, so other text may stand between them.
    EXPECT_NE(output.find("Error in CREATE TABLE\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Error initializing DB\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Error in localStorage.setItem()\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Error in localStorage.getItem()\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Error in localStorage.length\n"), std::string::npos) << output;
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(length, 0);
}

// A store that could not be opened is tried again by the next operation.
TEST(LocalStorageFailureTest, AStoreThatCouldNotOpenOpensAtTheNextOperation) {
    TempDir dir;
    // The folder does not exist yet, so neither the init nor the first write can create the
    // database file.
    const std::filesystem::path later = dir / "later";
    testing::internal::CaptureStdout();
    kelvo::localStorageInit((later / "jsb.sqlite").string());
    kelvo::localStorageSetItem("lost", "1");
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Error initializing DB\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Error in localStorage.setItem()\n"), std::string::npos) << output;

    // From here the path can be opened. No second init follows: the next write has to open the
    // store by itself, and without printing anything.
    std::filesystem::create_directories(later);
    testing::internal::CaptureStdout();
    kelvo::localStorageSetItem("k", "v");
    std::string value;
    EXPECT_TRUE(kelvo::localStorageGetItem("k", &value));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(value, "v");
    kelvo::localStorageFree();
    // Only "k" is listed, so the write that failed earlier was dropped and not replayed once the
    // store opened.
    EXPECT_EQ(commandOutput("sqlite3 '" + (later / "jsb.sqlite").string() + "' 'SELECT key FROM data'"), "k\n");
}

} // namespace
