// Runs the real brannick from a temporary bundle and drives it as a user would: the sample scene with
// its Spine and DragonBones characters, its canvas-drawn title and status line, its sounds (read
// back from OpenAL Soft's wave backend) and its launch count; the same with broken character files
// and missing sound and font files; and no display.
#include "tests/audio/AudioTestSupport.h"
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

// extraEnvironment: "NAME=value" entries that replace the test's own.
Process start(const fs::path &binary, const fs::path &output, bool withDisplay,
              const std::vector<std::string> &extraEnvironment = {}) {
    std::vector<std::string> variables = environmentWith(
        extraEnvironment, withDisplay ? std::vector<std::string>{} : std::vector<std::string>{"DISPLAY"});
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

// The canvas-drawn labels, in window pixels: the title across the top, the status line at the bottom
// left, both clear of the ring, the characters and the probed corners.
constexpr Area kTitle{"the title", 160, 14, 800, 70};
constexpr Area kStatus{"the status line", 16, 502, 496, 530};
// Text shows when a few hundred of its area's pixels are its own (the title's glyphs cover a few
// thousand, the status line's about a thousand); it changed when some dozens differ.
constexpr int kTextShown = 300;
constexpr int kTextChanged = 30;

// The press plays the highest note: it lands right of the last fifth of the window, and its sparks
// (which fly at most some 380 pixels sideways and 100 up) stay clear of the status line.
constexpr int kPressX = 900;
constexpr int kPressY = 500;

// How a run is set up: its own writable area, and OpenAL Soft writing what it plays to a wave file.
struct SampleRun {
    TempDir home;
    fs::path wave = home / "played.wav";

    SampleRun() {
        writeFile(home / "alsoft.conf", "[general]\ndrivers = wave\n\n[wave]\nfile = " + wave.string() + "\n");
    }
    std::vector<std::string> environment() const {
        return {"XDG_DATA_HOME=" + (home / "data").string(), "ALSOFT_CONF=" + (home / "alsoft.conf").string()};
    }
};

// What a run of the sample showed: a first frame with the scene in place (and, unless it is run
// without them, both characters), and a later frame once the ring and every shown character moved;
// then a frame before a press and one at least a second later, once the status line changed.
struct Watched {
    Frame first, later, beforePress, afterPress;
    SceneReadback scene, laterScene;
    int status = -1;
    std::string output;
};

bool waitForOutput(const Process &process, const std::string &text, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (readFile(process.output).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

Watched watchTheSample(const fs::path &binary, const fs::path &dir, bool withCharacters, const SampleRun &run) {
    Watched seen;
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        ADD_FAILURE() << "no X display";
        return seen;
    }
    const Process process = start(binary, dir / "output.txt", true, run.environment());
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
    // around an empty centre, the characters stand beside it and both labels show (a loaded machine
    // may take seconds to its first frames, and the characters' pages load in the background).
    // Everything moves: a later frame differs on the ring and in the characters' areas. The waits
    // only end early; their limits are hang guards.
    const auto shown = [&](const Frame &f, const SceneReadback &s) {
        return s.showsTheScene() && litIn(f, kTitle) >= kTextShown && litIn(f, kStatus) >= kTextShown &&
               (!withCharacters || (litIn(f, kSprout) >= kShown && litIn(f, kMecha) >= kShown));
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
        return ringMoved(seen.scene, s) >= 4 && (!withCharacters || (changedIn(seen.first, f, kSprout) >= kMoved &&
                                                                     changedIn(seen.first, f, kMecha) >= kMoved));
    };
    const auto movedUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        seen.later = grab(display, window);
        seen.laterScene = readScene(seen.later);
    } while (!moved(seen.later, seen.laterScene) && std::chrono::steady_clock::now() < movedUntil);

    // A press plays a note and throws sparks; the status line (frame rate, sparks in flight) shows
    // something else a second later.
    seen.beforePress = grab(display, window);
    const auto pressed = std::chrono::steady_clock::now();
    const std::string press =
        "xdotool mousemove " + std::to_string(kPressX) + " " + std::to_string(kPressY) + " sleep 0.05 click 1";
    EXPECT_EQ(std::system(press.c_str()), 0);
    EXPECT_TRUE(waitForOutput(process, "JS: mouse up: ", std::chrono::seconds(30))) << readFile(process.output);
    std::this_thread::sleep_until(pressed + std::chrono::seconds(1));
    const auto changedUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        seen.afterPress = grab(display, window);
        if (changedIn(seen.beforePress, seen.afterPress, kStatus) >= kTextChanged) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < changedUntil);
    XSync(display, False);
    XSetErrorHandler(previous);

    // Minimised for a while, then restored: the background sound pauses and plays again.
    setWindowManagerState(display, window, 3);
    EXPECT_TRUE(waitForOutput(process, "JS: hidden", std::chrono::seconds(30))) << readFile(process.output);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    setWindowManagerState(display, window, 1);
    EXPECT_TRUE(waitForOutput(process, "JS: shown", std::chrono::seconds(30))) << readFile(process.output);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));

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

void expectTheLabels(const Watched &seen) {
    for (const Area &r : {kTitle, kStatus}) {
        EXPECT_GE(litIn(seen.first, r), kTextShown) << r.name << " does not show";
    }
    EXPECT_GE(changedIn(seen.beforePress, seen.afterPress, kStatus), kTextChanged)
        << "the status line did not change in a second with a press";
}

// The loudest sample of each 50 ms of what the device played.
std::vector<float> peaksOf(const Recording &recording) {
    std::vector<float> peaks;
    const long window = std::max(1, recording.sampleRate / 20);
    for (long at = 0; at + window <= recording.frames(); at += window) {
        float peak = 0.0f;
        for (long i = at * recording.channels; i < (at + window) * recording.channels; ++i) {
            peak = std::max(peak, std::fabs(recording.samples[static_cast<std::size_t>(i)]));
        }
        peaks.push_back(peak);
    }
    return peaks;
}

// What the sample's sounds reach: the quiet background stays under kQuiet, a note goes over kLoud,
// and a paused device plays under kSilent.
constexpr float kSilent = 0.002f, kQuiet = 0.1f, kLoud = 0.2f;

std::string describe(const std::vector<float> &peaks) {
    std::string text = "peaks of 50 ms:";
    for (float p : peaks) {
        text += " " + std::to_string(p).substr(0, 5);
    }
    return text;
}

// The sample's own lines in sorted order: each character prints its line once its page image has
// loaded in the background, so the two come in either order.
std::vector<std::string> sampleLines(const std::string &output) {
    std::vector<std::string> lines = linesStartingWith(output, "JS: sample: ");
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

TEST(Brannick, OpensItsWindowShowsTheSampleSceneWithItsCharactersTextAndSoundsAndCountsItsLaunches) {
    TempDir dir;
    const fs::path binary = makeBundle(dir);
    SampleRun run;
    const Watched seen = watchTheSample(binary, dir.path(), true, run);
    ASSERT_FALSE(seen.first.pixels.empty()) << seen.output;
    EXPECT_TRUE(seen.scene.showsTheScene()) << describe(seen.scene) << "\n" << seen.output;
    EXPECT_GE(ringMoved(seen.scene, seen.laterScene), 4) << "of 24 points on the ring changed between frames\n"
                                                         << describe(seen.scene) << "\n"
                                                         << describe(seen.laterScene);
    for (const Area &r : {kSprout, kMecha}) {
        EXPECT_GE(litIn(seen.first, r), kShown) << r.name << " does not show\n" << seen.output;
        EXPECT_GE(changedIn(seen.first, seen.later, r), kMoved) << r.name << " does not move";
    }
    expectTheLabels(seen);
    EXPECT_EQ(sampleLines(seen.output),
              (std::vector<std::string>{"DragonBones armature mecha_1406 plays \"walk\"",
                                        "Spine skeleton spine/sprout.json plays \"sway\"", "launch 1"}))
        << seen.output;
    expectACleanRun(seen);

    // The background plays quietly from the start; the press's note sounds over it; while the
    // window was minimised the device played silence, and after it the background again.
    const Recording recording = readRecording(run.wave);
    ASSERT_GT(recording.sampleRate, 0) << "no readable wave file at " << run.wave;
    const std::vector<float> peaks = peaksOf(recording);
    const auto note = std::find_if(peaks.begin(), peaks.end(), [](float p) { return p > kLoud; });
    ASSERT_NE(note, peaks.end()) << "no note\n" << describe(peaks);
    const long backgroundBefore = std::count_if(peaks.begin(), note, [](float p) { return p > kSilent && p < kQuiet; });
    EXPECT_GE(backgroundBefore, 10) << describe(peaks);
    EXPECT_TRUE(std::all_of(peaks.begin(), note, [](float p) { return p < kQuiet; })) << describe(peaks);
    // The longest silence after the note, and the background after it.
    auto silence = peaks.end();
    long longest = 0;
    for (auto at = note; at != peaks.end();) {
        const auto end = std::find_if(at, peaks.end(), [](float p) { return p >= kSilent; });
        if (end - at > longest) {
            longest = end - at;
            silence = at;
        }
        at = end == peaks.end() ? end : end + 1;
    }
    EXPECT_GE(longest, 10) << "no silence while minimised\n" << describe(peaks);
    if (silence != peaks.end()) {
        const auto after = silence + longest;
        EXPECT_GE(std::count_if(after, peaks.end(), [](float p) { return p > kSilent && p < kQuiet; }), 10)
            << "no background after the restore\n"
            << describe(peaks);
    }

    // The next launch counts one more.
    const Process again = start(binary, dir / "again.txt", true, run.environment());
    ASSERT_GT(again.pid, 0);
    EXPECT_TRUE(waitForOutput(again, "JS: frames per second: ", std::chrono::seconds(90))) << readFile(again.output);
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = waitForWindow(display, std::chrono::seconds(30));
    EXPECT_NE(window, 0u);
    requestWindowClose(display, window);
    EXPECT_EQ(waitForExit(again, std::chrono::seconds(90)), 0) << readFile(again.output);
    XCloseDisplay(display);
    const std::string output = readFile(again.output);
    EXPECT_EQ(linesStartingWith(output, "JS: sample: launch "), std::vector<std::string>{"2"}) << output;
}

// Broken character files leave the characters out, and a missing sound or font file leaves that
// sound or the title's font out, each with a line saying why; the rest runs on.
TEST(Brannick, BadCharacterFilesAndMissingSoundAndFontFilesAreLeftOutAndTheRestRunsOn) {
    TempDir dir;
    const fs::path binary = makeBundle(dir);
    const fs::path resources = dir / "Resources";
    const std::string json = readFile(resources / "spine/sprout.json");
    writeFile(resources / "spine/sprout.json", json.substr(0, json.size() / 2));
    const std::string skeleton = readFile(resources / "dragonbones/mecha_1406_ske.dbbin");
    writeFile(resources / "dragonbones/mecha_1406_ske.dbbin", skeleton.substr(0, 64));
    fs::remove(resources / "sounds/background.wav");
    fs::remove(resources / "fonts/brannick-sans.ttf");
    SampleRun run;
    const Watched seen = watchTheSample(binary, dir.path(), false, run);
    ASSERT_FALSE(seen.first.pixels.empty()) << seen.output;
    EXPECT_TRUE(seen.scene.showsTheScene()) << describe(seen.scene) << "\n" << seen.output;
    EXPECT_GE(ringMoved(seen.scene, seen.laterScene), 4) << describe(seen.scene) << "\n" << describe(seen.laterScene);
    for (const Area &r : {kSprout, kMecha}) {
        EXPECT_LT(litIn(seen.later, r), kShown / 10) << r.name << " shows";
    }
    // The title shows in the canvas's default family.
    expectTheLabels(seen);
    EXPECT_EQ(
        sampleLines(seen.output),
        (std::vector<std::string>{
            "launch 1", "the DragonBones armature dragonbones/mecha_1406_ske.dbbin is left out: its data did not parse",
            "the Spine skeleton spine/sprout.json is left out: its data did not parse",
            "the font fonts/brannick-sans.ttf is left out: no file fonts/brannick-sans.ttf",
            "the sound sounds/background.wav is left out: no file sounds/background.wav"}))
        << seen.output;
    expectACleanRun(seen);

    // Without a background the device opened at the press: its note is what it played.
    const Recording recording = readRecording(run.wave);
    ASSERT_GT(recording.sampleRate, 0) << "no readable wave file at " << run.wave;
    const std::vector<float> peaks = peaksOf(recording);
    EXPECT_TRUE(std::any_of(peaks.begin(), peaks.end(), [](float p) { return p > kLoud; })) << describe(peaks);
    // A note lasts 0.35 s; a background would sound for seconds.
    EXPECT_LE(std::count_if(peaks.begin(), peaks.end(), [](float p) { return p > kSilent; }), 20) << describe(peaks);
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
