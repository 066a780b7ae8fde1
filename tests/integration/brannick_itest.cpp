// Runs the real brannick from a temporary bundle and drives it as a user would.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../platform/WindowTesting.h"

#include <X11/Xutil.h>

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

struct Rgb {
    int r = 0, g = 0, b = 0;
};

bool near(const Rgb &seen, const Rgb &expected) {
    return std::abs(seen.r - expected.r) <= 8 && std::abs(seen.g - expected.g) <= 8 &&
           std::abs(seen.b - expected.b) <= 8;
}

std::string describe(const Rgb &c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// The gradient the sample's background sprite shows at a window row (0 at the top).
Rgb gradientAt(int y) {
    const Rgb top{13, 18, 46}, bottom{56, 20, 66};
    const auto mix = [y](int a, int b) { return a + (b - a) * y / 539; };
    return Rgb{mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b)};
}

int distance(const Rgb &a, const Rgb &b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

struct SceneReadback {
    Rgb topLeft, bottomLeft, centre, outside;
    std::vector<Rgb> ring; // 24 points on a circle of radius 100 around the centre
    int litOnRing = 0;     // of those, the points a petal covers

    bool showsTheScene() const {
        return near(topLeft, gradientAt(4)) && near(bottomLeft, gradientAt(535)) && near(centre, gradientAt(270)) &&
               near(outside, gradientAt(270)) && litOnRing >= 8;
    }
};

// Pixels of the window as the X server shows them: corners of the gradient, the empty middle of the
// ring and a point beside it, and 24 points on a circle of radius 100 around the centre, inside the
// petals' reach (the twelve petals, each about 20 degrees wide there, cover about half of them).
SceneReadback readScene(Display *display, Window window) {
    SceneReadback scene;
    XImage *image = XGetImage(display, window, 0, 0, 960, 540, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return scene;
    }
    const auto at = [image](int x, int y) {
        const unsigned long pixel = XGetPixel(image, x, y);
        return Rgb{static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                   static_cast<int>(pixel & 0xFF)};
    };
    scene.topLeft = at(4, 4);
    scene.bottomLeft = at(4, 535);
    scene.centre = at(480, 270);
    scene.outside = at(100, 270);
    for (int i = 0; i < 24; ++i) {
        const double angle = i * 2 * 3.14159265358979 / 24;
        const int x = 480 + static_cast<int>(100 * std::cos(angle));
        const int y = 270 + static_cast<int>(100 * std::sin(angle));
        scene.ring.push_back(at(x, y));
        if (distance(scene.ring.back(), gradientAt(y)) > 40) {
            ++scene.litOnRing;
        }
    }
    XDestroyImage(image);
    return scene;
}

std::string describe(const SceneReadback &scene) {
    std::string text = "corners " + describe(scene.topLeft) + " " + describe(scene.bottomLeft) + ", centre " +
                       describe(scene.centre) + ", beside the ring " + describe(scene.outside) + ", ring";
    for (const Rgb &c : scene.ring) {
        text += " " + describe(c);
    }
    return text;
}

} // namespace

TEST(Brannick, OpensItsWindowDrawsTheSampleSceneAndExitsCleanlyWhenTheWindowIsClosed) {
    TempDir dir;
    const fs::path binary = makeBundle(dir);
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Process process = start(binary, dir / "output.txt", true);
    ASSERT_GT(process.pid, 0);

    const Window window = waitForWindow(display, std::chrono::seconds(90));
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

    // Let it run frames until the sample's scene fills the window with its gradient and a ring of
    // petals around an empty centre (a loaded machine may take seconds to its first frames). The
    // ring turns and its colours drift: a later frame differs on the ring. Then close it the way a
    // window manager's close button does.
    SceneReadback scene, later;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A window not yet viewable answers XGetImage with BadMatch, whose default handler ends the test.
    XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        scene = readScene(display, window);
    } while (!scene.showsTheScene() && std::chrono::steady_clock::now() < until);
    int moved = 0;
    const auto movedUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        later = readScene(display, window);
        moved = 0;
        for (std::size_t i = 0; i < later.ring.size() && i < scene.ring.size(); ++i) {
            moved += distance(later.ring[i], scene.ring[i]) > 30 ? 1 : 0;
        }
    } while (moved < 4 && std::chrono::steady_clock::now() < movedUntil);
    XSync(display, False);
    XSetErrorHandler(previous);
    EXPECT_TRUE(scene.showsTheScene()) << describe(scene) << "\n" << readFile(process.output);
    EXPECT_GE(moved, 4) << "of 24 points on the ring changed between frames\n" << describe(scene) << "\n"
                        << describe(later);
    requestWindowClose(display, window);
    const int status = waitForExit(process, std::chrono::seconds(90));
    XCloseDisplay(display);
    const std::string output = readFile(process.output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("GLFWError"), std::string::npos) << output;
    EXPECT_EQ(output.find("Can't create window"), std::string::npos) << output;
    EXPECT_EQ(output.find("Uncaught"), std::string::npos) << output;
    EXPECT_EQ(output.find("Failed to invoke"), std::string::npos) << output;
}

TEST(Brannick, WithoutADisplaySaysItCannotCreateTheWindowAndExitsWithZero) {
    TempDir dir;
    const fs::path binary = makeBundle(dir);
    const Process process = start(binary, dir / "output.txt", false);
    ASSERT_GT(process.pid, 0);
    const int status = waitForExit(process, std::chrono::seconds(90));
    const std::string output = readFile(process.output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("GLFWError #"), std::string::npos) << output;
    EXPECT_NE(output.find("Can't create window\n"), std::string::npos) << output;
}
