#include "kelvo/base/LocalStorage.h"

#include <sqlite3.h>

#include "kelvo/base/Log.h"

namespace kelvo {
namespace {

bool initialized = false;
sqlite3 *db = nullptr;
sqlite3_stmt *selectStatement = nullptr;
sqlite3_stmt *replaceStatement = nullptr;
sqlite3_stmt *removeStatement = nullptr;
sqlite3_stmt *clearStatement = nullptr;
sqlite3_stmt *keysStatement = nullptr;
sqlite3_stmt *countStatement = nullptr;

// Keys and values only ever reach SQLite as bound parameters, never as statement text.
int bindText(sqlite3_stmt *statement, int position, const std::string &text) {
    return sqlite3_bind_text(statement, position, text.c_str(), -1, SQLITE_TRANSIENT);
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

} // namespace

void localStorageInit(const std::string &fullPath) {
    if (initialized) {
        return;
    }
    int openCode = sqlite3_open(fullPath.empty() ? ":memory:" : fullPath.c_str(), &db);

    const char *createSql = "CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);";
    sqlite3_stmt *createStatement = nullptr;
    int code = prepare(createSql, &createStatement);
    code |= sqlite3_step(createStatement);
    code |= sqlite3_finalize(createStatement);
    if (!isDone(code)) {
        log("Error in CREATE TABLE");
    }

    int prepareCodes = prepare("SELECT value FROM data WHERE key=?;", &selectStatement);
    prepareCodes |= prepare("REPLACE INTO data (key, value) VALUES (?,?);", &replaceStatement);
    prepareCodes |= prepare("DELETE FROM data WHERE key=?;", &removeStatement);
    prepareCodes |= prepare("DELETE FROM data;", &clearStatement);
    prepareCodes |= prepare("SELECT key FROM data ORDER BY ROWID ASC;", &keysStatement);
    prepareCodes |= prepare("SELECT COUNT(*) FROM data;", &countStatement);
    if (openCode != SQLITE_OK || prepareCodes != SQLITE_OK) {
        log("Error initializing DB");
    }
    initialized = true;
}

void localStorageFree() {
    if (!initialized) {
        return;
    }
    for (sqlite3_stmt **statement :
         {&selectStatement, &replaceStatement, &removeStatement, &clearStatement, &keysStatement, &countStatement}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    sqlite3_close(db);
    db = nullptr;
    initialized = false;
}

void localStorageSetItem(const std::string &key, const std::string &value) {
    int code = bindText(replaceStatement, 1, key);
    code |= bindText(replaceStatement, 2, value);
    code |= sqlite3_step(replaceStatement);
    code |= sqlite3_reset(replaceStatement);
    if (!isDone(code)) {
        log("Error in localStorage.setItem()");
    }
}

bool localStorageGetItem(const std::string &key, std::string *outValue) {
    int code = sqlite3_reset(selectStatement);
    code |= bindText(selectStatement, 1, key);
    code |= sqlite3_step(selectStatement);
    const unsigned char *text = sqlite3_column_text(selectStatement, 0);
    if (!isDoneOrRow(code)) {
        log("Error in localStorage.getItem()");
        return false;
    }
    if (text == nullptr) {
        return false;
    }
    *outValue = reinterpret_cast<const char *>(text);
    return true;
}

void localStorageRemoveItem(const std::string &key) {
    int code = bindText(removeStatement, 1, key);
    code |= sqlite3_step(removeStatement);
    code |= sqlite3_reset(removeStatement);
    if (!isDone(code)) {
        log("Error in localStorage.removeItem()");
    }
}

void localStorageClear() {
    int code = sqlite3_step(clearStatement);
    code |= sqlite3_reset(clearStatement);
    if (!isDone(code)) {
        log("Error in localStorage.clear()");
    }
}

void localStorageGetKey(int index, std::string *outKey) {
    if (index < 0) {
        log("Error in input localStorage index Less than zero");
        return;
    }
    int code = sqlite3_reset(keysStatement);
    code |= sqlite3_step(keysStatement);
    int skipped = 0;
    while (code == SQLITE_ROW) {
        if (skipped == index) {
            if (const unsigned char *text = sqlite3_column_text(keysStatement, 0)) {
                *outKey = reinterpret_cast<const char *>(text);
            }
            return;
        }
        ++skipped;
        code = sqlite3_step(keysStatement) | SQLITE_ROW;
    }
    if (!isDone(code)) {
        log("Error in localStorage.key(n)");
    }
}

void localStorageGetLength(int *outLength) {
    int code = sqlite3_reset(countStatement);
    code |= sqlite3_step(countStatement);
    if (!isDoneOrRow(code)) {
        log("Error in localStorage.length");
        *outLength = 0;
        return;
    }
    *outLength = sqlite3_column_int(countStatement, 0);
}

} // namespace kelvo
