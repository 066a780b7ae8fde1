/*
 * Writes, checks, unpacks and commits an update's files in an order that lets the next start
 * recover from an interruption. Single files are replaced through a temporary sibling and a
 * rename, directly or on the background writer's thread; archives unpack into their own folder
 * while a journal names each opened file. commitTree then completes the temporary tree from
 * storage, flushes its folders and swaps the two trees, relying on the asset files having been
 * flushed earlier. The last three functions clean up after a run that stopped midway. Commit steps
 * and flushes go through one replaceable table of operations, held in an atomic pointer.
 */
#include "kelvo/extensions/assets-manager/UpdateFiles.h"

#include "kelvo/base/ConfinedPath.h"
#include "kelvo/base/Log.h"
#include "kelvo/base/ZipArchive.h"
#include "kelvo/platform/FileUtils.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

namespace kelvo::extension {

namespace {

namespace fs = std::filesystem;

// A hard link shares the existing file's data, so carrying an unchanged asset into the new tree
// copies no bytes. Both paths must lie on the same file system.
int realLink(const char *from, const char *to) {
    return ::link(from, to);
}
int realRename(const char *from, const char *to) {
    return ::rename(from, to);
}
// Swaps two existing paths in one atomic step, so neither name is ever missing in between.
// commitTree has a fallback for file systems that lack it.
int realExchange(const char *a, const char *b) {
    return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}
int realMkdir(const char *path, unsigned mode) {
    return ::mkdir(path, static_cast<mode_t>(mode));
}
bool realSave(Manifest *manifest, const std::string &path) {
    return manifest->saveToFile(path);
}

// A read-only descriptor is enough for fsync and can also be had for a folder, so this one
// function flushes file contents and folder entries alike.
int realSync(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int result = ::fsync(fd);
    // close may overwrite errno, and flushToDisk and commitTree report the reason from it
    // afterwards.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

const UpdateFileOps kRealOps{&realLink, &realRename, &realExchange, &realMkdir, &realSave, &realSync};
std::atomic<const UpdateFileOps *> currentOps{&kRealOps};

// Strips trailing separators but keeps a lone one: "a/b//" becomes "a/b" and "/" stays "/". Paths
// are compared as text here, and parent_path of "a/b/" would be "a/b" instead of "a".
std::string withoutSlash(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
    }
    return path;
}

// Accepts 32 hex digits in either case. Other checksum text cannot be compared with a digest, so
// assetFileMatches passes over it.
bool isMd5Text(const std::string &text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Hashes in 64 KiB pieces, so memory use does not grow with the asset. The result is lowercase
// hex; ok becomes true only when the whole file was read, and the text is empty otherwise.
std::string md5OfFile(const std::string &path, bool *ok) {
    *ok = false;
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!file || !context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        return {};
    }
    unsigned char buffer[65536];
    std::size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        EVP_DigestUpdate(context.get(), buffer, read);
    }
    // fread returns 0 at the end of the file and on an error alike; without this test a file that
    // broke off would get the digest of its first part.
    if (std::ferror(file.get())) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string hex;
    // Two digits and the NUL that snprintf adds. The zero padding matters: byte 10 must give "0a",
    // so that 16 bytes give 32 characters.
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    *ok = true;
    return hex;
}

// The longest entry name an unpack takes; an archive with a longer one is refused.
constexpr std::size_t kMaxNameLength = 511;

} // namespace

// The temporary file is made in the target's own folder, because a rename is atomic only within
// one file system. Its suffix of a dot and six characters is what removeInterruptedLeftovers looks
// for.
bool writeFileAtomically(const std::string &path, const std::string &bytes) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp creates the file readable by its owner only, and the rename would carry that mode
    // over to the final file.
    bool ok = fchmod(fd, 0644) == 0;
    for (std::size_t written = 0; ok && written < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        // A signal can interrupt the call before any byte is written; nothing has advanced, so the
        // same range is tried again. A short write advances by n and the loop sends the rest.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += ok ? static_cast<std::size_t>(n) : 0;
    }
    // The contents must reach the disk before the rename does, or a power loss could leave the
    // final name on an empty or partial file.
    ok = ok && fsync(fd) == 0;
    // close stands on the left of && so that the descriptor is released even when an earlier step
    // failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    // A rename changes the folder, so the folder is flushed too: "data/a.json" gives "data/", a
    // bare name gives ".". A failure here is ignored, as the new file is already in place.
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// Stopping does not discard queued writes: run returns only once the queue is empty, so the join
// waits until each of them has been tried.
BackgroundFileWriter::~BackgroundFileWriter() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Set under the mutex, so the thread cannot test its condition, miss the change and then
        // sleep through the notification.
        _stop = true;
    }
    _wake.notify_one();
    if (_thread.joinable()) {
        _thread.join();
    }
}

void BackgroundFileWriter::write(const std::string &path, std::string bytes) {
    // The bytes are moved into the closure and out again when it runs, so this producer gives its
    // text only once.
    write(path, std::function<std::string()>([bytes = std::move(bytes)]() mutable { return std::move(bytes); }));
}

// produce runs later on the writer thread, outside the lock, so whatever it captures must stay
// valid and usable there until then.
void BackgroundFileWriter::write(const std::string &path, std::function<std::string()> produce) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A path still waiting keeps its place and takes the newest producer, so several quick
        // saves of one file can end in one write. A write already under way has left the queue, so
        // a new request for that path is queued behind it.
        auto waiting = std::find_if(_waiting.begin(), _waiting.end(), [&](const auto &w) { return w.first == path; });
        if (waiting != _waiting.end()) {
            waiting->second = std::move(produce);
        } else {
            _waiting.emplace_back(path, std::move(produce));
        }
        if (!_thread.joinable()) {
            _thread = std::thread([this] { run(); });
        }
    }
    _wake.notify_one();
}

void BackgroundFileWriter::flush() {
    std::unique_lock<std::mutex> lock(_mutex);
    // Both tests are needed: an entry leaves the queue before it is written, so an empty queue
    // alone does not mean that the last file is on disk.
    _idle.wait(lock, [this] { return _waiting.empty() && !_writing; });
}

void BackgroundFileWriter::run() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stop || !_waiting.empty(); });
        // Woken with nothing waiting, the thread can only have been told to stop.
        if (_waiting.empty()) {
            return;
        }
        auto [path, produce] = std::move(_waiting.front());
        _waiting.erase(_waiting.begin());
        _writing = true;
        // Producing and writing happen unlocked, so a slow disk does not hold up callers of write.
        // _writing, set beforehand, keeps flush waiting meanwhile.
        lock.unlock();
        if (!writeFileAtomically(path, produce())) {
            log("AssetsManagerEx : could not save %s", path.c_str());
        }
        lock.lock();
        _writing = false;
        if (_waiting.empty()) {
            _idle.notify_all();
        }
    }
}

DiskFlusher::~DiskFlusher() = default;

// Calls done once, with true only if every path was flushed. With a pool and at least one path it
// runs on the pool thread that finishes last; otherwise it runs on the caller's thread before this
// returns.
void DiskFlusher::flush(std::vector<std::string> paths, std::function<void(bool)> done) {
    if (_pool == nullptr && !paths.empty()) {
        _pool.reset(kelvo::ThreadPool::createFixedPool(_threads));
    }
    // An empty list has to end here: with no task to count down, done would never be called.
    if (_pool == nullptr || paths.empty()) {
        done(flushAllToDisk(paths));
        return;
    }
    struct Batch {
        std::atomic<std::size_t> left;
        std::atomic<bool> flushed{true};
        std::function<void(bool)> done;
    };
    auto batch = std::make_shared<Batch>();
    // Set before the first task is pushed, since a task may finish while the loop is still handing
    // out the others.
    batch->left = paths.size();
    batch->done = std::move(done);
    for (std::string &path : paths) {
        _pool->pushTask([batch, path = std::move(path)](int) {
            if (!flushToDisk(path)) {
                batch->flushed = false;
            }
            // fetch_sub returns the value before the subtraction, so three tasks see 3, 2 and 1
            // and only the last calls done. Each records its failure before counting down, so the
            // last one sees them all.
            if (batch->left.fetch_sub(1) == 1) {
                batch->done(batch->flushed);
            }
        });
    }
}

const UpdateFileOps &updateFileOps() {
    return *currentOps.load();
}

// A null pointer brings the real operations back. Only the pointer is kept, so the table must stay
// alive as long as it is in use.
void setUpdateFileOpsForTesting(const UpdateFileOps *ops) {
    currentOps.store(ops != nullptr ? ops : &kRealOps);
}

bool flushToDisk(const std::string &path) {
    if (updateFileOps().sync(path.c_str()) == 0) {
        return true;
    }
    log("AssetsManagerEx : could not flush %s to disk: %s", path.c_str(), std::strerror(errno));
    return false;
}

bool flushAllToDisk(const std::vector<std::string> &paths) {
    bool flushed = true;
    for (const std::string &path : paths) {
        // The call comes first in the expression, so the remaining paths are still flushed after
        // one has failed.
        flushed = flushToDisk(path) && flushed;
    }
    return flushed;
}

bool assetHasNativeCheck(const ManifestAsset &asset) {
    return asset.byteCount > 0 || isMd5Text(asset.md5);
}

// The size is compared first because it needs no reading. An asset with neither a positive byte
// count nor an MD5 text gives true without anything compared; assetHasNativeCheck tells that case
// apart.
bool assetFileMatches(const std::string &path, const ManifestAsset &asset) {
    if (asset.byteCount > 0) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || info.st_size != static_cast<off_t>(asset.byteCount)) {
            return false;
        }
    }
    if (isMd5Text(asset.md5)) {
        bool ok = false;
        const std::string digest = md5OfFile(path, &ok);
        // md5OfFile writes lowercase digits, while a manifest may hold uppercase ones.
        std::string expected = asset.md5;
        std::transform(expected.begin(), expected.end(), expected.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return ok && digest == expected;
    }
    return true;
}

namespace {

// An archive is unpacked only when the free space holds what its entries declare and this much more:
// the rest of the update and the game still need room.
constexpr std::uint64_t kFreeSpaceMargin = 64ull << 20;

// Counts the blocks open to ordinary processes, widened to 64 bits before the multiplication. A
// failed query gives 0, which makes unzipInPlace refuse the archive.
std::uint64_t freeSpaceOf(const std::string &folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// What one unpack has made, removed again when it fails.
class UnpackOutput {
public:
    ~UnpackOutput() {
        if (_kept) {
            return;
        }
        for (auto file = _files.rbegin(); file != _files.rend(); ++file) {
            std::remove(file->c_str());
        }
        // Deepest first; only folders this unpack created, and only while they are empty.
        std::error_code error;
        for (auto folder = _folders.rbegin(); folder != _folders.rend(); ++folder) {
            fs::remove(*folder, error);
        }
    }

    // Creates the folder and its missing parents, remembering the ones it made; false with the reason.
    bool makeFolders(const std::string &path, std::string *reason) {
        std::error_code error;
        std::vector<fs::path> missing;
        // Climbs until a folder exists, so with only "a" present "a/b/c" collects "a/b/c" and then
        // "a/b"; the next loop goes backwards to make parents first. A relative path ends as
        // empty, an absolute one at the root, which is its own parent.
        for (fs::path at = withoutSlash(path); !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
            missing.push_back(at);
            if (at == at.parent_path()) {
                break;
            }
        }
        for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
            if (!fs::create_directory(*folder, error) && !fs::is_directory(*folder)) {
                *reason = error ? error.message() : "it cannot be made";
                return false;
            }
            _folders.push_back(folder->string());
        }
        // If the path itself is already a regular file, the climb stops at once with nothing to
        // create, and only this test notices it.
        if (!fs::is_directory(withoutSlash(path), error)) {
            *reason = "a file of that name is in the way";
            return false;
        }
        return true;
    }

    void addFile(const std::string &path) { _files.push_back(path); }
    const std::vector<std::string> &files() const { return _files; }
    void keep() { _kept = true; }

private:
    std::vector<std::string> _files;
    std::vector<std::string> _folders;
    bool _kept = false;
};

// Records the path of every file an unpack opens before its first byte is written, and goes when the
// unpack is over (its files whole or removed): a process closed or killed in between leaves the
// record, and the next start removes what it names. Paths end with a NUL, which no entry name holds.
class UnpackJournal {
public:
    explicit UnpackJournal(const std::string &path) : _path(path) {}
    ~UnpackJournal() {
        if (_file != nullptr) {
            std::fclose(_file);
            std::remove(_path.c_str());
        }
    }

    // Not flushed to disk: what it guards against is the game closing, after which the system still
    // writes out what it holds; after a power loss an unfinished file is unpacked over again.
    bool record(const std::string &file) {
        // An empty path turns the journal off, and the unpack goes on without a record.
        if (_path.empty()) {
            return true;
        }
        // Opened at the first recorded file, so an archive that is refused in pass one or holds
        // only folders leaves no journal.
        if (_file == nullptr && (_file = std::fopen(_path.c_str(), "wb")) == nullptr) {
            log("AssetsManagerEx : could not write %s: %s", _path.c_str(), std::strerror(errno));
            return false;
        }
        // The extra byte is the string's own NUL, which ends the record. fflush hands it to the
        // system, so it outlives this process before the named file is even created.
        return std::fwrite(file.c_str(), 1, file.size() + 1, _file) == file.size() + 1 && std::fflush(_file) == 0;
    }

private:
    std::string _path;
    FILE *_file = nullptr;
};

} // namespace

// Unpacks beside the archive, which stays where it is. On failure the files and folders made so
// far are removed and written is left unchanged.
bool unzipInPlace(const std::string &zipPath, const std::vector<std::string> &reservedPaths,
                  std::vector<std::string> *written, const std::string &journalPath) {
    const std::size_t slash = zipPath.find_last_of("/\\");
    if (slash == std::string::npos) {
        log("AssetsManagerEx : cannot unpack %s: it is not in a folder", zipPath.c_str());
        return false;
    }
    const std::string root = zipPath.substr(0, slash + 1);
    std::string reason;
    std::unique_ptr<ZipArchive> zip = ZipArchive::open(FileUtils::getInstance()->getSuitableFOpen(zipPath), &reason);
    if (zip == nullptr) {
        log("AssetsManagerEx : cannot unpack %s: %s", zipPath.c_str(), reason.c_str());
        return false;
    }
    // The lookup is by text, so reserved paths must be spelled as the archive's folder plus the
    // name, without a trailing slash.
    const std::set<std::string> reserved(reservedPaths.begin(), reservedPaths.end());
    auto refuse = [&](const std::string &entry, const std::string &why) {
        log("AssetsManagerEx : refusing archive entry \"%s\" of %s: %s", ZipArchive::shownName(entry).c_str(),
            zipPath.c_str(), why.c_str());
        return false;
    };

    // Pass one: every name and size, before a byte is written.
    std::uint64_t declared = 0;
    for (const ZipEntry &entry : zip->entries()) {
        const std::string target = root + entry.name;
        if (entry.name.size() > kMaxNameLength) {
            return refuse(entry.name, "its name has " + std::to_string(entry.name.size()) + " bytes, more than " +
                                          std::to_string(kMaxNameLength));
        }
        if (!isConfinedEntryName(entry.name)) {
            return refuse(entry.name, "its name is empty or absolute, holds a NUL byte or climbs out with \"..\"");
        }
        if (withoutSlash(target) == withoutSlash(zipPath)) {
            return refuse(entry.name, "it would replace the archive itself");
        }
        if (reserved.count(withoutSlash(target)) != 0) {
            return refuse(entry.name, "it would replace a file of the update's own");
        }
        if (std::string why = ZipArchive::unsupportedReason(entry); !why.empty()) {
            return refuse(entry.name, why);
        }
        // Stops at the largest value instead of wrapping round, so a huge total cannot pass as a
        // small one in the space test.
        declared = entry.size > UINT64_MAX - declared ? UINT64_MAX : declared + entry.size;
    }
    const std::uint64_t free = freeSpaceOf(root);
    // The first test keeps the unsigned subtraction from wrapping. With 100 MiB free, 40 MiB of
    // entries would leave 60, below the 64 MiB margin, and is refused; 30 MiB leaves 70 and goes
    // on.
    if (declared > free || free - declared < kFreeSpaceMargin) {
        log("AssetsManagerEx : %s unpacks to %llu bytes, more than the free space of %llu bytes allows",
            zipPath.c_str(), static_cast<unsigned long long>(declared), static_cast<unsigned long long>(free));
        return false;
    }

    // Pass two: write them. Whatever this pass made goes again unless every entry is whole; the journal
    // goes after that.
    UnpackJournal journal(journalPath);
    UnpackOutput made;
    for (const ZipEntry &entry : zip->entries()) {
        const std::string fullPath = root + entry.name;
        // Only '/' separates folders inside an archive: a backslash is part of a file's name.
        const std::size_t last = entry.name.find_last_of('/');
        // For "img/a.png" this is the root plus "img/", for "a.png" the root itself. A folder
        // entry such as "img/" yields its own path, so makeFolders has already done its work when
        // the loop skips it.
        const std::string folder = last == std::string::npos ? root : root + entry.name.substr(0, last + 1);
        if (std::string why; !made.makeFolders(folder, &why)) {
            return refuse(entry.name, "its folder " + folder + " cannot be made: " + why);
        }
        if (fullPath.back() == '/') {
            continue;
        }
        const std::string output = FileUtils::getInstance()->getSuitableFOpen(fullPath);
        // Recorded before fopen, because a file created first and never recorded would not be
        // found at the next start.
        if (!journal.record(output)) {
            return false;
        }
        FILE *file = std::fopen(output.c_str(), "wb");
        if (file == nullptr) {
            return refuse(entry.name, "it cannot be written: " + std::string(std::strerror(errno)));
        }
        // Registered as soon as it is open, so a half-written file is removed too.
        made.addFile(output);
        bool stored = true;
        // stored keeps a failed write apart from a failure that read explains in reason, so the
        // log can name the archive or the disk as the cause.
        const bool read = zip->read(
            entry,
            [&](const unsigned char *bytes, std::size_t count) {
                stored = std::fwrite(bytes, 1, count, file) == count;
                return stored;
            },
            &reason);
        // Taken before fclose, which may change errno.
        const int writeError = stored ? 0 : errno;
        // fclose writes out the last buffered bytes, so a full disk may show only here; writeError
        // is then 0 and the message uses the errno of fclose.
        if (std::fclose(file) != 0 && stored) {
            stored = false;
        }
        if (!read && !reason.empty()) {
            return refuse(entry.name, reason);
        }
        if (!read || !stored) {
            return refuse(entry.name,
                          "it cannot be written: " + std::string(std::strerror(writeError != 0 ? writeError : errno)));
        }
    }
    made.keep();
    if (written != nullptr) {
        written->insert(written->end(), made.files().begin(), made.files().end());
    }
    return true;
}

// Storage is not changed before the swap, so a failure up to there leaves the old tree live and
// the temporary one to resume from. plan.temporary and plan.storage must end with a slash, since
// names are appended to them directly. True means that the new tree is live, even if tidying
// failed.
bool commitTree(const CommitPlan &plan, Manifest *newManifest) {
    const UpdateFileOps &ops = updateFileOps();
    const std::string storage = withoutSlash(plan.storage);
    const std::string temporary = withoutSlash(plan.temporary);
    auto fail = [](const std::string &step) {
        log("AssetsManagerEx : commit stopped at %s: %s", step.c_str(), std::strerror(errno));
        return false;
    };
    if (!ops.saveManifest(newManifest, plan.temporary + "project.manifest")) {
        log("AssetsManagerEx : commit stopped: project.manifest could not be written");
        return false;
    }
    std::error_code error;
    const bool hadStorage = fs::is_directory(storage, error);
    if (hadStorage) {
        const std::set<std::string> dropped(plan.dropped.begin(), plan.dropped.end());
        for (auto walk = fs::recursive_directory_iterator(storage, error); !error && walk != fs::end(walk);
             walk.increment(error)) {
            const std::string relative = fs::relative(walk->path(), storage, error).generic_string();
            if (error) {
                break;
            }
            // Leaving an asset out here is how it gets deleted: the new tree never receives it.
            // The manifest is skipped because the new one was saved above.
            if (relative == "project.manifest" || dropped.count(relative) != 0) {
                continue;
            }
            const std::string into = plan.temporary + relative;
            struct stat existing {};
            // What the temporary tree already holds wins over storage, and entries linked by an
            // earlier, interrupted commit are passed over. lstat also counts a symbolic link whose
            // target is missing.
            const bool present = ::lstat(into.c_str(), &existing) == 0;
            // The walk reports a folder before its contents, so the folder exists by the time its
            // files are linked.
            if (walk->is_directory(error) && !walk->is_symlink(error)) {
                if (!present && ops.mkdir(into.c_str(), 0755) != 0) {
                    return fail("creating " + into);
                }
            } else if (!present && ops.link(walk->path().c_str(), into.c_str()) != 0) {
                return fail("linking " + into);
            }
        }
        if (error) {
            // The filesystem library reports through error, while fail prints errno.
            errno = error.value();
            return fail("listing " + storage);
        }
    }
    // The files are on disk (flushed when verified or unpacked, or linked from storage); their
    // names must be too before the swap makes the tree live.
    if (ops.sync(temporary.c_str()) != 0) {
        return fail("flushing " + temporary);
    }
    // The walk does not list its own root, which is why that was flushed separately. Only folders
    // are flushed here, as they hold the names.
    for (auto walk = fs::recursive_directory_iterator(temporary, error); !error && walk != fs::end(walk);
         walk.increment(error)) {
        if (walk->is_directory(error) && !walk->is_symlink(error) && ops.sync(walk->path().c_str()) != 0) {
            return fail("flushing " + walk->path().string());
        }
    }
    if (error) {
        errno = error.value();
        return fail("listing " + temporary);
    }
    // After an exchange the old tree sits under the temporary name. Without earlier storage the
    // rename leaves nothing there, and the later remove_all finds nothing to do.
    std::string oldTree = temporary;
    if (!hadStorage) {
        if (ops.rename(temporary.c_str(), storage.c_str()) != 0) {
            return fail("moving " + temporary);
        }
    } else if (ops.exchange(temporary.c_str(), storage.c_str()) != 0) {
        // These codes mean that the exchange is not supported; anything else is a real failure and
        // ends the commit with storage still in place.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            return fail("swapping " + temporary);
        }
        // No exchange on this file system: two renames, undone when the second fails.
        const std::string backup = withoutSlash(plan.backup);
        // From here until the second rename there is no storage folder at all; recoverStorage
        // repairs a stop in that gap.
        if (ops.rename(storage.c_str(), backup.c_str()) != 0) {
            return fail("moving " + storage);
        }
        if (ops.rename(temporary.c_str(), storage.c_str()) != 0) {
            const int saved = errno;
            ::rename(backup.c_str(), storage.c_str());
            errno = saved;
            return fail("moving " + temporary);
        }
        oldTree = backup;
    }
    // Committed. Flushing the swap makes it last; should that fail, a crash only brings back the old
    // tree beside a resumable temporary one.
    std::set<std::string> parents;
    // The set merges equal parents, so sibling trees cost one flush. Both ends of a move matter:
    // one folder gains a name and the other may lose one.
    for (const fs::path path : {storage, temporary, oldTree}) {
        parents.insert(path.parent_path().string());
    }
    for (const std::string &parent : parents) {
        flushToDisk(parent.empty() ? "." : parent);
    }
    // What is left is tidying, and a failure there loses nothing.
    fs::remove_all(oldTree, error);
    // The trees are joined and swapped with these files in them, so they are taken out of the live
    // tree only once the commit stands.
    for (const std::string &name : plan.managerFiles) {
        fs::remove(plan.storage + name, error);
    }
    return true;
}

// A missing storage beside an existing backup is the state between commitTree's two fallback
// renames. This has to run before anything creates the storage folder, or the backup is not moved
// back.
void recoverStorage(const std::string &storage, const std::string &backup) {
    std::error_code error;
    const std::string from = withoutSlash(backup), to = withoutSlash(storage);
    if (!fs::exists(to, error) && fs::is_directory(from, error)) {
        ::rename(from.c_str(), to.c_str());
    }
}

void removeUnfinishedUnpack(const std::string &temporary, const std::string &journalName) {
    const std::string folder = withoutSlash(temporary) + "/";
    const std::string journal = folder + journalName;
    std::error_code error;
    // An unpack that ended removes its own journal, so without one there is nothing to undo.
    if (!fs::is_regular_file(journal, error)) {
        return;
    }
    std::string recorded;
    if (FILE *file = std::fopen(journal.c_str(), "rb")) {
        char buffer[4096];
        std::size_t read;
        while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            recorded.append(buffer, read);
        }
        std::fclose(file);
    }
    // Only files of the temporary folder, and only whole records: the last one may be cut short.
    int removed = 0;
    // "a", NUL, "b", NUL, "c" yields a and b. The cut-off c needs no removal: its file is opened
    // only after the record is complete.
    for (std::size_t at = 0, end; (end = recorded.find('\0', at)) != std::string::npos; at = end + 1) {
        const std::string path = recorded.substr(at, end - at);
        // The prefix is compared as text, so temporary must be spelled as it was during the
        // unpack. The size test leaves out the folder itself.
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            isConfinedEntryName(path.substr(folder.size())) && fs::remove(path, error)) {
            ++removed;
        }
    }
    // The journal goes last, so a stop during the removals lets the next start repeat them; files
    // already gone are just not counted.
    fs::remove(journal, error);
    if (removed > 0) {
        log("AssetsManagerEx : removed %d file(s) of an unpack that did not finish", removed);
    }
}

void removeInterruptedLeftovers(const std::string &storage, const std::string &temporary,
                                const std::vector<std::string> &managerFiles) {
    std::error_code error;
    for (const std::string &name : managerFiles) {
        fs::remove(withoutSlash(storage) + "/" + name, error);
    }
    // project.manifest joins the list only for the search for temporary siblings; the manifest
    // itself is kept, unlike the manager files removed from storage above.
    std::vector<std::string> saved = managerFiles;
    saved.push_back("project.manifest");
    for (const std::string &folder : {storage, temporary}) {
        // A folder that does not exist sets error, and the loop body is skipped.
        for (auto entry = fs::directory_iterator(folder, error); !error && entry != fs::directory_iterator();
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            // For "project.manifest", 16 characters long, a match such as
            // "project.manifest.a1B2c3" has 23. The length is tested first, which keeps the index
            // of the dot in range.
            for (const std::string &base : saved) {
                // writeFileAtomically's mkstemp sibling: the name, a dot and six characters.
                if (name.size() == base.size() + 7 && name.compare(0, base.size(), base) == 0 &&
                    name[base.size()] == '.' && entry->is_regular_file(error)) {
                    fs::remove(entry->path(), error);
                }
            }
        }
    }
}

} // namespace kelvo::extension
