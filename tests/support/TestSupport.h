#pragma once
// Small helpers shared by the tests: scratch folders, whole-file reads, running tools and the
// process's resident memory.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::testing {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when it is missing.
int64_t statusBytes(const std::string &field);
// Starts the peak resident size ("VmHWM") again from the current one; false where the kernel cannot.
bool resetPeakResident();

// A fresh folder under the system temp dir, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return _path; }
    std::filesystem::path operator/(const std::string &name) const { return _path / name; }

private:
    std::filesystem::path _path;
};

std::string readFile(const std::filesystem::path &path);
void writeFile(const std::filesystem::path &path, const std::string &contents);

// Runs argv[0] (looked up on PATH, no shell) and waits; true when it exits with status 0.
bool runProgram(const std::vector<std::string> &argv);
// runProgram of python3 with these arguments.
bool runPython(const std::vector<std::string> &arguments);

} // namespace kelvo::testing
