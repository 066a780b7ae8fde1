#pragma once
// Runs the real brannick from a temporary bundle whose Resources hold the scripts a test writes,
// and watches its combined output as it runs.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace kelvo::testing {

// The files of a bundle that runs one main.js without the game's adapter.
inline std::map<std::string, std::string> mainScript(const std::string &main) {
    return {{"jsb-adapter/jsb-builtin.js", "// no adapter needed"}, {"main.js", main}};
}

// A bundle: the binary beside a Resources folder with the given files (relative path -> text).
class ScriptBundle {
public:
    explicit ScriptBundle(const std::map<std::string, std::string> &files) {
        namespace fs = std::filesystem;
        _binary = _dir / "brannick";
        std::error_code error;
        fs::create_hard_link(BRANNICK_BINARY, _binary, error);
        if (error) {
            fs::copy_file(BRANNICK_BINARY, _binary);
        }
        for (const auto &[path, text] : files) {
            addFile(path, text);
        }
    }

    void addFile(const std::string &path, const std::string &text) {
        const std::filesystem::path full = resources() / path;
        std::filesystem::create_directories(full.parent_path());
        writeFile(full, text);
    }

    std::filesystem::path resources() const { return _dir / "Resources"; }
    const std::filesystem::path &binary() const { return _binary; }
    std::filesystem::path outputPath() const { return _dir / "output.txt"; }

private:
    TempDir _dir;
    std::filesystem::path _binary;
};

// The test's environment with the "NAME=value" entries of extra in place of its own, and without the
// variables named in without.
inline std::vector<std::string> environmentWith(const std::vector<std::string> &extra,
                                                const std::vector<std::string> &without = {}) {
    std::vector<std::string> variables;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        bool replaced = false;
        for (const std::string &e : extra) {
            replaced |= entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0;
        }
        for (const std::string &name : without) {
            replaced |= entry.rfind(name + "=", 0) == 0;
        }
        if (!replaced) {
            variables.push_back(entry);
        }
    }
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
}

// How often a text must stand in a game's output.
struct TextCount {
    const char *text;
    int times;
};

class RunningGame {
public:
    // extraEnvironment: "NAME=value" entries that replace the test's own.
    explicit RunningGame(const ScriptBundle &bundle, const std::vector<std::string> &extraEnvironment = {})
        : _output(bundle.outputPath()) {
        std::vector<std::string> variables = environmentWith(extraEnvironment);
        std::vector<char *> envp;
        for (std::string &variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, _output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string program = bundle.binary().string();
        char *argv[] = {program.data(), nullptr};
        if (posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            _pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningGame() {
        if (_pid > 0 && !_ended) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    RunningGame(const RunningGame &) = delete;
    RunningGame &operator=(const RunningGame &) = delete;

    pid_t pid() const { return _pid; }
    std::string output() const { return readFile(_output); }

    // Occurrences of text in the output so far.
    int count(const std::string &text) const {
        const std::string all = output();
        int found = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
            ++found;
        }
        return found;
    }

    void expectCounts(std::initializer_list<TextCount> counts) const {
        const std::string all = output();
        for (const TextCount &expected : counts) {
            EXPECT_EQ(count(expected.text), expected.times) << expected.text << "\n" << all;
        }
    }

    // Waits until the text occurs at least times times; false on timeout or when the game ended.
    bool waitFor(const std::string &text, int times = 1, std::chrono::seconds timeout = std::chrono::seconds(90)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (count(text) >= times) {
                return true;
            }
            if (hasEnded()) {
                return count(text) >= times;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status, or -1 when the game did not end in time (it is then killed).
    int waitForExit(std::chrono::seconds timeout = std::chrono::seconds(90)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!hasEnded()) {
            if (std::chrono::steady_clock::now() > end) {
                kill(_pid, SIGKILL);
                waitpid(_pid, &_status, 0);
                _ended = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(_status) ? WEXITSTATUS(_status) : 128 + WTERMSIG(_status);
    }

    // Resident memory in KiB from /proc; 0 when unreadable.
    long residentKiB() const {
        std::ifstream status("/proc/" + std::to_string(_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stol(line.substr(6));
            }
        }
        return 0;
    }

private:
    bool hasEnded() {
        if (_ended) {
            return true;
        }
        if (waitpid(_pid, &_status, WNOHANG) == _pid) {
            _ended = true;
        }
        return _ended;
    }

    std::filesystem::path _output;
    pid_t _pid = -1;
    int _status = 0;
    bool _ended = false;
};

// Waits for a game whose script closes it; its whole output goes into output, and into the failure
// when the game did not start, did not end within the timeout or ended with another status than 0.
inline ::testing::AssertionResult exitsCleanly(RunningGame &game, std::string &output,
                                               std::chrono::seconds timeout = std::chrono::seconds(60)) {
    if (game.pid() <= 0) {
        return ::testing::AssertionFailure() << "the game did not start";
    }
    const int status = game.waitForExit(timeout);
    output = game.output();
    if (status != 0) {
        return ::testing::AssertionFailure() << "exit status " << status << "\n" << output;
    }
    return ::testing::AssertionSuccess();
}

// The lines of the output that start with prefix, prefix removed.
inline std::vector<std::string> linesStartingWith(const std::string &output, const std::string &prefix) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line.substr(prefix.size()));
        }
        start = end + 1;
    }
    return lines;
}

} // namespace kelvo::testing
