/*
 * Tests the text box on a real X11 window with a running V8 engine. Input comes either from
 * xdotool, through the X server and the game window, or from direct calls to the box's static
 * functions. Results are read back from a script array filled by the text handler, from the
 * recording links and from the X window tree. The engine is shared by the suite, while each test
 * builds its own application. Window events are handled only while a test polls, so real input
 * must be followed by polling before it is checked.
 */
#include "kelvo/platform/TextInputBox.h"

// V8's headers first: X11's True and False macros would break them.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WindowTesting.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/WindowSurface.h"
#include <X11/Xutil.h>

using kelvo::TextInputBox;
using namespace kelvo::testing;

namespace {

// The engine needs no bindings here, because the tests define the script object they use
// themselves.
bool defineNothing(se::Object *) {
    return true;
}

class TextInputBoxTest : public ::testing::Test {
protected:
    // The recording links stub out the application's own engine calls, so the suite starts the one
    // engine that receives the box's events.
    static void SetUpTestSuite() {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->queueRegisterCallback(defineNothing);
        ASSERT_TRUE(engine->start());
    }
    static void TearDownTestSuite() { se::ScriptEngine::getInstance()->cleanup(); }

    void SetUp() override {
        // Must precede the application: its constructor already calls the links, and the recording
        // ones keep it away from the suite's engine.
        kelvo::setApplicationLinksForTesting(recordingLinks());
        _application = std::make_unique<kelvo::Application>("Brannick", 960, 540);
        ASSERT_NE(kelvo::WindowSurface::current(), nullptr);
        // A connection separate from GLFW's, used to look at the windows from outside.
        _display = XOpenDisplay(nullptr);
        ASSERT_NE(_display, nullptr);
        // Gives the events caused by opening the window time to arrive, so that clearing the
        // records removes them too.
        pollFor(std::chrono::milliseconds(100));
        clearRecords();
        // The engine outlives the test, so the array is emptied here. A handler call with "input"
        // and "ab" is stored as "input:ab".
        eval("var jsb = jsb || {}; var events = []; jsb.onTextInput = function (e, t) { events.push(e + ':' + t); };");
    }
    // The box is hidden while its window still exists, and the default links return only after the
    // application's destructor has made its last calls to the recording ones.
    void TearDown() override {
        TextInputBox::hide();
        XCloseDisplay(_display);
        _application.reset();
        kelvo::setApplicationLinksForTesting(kelvo::defaultApplicationLinks());
    }

    std::string eval(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v)) << code;
        return v.isString() ? v.toString() : v.toDisplayString();
    }
    std::string events() { return eval("events.join('|')"); }

    void pollFor(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            kelvo::WindowSurface::current()->pollEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Returns as soon as the condition holds and gives up with false after five seconds, so
    // callers must check the result.
    bool pollUntil(const std::function<bool()> &done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            kelvo::WindowSurface::current()->pollEvents();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The controls' child windows of the game window, with whether each is mapped.
    std::vector<std::pair<Window, bool>> childWindows() {
        std::vector<std::pair<Window, bool>> found;
        XSync(_display, False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        // The lookup examines direct children of the root window, so a window manager that wraps
        // the game window in a frame would leave this list empty.
        const Window game = findWindowByName(_display, "Brannick");
        if (game != 0 && XQueryTree(_display, game, &root, &parent, &children, &count) != 0) {
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes attributes{};
                XGetWindowAttributes(_display, children[i], &attributes);
                // IsViewable also requires the ancestors to be mapped, so a control on an unmapped
                // game window counts as hidden.
                found.emplace_back(children[i], attributes.map_state == IsViewable);
            }
            XFree(children);
        }
        return found;
    }

    // Counts pixels whose three colour bytes are each below 100: 0x202020 counts, 0xff0000 does
    // not because its red is 255. Returns -1 when the image can't be read.
    int darkPixels(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(_display, window, &attributes);
        XImage *image = XGetImage(_display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return -1;
        }
        int dark = 0;
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                if (((pixel >> 16) & 0xff) < 100 && ((pixel >> 8) & 0xff) < 100 && (pixel & 0xff) < 100) {
                    ++dark;
                }
            }
        }
        XDestroyImage(image);
        return dark;
    }

    std::unique_ptr<kelvo::Application> _application;
    Display *_display = nullptr;
};

TEST_F(TextInputBoxTest, TypingReportsEachChangeUpToTheLimitAndAClickOutsideCompletes) {
    TextInputBox::ShowInfo info;
    info.maxLength = 5;
    info.x = 100;
    info.y = 100;
    info.width = 300;
    info.height = 40;
    // The box spans x 100 to 400 and y 100 to 140, so the pointer positions 600,400 and 700,450
    // used below are both outside it.
    TextInputBox::show(info);
    ASSERT_EQ(childWindows().size(), 1u);
    const Window box = childWindows()[0].first;
    EXPECT_TRUE(childWindows()[0].second);
    // The frame and any cursor may be dark as well, so the later check compares with this count
    // and not with zero.
    const int emptyDark = darkPixels(box);

    ASSERT_EQ(std::system("xdotool mousemove 600 400 sleep 0.1 type --delay 30 abcdefg"), 0);
    ASSERT_TRUE(pollUntil([this] {
        // Waits by length, here 49 characters, so wrong text of that length ends the wait and is
        // then shown by the exact comparison.
        return events().size() >= std::string("input:a|input:ab|input:abc|input:abcd|input:abcde").size();
    })) << events();
    // Leaves time for f and g to arrive; without it, a missing limit could go unnoticed.
    pollFor(std::chrono::milliseconds(300));
    EXPECT_EQ(events(), "input:a|input:ab|input:abc|input:abcd|input:abcde") << "f and g are past the limit";
    EXPECT_EQ(TextInputBox::currentText(), "abcde");
    EXPECT_GT(darkPixels(box), emptyDark + 20) << "the typed text is drawn in the box";

    // Key events still reach scripts while the box is shown.
    EXPECT_FALSE(recordedKeys().empty());

    ASSERT_EQ(std::system("xdotool mousemove 700 450 sleep 0.05 click 1"), 0);
    // Waits for two mouse records, since the first alone would not show that the click had
    // finished.
    ASSERT_TRUE(pollUntil([] { return recordedMouse().size() >= 2; }));
    EXPECT_EQ(events(), "input:a|input:ab|input:abc|input:abcd|input:abcde|complete:abcde");
    EXPECT_FALSE(TextInputBox::isShown());
    EXPECT_FALSE(childWindows()[0].second) << "hidden after completing";
    EXPECT_EQ(recordedMouse()[0].kind, kelvo::MouseEventData::Kind::Down) << "the click is delivered as well";
}

TEST_F(TextInputBoxTest, ClickInsideTheBoxDoesNotComplete) {
    TextInputBox::ShowInfo info;
    info.maxLength = 10;
    info.x = 100;
    info.y = 100;
    info.width = 300;
    info.height = 40;
    TextInputBox::show(info);
    ASSERT_EQ(std::system("xdotool mousemove 150 120 sleep 0.05 click 1"), 0);
    // An event that should not happen can't be waited for, so the test polls for a fixed time.
    pollFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(TextInputBox::isShown());
    EXPECT_EQ(events(), "");
}

TEST_F(TextInputBoxTest, ModesControlsAndHide) {
    TextInputBox::ShowInfo secure;
    secure.inputType = "password";
    // A negative limit means no limit; the last test types 2001 characters under it.
    secure.maxLength = -1;
    secure.defaultValue = "p";
    secure.width = 200;
    secure.height = 30;
    TextInputBox::show(secure);
    TextInputBox::onCharacter('w');
    TextInputBox::onKey(GLFW_KEY_BACKSPACE, GLFW_PRESS);
    // One code point, the euro sign, which reaches the script as the three UTF-8 bytes e2 82 ac.
    TextInputBox::onCharacter(0x20ac);
    EXPECT_EQ(events(), "input:pw|input:p|input:p\xe2\x82\xac") << "a secure field reports its text as a plain one";
    TextInputBox::hide();
    EXPECT_EQ(events(), "input:pw|input:p|input:p\xe2\x82\xac") << "hide sends no complete";

    TextInputBox::ShowInfo single;
    single.maxLength = 0;
    single.width = 0;
    // A zero width, a negative height and a far-off x must still give a shown field that the later
    // window counts include.
    single.height = -7;
    single.x = 1 << 30;
    TextInputBox::show(single);
    TextInputBox::onCharacter('a');
    EXPECT_EQ(TextInputBox::currentText(), "") << "a limit of 0 holds only empty text";

    TextInputBox::ShowInfo multi;
    multi.isMultiline = true;
    multi.maxLength = 4;
    multi.defaultValue = "ab";
    multi.y = 200;
    multi.width = 300;
    multi.height = 100;
    TextInputBox::show(multi);
    TextInputBox::onKey(GLFW_KEY_ENTER, GLFW_PRESS);
    TextInputBox::onCharacter('c');
    TextInputBox::onCharacter('d');
    // The newline counts towards the limit: a, b, newline and c make four, so d is dropped.
    EXPECT_EQ(TextInputBox::currentText(), "ab\nc");
    int mapped = 0;
    for (const auto &[window, isMapped] : childWindows()) {
        mapped += isMapped ? 1 : 0;
    }
    EXPECT_EQ(mapped, 2) << "the single-line field and the text view are both on the window";
    TextInputBox::complete();
    // Searches for the event because the array still holds those of the earlier boxes.
    EXPECT_NE(events().find("complete:ab\nc"), std::string::npos) << events();
    for (const auto &[window, isMapped] : childWindows()) {
        EXPECT_FALSE(isMapped);
    }
    // The password field, the plain field and the text view each have a window of their own.
    EXPECT_EQ(childWindows().size(), 3u) << "controls stay for the next box";
}

TEST_F(TextInputBoxTest, WithoutAHandlerEventsAreDroppedUntilOneIsSet) {
    // A restarted engine asks again: the cached handler went with the old one.
    se::ScriptEngine::getInstance()->cleanup();
    se::ScriptEngine::getInstance()->queueRegisterCallback(defineNothing);
    ASSERT_TRUE(se::ScriptEngine::getInstance()->start());
    // The object exists but has no onTextInput, so this covers a missing handler and not a missing
    // jsb.
    eval("var events = []; var jsb = {};");
    TextInputBox::ShowInfo info;
    info.maxLength = -1;
    info.width = 100;
    info.height = 20;
    TextInputBox::show(info);
    for (int i = 0; i < 2000; ++i) {
        TextInputBox::onCharacter('x');
    }
    EXPECT_EQ(events(), "");
    eval("jsb.onTextInput = function (e, t) { events.push(e + ':' + t.length); };");
    TextInputBox::onCharacter('y');
    // The text kept growing while no handler was set: 2000 x and one y. The dropped events are not
    // sent again.
    EXPECT_EQ(events(), "input:2001");
}

} // namespace
