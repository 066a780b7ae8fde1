#pragma once
// The file work of hot update: checking a downloaded asset against its manifest entry, unpacking an
// archive next to itself, and committing a finished update into the storage folder in one step.
// Each may run on a worker thread.
#include "kelvo/base/ThreadPool.h"
#include "kelvo/extensions/assets-manager/Manifest.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvo::extension {

// Writes all of `bytes` to a new sibling of `path`, flushes it to disk and renames it over the
// path, so readers see the old file or the whole new one. False when any step failed.
bool writeFileAtomically(const std::string &path, const std::string &bytes);

// Writes files atomically on a thread of its own, so a save point does not hold the main thread
// while the disk flushes. Writes happen in the order asked; a newer text for a path replaces one
// still waiting. Destruction writes what is waiting first.
class BackgroundFileWriter {
public:
    BackgroundFileWriter() = default;
    ~BackgroundFileWriter();
    BackgroundFileWriter(const BackgroundFileWriter &) = delete;
    BackgroundFileWriter &operator=(const BackgroundFileWriter &) = delete;

    void write(const std::string &path, std::string bytes);
    // The same with the bytes made on the writer's thread, when their turn comes.
    void write(const std::string &path, std::function<std::string()> produce);
    // Returns once every write asked for so far has ended.
    void flush();

private:
    void run();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::vector<std::pair<std::string, std::function<std::string()>>> _waiting;
    bool _writing = false;
    bool _stop = false;
    std::thread _thread;
};

// Flushes files to disk on a pool of its own, started at the first flush. The disk serves flushes
// that wait together in one journal commit, so a batch of small files costs about as much as one
// of them, and nobody else's work waits behind the disk.
class DiskFlusher {
public:
    explicit DiskFlusher(int threads = 8) : _threads(threads) {}
    // Flushes already queued finish first, their callbacks included.
    ~DiskFlusher();
    DiskFlusher(const DiskFlusher &) = delete;
    DiskFlusher &operator=(const DiskFlusher &) = delete;

    // Flushes every path (flushToDisk); done(whether all were flushed) runs once, after the last,
    // on a flusher thread, or on this thread when there is no path or no pool could start.
    void flush(std::vector<std::string> paths, std::function<void(bool)> done);

private:
    int _threads;
    std::unique_ptr<kelvo::ThreadPool> _pool;
};

// The file operations a commit makes, each answering 0 or -1 with errno (saveManifest: true on
// success). Tests replace them to fail one of them.
struct UpdateFileOps {
    int (*link)(const char *from, const char *to);
    int (*rename)(const char *from, const char *to);
    // Swaps two folders in one step.
    int (*exchange)(const char *a, const char *b);
    int (*mkdir)(const char *path, unsigned mode);
    bool (*saveManifest)(Manifest *manifest, const std::string &path);
    // Flushes a file's bytes, or a folder's entries, to disk.
    int (*sync)(const char *path);
};
const UpdateFileOps &updateFileOps();
// Null restores the real operations.
void setUpdateFileOpsForTesting(const UpdateFileOps *ops);

// Flushes a finished file (or a folder's entries) to disk, so that what a manifest calls done
// survives a crash or power loss. False, with a log line, when it could not.
bool flushToDisk(const std::string &path);
// Every path on this thread, each tried even after one failed; whether all were flushed.
bool flushAllToDisk(const std::vector<std::string> &paths);

// Whether the entry states a byte count or an MD5 that assetFileMatches checks.
bool assetHasNativeCheck(const ManifestAsset &asset);
// True unless the entry states a byte count (> 0) the file does not have, or an MD5 (32 hex
// digits, any case) its bytes do not have. Other checksum texts are the verify callback's.
bool assetFileMatches(const std::string &path, const ManifestAsset &asset);

// Unpacks the archive into its own folder. Every name is checked before anything is written:
// absolute, empty, NUL, a ".." step, longer than 511 bytes, the archive itself or one of the
// reserved paths fails the unpack, as does an encrypted entry or an unknown method, and so does an
// archive whose declared sizes would not fit in the free space with a margin. An entry whose bytes
// are not the size and CRC its header declares fails it too, stopped before it writes past that
// size, as do a short write or a failed close. A failed unpack removes the files and folders it
// made, and every refusal logs a line naming the archive, the entry at fault and why. Only '/'
// separates folders in a name; a backslash is part of a file's name. The paths of the files
// written go to `written` (when given, on success), for the caller to flush. With a journal path,
// each file's path is recorded there before it is written and the journal goes once the unpack is
// over, so that removeUnfinishedUnpack finds what a killed one left.
bool unzipInPlace(const std::string &zipPath, const std::vector<std::string> &reservedPaths,
                  std::vector<std::string> *written = nullptr, const std::string &journalPath = "");

// The journal of the assets manager's unpacks, in its temporary folder.
inline constexpr const char *kUnpackJournalName = "unpack.journal";
// A start removes the files that an unpack interrupted by the end of the process had begun (named in
// the journal journalName of the temporary folder), and the journal.
void removeUnfinishedUnpack(const std::string &temporary, const std::string &journalName);

// Paths of one commit; folders end with '/'.
struct CommitPlan {
    std::string storage;
    std::string temporary;
    // Where the old storage folder waits when the two cannot be swapped in one step.
    std::string backup;
    // Relative paths the update deletes: not carried into the new tree.
    std::vector<std::string> dropped;
    // Names inside the temporary folder that are the manager's own and leave with the commit.
    std::vector<std::string> managerFiles;
};

// Makes the temporary folder the whole new tree (the new "project.manifest" written, every kept
// file of the storage folder hard-linked in, its folders flushed to disk) and swaps it with the
// storage folder. The downloaded files must be flushed already. False, with the storage folder as it
// was and the temporary folder resumable, when a step fails.
bool commitTree(const CommitPlan &plan, Manifest *newManifest);

// A start that finds no storage folder but a waiting backup puts the backup back.
void recoverStorage(const std::string &storage, const std::string &backup);

// A start removes what a killed process leaves behind that a commit would carry into storage: the
// manager's own files in the storage folder (a commit stopped while tidying up) and the unfinished
// save siblings ("NAME.XXXXXX") of "project.manifest" and the manager's files in either folder.
void removeInterruptedLeftovers(const std::string &storage, const std::string &temporary,
                                const std::vector<std::string> &managerFiles);

} // namespace kelvo::extension
