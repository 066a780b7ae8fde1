#include "kelvo/base/LocalStorage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kelvo/base/Log.h"
#include "kelvo/base/Utf8.h"

namespace kelvo {
namespace {

// How long a statement waits for another connection's lock (another instance of the game, or a
// tool reading the file) before it fails.
constexpr int kBusyTimeoutMs = 5000;

// A write-ahead journal: a commit is one append, flushed to disk at checkpoints. A killed process
// keeps every commit that returned (the appended pages are the system's already); only a power loss
// may take the last ones.
constexpr const char *kJournalSql = "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;";

// Set by localStorageInit; the store itself may still be closed when the database could not be
// reached, and every operation then tries to open it again.
bool initialized = false;
std::string storePath;
sqlite3 *db = nullptr;
// The open store could only be opened for reading.
bool readOnly = false;
sqlite3_stmt *selectStatement = nullptr;
sqlite3_stmt *replaceStatement = nullptr;
sqlite3_stmt *removeStatement = nullptr;
sqlite3_stmt *clearStatement = nullptr;
sqlite3_stmt *keysStatement = nullptr;
sqlite3_stmt *countStatement = nullptr;

// Keys and values only ever reach SQLite as bound parameters, never as statement text, and with
// their byte length, so a NUL inside them is kept. A UTF-8 text is stored as TEXT, which other tools
// read as text; a script string with a lone surrogate is no UTF-8 (see Utf8.h) and is stored as a
// BLOB of its bytes instead, so that it comes back exactly and the file holds no malformed text.
// asText: bind it as TEXT whatever it holds, the form earlier versions stored every string in.
int bindText(sqlite3_stmt *statement, int position, const std::string &text, bool asText = false) {
    if (asText || isWellFormedUtf8(text)) {
        return sqlite3_bind_text64(statement, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    return sqlite3_bind_blob64(statement, position, text.data(), text.size(), SQLITE_TRANSIENT);
}

// Column 0 as the bytes of its text or blob; false when it is NULL.
bool columnText(sqlite3_stmt *statement, std::string *out) {
    if (sqlite3_column_type(statement, 0) == SQLITE_BLOB) {
        const void *bytes = sqlite3_column_blob(statement, 0);
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
        out->assign(size == 0 ? "" : static_cast<const char *>(bytes), size);
        return true;
    }
    const unsigned char *text = sqlite3_column_text(statement, 0);
    if (text == nullptr) {
        return false;
    }
    out->assign(reinterpret_cast<const char *>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    return true;
}

bool isDone(int code) {
    return code == SQLITE_OK || code == SQLITE_DONE;
}

bool isDoneOrRow(int code) {
    return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE;
}

int prepare(const char *sql, sqlite3_stmt **statement) {
    return sqlite3_prepare_v2(db, sql, -1, statement, nullptr);
}

void closeStore() {
    for (sqlite3_stmt **statement :
         {&selectStatement, &replaceStatement, &removeStatement, &clearStatement, &keysStatement, &countStatement}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    sqlite3_close(db);
    db = nullptr;
}

int primaryCode(int code) {
    return code & 0xff;
}

// Opens the file read-only. A store with a write-ahead journal cannot be read without creating its
// shared-memory file beside it, which a read-only folder forbids; so the file is read as one that
// does not change while it is open (nobody may write it who could not write it through us).
int openReadOnly() {
    std::string uri = "file:";
    for (char c : storePath) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    uri += "?mode=ro&immutable=1";
    return sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
}

// SQLITE_OK when SQLite's structural check of every page passes; SQLITE_CORRUPT when it finds a fault;
// another code when the check could not run (a lock held past the busy time-out).
int checkPages() {
    sqlite3_stmt *check = nullptr;
    int code = prepare("PRAGMA quick_check;", &check);
    if (code == SQLITE_OK) {
        code = sqlite3_step(check);
        if (code == SQLITE_ROW) {
            const unsigned char *verdict = sqlite3_column_text(check, 0);
            code = verdict != nullptr && std::strcmp(reinterpret_cast<const char *>(verdict), "ok") == 0
                       ? SQLITE_OK
                       : SQLITE_CORRUPT;
        }
    }
    sqlite3_finalize(check);
    return code;
}

// Moves a damaged database, with its journal files, to a name of its own beside it; never replaces a
// file. The name it got, or empty when it could not be moved.
std::string moveAside() {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string aside = storePath + ".corrupt-" + stamp + (attempt == 0 ? "" : "-" + std::to_string(attempt));
        if (renameat2(AT_FDCWD, storePath.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            // A fresh database must not replay the old one's journal: it goes with the file it belongs to.
            for (const char *suffix : {"-wal", "-shm"}) {
                ::rename((storePath + suffix).c_str(), (aside + suffix).c_str());
            }
            return aside;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
}

// Opens the database with its statements; on failure nothing stays open, so a later call can try
// again. quiet: a retry prints nothing of its own, the operation that needed it prints its line.
bool openStore(bool quiet) {
    readOnly = false;
    int openCode = sqlite3_open(storePath.empty() ? ":memory:" : storePath.c_str(), &db);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (openCode == SQLITE_OK && !storePath.empty()) {
        openCode = sqlite3_exec(db, kJournalSql, nullptr, nullptr, nullptr);
        // A file or folder we may not write: what the store holds can still be read.
        if (primaryCode(openCode) == SQLITE_READONLY ||
            (openCode == SQLITE_OK && sqlite3_db_readonly(db, "main") == 1)) {
            sqlite3_close(db);
            db = nullptr;
            openCode = openReadOnly();
            readOnly = openCode == SQLITE_OK;
        }
        if (openCode == SQLITE_OK) {
            openCode = checkPages();
        }
        // Not a database, or one with damaged pages: every call would fail in this run and every
        // later one. The file is kept under another name and the store starts afresh.
        if (primaryCode(openCode) == SQLITE_NOTADB || primaryCode(openCode) == SQLITE_CORRUPT) {
            sqlite3_close(db);
            db = nullptr;
            const std::string aside = moveAside();
            if (aside.empty()) {
                if (!quiet) {
                    log("localStorage: %s is damaged and could not be moved aside: %s", storePath.c_str(),
                        std::strerror(errno));
                }
                return false;
            }
            log("localStorage: %s is damaged; moved it to %s and started a new store", storePath.c_str(),
                aside.c_str());
            // The path is free now: the store is made anew there (and is not moved again).
            readOnly = false;
            openCode = sqlite3_open(storePath.c_str(), &db);
            sqlite3_busy_timeout(db, kBusyTimeoutMs);
            if (openCode == SQLITE_OK) {
                openCode = sqlite3_exec(db, kJournalSql, nullptr, nullptr, nullptr);
            }
        }
    }

    const char *createSql = "CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);";
    sqlite3_stmt *createStatement = nullptr;
    int code = prepare(createSql, &createStatement);
    code |= sqlite3_step(createStatement);
    code |= sqlite3_finalize(createStatement);
    if (!isDone(code) && !quiet) {
        log("Error in CREATE TABLE");
    }

    int prepareCodes = prepare("SELECT value FROM data WHERE key=?;", &selectStatement);
    prepareCodes |= prepare("REPLACE INTO data (key, value) VALUES (?,?);", &replaceStatement);
    prepareCodes |= prepare("DELETE FROM data WHERE key=?;", &removeStatement);
    prepareCodes |= prepare("DELETE FROM data;", &clearStatement);
    prepareCodes |= prepare("SELECT key FROM data ORDER BY ROWID ASC;", &keysStatement);
    prepareCodes |= prepare("SELECT COUNT(*) FROM data;", &countStatement);
    if (openCode != SQLITE_OK || prepareCodes != SQLITE_OK) {
        if (!quiet) {
            log("Error initializing DB");
        }
        closeStore();
        return false;
    }
    if (readOnly && !quiet) {
        log("localStorage: %s is read-only; its items can be read, none can be written", storePath.c_str());
    }
    return true;
}

// The line of a write that failed, with the reason when the store is read-only.
void logWriteFailure(const char *operation) {
    if (readOnly) {
        log("Error in localStorage.%s: %s is read-only", operation, storePath.c_str());
    } else {
        log("Error in localStorage.%s", operation);
    }
}

// Whether the store can be used, opening it again when an earlier try failed.
bool reachable() {
    return initialized && (db != nullptr || openStore(true));
}

// The value under key: SQLITE_ROW with the value, SQLITE_DONE when there is none, else the OR of
// the codes. asText as for bindText.
int selectValue(const std::string &key, bool asText, std::string *value) {
    int code = sqlite3_reset(selectStatement);
    code |= bindText(selectStatement, 1, key, asText);
    code |= sqlite3_step(selectStatement);
    const bool found = isDoneOrRow(code) && columnText(selectStatement, value);
    // Reset at once: a statement left on its row holds a read of the database open, which keeps
    // the journal from being folded back and makes a later write see an outdated snapshot.
    sqlite3_reset(selectStatement);
    if (!isDoneOrRow(code)) {
        return code;
    }
    return found ? SQLITE_ROW : SQLITE_DONE;
}

// The OR of the codes of removing key. asText as for bindText.
int removeKey(const std::string &key, bool asText) {
    int code = bindText(removeStatement, 1, key, asText);
    code |= sqlite3_step(removeStatement);
    code |= sqlite3_reset(removeStatement);
    return code;
}

} // namespace

void localStorageInit(const std::string &fullPath) {
    if (initialized) {
        return;
    }
    initialized = true;
    storePath = fullPath;
    openStore(false);
}

void localStorageFree() {
    if (!initialized) {
        return;
    }
    closeStore();
    initialized = false;
}

void localStorageSetItem(const std::string &key, const std::string &value) {
    if (!reachable()) {
        log("Error in localStorage.setItem()");
        return;
    }
    int code = SQLITE_OK;
    // The key as an earlier version stored it, as TEXT, goes first: the item is under one key only.
    if (!isWellFormedUtf8(key)) {
        code |= removeKey(key, true);
    }
    code |= bindText(replaceStatement, 1, key);
    code |= bindText(replaceStatement, 2, value);
    code |= sqlite3_step(replaceStatement);
    code |= sqlite3_reset(replaceStatement);
    if (!isDone(code)) {
        logWriteFailure("setItem()");
    }
}

bool localStorageGetItem(const std::string &key, std::string *outValue) {
    if (!reachable()) {
        log("Error in localStorage.getItem()");
        return false;
    }
    std::string value;
    int code = selectValue(key, false, &value);
    if (code == SQLITE_DONE && !isWellFormedUtf8(key)) {
        code = selectValue(key, true, &value);
    }
    if (!isDoneOrRow(code)) {
        log("Error in localStorage.getItem()");
        return false;
    }
    const bool found = code == SQLITE_ROW;
    if (found) {
        *outValue = std::move(value);
    }
    return found;
}

void localStorageRemoveItem(const std::string &key) {
    if (!reachable()) {
        log("Error in localStorage.removeItem()");
        return;
    }
    int code = removeKey(key, false);
    if (!isWellFormedUtf8(key)) {
        code |= removeKey(key, true);
    }
    if (!isDone(code)) {
        logWriteFailure("removeItem()");
    }
}

void localStorageClear() {
    if (!reachable()) {
        log("Error in localStorage.clear()");
        return;
    }
    int code = sqlite3_step(clearStatement);
    code |= sqlite3_reset(clearStatement);
    if (!isDone(code)) {
        logWriteFailure("clear()");
    }
}

void localStorageGetKey(int index, std::string *outKey) {
    if (index < 0) {
        log("Error in input localStorage index Less than zero");
        return;
    }
    if (!reachable()) {
        log("Error in localStorage.key(n)");
        return;
    }
    int code = sqlite3_reset(keysStatement);
    code |= sqlite3_step(keysStatement);
    int skipped = 0;
    while (code == SQLITE_ROW) {
        if (skipped == index) {
            columnText(keysStatement, outKey);
            sqlite3_reset(keysStatement);
            return;
        }
        ++skipped;
        code = sqlite3_step(keysStatement) | SQLITE_ROW;
    }
    sqlite3_reset(keysStatement);
    if (!isDone(code)) {
        log("Error in localStorage.key(n)");
    }
}

void localStorageGetLength(int *outLength) {
    if (!reachable()) {
        log("Error in localStorage.length");
        *outLength = 0;
        return;
    }
    int code = sqlite3_reset(countStatement);
    code |= sqlite3_step(countStatement);
    const int length = sqlite3_column_int(countStatement, 0);
    sqlite3_reset(countStatement);
    if (!isDoneOrRow(code)) {
        log("Error in localStorage.length");
        *outLength = 0;
        return;
    }
    *outLength = length;
}

} // namespace kelvo
