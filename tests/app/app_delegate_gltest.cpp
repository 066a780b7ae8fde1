/*
 * Runs the application delegate against a real GLFW window and checks the order in which
 * background and foreground switches reach scripts and audio. The fixture swaps the application's
 * links for recording ones, so a test reads the calls back by name from recordedCalls(). One test
 * hands the iconify events straight to the GLFW handler; another changes the window state through
 * an X display connection and polls events until the calls arrive.
 */
#include "app/AppDelegate.h"

#include "kelvo/platform/WindowSurface.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include "../platform/WindowTesting.h"

using namespace kelvo::testing;

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearRecords();
        kelvo::setApplicationLinksForTesting(recordingLinks());
    }
    void TearDown() override { kelvo::setApplicationLinksForTesting(kelvo::defaultApplicationLinks()); }
};

TEST_F(AppDelegateTest, OpensTheGameWindowAndLaunches) {
    AppDelegate app(960, 540);
    GLFWwindow *window = kelvo::WindowSurface::current()->getWindow();
    ASSERT_NE(window, nullptr);
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    EXPECT_EQ(width, 960);
    EXPECT_EQ(height, 540);
    // The launch is repeatable: it runs again after every script restart.
    EXPECT_TRUE(app.applicationDidFinishLaunching());
    // Cleaning up the script engine between the two launches puts the second one in the position
    // of a restart.
    se::ScriptEngine::getInstance()->cleanup();
    EXPECT_TRUE(app.applicationDidFinishLaunching());
    se::ScriptEngine::getInstance()->cleanup();
}

TEST_F(AppDelegateTest, BackgroundTellsScriptsBeforeAudioPausesAndForegroundResumesAudioFirst) {
    AppDelegate app(960, 540);
    GLFWwindow *window = kelvo::WindowSurface::current()->getWindow();
    // Drops whatever construction recorded, so the comparison covers the two iconify events alone.
    clearRecords();
    kelvo::GLFWEventHandler::onGLFWWindowIconifyCallback(window, GLFW_TRUE);
    kelvo::GLFWEventHandler::onGLFWWindowIconifyCallback(window, GLFW_FALSE);
    EXPECT_EQ(recordedCalls(),
              (std::vector<std::string>{"comeToBackground", "pauseAudio", "resumeAudio", "comeToForeground"}));
}

TEST_F(AppDelegateTest, MinimiseAndRestoreFromTheWindowSystem) {
    AppDelegate app(960, 540);
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = findWindowByName(display, "Brannick");
    ASSERT_NE(window, 0u);
    clearRecords();
    // State 3 must bring the two background calls and state 1 the two foreground calls.
    for (long state : {3L, 1L}) {
        const std::size_t before = recordedCalls().size();
        setWindowManagerState(display, window, state);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Events arrive asynchronously, so polling goes on until two more calls are recorded (0 to
        // 2, then 2 to 4). After two seconds it gives up and the final comparison reports what is
        // absent.
        while (recordedCalls().size() < before + 2 && std::chrono::steady_clock::now() < end) {
            kelvo::WindowSurface::current()->pollEvents();
        }
    }
    XCloseDisplay(display);
    EXPECT_EQ(recordedCalls(),
              (std::vector<std::string>{"comeToBackground", "pauseAudio", "resumeAudio", "comeToForeground"}));
}
