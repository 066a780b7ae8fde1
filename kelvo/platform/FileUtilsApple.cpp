/*
 * Resolves file names, manages directories and moves property lists between disk and Value trees.
 * Absolute paths are checked with stat, while relative ones go to the resource lookup of the
 * bundle taken at construction, after inner ".." components are folded away. Reading returns a
 * container when the parsed root has the expected type and an empty one otherwise, so a failed
 * read looks the same as an empty list. Map writing first strips NONE values through two mutually
 * recursive methods; vector writing takes its input unchanged.
 */
#include "kelvo/platform/FileUtilsApple.h"

#include "kelvo/base/Log.h"
#include "kelvo/platform/linux/property_list.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace kelvo {
namespace {

// Follows symbolic links and holds for directories as well as files; a dangling link counts as
// missing.
bool exists(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Callback for nftw, which stops at the first nonzero result and returns it, so one failure ends
// the walk in removeDirectory with the earlier entries already gone.
int removeEntryReportingToLog(const char *path, const struct stat *, int, FTW *) {
    if (std::remove(path) != 0) {
        log("Fail to remove: %s ", path);
        return -1;
    }
    return 0;
}

// "a/b/../c/" becomes "a/c/": each ".." takes the component before it, unless it comes first.
std::string collapseParentComponents(const std::string &directory) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start < directory.size()) {
        std::size_t end = directory.find('/', start);
        if (end == std::string::npos) {
            end = directory.size();
        }
        // Skips the empty pieces made by a leading or doubled slash, so "a//b" gives a and b.
        if (end > start) {
            components.push_back(directory.substr(start, end - start));
        }
        start = end + 1;
    }
    // Removes one pair per pass and searches again from the start, since an erase shifts the
    // indexes: in a, b, .., c the ".." is at index 2 and takes b with it, leaving a, c. A ".." at
    // index 0 has nothing to take and ends the loop, so "a/../../b/" comes out as "../b/".
    for (;;) {
        std::size_t index = 0;
        while (index < components.size() && components[index] != "..") {
            ++index;
        }
        if (index == 0 || index == components.size()) {
            break;
        }
        components.erase(components.begin() + static_cast<std::ptrdiff_t>(index) - 1,
                         components.begin() + static_cast<std::ptrdiff_t>(index) + 1);
    }
    std::string joined;
    for (const auto &component : components) {
        joined += component;
        joined += '/';
    }
    return joined;
}

} // namespace

FileUtilsApple::FileUtilsApple() : _bundle(platform::bundle::mainBundle()) {}

FileUtilsApple::~FileUtilsApple() = default;

std::string FileUtilsApple::getWritablePath() const {
    std::string stored = storedWritablePath();
    if (!stored.empty()) {
        return stored;
    }
    return platform::bundle::writableDirectory() + "/";
}

bool FileUtilsApple::isFileExistInternal(const std::string &filePath) const {
    if (filePath.empty()) {
        return false;
    }
    if (filePath[0] == '/') {
        return exists(filePath);
    }
    // Splits after the last slash, which stays with the directory: "img/a.png" gives "img/" and
    // "a.png", a bare name gives an empty directory.
    const std::size_t slash = filePath.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : filePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    return !_bundle.pathForResource(name, directory).empty();
}

std::string FileUtilsApple::resolveInDirectory(const std::string &directory, const std::string &filename) {
    if (!directory.empty() && directory[0] == '/') {
        // Search-path directories already end with "/".
        std::string path = directory + filename;
        return exists(path) ? path : std::string();
    }
    std::string bundleDirectory = directory;
    // A leading ".." is passed on as it is; a later one is folded, such as "res/../img/" to
    // "img/".
    const std::size_t dots = directory.find("..");
    if (dots != std::string::npos && dots != 0) {
        bundleDirectory = collapseParentComponents(directory);
    }
    return _bundle.pathForResource(filename, bundleDirectory);
}

bool FileUtilsApple::createDirectory(const std::string &dirPath) {
    if (isDirectoryExist(dirPath)) {
        return true;
    }
    if (dirPath.empty()) {
        return false;
    }
    // Every missing parent too, with the default permissions.
    std::size_t position = 0;
    // Searching from position + 1 steps over a leading slash: "/a/b" tries "/a", then the whole
    // path once find returns npos, which also ends the loop. EEXIST is accepted because upper
    // levels may already be there; a plain file with the final name is caught by the check after
    // the loop.
    while (position != std::string::npos) {
        position = dirPath.find('/', position + 1);
        const std::string prefix = dirPath.substr(0, position);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return isDirectoryExistInternal(dirPath);
}

bool FileUtilsApple::removeDirectory(const std::string &dirPath) {
    if (dirPath.empty()) {
        return false;
    }
    // Depth first, symbolic links not followed, at most 64 directories open at once.
    return ::nftw(dirPath.c_str(), removeEntryReportingToLog, 64, FTW_DEPTH | FTW_PHYS) == 0;
}

ValueMap FileUtilsApple::getValueMapFromFile(const std::string &filename) {
    const Data data = getInstance()->getDataFromFile(filename);
    if (data.isNull()) {
        return {};
    }
    return getValueMapFromData(reinterpret_cast<const char *>(data.getBytes()), static_cast<int>(data.getSize()));
}

ValueMap FileUtilsApple::getValueMapFromData(const char *bytes, int size) {
    Value root;
    if (bytes == nullptr || size <= 0 || !platform::property_list::parse(bytes, static_cast<std::size_t>(size), root) ||
        root.getType() != Value::Type::MAP) {
        return {};
    }
    return std::move(root.asValueMapMutable());
}

ValueVector FileUtilsApple::getValueVectorFromFile(const std::string &filename) {
    const std::string fullPath = fullPathForFilename(filename);
    if (fullPath.empty()) {
        return {};
    }
    const Data data = getDataFromFile(fullPath);
    Value root;
    if (data.isNull() ||
        !platform::property_list::parse(data.getBytes(), static_cast<std::size_t>(data.getSize()), root) ||
        root.getType() != Value::Type::VECTOR) {
        return {};
    }
    return std::move(root.asValueVectorMutable());
}

bool FileUtilsApple::writeToFile(ValueMap &dictionary, const std::string &fullPath) {
    return writeValueMapToFile(dictionary, fullPath);
}

bool FileUtilsApple::writeValueMapToFile(ValueMap &dictionary, const std::string &fullPath) {
    // Must come before the Value is built, because NONE has no property-list form and would make
    // the write fail.
    compactValueMap(dictionary);
    return platform::property_list::writeXmlAtomically(Value(dictionary), fullPath);
}

bool FileUtilsApple::writeValueVectorToFile(const ValueVector &vector, const std::string &fullPath) {
    return platform::property_list::writeXmlAtomically(Value(vector), fullPath);
}

// erase returns the entry after the removed one, so the iterator is advanced by hand just when an
// entry is kept. Nested containers are cleaned in place and stay even if they end up empty.
void FileUtilsApple::compactValueMap(ValueMap &dictionary) {
    for (auto entry = dictionary.begin(); entry != dictionary.end();) {
        Value &value = entry->second;
        if (value.getType() == Value::Type::NONE) {
            entry = dictionary.erase(entry);
            continue;
        }
        if (value.getType() == Value::Type::MAP) {
            compactValueMap(value.asValueMapMutable());
        } else if (value.getType() == Value::Type::VECTOR) {
            compactValueVector(value.asValueVectorMutable());
        }
        ++entry;
    }
}

// Later elements move down when one is removed, so positions change: NONE, 1, NONE, 2 becomes 1,
// 2.
void FileUtilsApple::compactValueVector(ValueVector &vector) {
    for (auto element = vector.begin(); element != vector.end();) {
        if (element->getType() == Value::Type::NONE) {
            element = vector.erase(element);
            continue;
        }
        if (element->getType() == Value::Type::MAP) {
            compactValueMap(element->asValueMapMutable());
        } else if (element->getType() == Value::Type::VECTOR) {
            compactValueVector(element->asValueVectorMutable());
        }
        ++element;
    }
}

} // namespace kelvo
