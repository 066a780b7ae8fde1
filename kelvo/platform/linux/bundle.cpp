/*
 * Finds resources beside the executable and prepares a per-user folder for writing. mainBundle
 * derives the resource folder from the executable's path; pathForResource joins a name to it,
 * normalises the result and returns it only when it stays inside that folder and exists.
 * writableDirectory takes its base from the environment or the password database and creates the
 * folders that are absent.
 */
#include "kelvo/platform/linux/bundle.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace kelvo::platform::bundle {
namespace {

std::string readProcSelfExe() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        // readlink cuts a long path without an error, so a completely filled buffer may hold a
        // truncated one: a result of 4096 bytes is read again with 8192. It adds no terminator
        // either, hence the explicit length.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::atomic<ExecutablePathReader> executablePathReader{&readProcSelfExe};

// Compares whole path elements, not characters: /app/Resources2 is not inside /app/Resources. Both
// paths must already be normalised, since a ".." element would be compared like an ordinary name.
// The root counts as inside itself.
bool isInside(const std::filesystem::path &root, const std::filesystem::path &candidate) {
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (r->empty()) {
            continue; // the empty element of a trailing "/"
        }
        if (c == candidate.end() || *r != *c) {
            return false;
        }
    }
    return true;
}

std::string homeDirectory() {
    const char *home = std::getenv("HOME");
    // A missing or relative HOME falls through to the password database entry of the real user id.
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
        return result->pw_dir;
    }
    return {};
}

// mkdir -p with mode 0700 for every folder it has to make.
void makePrivateDirectories(const std::string &path) {
    std::string prefix;
    std::size_t position = 0;
    while (position != std::string::npos) {
        // Searching from 1 skips the leading slash: /a/b makes /a, then /a/b on the last pass,
        // when find returns npos and substr takes the whole path.
        position = path.find('/', position + 1);
        prefix = path.substr(0, position);
        if (prefix.empty()) {
            continue;
        }
        // EEXIST is the usual answer for the upper folders, whose mode stays as it is.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return;
        }
    }
}

} // namespace

Bundle::Bundle(std::string resourcePath) : _resourcePath(std::move(resourcePath)) {
    while (_resourcePath.size() > 1 && _resourcePath.back() == '/') {
        _resourcePath.pop_back();
    }
}

std::string Bundle::pathForResource(std::string_view name, std::string_view directory) const {
    if (name.empty() || _resourcePath.empty()) {
        return {};
    }
    std::string joined = _resourcePath;
    joined += '/';
    joined += directory;
    if (!directory.empty() && directory.back() != '/') {
        joined += '/';
    }
    joined += name;
    // Names come from scripts and data files: nothing outside the resource folder is found.
    const std::filesystem::path candidate = std::filesystem::path(joined).lexically_normal();
    if (!isInside(std::filesystem::path(_resourcePath).lexically_normal(), candidate)) {
        return {};
    }
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) {
        return {};
    }
    std::string result = candidate.string();
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    return result;
}

Bundle mainBundle() {
    const std::string executable = executablePathReader.load()();
    const std::size_t slash = executable.rfind('/');
    if (executable.empty() || slash == std::string::npos) {
        return Bundle({});
    }
    // The slash is kept: /opt/game/app gives /opt/game/Resources.
    return Bundle(executable.substr(0, slash + 1) + "Resources");
}

std::string writableDirectory() {
    std::string base;
    // The XDG rules ignore a relative value.
    const char *dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        base = dataHome;
    } else {
        base = homeDirectory() + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    std::string directory = base + "/Brannick";
    makePrivateDirectories(directory);
    return directory;
}

void setExecutablePathReaderForTesting(ExecutablePathReader reader) {
    executablePathReader = reader != nullptr ? reader : &readProcSelfExe;
}

} // namespace kelvo::platform::bundle
