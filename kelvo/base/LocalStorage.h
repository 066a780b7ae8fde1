#pragma once
// Persistent key-value store of text keys and text values in one SQLite table, behind the
// scripts' localStorage. Main thread only; failures print a line and are never raised. Keys and
// values are byte strings (a NUL inside is kept). A database that cannot be reached (locked by
// another process past the busy time-out, or not openable) leaves the store closed, and each later
// operation tries to open it again. A file that is no database or fails SQLite's page check at open
// is moved aside to "NAME.corrupt-<time>" (never deleted) and a new store starts in its place; a
// file or folder that may not be written is opened read-only, each write failing with its line.
#include <string>

namespace kelvo {

// Opens the database at fullPath (in memory when empty) unless localStorageInit ran already.
void localStorageInit(const std::string &fullPath);
// Closes the store when it is open.
void localStorageFree();
void localStorageSetItem(const std::string &key, const std::string &value);
// True and outValue set when the key exists; outValue is left as it was otherwise.
[[nodiscard]] bool localStorageGetItem(const std::string &key, std::string *outValue);
void localStorageRemoveItem(const std::string &key);
void localStorageClear();
// The key at the 0-based position in insertion (row id) order; outKey unchanged when none.
void localStorageGetKey(int index, std::string *outKey);
// The number of keys, 0 after an error.
void localStorageGetLength(int *outLength);

} // namespace kelvo
