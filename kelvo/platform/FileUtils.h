#pragma once
// The engine's single way to find, read and write files: search paths and resolution orders, a
// full-path cache, whole-file reads and writes, directories and listings. The singleton may be
// used from any thread; the search state and the cache are guarded by one lock.
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "kelvo/base/Data.h"
#include "kelvo/base/ResizableBuffer.h"
#include "kelvo/base/Value.h"

namespace kelvo {

class FileUtils {
public:
    enum class Status {
        OK = 0,
        NOT_FOUND = 1,   // empty name, or no full path found
        OPEN_FAILED = 2, // the file could not be opened for reading
        READ_FAILED = 3, // its size could not be read, or fewer bytes were read than it holds
    };

    // The singleton, a FileUtilsApple made and initialised on first use; null when init fails.
    static FileUtils *getInstance();
    // Deletes the current singleton and installs the given object (may be null; init is not run).
    static void setDelegate(FileUtils *delegate);

    virtual ~FileUtils();

    virtual void purgeCachedEntries();

    // Whole-file reads through the search paths; empty when not found or not opened, the bytes
    // read so far after a short read.
    virtual std::string getStringFromFile(const std::string &filename);
    virtual Data getDataFromFile(const std::string &filename);
    [[nodiscard]] virtual Status readFileContents(const std::string &filename, ResizableBuffer *buffer);
    // A malloc'd block (caller frees) and its size; null and 0 unless the whole file was read.
    [[nodiscard]] virtual unsigned char *getFileBytes(const std::string &filename, const char *mode, ssize_t *size);
    // One entry of a zip archive (the archive path is used as it is); null and 0 on any failure,
    // for an entry name that is absolute or climbs with "..", and for a damaged entry.
    [[nodiscard]] virtual unsigned char *getFileBytesFromZip(const std::string &zipFilePath,
                                                             const std::string &filename, ssize_t *size);

    // Empty when nothing is found; absolute names come back normalised without any test.
    virtual std::string fullPathForFilename(const std::string &filename);
    virtual void loadFilenameLookupDictionaryFromFile(const std::string &filename);
    virtual void setFilenameLookupDictionary(const ValueMap &dictionary);
    virtual std::string fullPathFromRelativeFile(const std::string &filename, const std::string &relativeFile);
    virtual void setSearchResolutionsOrder(const std::vector<std::string> &orders);
    virtual void addSearchResolutionsOrder(const std::string &order, bool front = false);
    virtual std::vector<std::string> getSearchResolutionsOrder() const;
    virtual void setSearchPaths(const std::vector<std::string> &paths);
    virtual std::vector<std::string> getSearchPaths() const;
    virtual std::vector<std::string> getOriginalSearchPaths() const;
    virtual std::string getWritablePath() const = 0;
    // Stored as given; an empty text means the platform default.
    virtual void setWritablePath(const std::string &path);
    virtual void setPopupNotify(bool notify);
    virtual bool isPopupNotify() const;

    virtual ValueMap getValueMapFromFile(const std::string &filename);
    virtual ValueMap getValueMapFromData(const char *bytes, int size);
    [[nodiscard]] virtual bool writeToFile(ValueMap &dictionary, const std::string &fullPath);
    [[nodiscard]] virtual bool writeStringToFile(const std::string &text, const std::string &fullPath);
    [[nodiscard]] virtual bool writeDataToFile(const Data &data, const std::string &fullPath);
    [[nodiscard]] virtual bool writeValueMapToFile(ValueMap &dictionary, const std::string &fullPath);
    [[nodiscard]] virtual bool writeValueVectorToFile(const ValueVector &vector, const std::string &fullPath);
    virtual std::string getSuitableFOpen(const std::string &filename) const;
    virtual ValueVector getValueVectorFromFile(const std::string &filename);

    virtual bool isFileExist(const std::string &filename);
    // From the last "." of the whole path, in lower case; empty without a ".".
    virtual std::string getFileExtension(const std::string &filePath) const;
    virtual bool isAbsolutePath(const std::string &path) const;
    virtual bool isDirectoryExist(const std::string &dirPath);
    // Every entry ("." and ".." included) as a path; folders end with "/".
    virtual std::vector<std::string> listFiles(const std::string &dirPath);
    // Every entry below the folder, depth first, folders (ending with "/") before their content;
    // names beginning with "." are skipped.
    virtual void listFilesRecursively(const std::string &dirPath, std::vector<std::string> *files);
    [[nodiscard]] virtual bool createDirectory(const std::string &dirPath);
    [[nodiscard]] virtual bool removeDirectory(const std::string &dirPath);
    [[nodiscard]] virtual bool removeFile(const std::string &filePath);
    // Joins the folder and each name with no separator added.
    [[nodiscard]] virtual bool renameFile(const std::string &path, const std::string &oldName, const std::string &name);
    [[nodiscard]] virtual bool renameFile(const std::string &oldFullPath, const std::string &newFullPath);
    // 0 for an unresolved relative name, -1 when the file cannot be examined.
    virtual long getFileSize(const std::string &filePath);
    // Puts the default resource root into the search paths and an empty resolution order;
    // getInstance runs it, setDelegate does not.
    virtual bool init();

    // Reads a whole file into a buffer the caller supplies: a ResizableBuffer, or a std::string or
    // Data through the matching adapter.
    [[nodiscard]] Status getContents(const std::string &filename, ResizableBuffer *buffer) {
        return readFileContents(filename, buffer);
    }
    template <typename T>
    requires(!std::is_base_of_v<ResizableBuffer, T>) [[nodiscard]] Status
        getContents(const std::string &filename, T *target) {
        ResizableBufferAdapter<T> adapter(target);
        return readFileContents(filename, &adapter);
    }

    // Collapses "/./" and a final "/.", then drops each "name/.." whose dots start past index 2.
    std::string normalizePath(const std::string &path) const;
    // The text before the last "/", normalised; empty without a "/".
    std::string getFileDir(const std::string &path) const;
    std::string getDefaultResourceRootPath() const;
    void setDefaultResourceRootPath(const std::string &path);
    void addSearchPath(const std::string &path, bool front = false);

protected:
    FileUtils();

    virtual std::string lookupFilename(const std::string &filename);
    virtual bool isFileExistInternal(const std::string &filePath) const = 0;
    virtual bool isDirectoryExistInternal(const std::string &dirPath) const;
    virtual std::string resolveInSearchPath(const std::string &filename, const std::string &resolution,
                                            const std::string &searchPath);
    virtual std::string resolveInDirectory(const std::string &directory, const std::string &filename);
    virtual void compactValueMap(ValueMap &dictionary);
    virtual void compactValueVector(ValueVector &vector);

    // The writable path as stored by setWritablePath (empty when none was set).
    std::string storedWritablePath() const;

private:
    void applySearchPathsLocked(const std::vector<std::string> &paths);
    void clearCacheLocked();
    void cacheFullPath(const std::string &name, const std::string &fullPath, std::uint64_t generation);

    mutable std::mutex _mutex;
    ValueMap _filenameLookupDict;
    std::vector<std::string> _searchResolutionsOrderArray;
    std::vector<std::string> _searchPathArray;
    std::vector<std::string> _originalSearchPaths;
    std::string _defaultResRootPath;
    std::unordered_map<std::string, std::string> _fullPathCache;
    std::string _writablePath;
    // Bumped whenever the cache is emptied, so that a resolution that started before a change of
    // the search state does not put its stale answer into the fresh cache.
    std::uint64_t _cacheGeneration = 0;
};

} // namespace kelvo
