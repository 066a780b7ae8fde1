// The game window's minimise and restore with real sounds: scripts hear "onHide" while the sound still
// plays, and restore resumes it before "onShow"; a sound paused before minimising stays paused.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDelegate.h"
#include "kelvo/audio/AudioEngine.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/ApplicationLinks.h"
#include "kelvo/platform/WindowSurface.h"
#include "tests/audio/AudioTestSupport.h"

namespace {

using kelvo::AudioEngine;

// The two hooks are plain function pointers and can capture nothing, so the log and the ids they
// read are kept at namespace scope.
std::vector<std::string> &events() {
    static std::vector<std::string> list;
    return list;
}
int playingId = -1;
int pausedId = -1;

// Gives the playing sound first: "1,2" means it is PLAYING while the other is PAUSED.
std::string states() {
    return std::to_string(AudioEngine::getState(playingId)) + "," + std::to_string(AudioEngine::getState(pausedId));
}
void onHide() {
    events().push_back("onHide " + states());
}
void onShow() {
    events().push_back("onShow " + states());
}

TEST(AudioLifecycle, MinimisePausesAfterOnHideAndRestoreResumesBeforeOnShow) {
    kelvo::testing::TempDir dir;
    kelvo::testing::Tone tone;
    // Three seconds at the default 44100 Hz, so the sound does not run out while the window is
    // hidden and restored.
    tone.frames = 44100 * 3;
    ASSERT_TRUE(kelvo::testing::writeTone(dir / "tone.wav", tone));

    // Starts from the default links and replaces just the two hooks under test.
    kelvo::ApplicationLinks links = kelvo::defaultApplicationLinks();
    links.emitComeToBackground = &onHide;
    links.emitComeToForeground = &onShow;
    kelvo::setApplicationLinksForTesting(links);
    {
        // The inner scope destroys the application before the final checks, so the count at the
        // end is read after its shutdown.
        AppDelegate app(960, 540);
        playingId = AudioEngine::play2d((dir / "tone.wav").string());
        pausedId = AudioEngine::play2d((dir / "tone.wav").string());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((AudioEngine::getState(playingId) != 1 || AudioEngine::getState(pausedId) != 1) &&
               std::chrono::steady_clock::now() < until) {
            kelvo::Application::getScheduler()->update(0.01f);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Both sounds are waited for first, because pausing one that is still STARTING would do
        // nothing.
        AudioEngine::pause(pausedId);

        GLFWwindow *window = kelvo::WindowSurface::current()->getWindow();
        // Calls the handler directly, so the test does not depend on a window manager minimising
        // anything.
        kelvo::GLFWEventHandler::onGLFWWindowIconifyCallback(window, GLFW_TRUE);
        events().push_back("hidden " + states());
        kelvo::GLFWEventHandler::onGLFWWindowIconifyCallback(window, GLFW_FALSE);
    }
    kelvo::setApplicationLinksForTesting(kelvo::defaultApplicationLinks());

    // The middle entry shows the order: the sound still plays in onHide, is paused once the
    // handler returns, and plays again by onShow.
    EXPECT_EQ(events(), (std::vector<std::string>{"onHide 1,2", "hidden 2,2", "onShow 1,2"}));
    // The application's shutdown ended audio.
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
}

} // namespace
