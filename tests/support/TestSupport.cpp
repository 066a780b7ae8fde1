/*
 * Wraps the system calls the tests share: memory figures from /proc, scratch folders, whole-file
 * reads and writes, and child processes run to their end. Most failures come back as a value (-1,
 * false or an empty string); TempDir throws, since a test cannot go on without its folder.
 */
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

extern char **environ;

namespace kelvo::testing {

int64_t statusBytes(const std::string &field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            // stoll skips the blanks and stops at the unit: "VmRSS:   1234 kB" gives 1234 * 1024 =
            // 1263616.
            return std::stoll(line.substr(field.size() + 1)) * 1024;
        }
    }
    return -1;
}

bool resetPeakResident() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    // The write reaches the kernel at the flush, so a refusal shows in the stream state only after
    // it.
    out.flush();
    return static_cast<bool>(out);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brannick-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real name.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    _path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form does not throw on a failed removal, which in a destructor would end the
    // program.
    std::filesystem::remove_all(_path, ignored);
}

std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path &path, const std::string &contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

bool runProgram(const std::vector<std::string> &argv) {
    if (argv.empty()) {
        return false;
    }
    std::vector<std::string> copies = argv;
    std::vector<char *> pointers;
    for (auto &a : copies) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    // A child killed by a signal counts as failed too.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runPython(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {"python3"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv);
}

} // namespace kelvo::testing
