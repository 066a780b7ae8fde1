// Runs brannick with a main.js that reaches the platform through the bridge, the input box and the
// font loader, as a game would.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "../platform/WindowTesting.h"

namespace fs = std::filesystem;
using namespace kelvo::testing;

namespace {

// The argument of jumpToApp: is full of characters a shell would act on, so the test can tell
// whether one ever interprets it. onTextInput is set before the box is shown, so no event is
// missed. 'shown' is printed last and tells the test that all the calls before it have returned.
const char *kMainScript = R"js(
var bridge = new JavaScriptObjCBridge();
console.log('jump: ' + bridge.callStaticMethod('Utils', 'jumpToApp:', "42;$(touch pwned) `id`|x"));
console.log('missing: ' + bridge.callStaticMethod('NoSuchClass', 'x'));
console.log('font: ' + jsb.loadFont('NoFile', "url('no/such.ttf')"));
jsb.onTextInput = function (e, t) { console.log('text ' + e + ': ' + t); };
jsb.showInputBox({defaultValue: 'hi', maxLength: 4, multiple: false, originX: 10, originY: 10, width: 200,
                  height: 30});
console.log('shown');
)js";

// Checks done about every 50 ms until it holds or the time is up. It returns at the first true and
// doesn't call done again, which callers rely on: their conditions may store a window or collect a
// child's exit status.
bool waitFor(const std::function<bool()> &done, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

TEST(BrannickPlatform, BridgeInputBoxAndFontsFromTheGameScript) {
    TempDir dir;
    const fs::path binary = dir / "brannick";
    fs::copy_file(BRANNICK_BINARY, binary);
    // The game gets its own copy of the sample's resources, so main.js can be replaced without
    // touching the source tree.
    fs::copy(fs::path(KELVO_SOURCE_DIR) / "samples/game/Resources", dir / "Resources", fs::copy_options::recursive);
    writeFile(dir / "Resources/main.js", kMainScript);

    const fs::path argvFile = dir / "xdg-open-argv.txt";
    fs::create_directories(dir / "bin");
    // Stands in for the real xdg-open and records the number of its arguments, then each on a
    // line. It writes to a .tmp name and renames it, so whoever waits for the final name never
    // reads a half-written file.
    writeFile(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + argvFile.string() + ".tmp'\nmv '" +
                                        argvFile.string() + ".tmp' '" + argvFile.string() + "'\n");
    ASSERT_EQ(chmod((dir / "bin/xdg-open").c_str(), 0755), 0);
    const std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");

    const fs::path output = dir / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added: descriptor 1 must be the output file before 2
    // is made a copy of it. Both then share one file offset and don't overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The child works in the temporary folder, so a relative path such as pwned would end up
    // there, where the last check looks for it.
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    std::string program = binary.string();
    char *argv[] = {program.data(), nullptr};
    // The child gets environ at the spawn, so PATH has to be changed before it. The change stays
    // in the test process too.
    setenv("PATH", path.c_str(), 1);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window window = 0;
    // The condition also stores the window it finds; 0 means there is none yet.
    const bool opened =
        waitFor([&] { return (window = findWindowByName(display, "Brannick")) != 0; }, std::chrono::seconds(90));
    const bool shown = opened && waitFor([&] { return readFile(output).find("JS: shown") != std::string::npos; },
                                         std::chrono::seconds(20));
    // A failed start is not asserted here, since the child is still running. It is first ended and
    // collected and the display closed; the assertion on shown comes after that.
    if (shown) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Keyboard follows the pointer without a window manager; the limit of 4 keeps "hiab".
        EXPECT_EQ(std::system("xdotool mousemove 500 300 sleep 0.1 type --delay 40 abc"), 0);
        // The result is not checked because the text checks below report a failure together with
        // the whole output.
        waitFor([&] { return readFile(output).find("text input: hiab") != std::string::npos; },
                std::chrono::seconds(5));
        // The pointer is still at 500, 300. The click should end the input, and its completion
        // line is awaited before the window is asked to close.
        EXPECT_EQ(std::system("xdotool click 1"), 0);
        waitFor([&] { return readFile(output).find("text complete:") != std::string::npos; }, std::chrono::seconds(30));
        requestWindowClose(display, window);
    }
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, at which
    // point status is filled in.
    const bool exited = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(90));
    if (!exited) {
        // SIGKILL can't be ignored, so the blocking waitpid after it returns and no child is left
        // behind.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    XCloseDisplay(display);
    const std::string text = readFile(output);
    ASSERT_TRUE(shown) << text;
    EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;

    EXPECT_NE(text.find("JS: jump: undefined\n"), std::string::npos) << text;
    EXPECT_NE(text.find("call (NoSuchClass.x) failed, result code: -5"), std::string::npos) << text;
    EXPECT_NE(text.find("JS: missing: undefined\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Font (no/such.ttf) doesn't exist!"), std::string::npos) << text;
    EXPECT_NE(text.find("JS: font: null\n"), std::string::npos) << text;
    // The newline matters: without it this would also be found inside the line for "hiab". 'hi'
    // plus a gives "hia", b fills the limit of 4, and c is dropped.
    EXPECT_NE(text.find("JS: text input: hia\n"), std::string::npos) << text;
    EXPECT_NE(text.find("JS: text input: hiab\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("JS: text input: hiabc"), std::string::npos) << text;
    EXPECT_NE(text.find("JS: text complete: hiab\n"), std::string::npos) << text;

    // The helper is a process of its own and may finish after the game has ended, so its file is
    // waited for.
    ASSERT_TRUE(waitFor([&] { return fs::exists(argvFile); }, std::chrono::seconds(30)));
    // The leading 1 says that the whole address arrived as a single argument. The space, the
    // backticks and the bar are percent-encoded, while ; $ ( ) stay as they are.
    EXPECT_EQ(readFile(argvFile), "1\nmacappstore://itunes.apple.com/app/id42;$(touch%20pwned)%20%60id%60%7Cx?mt=12\n");
    // Had a shell expanded the $(touch pwned) part, this file would exist.
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}
