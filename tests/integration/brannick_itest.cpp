// Runs the real brannick from a temporary bundle and drives it as a user would.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../platform/WindowTesting.h"

extern char **environ;

namespace fs = std::filesystem;
using namespace kelvo::testing;

namespace {

// The binary beside a copy of the sample game's Resources, the layout of an installed bundle.
fs::path makeBundle(const TempDir &dir) {
    const fs::path binary = dir / "brannick";
    std::error_code error;
    fs::create_hard_link(BRANNICK_BINARY, binary, error);
    if (error) {
        fs::copy_file(BRANNICK_BINARY, binary);
    }
    fs::copy(fs::path(KELVO_SOURCE_DIR) / "samples/game/Resources", dir / "Resources", fs::copy_options::recursive);
    return binary;
}

struct Process {
    pid_t pid = -1;
    fs::path output;
};

Process start(const fs::path &binary, const fs::path &output, bool withDisplay) {
    std::vector<std::string> variables;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        if (withDisplay || std::strncmp(*variable, "DISPLAY=", 8) != 0) {
            variables.emplace_back(*variable);
        }
    }
    std::vector<char *> envp;
    for (auto &variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = binary.string();
    char *argv[] = {program.data(), nullptr};
    Process process;
    process.output = output;
    if (posix_spawn(&process.pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        process.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return process;
}

// The exit status, or -1 when the process did not end in time (it is then killed).
int waitForExit(const Process &process, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(process.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(process.pid, SIGKILL);
            waitpid(process.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Window waitForWindow(Display *display, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (Window window = findWindowByName(display, "Brannick")) {
            return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

} // namespace

TEST(Brannick, OpensItsWindowAndExitsCleanlyWhenTheWindowIsClosed) {
    TempDir dir;
    const fs::path binary = makeBundle(dir);
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Process process = start(binary, dir / "output.txt", true);
    ASSERT_GT(process.pid, 0);

    const Window window = waitForWindow(display, std::chrono::seconds(20));
    if (window == 0) {
        kill(process.pid, SIGKILL);
        waitpid(process.pid, nullptr, 0);
        XCloseDisplay(display);
        FAIL() << "no window; output:\n" << readFile(process.output);
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    EXPECT_EQ(attributes.width, 960);
    EXPECT_EQ(attributes.height, 540);

    // Let it run some frames, then close it the way a window manager's close button does.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    requestWindowClose(display, window);
    const int status = waitForExit(process, std::chrono::seconds(20));
    XCloseDisplay(display);
    const std::string output = readFile(process.output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("GLFWError"), std::string::npos) << output;
    EXPECT_EQ(output.find("Can't create window"), std::string::npos) << output;
}

TEST(Brannick, WithoutADisplaySaysItCannotCreateTheWindowAndExitsWithZero) {
    TempDir dir;
    const fs::path binary = makeBundle(dir);
    const Process process = start(binary, dir / "output.txt", false);
    ASSERT_GT(process.pid, 0);
    const int status = waitForExit(process, std::chrono::seconds(20));
    const std::string output = readFile(process.output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("GLFWError #"), std::string::npos) << output;
    EXPECT_NE(output.find("Can't create window\n"), std::string::npos) << output;
}
