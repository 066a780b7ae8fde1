// Runs the real brannick from a temporary bundle and drives it as a user would: the sample scene with
// its Spine and DragonBones characters, the same with broken character files, and no display.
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
#include "tests/integration/LaunchTesting.h"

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

// The window's pixels as the X server shows them; empty while it cannot be read.
struct Frame {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;

    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Frame grab(Display *display, Window window) {
    Frame frame;
    XImage *image = XGetImage(display, window, 0, 0, 960, 540, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return frame;
    }
    frame.width = 960;
    frame.height = 540;
    frame.pixels.reserve(960 * 540);
    for (int y = 0; y < 540; ++y) {
        for (int x = 0; x < 960; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            frame.pixels.push_back(Rgb{static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                                       static_cast<int>(pixel & 0xFF)});
        }
    }
    XDestroyImage(image);
    return frame;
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

// Corners of the gradient, the empty middle of the ring and a point beside it, and 24 points on a
// circle of radius 100 around the centre, inside the petals' reach (the twelve petals, each about 20
// degrees wide there, cover about half of them).
SceneReadback readScene(const Frame &frame) {
    SceneReadback scene;
    if (frame.pixels.empty()) {
        return scene;
    }
    scene.topLeft = frame.at(4, 4);
    scene.bottomLeft = frame.at(4, 535);
    scene.centre = frame.at(480, 270);
    scene.outside = frame.at(100, 270);
    for (int i = 0; i < 24; ++i) {
        const double angle = i * 2 * 3.14159265358979 / 24;
        const int x = 480 + static_cast<int>(100 * std::cos(angle));
        const int y = 270 + static_cast<int>(100 * std::sin(angle));
        scene.ring.push_back(frame.at(x, y));
        if (distance(scene.ring.back(), gradientAt(y)) > 40) {
            ++scene.litOnRing;
        }
    }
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

// Where the characters stand, in window pixels from the top left, clear of the ring's reach (about
// 180 pixels around the centre): the Spine sprout left of it, the DragonBones mecha right of it.
struct Area {
    const char *name;
    int x0, y0, x1, y1;
};
constexpr Area kSprout{"the Spine sprout", 60, 180, 260, 470};
constexpr Area kMecha{"the DragonBones mecha", 680, 200, 950, 480};

// Pixels of the area that stand off the background gradient.
int litIn(const Frame &frame, const Area &r) {
    int lit = 0;
    for (int y = r.y0; !frame.pixels.empty() && y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
            lit += distance(frame.at(x, y), gradientAt(y)) > 60 ? 1 : 0;
        }
    }
    return lit;
}

// Pixels of the area that differ between two frames.
int changedIn(const Frame &a, const Frame &b, const Area &r) {
    int changed = 0;
    for (int y = r.y0; !a.pixels.empty() && !b.pixels.empty() && y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
            changed += distance(a.at(x, y), b.at(x, y)) > 40 ? 1 : 0;
        }
    }
    return changed;
}

// A character shows when a few thousand of its area's pixels are its own (each covers about
// 10000 at rest); it moves when a few hundred change between two frames.
constexpr int kShown = 2000;
constexpr int kMoved = 200;

int ringMoved(const SceneReadback &a, const SceneReadback &b) {
    int moved = 0;
    for (std::size_t i = 0; i < a.ring.size() && i < b.ring.size(); ++i) {
        moved += distance(a.ring[i], b.ring[i]) > 30 ? 1 : 0;
    }
    return moved;
}

// What a run of the sample showed: a first frame with the scene in place (and, unless it is run
// without them, both characters), and a later frame once the ring and every shown character moved.
struct Watched {
    Frame first, later;
    SceneReadback scene, laterScene;
    int status = -1;
    std::string output;
};

Watched watchTheSample(const fs::path &binary, const fs::path &dir, bool withCharacters) {
    Watched seen;
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        ADD_FAILURE() << "no X display";
        return seen;
    }
    const Process process = start(binary, dir / "output.txt", true);
    if (process.pid <= 0) {
        XCloseDisplay(display);
        ADD_FAILURE() << "brannick did not start";
        return seen;
    }
    const Window window = waitForWindow(display, std::chrono::seconds(90));
    if (window == 0) {
        kill(process.pid, SIGKILL);
        waitpid(process.pid, nullptr, 0);
        XCloseDisplay(display);
        ADD_FAILURE() << "no window; output:\n" << readFile(process.output);
        return seen;
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    EXPECT_EQ(attributes.width, 960);
    EXPECT_EQ(attributes.height, 540);

    // Let it run frames until the scene fills the window with its gradient and a ring of petals
    // around an empty centre and the characters stand beside it (a loaded machine may take seconds
    // to its first frames, and the characters' pages load in the background). Everything moves: a
    // later frame differs on the ring and in the characters' areas. The waits only end early;
    // their limits are hang guards.
    const auto shown = [&](const Frame &f, const SceneReadback &s) {
        return s.showsTheScene() && (!withCharacters || (litIn(f, kSprout) >= kShown && litIn(f, kMecha) >= kShown));
    };
    // A window not yet viewable answers XGetImage with BadMatch, whose default handler ends the test.
    XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        seen.first = grab(display, window);
        seen.scene = readScene(seen.first);
    } while (!shown(seen.first, seen.scene) && std::chrono::steady_clock::now() < until);
    const auto moved = [&](const Frame &f, const SceneReadback &s) {
        return ringMoved(seen.scene, s) >= 4 &&
               (!withCharacters ||
                (changedIn(seen.first, f, kSprout) >= kMoved && changedIn(seen.first, f, kMecha) >= kMoved));
    };
    const auto movedUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        seen.later = grab(display, window);
        seen.laterScene = readScene(seen.later);
    } while (!moved(seen.later, seen.laterScene) && std::chrono::steady_clock::now() < movedUntil);
    XSync(display, False);
    XSetErrorHandler(previous);

    // Closed the way a window manager's close button does.
    requestWindowClose(display, window);
    seen.status = waitForExit(process, std::chrono::seconds(90));
    XCloseDisplay(display);
    seen.output = readFile(process.output);
    return seen;
}

void expectACleanRun(const Watched &seen) {
    EXPECT_EQ(seen.status, 0) << seen.output;
    for (const char *line : {"GLFWError", "Can't create window", "Uncaught", "Failed to invoke"}) {
        EXPECT_EQ(seen.output.find(line), std::string::npos) << line << "\n" << seen.output;
    }
}

} // namespace

TEST(Brannick, OpensItsWindowDrawsTheSampleSceneWithItsCharactersAndExitsCleanlyWhenTheWindowIsClosed) {
    TempDir dir;
    const fs::path binary = makeBundle(dir);
    const Watched seen = watchTheSample(binary, dir.path(), true);
    ASSERT_FALSE(seen.first.pixels.empty()) << seen.output;
    EXPECT_TRUE(seen.scene.showsTheScene()) << describe(seen.scene) << "\n" << seen.output;
    EXPECT_GE(ringMoved(seen.scene, seen.laterScene), 4) << "of 24 points on the ring changed between frames\n"
                                                         << describe(seen.scene) << "\n" << describe(seen.laterScene);
    for (const Area &r : {kSprout, kMecha}) {
        EXPECT_GE(litIn(seen.first, r), kShown) << r.name << " does not show\n" << seen.output;
        EXPECT_GE(changedIn(seen.first, seen.later, r), kMoved) << r.name << " does not move";
    }
    EXPECT_EQ(linesStartingWith(seen.output, "JS: sample: "),
              (std::vector<std::string>{"Spine skeleton spine/sprout.json plays \"sway\"",
                                        "DragonBones armature mecha_1406 plays \"walk\""}))
        << seen.output;
    expectACleanRun(seen);
}

// Broken character files leave the characters out, each with a line saying why; the scene runs on.
TEST(Brannick, BadCharacterFilesLeaveTheCharactersOutAndTheSceneRunsOn) {
    TempDir dir;
    const fs::path binary = makeBundle(dir);
    const fs::path resources = dir / "Resources";
    const std::string json = readFile(resources / "spine/sprout.json");
    writeFile(resources / "spine/sprout.json", json.substr(0, json.size() / 2));
    const std::string skeleton = readFile(resources / "dragonbones/mecha_1406_ske.dbbin");
    writeFile(resources / "dragonbones/mecha_1406_ske.dbbin", skeleton.substr(0, 64));
    const Watched seen = watchTheSample(binary, dir.path(), false);
    ASSERT_FALSE(seen.first.pixels.empty()) << seen.output;
    EXPECT_TRUE(seen.scene.showsTheScene()) << describe(seen.scene) << "\n" << seen.output;
    EXPECT_GE(ringMoved(seen.scene, seen.laterScene), 4) << describe(seen.scene) << "\n" << describe(seen.laterScene);
    for (const Area &r : {kSprout, kMecha}) {
        EXPECT_LT(litIn(seen.later, r), kShown / 10) << r.name << " shows";
    }
    EXPECT_EQ(linesStartingWith(seen.output, "JS: sample: "),
              (std::vector<std::string>{"the Spine skeleton spine/sprout.json is left out: its data did not parse",
                                        "the DragonBones armature dragonbones/mecha_1406_ske.dbbin is left out: its "
                                        "data did not parse"}))
        << seen.output;
    expectACleanRun(seen);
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
