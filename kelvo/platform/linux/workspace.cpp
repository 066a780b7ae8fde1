/*
 * Checks a URL and hands it to xdg-open as a separate process. openURL refuses what isValidURL
 * rejects, then calls the current spawner, which is spawnDetached unless a test replaced it. The
 * result tells only whether the process started; how it ended is not reported.
 */
#include "kelvo/platform/linux/workspace.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>

extern char **environ;

namespace kelvo::platform::workspace {
namespace {

int spawnDetached(const char *program, char *const argv[]) {
    pid_t pid = 0;
    // posix_spawnp returns the error number itself rather than setting errno.
    const int error = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (error != 0) {
        return error;
    }
    // xdg-open may stay until the browser exits; wait for it off the main thread so it leaves
    // no zombie and the frame loop does not stall.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait, which is then taken up again so the child is still
        // reaped.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

Spawner spawner = &spawnDetached;

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "%" is left out because isValidURL handles it together with its two digits.
bool isURLCharacter(char c) {
    static constexpr std::string_view others = "-._~:/?#[]@!$&'()*+,;=";
    return isAlpha(c) || isDigit(c) || others.find(c) != std::string_view::npos;
}

} // namespace

bool isValidURL(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(url[0])) {
        return false;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    // A scheme with nothing after the colon, such as "mailto:", is refused.
    if (colon + 1 == url.size()) {
        return false;
    }
    for (std::size_t i = colon + 1; i < url.size(); ++i) {
        if (url[i] == '%') {
            // Both digits must lie inside the text: "a:%4" has size 4 with "%" at 2, and 2 + 2
            // reaches the end, so it is refused.
            if (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!isURLCharacter(url[i])) {
            return false;
        }
    }
    return true;
}

bool openURL(std::string_view url) {
    if (!isValidURL(url)) {
        return false;
    }
    std::string program = "xdg-open";
    std::string argument(url);
    // The argument list needs writable, null-terminated strings, which a string_view does not
    // promise, hence the local copies.
    char *argv[] = {program.data(), argument.data(), nullptr};
    return spawner(program.c_str(), argv) == 0;
}

void setSpawnerForTesting(Spawner replacement) {
    spawner = replacement != nullptr ? replacement : &spawnDetached;
}

} // namespace kelvo::platform::workspace
