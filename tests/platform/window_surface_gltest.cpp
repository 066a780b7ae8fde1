/*
 * Runs the window surface against a real X display and checks what reaches the application. Input
 * comes in two ways: from outside, through xdotool or a second X connection, and then only polling
 * delivers it; or by calling the GLFW callbacks directly, which needs no polling. Either way the
 * results land in shared record lists, which the tests compare with the expected events and calls.
 * The fixture installs the recording links before it creates the application and empties the lists
 * once the window has settled.
 */
#include "kelvo/platform/WindowSurface.h"

#include "kelvo/platform/Application.h"
#include "kelvo/platform/Device.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "WindowTesting.h"

using kelvo::KeyEventData;
using kelvo::MouseEventData;
using kelvo::WindowSurface;
using namespace kelvo::testing;

namespace {

// Its title is also the name by which the tests find the X window. The overrides write to the same
// list as the recording links and do not call the base class, so a test sees background changes in
// order with the other recorded calls.
class RecordingApplication : public kelvo::Application {
public:
    RecordingApplication() : Application("Brannick", 960, 540) {}
    void enterBackground() override { recordedCalls().push_back("enterBackground"); }
    void enterForeground() override { recordedCalls().push_back("enterForeground"); }
};

class WindowSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the application is created, so that calls made during its construction
        // are recorded too and not sent to the default links.
        kelvo::setApplicationLinksForTesting(recordingLinks());
        _application = std::make_unique<RecordingApplication>();
        ASSERT_NE(surface(), nullptr);
        ASSERT_NE(surface()->getWindow(), nullptr);
        // A connection of the test's own, separate from the one GLFW holds. Requests sent here
        // reach the window through the X server, as those of another program would.
        _display = XOpenDisplay(nullptr);
        ASSERT_NE(_display, nullptr);
        // Let the window map and settle before the test looks at it.
        pollFor(std::chrono::milliseconds(100));
        // Mapping the window can itself produce events; without this they would count towards the
        // sizes and orders the tests check.
        clearRecords();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the display may never
        // have been opened.
        if (_display != nullptr) {
            XCloseDisplay(_display);
        }
        // The application goes while the recording links are still in place; the default ones
        // return only after it is destroyed.
        _application.reset();
        kelvo::setApplicationLinksForTesting(kelvo::defaultApplicationLinks());
    }

    WindowSurface *surface() const { return WindowSurface::current(); }
    Window xWindow() const { return findWindowByName(_display, "Brannick"); }

    // Keeps pumping events for the whole duration, whatever arrives. Use pollUntil when there is a
    // condition to wait for.
    void pollFor(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            surface()->pollEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Polls until the predicate holds or two seconds pass.
    template <typename Predicate> bool pollUntil(Predicate done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // The predicate is tested before the first poll, so a condition that already holds returns
        // at once without handling further events. Wrap the call in ASSERT_TRUE, since a timeout
        // shows only in the result.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            surface()->pollEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::unique_ptr<RecordingApplication> _application;
    Display *_display = nullptr;
};

} // namespace

TEST_F(WindowSurfaceTest, OpensAFixedSizeWindowTitledBrannick) {
    // A separate process asks the X server, so this checks the window as other programs see it and
    // not the surface's own idea of it.
    const std::string info = commandOutput("xwininfo -name Brannick");
    EXPECT_NE(info.find("Width: 960"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 540"), std::string::npos) << info;
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;

    // Not resizable: the size hints pin the minimum and the maximum to the window size.
    const std::string hints = commandOutput("xprop -name Brannick WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 960 by 540"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 960 by 540"), std::string::npos) << hints;

    EXPECT_FLOAT_EQ(_application->getViewSize().x, 960);
    EXPECT_FLOAT_EQ(_application->getViewSize().y, 540);
    EXPECT_FLOAT_EQ(_application->getPixelRatio(), 1.0f);
    EXPECT_EQ(_application->getDefaultFramebuffer(), 0);
    EXPECT_FALSE(surface()->windowShouldClose());
    // Xvfb's output reports no physical size; GLFW then assumes 96 dpi.
    EXPECT_GT(kelvo::Device::getDPI(), 0);
}

TEST_F(WindowSurfaceTest, PointerInputArrivesWithTheEngineButtonsAndPositions) {
    // The call returns once xdotool has exited. The events wait in the connection's queue until
    // the polling below picks them up.
    ASSERT_EQ(std::system("xdotool mousemove 100 120 sleep 0.05 click 1 click 3 click 2 click 8"), 0);
    // Four clicks are complete at the fourth release; counting all events would not work, as the
    // number of moves is not fixed.
    ASSERT_TRUE(pollUntil([] {
        int buttons = 0;
        for (const auto &event : recordedMouse()) {
            buttons += event.kind == MouseEventData::Kind::Up ? 1 : 0;
        }
        return buttons == 4;
    }));
    std::vector<std::pair<MouseEventData::Kind, int>> presses;
    for (const auto &event : recordedMouse()) {
        if (event.kind == MouseEventData::Kind::Move) {
            EXPECT_EQ(event.button, 0);
            continue;
        }
        presses.emplace_back(event.kind, event.button);
        EXPECT_FLOAT_EQ(event.x, 100) << "a press carries the last cursor position";
        EXPECT_FLOAT_EQ(event.y, 120);
    }
    using Kind = MouseEventData::Kind;
    // X numbers the buttons 1 left, 2 middle, 3 right, and GLFW 0 left, 1 right, 2 middle. The
    // engine's order is 0 left, 1 middle, 2 right, so clicks 1, 3, 2 must arrive as 0, 2, 1.
    const std::vector<std::pair<Kind, int>> expected = {
        {Kind::Down, 0}, {Kind::Up, 0}, // left
        {Kind::Down, 2}, {Kind::Up, 2}, // right
        {Kind::Down, 1}, {Kind::Up, 1}, // middle
        {Kind::Down, 0}, {Kind::Up, 0}, // a fourth button counts as the left one
    };
    EXPECT_EQ(presses, expected);
    ASSERT_FALSE(recordedMouse().empty());
    EXPECT_EQ(recordedMouse().front().kind, MouseEventData::Kind::Move);

    clearRecords();
    // X reports wheel turns as buttons: 4 is up, 5 is down and 6 is sideways. They must arrive as
    // wheel events and not as presses.
    ASSERT_EQ(std::system("xdotool click 4 click 5 click 6"), 0);
    ASSERT_TRUE(pollUntil([] { return recordedMouse().size() >= 3; }));
    ASSERT_EQ(recordedMouse().size(), 3u);
    for (const auto &event : recordedMouse()) {
        EXPECT_EQ(event.kind, MouseEventData::Kind::Wheel);
        EXPECT_EQ(event.button, 0);
    }
    EXPECT_FLOAT_EQ(recordedMouse()[0].y, 1.0f);
    EXPECT_FLOAT_EQ(recordedMouse()[0].x, 0.0f);
    EXPECT_FLOAT_EQ(recordedMouse()[1].y, -1.0f);
    EXPECT_FLOAT_EQ(std::abs(recordedMouse()[2].x), 1.0f) << "horizontal wheel";
}

TEST_F(WindowSurfaceTest, KeysArriveWithTheEngineKeyCodesAndModifiers) {
    // With no window manager the keyboard follows the pointer. xdotool adds the modifier presses a
    // keysym needs on its keymap level (Num Lock for KP_0, say), so only the order of the keys asked
    // for is checked.
    ASSERT_EQ(std::system("xdotool mousemove 200 200 sleep 0.05 key a Shift_R Insert F5 KP_0 shift+b"), 0);
    // One code for each key asked for, in the same order. Insert has no code and arrives as -1, F5
    // is 112 + 4 = 116, and keypad 0 is 10048.
    const std::vector<int> asked = {65, 20016, -1, 116, 10048, 66};
    // The first wait ends when the newest event is the release of left Shift, code 16. If that
    // never happens, the second accepts twelve events, a press and a release for each of the six
    // keys.
    ASSERT_TRUE(pollUntil([] {
                    return !recordedKeys().empty() && recordedKeys().back().key == 16 &&
                           recordedKeys().back().action == KeyEventData::Action::Up;
                }) ||
                pollUntil([] { return recordedKeys().size() >= 12; }));
    // Index of the next expected key. It advances only on a match, so extra modifier presses in
    // between are passed over, while a missing or misplaced key leaves it below six.
    std::size_t next = 0;
    // Presses minus releases for each key code. Each count must end at zero, or a key would seem
    // stuck to the engine. Keys without a code share the entry for -1.
    std::map<int, int> held;
    for (const auto &event : recordedKeys()) {
        if (event.action == KeyEventData::Action::Down) {
            ++held[event.key];
            if (next < asked.size() && event.key == asked[next]) {
                ++next;
            }
        } else {
            // A repeat would fail here, so the keys must not be held long enough for auto-repeat
            // to start.
            ASSERT_EQ(event.action, KeyEventData::Action::Up);
            --held[event.key];
        }
        // Shift is held only for the b, so 66 must carry it and 65 must not.
        if (event.key == 66 && event.action == KeyEventData::Action::Down) {
            EXPECT_TRUE(event.shiftKeyActive);
            EXPECT_FALSE(event.ctrlKeyActive || event.altKeyActive || event.metaKeyActive);
        }
        if (event.key == 65) {
            EXPECT_FALSE(event.shiftKeyActive);
        }
    }
    EXPECT_EQ(next, asked.size()) << "keys asked for, in order";
    for (const auto &[key, count] : held) {
        EXPECT_EQ(count, 0) << "key " << key << " was not released";
    }
}

TEST_F(WindowSurfaceTest, CallbacksMapActionsAndModifiers) {
    GLFWwindow *window = surface()->getWindow();
    // Calling the callback directly gives full control over the action and modifier bits, and the
    // event is recorded before the call returns.
    kelvo::GLFWEventHandler::onGLFWKeyCallback(window, GLFW_KEY_A, 0, GLFW_PRESS, GLFW_MOD_CONTROL | GLFW_MOD_ALT);
    kelvo::GLFWEventHandler::onGLFWKeyCallback(window, GLFW_KEY_A, 0, GLFW_REPEAT, GLFW_MOD_SUPER);
    kelvo::GLFWEventHandler::onGLFWKeyCallback(window, GLFW_KEY_A, 0, GLFW_RELEASE, GLFW_MOD_SHIFT);
    // GLFW defines only the actions 0, 1 and 2. A key event with another value is still delivered,
    // marked Unknown, whereas a mouse button event is dropped.
    kelvo::GLFWEventHandler::onGLFWKeyCallback(window, GLFW_KEY_A, 0, 7, 0);
    ASSERT_EQ(recordedKeys().size(), 4u);
    EXPECT_EQ(recordedKeys()[0].action, KeyEventData::Action::Down);
    EXPECT_TRUE(recordedKeys()[0].ctrlKeyActive && recordedKeys()[0].altKeyActive);
    EXPECT_FALSE(recordedKeys()[0].shiftKeyActive || recordedKeys()[0].metaKeyActive);
    EXPECT_EQ(recordedKeys()[1].action, KeyEventData::Action::Repeat);
    EXPECT_TRUE(recordedKeys()[1].metaKeyActive);
    EXPECT_EQ(recordedKeys()[2].action, KeyEventData::Action::Up);
    EXPECT_TRUE(recordedKeys()[2].shiftKeyActive);
    EXPECT_EQ(recordedKeys()[3].action, KeyEventData::Action::Unknown);

    // A button action other than press or release is dropped.
    kelvo::GLFWEventHandler::onGLFWMouseCallBack(window, GLFW_MOUSE_BUTTON_LEFT, 2, 0);
    EXPECT_TRUE(recordedMouse().empty());
}

TEST_F(WindowSurfaceTest, WhileTheInputBoxIsShownAClickCompletesItFirstAndMovesAreOnlyTracked) {
    GLFWwindow *window = surface()->getWindow();
    surface()->setEditBoxActive(true);
    // Nothing is delivered, but the position must be kept: the press below has no coordinates of
    // its own and has to report 30, 40.
    kelvo::GLFWEventHandler::onGLFWMouseMoveCallBack(window, 30, 40);
    kelvo::GLFWEventHandler::onGLFWMouseScrollCallback(window, 0, 1);
    EXPECT_TRUE(recordedMouse().empty()) << "moves and wheel turns are not delivered";
    kelvo::GLFWEventHandler::onGLFWKeyCallback(window, GLFW_KEY_B, 0, GLFW_PRESS, 0);
    EXPECT_EQ(recordedKeys().size(), 1u) << "keys are";

    // Uses the right button, to show that completing the input is not tied to the left one. The
    // press itself is still delivered afterwards.
    kelvo::GLFWEventHandler::onGLFWMouseCallBack(window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_EQ(recordedCalls(), std::vector<std::string>{"completeTextInput"});
    ASSERT_EQ(recordedMouse().size(), 1u);
    EXPECT_EQ(recordedMouse()[0].kind, MouseEventData::Kind::Down);
    EXPECT_EQ(recordedMouse()[0].button, 2);
    EXPECT_FLOAT_EQ(recordedMouse()[0].x, 30) << "the position was tracked while hidden";
    EXPECT_FLOAT_EQ(recordedMouse()[0].y, 40);

    surface()->setEditBoxActive(false);
    kelvo::GLFWEventHandler::onGLFWMouseMoveCallBack(window, 31.5, 41.25);
    ASSERT_EQ(recordedMouse().size(), 2u);
    EXPECT_EQ(recordedMouse()[1].kind, MouseEventData::Kind::Move);
    EXPECT_FLOAT_EQ(recordedMouse()[1].x, 31.5f);
    EXPECT_FLOAT_EQ(recordedMouse()[1].y, 41.25f);
    // The one call is the completion recorded earlier; the list was not cleared in between.
    EXPECT_EQ(recordedCalls().size(), 1u) << "no completion without the box";
}

TEST_F(WindowSurfaceTest, MinimiseAndRestoreReachTheApplication) {
    setWindowManagerState(_display, xWindow(), 3); // IconicState
    // Waiting for the first call before asking for the second state keeps the changes apart, so
    // the recorded order reflects two real transitions.
    ASSERT_TRUE(pollUntil([] { return !recordedCalls().empty(); }));
    setWindowManagerState(_display, xWindow(), 1); // NormalState
    ASSERT_TRUE(pollUntil([] { return recordedCalls().size() >= 2; }));
    EXPECT_EQ(recordedCalls(), (std::vector<std::string>{"enterBackground", "enterForeground"}));
}

TEST_F(WindowSurfaceTest, ResizeUpdatesTheViewSizeThenTellsTheScripts) {
    // Size hints only advise a window manager. With none running, a direct request gets past the
    // fixed 960 by 540.
    XResizeWindow(_display, xWindow(), 800, 600);
    // Xlib buffers requests, and polling the surface serves GLFW's connection, not this one.
    // Without the flush the resize might never leave the buffer and the wait would time out.
    XFlush(_display);
    ASSERT_TRUE(pollUntil([] { return !recordedCalls().empty(); }));
    EXPECT_EQ(recordedCalls(), std::vector<std::string>{"resize 800x600"});
    EXPECT_FLOAT_EQ(_application->getViewSize().x, 800);
    EXPECT_FLOAT_EQ(_application->getViewSize().y, 600);
    EXPECT_FLOAT_EQ(_application->getPixelRatio(), 1.0f) << "measured once, at creation";
}

TEST_F(WindowSurfaceTest, CloseRequestFromTheWindowSystemSetsShouldClose) {
    requestWindowClose(_display, xWindow());
    // Being asked to close only raises the flag; the window still exists, so the surface can be
    // queried here and torn down as usual.
    ASSERT_TRUE(pollUntil([this] { return surface()->windowShouldClose(); }));
}
