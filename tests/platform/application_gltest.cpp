/*
 * Drives the application's main loop with a fake clock and a scripted list of steps, then compares
 * the recorded calls with an exact expected sequence. Each step is posted to the platform main
 * queue, runs during a pass's event poll, moves the clock and may act on the application; the last
 * one closes it. Ticks and sleeps are recorded in microseconds, so the expected times can be
 * worked out by hand. The script, the clock and the hooks are globals that the fixture resets
 * around each test. Further tests cover construction order, a missing display, language lookup and
 * platform queries.
 */
#include "kelvo/platform/Application.h"

#include "kelvo/base/Scheduler.h"
#include "kelvo/platform/Configuration.h"
#include "kelvo/platform/WindowSurface.h"
#include "kelvo/platform/linux/main_queue.h"
#include "kelvo/platform/linux/user_defaults.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WindowTesting.h"

using kelvo::Application;
using namespace kelvo::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The loop's clock: time moves only when a test step or a sleep moves it.
Clock::time_point fakeNow;
// Recorded times are relative to this point, so the expected values start from zero.
Clock::time_point fakeStart;

long long fakeMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(fakeNow - fakeStart).count();
}
Clock::time_point fakeClockNow() {
    return fakeNow;
}
// Takes no real time: it records the request and moves the clock by exactly that much, which makes
// the next pass's time predictable.
void fakeSleep(std::chrono::microseconds duration) {
    recordedCalls().push_back("sleep " + std::to_string(duration.count()));
    fakeNow += duration;
}
constexpr Application::FrameClock fakeClock{&fakeClockNow, &fakeSleep};

// One step per pass of the loop, run inside that pass's event poll (as input handlers are):
// advance the clock, then act. The loop ends after the pass of the last step.
struct Step {
    long long advanceMicros;
    std::function<void(Application &)> action;
};
std::vector<Step> steps;
std::size_t nextStep = 0;
// Hooks run inside the tick and launch callbacks. They usually capture a test's locals by
// reference, so they must be cleared before another test runs.
std::function<void()> onTick;
std::function<void()> onLaunch;

// Chains the script by posting the next step from within the current one. One step per pass holds
// only if the queue leaves a function posted during a drain for the next drain. The application is
// captured by reference and must outlive the queued step.
void postNextStep(Application &application) {
    kelvo::platform::main_queue::post([&application] {
        // Lets a leftover step do nothing after its script has been cleared, as the failed launch
        // test needs.
        if (nextStep >= steps.size()) {
            return;
        }
        Step &step = steps[nextStep++];
        fakeNow += std::chrono::microseconds(step.advanceMicros);
        if (step.action) {
            step.action(application);
        }
        // Closing comes after the action, so the last step's work is done and its pass can still
        // render.
        if (nextStep == steps.size()) {
            application.close();
        } else {
            postNextStep(application);
        }
    });
}

// Records the launch, runs the hook and returns a result that a test can set to false to make the
// launch fail.
class LoopApplication : public Application {
public:
    LoopApplication() : Application("Brannick", 960, 540) {}
    bool applicationDidFinishLaunching() override {
        recordedCalls().push_back("launch");
        if (onLaunch) {
            onLaunch();
        }
        return launchResult;
    }
    bool launchResult = true;
};

std::string tickAt(long long micros) {
    return "tick " + std::to_string(micros);
}

// Builds an application on the fake clock and recording links for each test. The clock, links and
// script are in place before the constructor runs.
class ApplicationLoop : public ::testing::Test {
protected:
    void SetUp() override {
        kelvo::ApplicationLinks links = recordingLinks();
        links.emitGameTick = [] {
            recordedCalls().push_back(tickAt(fakeMicros()));
            if (onTick) {
                onTick();
            }
        };
        kelvo::setApplicationLinksForTesting(links);
        // Both are set together, so the recorded time is 0 at the start whatever the absolute
        // value is.
        fakeStart = fakeNow = Clock::time_point(std::chrono::hours(1));
        Application::setFrameClockForTesting(&fakeClock);
        steps.clear();
        nextStep = 0;
        onTick = nullptr;
        onLaunch = nullptr;
        _application = std::make_unique<LoopApplication>();
        ASSERT_NE(kelvo::WindowSurface::current()->getWindow(), nullptr);
        // Drops what the constructor recorded, so a test's sequence begins with the calls made by
        // run().
        clearRecords();
    }
    void TearDown() override {
        // The application goes first, while the fake clock and the recording links it may use are
        // still installed.
        _application.reset();
        Application::setFrameClockForTesting(nullptr);
        kelvo::setApplicationLinksForTesting(kelvo::defaultApplicationLinks());
        onTick = nullptr;
        onLaunch = nullptr;
    }

    // Plays a script to its end and returns a copy of the records. The step count is checked
    // because a loop that stopped early could otherwise leave a plausible but short list.
    std::vector<std::string> run(std::vector<Step> script) {
        steps = std::move(script);
        nextStep = 0;
        postNextStep(*_application);
        _application->run();
        EXPECT_EQ(nextStep, steps.size()) << "the loop ended before the script";
        return recordedCalls();
    }

    std::unique_ptr<LoopApplication> _application;
};

} // namespace

TEST(ApplicationPacing, IntervalIsWholeMicrosecondsAndZeroWithoutARate) {
    struct Case {
        int rate;
        long long interval;
    };
    // The division truncates: 1000000 / 60 gives 16666 and 1000000 / 3000000 gives 0. Zero and
    // negative rates also give 0, down to the smallest int, which is written as a subtraction
    // because its digits alone don't fit an int.
    const Case cases[] = {{60, 16666},  {30, 33333}, {1, 1000000}, {1000000, 1},
                          {3000000, 0}, {0, 0},      {-5, 0},      {-2147483647 - 1, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(Application::frameIntervalMicroseconds(c.rate), c.interval) << c.rate;
    }
}

TEST_F(ApplicationLoop, AtSixtyFramesAPassSleepsTheRemainderLessOneMillisecond) {
    const auto calls = run({
        {16666, nullptr}, // a full interval: render
        {15000, nullptr}, // 1666 left: sleep 666
        {0, nullptr},     // 1000 left: poll without sleeping
        {334, nullptr},   // 16000 after the frame: 666 left, neither sleep nor render
        {666, nullptr},   // a full interval again: render
    });
    // The second step leaves the clock at 31666, and the sleep of 666 moves it to 32332. The
    // remaining steps add 334 and 666, so the next tick falls at 33332, exactly two intervals. The
    // first five calls are the start-up that precedes every script.
    EXPECT_EQ(calls, (std::vector<std::string>{"cleanupScriptEngine", "initEvents", "resetGLCache", "queueCanvasResize",
                                               "launch", tickAt(16666), "sleep 666", tickAt(16666 * 2)}));
}

// After its tick, a frame hands the script engine the time up to a millisecond before the next one
// is due, however long the tick took, for V8's tasks and collections.
TEST_F(ApplicationLoop, EachFrameGivesTheScriptEngineWhatIsLeftOfItsInterval) {
    // Starts from the fixture's links, so the tick hook stays in place and only the message pump
    // is replaced.
    kelvo::ApplicationLinks links = kelvo::applicationLinks();
    links.pumpScriptMessages = [](Clock::time_point deadline) {
        recordedCalls().push_back(
            "pump until " +
            std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(deadline - fakeStart).count()) +
            " at " + std::to_string(fakeMicros()));
    };
    kelvo::setApplicationLinksForTesting(links);
    // Makes every tick cost 2 milliseconds, which separates the time a frame began from the time
    // the pump is called.
    onTick = [] { fakeNow += std::chrono::microseconds(2000); };
    const auto calls = run({
        {16666, nullptr},
        {14666, nullptr}, // an interval after the first frame began
        {16666, [](Application &app) { app.setPreferredFramesPerSecond(30); }},
        {33333, nullptr},
    });
    // The deadline counts from the start of the frame: 16666 + 16666 - 1000 = 32332, although the
    // pump is reached at 18666. The third frame still uses the old interval, 51998 + 15666 =
    // 67664, and the fourth the new one, 87331 + 32333 = 119664.
    const std::vector<std::string> expected = {
        tickAt(16666), "pump until 32332 at 18666", tickAt(33332), "pump until 48998 at 35332",
        tickAt(51998), "pump until 67664 at 53998", tickAt(87331), "pump until 119664 at 89331"};
    std::vector<std::string> frames;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(frames),
                 [](const std::string &c) { return c.rfind("tick", 0) == 0 || c.rfind("pump", 0) == 0; });
    EXPECT_EQ(frames, expected);
}

TEST_F(ApplicationLoop, SchedulerGetsTheElapsedSecondsAndTheLoopNeverCatchesUp) {
    std::vector<float> deltas;
    auto scheduler = Application::getScheduler();
    ASSERT_NE(scheduler, nullptr);
    int target = 0;
    // Scheduled by the launch: the restart before it cancels every timer.
    onLaunch = [&] {
        // An interval of 0 asks for a call on every frame. The address of target serves as the
        // timer's owner.
        scheduler->scheduleUnbounded([&deltas](float dt) { deltas.push_back(dt); }, &target, 0, false, "frame");
    };
    const auto calls = run({
        {16666, nullptr}, // starts the timer's clock
        {50000, nullptr}, // a long frame
        {16000, nullptr}, // measured from the long frame: not yet
        {666, nullptr},
    });
    // The long frame spans almost three intervals but yields one tick, so four steps give three
    // ticks.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string &c) { return c.rfind("tick", 0) == 0; }),
              3);
    // The first update only starts the timer's clock, which leaves one delta for each of the other
    // two frames: 50000 and 16000 + 666 microseconds.
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_FLOAT_EQ(deltas[0], 0.05f);
    EXPECT_FLOAT_EQ(deltas[1], 0.016666f);
    // The scheduler outlives the application, and the timer's callback refers to a local of this
    // test.
    scheduler->unscheduleAll();
}

TEST_F(ApplicationLoop, FirstFrameReportsTheTimeTheLaunchTook) {
    // The loop takes its reference time before the launch, so these 40 milliseconds count towards
    // the first frame.
    onLaunch = [] { fakeNow += std::chrono::microseconds(40000); };
    const auto calls = run({{0, nullptr}});
    EXPECT_EQ(calls.back(), tickAt(40000)) << "rendered at once, the launch took longer than a frame";
}

TEST_F(ApplicationLoop, FrameRateChangeTakesEffectOnTheNextPass) {
    const auto calls = run({
        {16666, nullptr},
        {20000, [](Application &app) { app.setPreferredFramesPerSecond(30); }}, // still 60 in this pass
        {20000, nullptr},                                                       // 30 now: 13333 left
        {334, nullptr},
        {666, nullptr},
    });
    // The change is made at 36666, where 20000 have passed, enough for the old interval. At 56666
    // the new one has 13333 left, so the loop sleeps 12333 to 68999; 334 and 666 more reach 69999.
    const std::vector<std::string> expected = {tickAt(16666), tickAt(36666), "sleep 12333", tickAt(36666 + 33333)};
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()), expected);
}

TEST_F(ApplicationLoop, WithoutAUsableRateEveryPassRendersAndNothingSleeps) {
    // 2000000 is positive, but its interval truncates to 0, so it must behave like the other
    // three.
    for (int rate : {0, -1, -60, 2000000}) {
        clearRecords();
        _application->setPreferredFramesPerSecond(rate);
        steps.clear();
        const auto calls = run({{1, nullptr}, {1, nullptr}, {0, nullptr}, {1, nullptr}});
        int ticks = 0;
        for (const auto &call : calls) {
            ticks += call.rfind("tick", 0) == 0 ? 1 : 0;
            EXPECT_NE(call.rfind("sleep", 0), 0u) << "rate " << rate << ": " << call;
        }
        // Even the step that doesn't move the clock renders, since no interval has to pass.
        EXPECT_EQ(ticks, 4) << "rate " << rate;
        // Reopen the loop for the next rate.
        glfwSetWindowShouldClose(kelvo::WindowSurface::current()->getWindow(), GLFW_FALSE);
    }
}

TEST_F(ApplicationLoop, RestartFromATickRunsAtTheTopOfTheNextPassAndDropsQueuedWork) {
    bool staleFunctionRan = false, staleTimerRan = false, freshFunctionRan = false;
    int ticks = 0, target = 0;
    // Only the first tick asks for the restart; doing so on every tick would restart before each
    // later frame.
    onTick = [&] {
        if (++ticks == 1) {
            auto scheduler = Application::getScheduler();
            scheduler->performFunctionInMainThread([&] { staleFunctionRan = true; });
            scheduler->scheduleUnbounded([&](float) { staleTimerRan = true; }, &target, 0, false, "stale");
            _application->restartVM();
        }
    };
    const auto calls = run({
        {16666, nullptr},
        {16666,
         [&](Application &) {
             // Runs after the restart, which happens at the top of this same pass, before the poll
             // that runs the step.
             Application::getScheduler()->performFunctionInMainThread([&] { freshFunctionRan = true; });
         }},
        {16666, nullptr},
    });
    const std::vector<std::string> restart = {"cleanupScriptEngine", "initEvents", "resetGLCache", "queueCanvasResize",
                                              "launch"};
    std::vector<std::string> expected = restart;
    expected.push_back(tickAt(16666));
    expected.insert(expected.end(), restart.begin(), restart.end());
    expected.push_back(tickAt(16666 * 2));
    expected.push_back(tickAt(16666 * 3));
    // The second start-up sequence stands between the first two ticks with no sleep, so a restart
    // asked for during a tick costs no frame.
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(staleFunctionRan) << "posted before the restart";
    EXPECT_FALSE(staleTimerRan) << "scheduled before the restart";
    EXPECT_TRUE(freshFunctionRan) << "posted after it";
}

TEST_F(ApplicationLoop, RestartFromAnInputHandlerSkipsThatFrameAndSleepsAnInterval) {
    bool staleFunctionRan = false;
    const auto calls = run({
        {16666, nullptr},
        {16666,
         [&](Application &app) {
             Application::getScheduler()->performFunctionInMainThread([&] { staleFunctionRan = true; });
             app.restartVM();
         }},
        {0, nullptr},
    });
    // The request arrives during the poll at 33332. That pass doesn't render but sleeps a whole
    // interval, without the usual millisecond taken off, and the restart follows at 49998, which
    // is also the time of the next tick.
    const std::vector<std::string> expected = {
        "cleanupScriptEngine", "initEvents",  "resetGLCache",        "queueCanvasResize", "launch",
        tickAt(16666),         "sleep 16666", "cleanupScriptEngine", "initEvents",        "resetGLCache",
        "queueCanvasResize",   "launch",      tickAt(16666 * 3)};
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(staleFunctionRan);
}

TEST_F(ApplicationLoop, PlatformMainQueueSurvivesARestart) {
    bool ran = false;
    run({
        {16666,
         [&](Application &app) {
             // This queue also carries the script's own steps, so the restart tests could not
             // continue if a restart emptied it.
             kelvo::platform::main_queue::post([&] { ran = true; });
             app.restartVM();
         }},
        {0, nullptr},
    });
    EXPECT_TRUE(ran) << "posted before the restart, run after it";
}

TEST_F(ApplicationLoop, FailedLaunchEndsTheLoopBeforeAnyFrame) {
    _application->launchResult = false;
    // The script is set up by hand because run() would report the step that is never reached as a
    // failure.
    steps = {{16666, nullptr}};
    nextStep = 0;
    postNextStep(*_application);
    _application->run();
    EXPECT_EQ(recordedCalls().back(), "launch");
    for (const auto &call : recordedCalls()) {
        EXPECT_NE(call.rfind("tick", 0), 0u);
    }
    steps.clear(); // the step still queued now does nothing
    // Empties the queue while the application still exists, since the leftover step holds a
    // reference to it.
    kelvo::platform::main_queue::drain();
}

TEST_F(ApplicationLoop, CloseEndsTheLoopAfterTheCurrentPass) {
    const auto calls = run({{16666, [](Application &app) { app.close(); }}});
    // The tick is the last record: the loop looks at the close request between passes, not in the
    // middle of one.
    EXPECT_EQ(calls.back(), tickAt(16666)) << "the closing pass still renders";
}

TEST(ApplicationLifecycle, ConstructionAndDestructionOrder) {
    // The records belong to the process and not to a fixture, so calls from earlier tests could
    // still be in them.
    clearRecords();
    kelvo::setApplicationLinksForTesting(recordingLinks());
    EXPECT_EQ(Application::getInstance(), nullptr);
    {
        auto application = std::make_unique<LoopApplication>();
        EXPECT_EQ(Application::getInstance(), application.get());
        EXPECT_NE(Application::getScheduler(), nullptr);
        // Events are set up before the engine is created. On destruction the audio ends first,
        // then the events go, and the engine goes last.
        EXPECT_EQ(recordedCalls(), (std::vector<std::string>{"initEvents", "createScriptEngine"}));
        clearRecords();
    }
    EXPECT_EQ(recordedCalls(), (std::vector<std::string>{"endAudio", "destroyEvents", "destroyScriptEngine"}));
    EXPECT_EQ(Application::getInstance(), nullptr);
    EXPECT_EQ(kelvo::WindowSurface::current(), nullptr);
    EXPECT_NE(Application::getScheduler(), nullptr) << "the scheduler outlives the application";
    kelvo::setApplicationLinksForTesting(kelvo::defaultApplicationLinks());
}

TEST(ApplicationLifecycle, WithoutADisplayTheLoopReturnsAtOnceAndNothingLaunches) {
    // Copied into a string because the pointer from getenv may not survive the change to the
    // environment.
    const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    clearRecords();
    kelvo::setApplicationLinksForTesting(recordingLinks());
    ::testing::internal::CaptureStdout();
    {
        LoopApplication application;
        EXPECT_EQ(kelvo::WindowSurface::current()->getWindow(), nullptr);
        EXPECT_TRUE(kelvo::WindowSurface::current()->windowShouldClose());
        application.run();
        // Called after the loop has returned and without a window: neither call may crash or cause
        // a launch.
        application.restartVM();
        application.close();
        EXPECT_EQ(application.getDefaultFramebuffer(), -1);
    }
    const std::string output = ::testing::internal::GetCapturedStdout();
    // Later tests in this process open real windows and need the variable back.
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_NE(output.find("Can't create window\n"), std::string::npos) << output;
    EXPECT_NE(output.find("GLFWError #"), std::string::npos) << output;
    for (const auto &call : recordedCalls()) {
        EXPECT_NE(call, "launch");
    }
    kelvo::setApplicationLinksForTesting(kelvo::defaultApplicationLinks());
}

namespace {

std::map<std::string, std::string> environment;
// Stands in for the process environment. The returned pointer refers to the map's string, so it is
// valid until the map is next assigned.
const char *fakeEnvironment(const char *name) {
    auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
}

} // namespace

TEST_F(ApplicationLoop, LanguageNumbersFollowTheFirstPreferredLanguage) {
    kelvo::platform::user_defaults::setEnvironmentReaderForTesting(&fakeEnvironment);
    struct Case {
        const char *language;
        const char *code;
        int number;
    };
    // The code drops the encoding and turns underscores into hyphens, and "C" reads as "en". The
    // number depends on the first part alone, so zh_CN and zh_Hant_TW both give 1. Languages
    // without a number of their own share 0 with English, as sv and no do; nb has 13.
    const Case cases[] = {
        {"zh_CN.UTF-8", "zh-CN", 1},
        {"en_US", "en-US", 0},
        {"fr", "fr", 2},
        {"it_IT", "it-IT", 3},
        {"de_AT", "de-AT", 4},
        {"es", "es", 5},
        {"nl_BE", "nl-BE", 6},
        {"ru", "ru", 7},
        {"ko", "ko", 8},
        {"ja_JP", "ja-JP", 9},
        {"hu", "hu", 10},
        {"pt_BR", "pt-BR", 11},
        {"ar_EG", "ar-EG", 12},
        {"nb_NO", "nb-NO", 13},
        {"pl", "pl", 14},
        {"tr", "tr", 15},
        {"uk_UA", "uk-UA", 16},
        {"ro", "ro", 17},
        {"bg", "bg", 18},
        {"sv_SE", "sv-SE", 0},
        {"no_NO", "no-NO", 0},
        {"C", "en", 0},
        {"zh_Hant_TW", "zh-Hant-TW", 1},
    };
    for (const auto &c : cases) {
        // The same application is asked again after every change, so a language cached at the
        // first query would fail from the second case on.
        environment = {{"LANGUAGE", c.language}};
        EXPECT_EQ(_application->getCurrentLanguageCode(), c.code);
        EXPECT_EQ(_application->getCurrentLanguage(), c.number) << c.language;
    }
    kelvo::platform::user_defaults::setEnvironmentReaderForTesting(nullptr);
}

TEST_F(ApplicationLoop, PlatformQueries) {
    EXPECT_EQ(_application->getPlatform(), 2);
    const std::string version = _application->getOSVersion();
    int major = -1, minor = -1, patch = -1;
    // All three parts must be present and numeric; text after the patch number is accepted.
    ASSERT_EQ(std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch), 3) << version;
    EXPECT_GT(major, 2);
    EXPECT_FALSE(_application->openURL("not a url"));
    // The address is well formed apart from the leading hyphen, which alone must be enough to
    // refuse it.
    EXPECT_FALSE(_application->openURL("-https://example.com"));

    _application->copyTextToClipboard("Brannick clipboard \xc3\xa9");
    // GLFW owns the returned string, so it is not freed here. The last two bytes are one accented
    // letter in UTF-8, which shows that text beyond ASCII survives.
    const char *clipboard = glfwGetClipboardString(nullptr);
    ASSERT_NE(clipboard, nullptr);
    EXPECT_STREQ(clipboard, "Brannick clipboard \xc3\xa9");
}

// The answers come from the OpenGL driver as well as from the code, so the expected values hold
// for the context described below and may differ on another.
TEST_F(ApplicationLoop, ConfigurationWasReadFromTheWindowContext) {
    // The first application of the process created it while its context was current; Mesa's
    // compatibility context offers float textures and vertex array objects, and no PVRTC or BGRA8888.
    const kelvo::Configuration *configuration = kelvo::Configuration::getInstance();
    ASSERT_NE(configuration, nullptr);
    EXPECT_TRUE(configuration->supportsNPOT());
    EXPECT_TRUE(configuration->supportsFloatTexture());
    EXPECT_TRUE(configuration->supportsShareableVAO());
    EXPECT_FALSE(configuration->supportsPVRTC());
    EXPECT_FALSE(configuration->supportsBGRA8888());
    EXPECT_FALSE(configuration->supportsETC());
}
