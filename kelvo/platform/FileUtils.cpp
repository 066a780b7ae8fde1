/*
 * Turns file names into full paths and does the engine's whole-file, zip, folder and listing work
 * on them. A relative name goes through the lookup dictionary, then through each search path with
 * each resolution folder, and the first path that exists is cached under the name asked for. Reads
 * resolve names this way, while writes, removals and renames use the path they are given. Search
 * state and cache share one non-recursive mutex, which is held for copying or changing state but
 * not while paths are probed. File access needs a subclass, because the existence test for files
 * is left to it.
 */
#include "kelvo/platform/FileUtils.h"

#include "kelvo/base/ConfinedPath.h"
#include "kelvo/base/ZipArchive.h"
#include "kelvo/platform/FileUtilsApple.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kelvo {
namespace {

// Serialises creation and replacement of the singleton; the usual getInstance call reads only the
// atomic pointer and does not take it.
std::mutex instanceMutex;
std::atomic<FileUtils *> sharedFileUtils{nullptr};
// One flag for the process, not one per object, so it keeps its value when setDelegate swaps the
// singleton.
std::atomic<bool> popupNotify{false};

// Limits of a directory walk.
constexpr std::size_t kMaxWalkPath = 4096;
constexpr std::size_t kMaxEntryName = 256;
// Deflate cannot expand data by more than about 1032:1; a zip entry claiming more is damaged.
constexpr std::uint64_t kMaxInflateRatio = 1100;
constexpr std::uint64_t kRatioSlack = 4096;

// The empty test must come first, since back() on an empty string is undefined.
bool endsWithSlash(const std::string &text) {
    return !text.empty() && text.back() == '/';
}

// The directory text with one trailing slash or backslash removed.
std::string walkPrefix(const std::string &directory) {
    // Entry paths are built as prefix + "/" + name, so "/res/" must become "/res" to avoid a
    // double slash. "/" becomes the empty text, which still gives "/name".
    std::string prefix = directory;
    if (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\')) {
        prefix.pop_back();
    }
    return prefix;
}

// Reads one directory; calls visit(path, name, isDirectory) per entry until it returns false.
// Returns false when the walk had to end early (limits, unreadable entry).
template <typename Visit> bool walkDirectory(const std::string &directory, Visit &&visit) {
    if (directory.size() >= kMaxWalkPath) {
        return false;
    }
    DIR *dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return false;
    }
    const std::string prefix = walkPrefix(directory);
    bool completed = true;
    while (const dirent *entry = ::readdir(dir)) {
        const std::size_t nameLength = std::strlen(entry->d_name);
        // The sum counts the joining slash and leaves room for a terminator: a prefix of 4000 with
        // a name of 94 gives 4095 and passes, while a name of 95 gives 4096 and ends the walk.
        if (nameLength >= kMaxEntryName || prefix.size() + 1 + nameLength >= kMaxWalkPath) {
            completed = false;
            break;
        }
        std::string path = prefix + "/" + entry->d_name;
        struct stat info {};
        // stat follows symbolic links, so a link to a folder is reported as a folder, and a link
        // whose target is gone ends the walk early.
        if (::stat(path.c_str(), &info) != 0) {
            completed = false;
            break;
        }
        if (!visit(path, entry->d_name, S_ISDIR(info.st_mode))) {
            completed = false;
            break;
        }
    }
    ::closedir(dir);
    return completed;
}

// The result of the inner walk is also the visitor's answer to the outer one, so a limit or
// unreadable entry at any depth stops the whole listing. What was collected up to then stays in
// files.
bool listRecursively(const std::string &directory, std::vector<std::string> *files) {
    return walkDirectory(directory, [files](std::string path, const char *name, bool isDirectory) {
        // This also drops "." and "..", without which the recursion would enter the same folder
        // again and again.
        if (name[0] == '.') {
            return true;
        }
        if (!isDirectory) {
            files->push_back(std::move(path));
            return true;
        }
        path += '/';
        files->push_back(path);
        return listRecursively(path, files);
    });
}

// Called by nftw for each entry. A non-zero result stops the walk, so the first entry that cannot
// be removed ends removeDirectory, with the entries before it already gone.
int removeEntryReportingToStderr(const char *path, const struct stat *, int, FTW *) {
    if (std::remove(path) != 0) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

FileUtils *FileUtils::getInstance() {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the fully initialised object.
    FileUtils *instance = sharedFileUtils.load(std::memory_order_acquire);
    if (instance != nullptr) {
        return instance;
    }
    std::lock_guard<std::mutex> lock(instanceMutex);
    // Looked up again under the lock, because another thread may have created the object while
    // this one waited. Relaxed order is enough here, as the mutex already orders the two threads.
    instance = sharedFileUtils.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new FileUtilsApple();
        // A failed init stores null, so the next call tries again from the start.
        if (!instance->init()) {
            delete instance;
            instance = nullptr;
        }
        sharedFileUtils.store(instance, std::memory_order_release);
    }
    return instance;
}

// The singleton owns the given object from here on and deletes it at the next replacement. After a
// null delegate the next getInstance builds the default object again.
void FileUtils::setDelegate(FileUtils *delegate) {
    std::lock_guard<std::mutex> lock(instanceMutex);
    delete sharedFileUtils.exchange(delegate, std::memory_order_acq_rel);
}

FileUtils::FileUtils() = default;
FileUtils::~FileUtils() = default;

// A lookup combines each search path with each resolution, so both lists need at least one entry
// or no relative name resolves. The empty resolution stands for the file's own folder. The root is
// taken as it is now, so a subclass that has its own must set it before calling this.
bool FileUtils::init() {
    std::lock_guard<std::mutex> lock(_mutex);
    _searchPathArray.push_back(_defaultResRootPath);
    _searchResolutionsOrderArray.emplace_back();
    return true;
}

// The caller must hold _mutex; locking it here would deadlock, since it is not recursive. Clearing
// and counting belong together, as the count is what rejects answers worked out before the
// clearing.
void FileUtils::clearCacheLocked() {
    _fullPathCache.clear();
    ++_cacheGeneration;
}

void FileUtils::cacheFullPath(const std::string &name, const std::string &fullPath, std::uint64_t generation) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A lookup that began at generation 5 and ends after setSearchPaths has moved it to 6 still
    // returns its path to its caller, but does not store it.
    if (generation == _cacheGeneration) {
        _fullPathCache[name] = fullPath;
    }
}

void FileUtils::purgeCachedEntries() {
    std::lock_guard<std::mutex> lock(_mutex);
    clearCacheLocked();
}

// The status is dropped, so a missing file and an empty one both give an empty string;
// readFileContents tells them apart.
std::string FileUtils::getStringFromFile(const std::string &filename) {
    std::string text;
    ResizableBufferAdapter<std::string> adapter(&text);
    (void)readFileContents(filename, &adapter);
    return text;
}

Data FileUtils::getDataFromFile(const std::string &filename) {
    Data data;
    ResizableBufferAdapter<Data> adapter(&data);
    (void)readFileContents(filename, &adapter);
    return data;
}

FileUtils::Status FileUtils::readFileContents(const std::string &filename, ResizableBuffer *buffer) {
    if (filename.empty()) {
        return Status::NOT_FOUND;
    }
    // Names are resolved by the singleton, not by this object, so its search paths and its
    // overrides decide which file is read.
    FileUtils *instance = getInstance();
    const std::string fullPath = instance->fullPathForFilename(filename);
    if (fullPath.empty()) {
        return Status::NOT_FOUND;
    }
    FILE *file = std::fopen(instance->getSuitableFOpen(fullPath).c_str(), "rb");
    if (file == nullptr) {
        return Status::OPEN_FAILED;
    }
    struct stat info {};
    // The size is asked of the open file rather than of the path, so it belongs to the very file
    // that is read even if the path is replaced meanwhile.
    if (::fstat(::fileno(file), &info) != 0 || info.st_size < 0) {
        std::fclose(file);
        return Status::READ_FAILED;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    buffer->resize(size);
    // A null buffer is a failure only when there are bytes to store; an empty file is read
    // successfully without one.
    if (size > 0 && buffer->buffer() == nullptr) {
        std::fclose(file);
        return Status::READ_FAILED;
    }
    const std::size_t read = size > 0 ? std::fread(buffer->buffer(), 1, size, file) : 0;
    std::fclose(file);
    if (read < size) {
        // Cuts the buffer to the bytes that arrived, so a caller that ignores the status does not
        // take the unfilled rest for file content.
        buffer->resize(read);
        return Status::READ_FAILED;
    }
    return Status::OK;
}

unsigned char *FileUtils::getFileBytes(const std::string &filename, const char * /*mode*/, ssize_t *size) {
    Data data;
    ResizableBufferAdapter<Data> adapter(&data);
    // Bytes from a short read are discarded along with data, unlike in getDataFromFile, which
    // returns them.
    if (readFileContents(filename, &adapter) != Status::OK) {
        *size = 0;
        return nullptr;
    }
    // Ownership of the block passes to the caller, and the call also fills in the size.
    return data.releaseBuffer(size);
}

unsigned char *FileUtils::getFileBytesFromZip(const std::string &zipFilePath, const std::string &filename,
                                              ssize_t *size) {
    *size = 0;
    if (zipFilePath.empty() || !isConfinedEntryName(filename)) {
        return nullptr;
    }
    std::string reason;
    std::unique_ptr<ZipArchive> zip = ZipArchive::open(getInstance()->getSuitableFOpen(zipFilePath), &reason);
    // Exact, case-sensitive name.
    const ZipEntry *entry = zip != nullptr ? zip->find(filename) : nullptr;
    if (entry == nullptr) {
        return nullptr;
    }
    // The sizes come from the archive: bound them before allocating.
    const std::uint64_t length = entry->size;
    // The first test keeps the length within ssize_t, and the second rejects an entry larger than
    // its archive. For the third, 100 compressed bytes may claim up to 115195: (115195 - 4096) /
    // 1100 is 100, while 115196 gives 101 and is refused. Testing against the slack first keeps
    // the unsigned subtraction from wrapping.
    if (length > static_cast<std::uint64_t>(SSIZE_MAX) || entry->compressedSize > zip->fileSize() ||
        (length > kRatioSlack && (length - kRatioSlack) / kMaxInflateRatio > entry->compressedSize)) {
        return nullptr;
    }
    // malloc(0) may return null, which would make an empty entry look like a failure, so at least
    // one byte is requested.
    auto *bytes = static_cast<unsigned char *>(std::malloc(length > 0 ? length : 1));
    if (bytes == nullptr) {
        return nullptr;
    }
    // The reader holds the entry to its size and CRC: a damaged entry is a failure, not a short result.
    std::size_t filled = 0;
    const bool read = zip->read(
        *entry,
        [&](const unsigned char *chunk, std::size_t count) {
            // Chunks are appended in the order they arrive. Nothing here checks the space left, so
            // the block relies on the reader delivering no more than entry->size bytes.
            std::memcpy(bytes + filled, chunk, count);
            filled += count;
            return true;
        },
        &reason);
    if (!read) {
        std::free(bytes);
        return nullptr;
    }
    *size = static_cast<ssize_t>(length);
    return bytes;
}

// The search paths are the outer loop, so the first path is tried with all its resolutions before
// the second path is tried at all. Misses are not cached, so a file created later can still be
// found.
std::string FileUtils::fullPathForFilename(const std::string &filename) {
    if (filename.empty()) {
        return {};
    }
    if (isAbsolutePath(filename)) {
        return normalizePath(filename);
    }
    std::vector<std::string> searchPaths;
    std::vector<std::string> resolutions;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (auto cached = _fullPathCache.find(filename); cached != _fullPathCache.end()) {
            return cached->second;
        }
        searchPaths = _searchPathArray;
        resolutions = _searchResolutionsOrderArray;
        // Taken under the same lock as the two copies, so cacheFullPath can tell whether the state
        // they describe is still current.
        generation = _cacheGeneration;
    }
    // The file system is probed without the lock, so workers resolving paths do not queue.
    const std::string newFilename = lookupFilename(filename);
    for (const auto &searchPath : searchPaths) {
        for (const auto &resolution : resolutions) {
            std::string fullPath = resolveInSearchPath(newFilename, resolution, searchPath);
            if (!fullPath.empty()) {
                // Cached under the name the caller used, not the dictionary's replacement, so the
                // next lookup skips the dictionary as well.
                cacheFullPath(filename, fullPath, generation);
                return fullPath;
            }
        }
    }
    return {};
}

// Takes _mutex itself, so it must not be called with the lock held. A name without an entry comes
// back unchanged.
std::string FileUtils::lookupFilename(const std::string &filename) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto entry = _filenameLookupDict.find(filename);
    return entry != _filenameLookupDict.end() ? entry->second.asString() : filename;
}

void FileUtils::loadFilenameLookupDictionaryFromFile(const std::string &filename) {
    const std::string fullPath = fullPathForFilename(filename);
    if (fullPath.empty()) {
        return;
    }
    // The base getValueMapFromFile returns an empty map, so this has an effect only when the
    // singleton's class overrides it.
    ValueMap dictionary = getInstance()->getValueMapFromFile(fullPath);
    if (dictionary.empty()) {
        return;
    }
    auto metadata = dictionary.find("metadata");
    if (metadata == dictionary.end() || metadata->second.getType() != Value::Type::MAP) {
        return;
    }
    const ValueMap &meta = metadata->second.asValueMap();
    auto version = meta.find("version");
    // Only version 1 is accepted. As with the other early returns, the dictionary already in use
    // stays in place.
    if (version == meta.end() || version->second.asInt() != 1) {
        return;
    }
    auto filenames = dictionary.find("filenames");
    if (filenames != dictionary.end() && filenames->second.getType() == Value::Type::MAP) {
        setFilenameLookupDictionary(filenames->second.asValueMap());
    }
}

void FileUtils::setFilenameLookupDictionary(const ValueMap &dictionary) {
    // Copied before locking, so other threads do not wait while a large map is duplicated.
    ValueMap copy = dictionary;
    std::lock_guard<std::mutex> lock(_mutex);
    // Cached paths may come from the old mapping, so they go in the same locked step that installs
    // the new one.
    clearCacheLocked();
    _filenameLookupDict = std::move(copy);
}

// Pure text work with no test that the result exists: "a.png" relative to "ui/main.plist" gives
// "ui/a.png". Without a slash in relativeFile the name stands alone.
std::string FileUtils::fullPathFromRelativeFile(const std::string &filename, const std::string &relativeFile) {
    const std::size_t slash = relativeFile.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : relativeFile.substr(0, slash + 1);
    return directory + lookupFilename(filename);
}

void FileUtils::setSearchResolutionsOrder(const std::vector<std::string> &orders) {
    std::vector<std::string> resolutions;
    bool hasEmpty = false;
    for (const auto &order : orders) {
        hasEmpty = hasEmpty || order.empty();
        // The stored form ends with a slash, "hd" becoming "hd/", because lookups simply join the
        // pieces. An empty entry stays empty, as "/" would mean something else.
        resolutions.push_back(!order.empty() && !endsWithSlash(order) ? order + "/" : order);
    }
    if (!hasEmpty) {
        // Without an empty entry, files lying directly in their folder would not be found. It goes
        // last, so the named resolutions take precedence.
        resolutions.emplace_back();
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // Compared in stored form, so giving the same list again keeps the cache.
    if (resolutions == _searchResolutionsOrderArray) {
        return;
    }
    clearCacheLocked();
    _searchResolutionsOrderArray = std::move(resolutions);
}

void FileUtils::addSearchResolutionsOrder(const std::string &order, bool front) {
    const std::string resolution = !order.empty() && !endsWithSlash(order) ? order + "/" : order;
    std::lock_guard<std::mutex> lock(_mutex);
    if (front) {
        _searchResolutionsOrderArray.insert(_searchResolutionsOrderArray.begin(), resolution);
    } else {
        _searchResolutionsOrderArray.push_back(resolution);
    }
}

std::vector<std::string> FileUtils::getSearchResolutionsOrder() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _searchResolutionsOrderArray;
}

void FileUtils::setSearchPaths(const std::vector<std::string> &paths) {
    // A copy first: the caller may pass the list that getOriginalSearchPaths returned.
    const std::vector<std::string> copy = paths;
    std::lock_guard<std::mutex> lock(_mutex);
    applySearchPathsLocked(copy);
}

// The caller must hold _mutex. The list is kept as given beside the expanded one, so that it can
// be expanded again under another root. With root "/res/", "img" becomes "/res/img/" and "/data"
// becomes "/data/".
void FileUtils::applySearchPathsLocked(const std::vector<std::string> &paths) {
    _originalSearchPaths = paths;
    clearCacheLocked();
    _searchPathArray.clear();
    bool hasRoot = false;
    for (const auto &path : paths) {
        std::string fullPath = isAbsolutePath(path) ? path : _defaultResRootPath + path;
        if (!path.empty() && !endsWithSlash(path)) {
            fullPath += '/';
        }
        hasRoot = hasRoot || path == _defaultResRootPath;
        _searchPathArray.push_back(std::move(fullPath));
    }
    if (!hasRoot) {
        // The root is the last resort when the caller did not list it; a caller that names it
        // decides its place in the order.
        _searchPathArray.push_back(_defaultResRootPath);
    }
}

std::vector<std::string> FileUtils::getSearchPaths() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _searchPathArray;
}

std::vector<std::string> FileUtils::getOriginalSearchPaths() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _originalSearchPaths;
}

void FileUtils::setWritablePath(const std::string &path) {
    std::lock_guard<std::mutex> lock(_mutex);
    _writablePath = path;
}

std::string FileUtils::storedWritablePath() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _writablePath;
}

void FileUtils::setPopupNotify(bool notify) {
    popupNotify = notify;
}

bool FileUtils::isPopupNotify() const {
    return popupNotify;
}

// The base class parses no format. This and the other value map and vector readers return empty
// results, and their writers return false, until a subclass overrides them.
ValueMap FileUtils::getValueMapFromFile(const std::string & /*filename*/) {
    return {};
}

ValueMap FileUtils::getValueMapFromData(const char * /*bytes*/, int /*size*/) {
    return {};
}

bool FileUtils::writeToFile(ValueMap & /*dictionary*/, const std::string & /*fullPath*/) {
    return false;
}

bool FileUtils::writeStringToFile(const std::string &text, const std::string &fullPath) {
    // Lend the string's bytes to a Data without copying them, and take them back before it goes.
    Data data;
    // The const is cast away only to fit adoptBuffer; the base writeDataToFile only reads the
    // bytes.
    data.adoptBuffer(reinterpret_cast<unsigned char *>(const_cast<char *>(text.data())),
                     static_cast<ssize_t>(text.size()));
    const bool written = writeDataToFile(data, fullPath);
    (void)data.releaseBuffer();
    return written;
}

bool FileUtils::writeDataToFile(const Data &data, const std::string &fullPath) {
    // Opening with "wb" empties an existing file at once, so a write that fails later leaves
    // neither the old content nor the whole new one.
    FILE *file = std::fopen(getInstance()->getSuitableFOpen(fullPath).c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const auto size = static_cast<std::size_t>(data.getSize());
    const std::size_t written = size > 0 ? std::fwrite(data.getBytes(), 1, size, file) : 0;
    // A short write or a failed flush (a full disk) is reported, not taken for success.
    const bool closed = std::fclose(file) == 0;
    // The close has already run on its own line, so the file is closed after a short write too.
    // Empty data gives 0 == 0 and leaves an empty file.
    return written == size && closed;
}

bool FileUtils::writeValueMapToFile(ValueMap & /*dictionary*/, const std::string & /*fullPath*/) {
    return false;
}

bool FileUtils::writeValueVectorToFile(const ValueVector & /*vector*/, const std::string & /*fullPath*/) {
    return false;
}

// A hook for subclasses: paths pass through it just before they are opened, and the base leaves
// them unchanged.
std::string FileUtils::getSuitableFOpen(const std::string &filename) const {
    return filename;
}

ValueVector FileUtils::getValueVectorFromFile(const std::string & /*filename*/) {
    return {};
}

// An absolute name is tested on the disk. A relative one already in the cache is answered from
// there, without a new test.
bool FileUtils::isFileExist(const std::string &filename) {
    if (isAbsolutePath(filename)) {
        return isFileExistInternal(normalizePath(filename));
    }
    return !fullPathForFilename(filename).empty();
}

std::string FileUtils::getFileExtension(const std::string &filePath) const {
    const std::size_t dot = filePath.rfind('.');
    if (dot == std::string::npos) {
        return {};
    }
    // The dot is kept: "Map.TMX" gives ".tmx".
    std::string extension = filePath.substr(dot);
    // ASCII only: the process locale must not change the answer.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

bool FileUtils::isAbsolutePath(const std::string &path) const {
    return !path.empty() && path[0] == '/';
}

bool FileUtils::isDirectoryExistInternal(const std::string &dirPath) const {
    struct stat info {};
    return ::stat(dirPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileUtils::isDirectoryExist(const std::string &dirPath) {
    if (isAbsolutePath(dirPath)) {
        return isDirectoryExistInternal(normalizePath(dirPath));
    }
    std::vector<std::string> searchPaths;
    std::vector<std::string> resolutions;
    std::uint64_t generation = 0;
    std::string cached;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (auto entry = _fullPathCache.find(dirPath); entry != _fullPathCache.end()) {
            cached = entry->second;
        } else {
            searchPaths = _searchPathArray;
            resolutions = _searchResolutionsOrderArray;
            generation = _cacheGeneration;
        }
    }
    if (!cached.empty()) {
        // The cache is shared with file lookups, so a hit may name a plain file or a folder that
        // is gone by now; it is tested again.
        return isDirectoryExistInternal(cached);
    }
    for (const auto &searchPath : searchPaths) {
        for (const auto &resolution : resolutions) {
            const std::string candidate = fullPathForFilename(searchPath + dirPath + resolution);
            // A candidate that did not resolve is empty, and stat fails on an empty path, so it
            // counts as no folder.
            if (isDirectoryExistInternal(candidate)) {
                cacheFullPath(dirPath, candidate, generation);
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> FileUtils::listFiles(const std::string &dirPath) {
    std::vector<std::string> files;
    const std::string fullPath = fullPathForFilename(dirPath);
    // An absolute name comes back from fullPathForFilename untested, so the folder check is needed
    // here.
    if (fullPath.empty() || !isDirectoryExist(fullPath)) {
        return files;
    }
    // Entries gathered before a walk limit is hit are kept.
    (void)walkDirectory(fullPath, [&files](std::string path, const char *, bool isDirectory) {
        if (isDirectory) {
            path += '/';
        }
        files.push_back(std::move(path));
        return true;
    });
    return files;
}

void FileUtils::listFilesRecursively(const std::string &dirPath, std::vector<std::string> *files) {
    if (files == nullptr) {
        return;
    }
    const std::string fullPath = fullPathForFilename(dirPath);
    if (fullPath.empty() || !isDirectoryExist(fullPath)) {
        return;
    }
    (void)listRecursively(fullPath, files);
}

bool FileUtils::createDirectory(const std::string &dirPath) {
    if (isDirectoryExist(dirPath)) {
        return true;
    }
    std::size_t position = 0;
    while (position != std::string::npos) {
        // The search starts one past the last separator, so a leading slash is never a prefix of
        // its own: "/a/b" gives "/a", then "/a/b". When no separator is left, position is npos,
        // the prefix is the whole path and the loop ends after it.
        position = dirPath.find_first_of("/\\", position + 1);
        const std::string prefix = dirPath.substr(0, position);
        if (prefix.empty()) {
            continue;
        }
        DIR *dir = ::opendir(prefix.c_str());
        if (dir != nullptr) {
            ::closedir(dir);
            continue;
        }
        // EEXIST is accepted because another thread or process may have made the folder after the
        // opendir test, and because an existing folder may refuse to be opened. The process umask
        // narrows the 0777 mode. Folders made before a failure are left in place.
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

bool FileUtils::removeDirectory(const std::string &dirPath) {
    // Depth first, symbolic links not followed, at most 64 directories open at once.
    return ::nftw(dirPath.c_str(), removeEntryReportingToStderr, 64, FTW_DEPTH | FTW_PHYS) == 0;
}

bool FileUtils::removeFile(const std::string &filePath) {
    return std::remove(filePath.c_str()) == 0;
}

bool FileUtils::renameFile(const std::string &path, const std::string &oldName, const std::string &name) {
    return renameFile(path + oldName, path + name);
}

bool FileUtils::renameFile(const std::string &oldFullPath, const std::string &newFullPath) {
    return std::rename(oldFullPath.c_str(), newFullPath.c_str()) == 0;
}

long FileUtils::getFileSize(const std::string &filePath) {
    std::string fullPath = filePath;
    // An absolute name is examined as given, without normalising it.
    if (!isAbsolutePath(filePath)) {
        fullPath = fullPathForFilename(filePath);
        if (fullPath.empty()) {
            return 0;
        }
    }
    struct stat info {};
    if (::stat(fullPath.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<long>(info.st_size);
}

std::string FileUtils::normalizePath(const std::string &path) const {
    // "/./" becomes "/" in one left-to-right pass over non-overlapping matches.
    std::string result;
    result.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        if (path.compare(i, 3, "/./") == 0) {
            result += '/';
            i += 3;
        } else {
            result += path[i++];
        }
    }
    // A final "/." has no slash after it, so the pass above leaves it: "/res/." becomes "/res"
    // here.
    if (result.size() >= 2 && result.compare(result.size() - 2, 2, "/.") == 0) {
        result.erase(result.size() - 2);
    }
    // Each "name/.." goes; dots starting at index 0 to 2 have no name before them to remove.
    for (;;) {
        const std::size_t dots = result.find("..");
        // Dots that cannot be removed must end the loop, since find would return the same ones for
        // ever. The bound also keeps dots - 2 from wrapping below zero.
        if (dots == std::string::npos || dots <= 2) {
            break;
        }
        // dots - 2 steps over the slash before the dots. In "/res/img/../a.png" the dots are at 9,
        // the search from 7 finds the slash at 4, and erasing 7 characters leaves "/res/a.png".
        const std::size_t slash = result.rfind('/', dots - 2);
        if (slash == std::string::npos) {
            break;
        }
        result.erase(slash, dots + 2 - slash);
    }
    return result;
}

std::string FileUtils::getFileDir(const std::string &path) const {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : normalizePath(path.substr(0, slash));
}

std::string FileUtils::getDefaultResourceRootPath() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _defaultResRootPath;
}

void FileUtils::setDefaultResourceRootPath(const std::string &path) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (path == _defaultResRootPath) {
        return;
    }
    clearCacheLocked();
    _defaultResRootPath = !path.empty() && !endsWithSlash(path) ? path + "/" : path;
    // Relative search paths were expanded with the old root, so the list is rebuilt from the texts
    // as given. The new root must be stored first, because the rebuild reads it: "img" moves from
    // "/old/img/" to "/new/img/".
    const std::vector<std::string> originals = _originalSearchPaths;
    applySearchPathsLocked(originals);
}

void FileUtils::addSearchPath(const std::string &searchpath, bool front) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::string fullPath = isAbsolutePath(searchpath) ? searchpath : _defaultResRootPath + searchpath;
    if (!fullPath.empty() && !endsWithSlash(fullPath)) {
        fullPath += '/';
    }
    if (front) {
        // Both lists get the entry at the same end: the expanded one serves lookups, the other
        // lets a later change of root expand it again.
        _originalSearchPaths.insert(_originalSearchPaths.begin(), searchpath);
        _searchPathArray.insert(_searchPathArray.begin(), fullPath);
    } else {
        _originalSearchPaths.push_back(searchpath);
        _searchPathArray.push_back(fullPath);
    }
}

// The resolution folder goes between the file's folder and its name: "ui/a.png" with "hd/" in
// "/res/" is looked for as "/res/ui/hd/a.png".
std::string FileUtils::resolveInSearchPath(const std::string &filename, const std::string &resolution,
                                           const std::string &searchPath) {
    const std::size_t slash = filename.rfind('/');
    const std::string directoryPart = slash == std::string::npos ? std::string() : filename.substr(0, slash + 1);
    const std::string filePart = slash == std::string::npos ? filename : filename.substr(slash + 1);
    return resolveInDirectory(searchPath + directoryPart + resolution, filePart);
}

std::string FileUtils::resolveInDirectory(const std::string &directory, const std::string &filename) {
    std::string path = directory;
    // An empty directory gets no slash, which would turn a relative name into one at the file
    // system root.
    if (!path.empty() && !endsWithSlash(path)) {
        path += '/';
    }
    // Normalised before the test, so the path that is tested is exactly the one returned and
    // cached.
    path = normalizePath(path + filename);
    return isFileExistInternal(path) ? path : std::string();
}

void FileUtils::compactValueMap(ValueMap & /*dictionary*/) {}

void FileUtils::compactValueVector(ValueVector & /*vector*/) {}

} // namespace kelvo
