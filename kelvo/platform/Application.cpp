/*
 * Runs the main loop and owns the window, with a scheduler shared behind a mutex. Construction
 * sets up the window, the GL cache's queries, the scheduler, the event dispatcher and the script
 * engine; destruction takes the scripts down before the window. The loop launches the scripts on
 * its first pass and again after the started flag has been cleared, then polls input and renders
 * once a frame interval has passed. A frame runs the scheduler, the game tick, the buffer swap,
 * the pool drain and the script messages in that order.
 */
#include "kelvo/platform/Application.h"

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/platform/ApplicationLinks.h"
#include "kelvo/platform/Configuration.h"
#include "kelvo/platform/WindowSurface.h"
#include "kelvo/platform/linux/font_service.h"
#include "kelvo/platform/linux/pasteboard.h"
#include "kelvo/platform/linux/process_info.h"
#include "kelvo/platform/linux/user_defaults.h"
#include "kelvo/platform/linux/workspace.h"
#include "kelvo/renderer/gfx/GLFunctions.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace kelvo {
namespace {

Application *currentApplication = nullptr;
// The size asked for at construction, kept because onCanvasResize reports it to the scripts after
// every launch or restart.
int constructionWidth = 0;
int constructionHeight = 0;

std::mutex &schedulerMutex() {
    static std::mutex mutex;
    return mutex;
}

// To be touched only with schedulerMutex held; callers elsewhere take a copy through getScheduler.
std::shared_ptr<Scheduler> &schedulerPointer() {
    static std::shared_ptr<Scheduler> scheduler;
    return scheduler;
}

std::chrono::steady_clock::time_point steadyNow() {
    return std::chrono::steady_clock::now();
}
void realSleep(std::chrono::microseconds duration) {
    std::this_thread::sleep_for(duration);
}

constexpr Application::FrameClock realClock{&steadyNow, &realSleep};
// The loop reads time and sleeps only through this pointer, so a test can drive it without real
// waiting.
const Application::FrameClock *frameClock = &realClock;

void drainAutoreleasePool() {
    if (ReleasePoolStack *stack = ReleasePoolStack::getInstance()) {
        if (ReleasePool *pool = stack->currentPool()) {
            pool->clear();
        }
    }
}

// Plain functions, not bound to an object, so they look up the application at each call and still
// give a value when there is none.
int defaultFramebufferForGLCache() {
    return currentApplication != nullptr ? currentApplication->getDefaultFramebuffer() : 0;
}

float pixelRatioForGLCache() {
    return currentApplication != nullptr ? currentApplication->getPixelRatio() : 1.0f;
}

} // namespace

// The instance pointer is set first, so code reached during the rest of construction can already
// find the application. No script is launched here; run does that.
Application::Application(const std::string &title, int width, int height) {
    currentApplication = this;
    constructionWidth = width;
    constructionHeight = height;

    createWindowSurface(title, width, height);
    renderer::GLWindowQuery windowQuery;
    windowQuery.defaultFramebuffer = &defaultFramebufferForGLCache;
    windowQuery.pixelRatio = &pixelRatioForGLCache;
    renderer::gl_cache_set_window_query(windowQuery);

    Configuration::getInstance();
    {
        auto scheduler = std::make_shared<Scheduler>();
        // Held only for the assignment; the scheduler is built before the lock is taken.
        std::lock_guard<std::mutex> lock(schedulerMutex());
        schedulerPointer() = std::move(scheduler);
    }
    applicationLinks().initEvents();
    applicationLinks().createScriptEngine();
}

// The order matters: events and scripts go while the window still exists, and the instance pointer
// is cleared last, so code running during the teardown can still reach the application.
Application::~Application() {
    const ApplicationLinks &links = applicationLinks();
    links.endAudio();
    links.destroyEvents();
    links.destroyScriptEngine();
    // Terminates GLFW; the scheduler stays until process exit, since workers may still post to it.
    _windowSurface.reset();
    // Only once no canvas or text input box is left to draw text.
    platform::font_service::releaseFonts();
    currentApplication = nullptr;
}

void Application::createWindowSurface(const std::string &title, int width, int height) {
    int pixelFormat = 0, depthFormat = 0, multisampleCount = 0;
    getSurfaceFormat(&pixelFormat, &depthFormat, &multisampleCount);
    _windowSurface =
        std::make_unique<WindowSurface>(this, title, 0, 0, width, height, pixelFormat, depthFormat, multisampleCount);
}

// Launch hook; returning false makes restartScripts fail and ends run.
bool Application::applicationDidFinishLaunching() {
    return true;
}
void Application::enterBackground() {}
void Application::enterForeground() {}

void Application::getSurfaceFormat(int *pixelFormat, int *depthFormat, int *multisampleCount) const {
    *pixelFormat = 2;      // RGBA 8-8-8-8
    *depthFormat = 4;      // 24-bit depth, 8-bit stencil
    *multisampleCount = 0; // no multisampling
}

Application *Application::getInstance() {
    return currentApplication;
}

// Code that already holds the earlier scheduler keeps it alive and goes on using it; only later
// getScheduler calls see the new one.
void Application::setSchedulerForTesting(std::shared_ptr<Scheduler> scheduler) {
    std::lock_guard<std::mutex> lock(schedulerMutex());
    schedulerPointer() = std::move(scheduler);
}

// Returns a shared copy, so the scheduler outlives the caller's use of it even if it is replaced
// meanwhile.
std::shared_ptr<Scheduler> Application::getScheduler() {
    std::lock_guard<std::mutex> lock(schedulerMutex());
    return schedulerPointer();
}

std::int64_t Application::frameIntervalMicroseconds(int framesPerSecond) {
    // A rate of 0 or below has no interval; 0 makes every pass render and nothing sleep.
    if (framesPerSecond <= 0) {
        return 0;
    }
    // The fraction is cut off: 60 frames per second give 16666 microseconds.
    return static_cast<std::int64_t>(1.0 / framesPerSecond * 1000000.0);
}

// Null brings back the real clock. The pointer is kept, not the contents, so the clock must live
// until it is replaced.
void Application::setFrameClockForTesting(const FrameClock *clock) {
    frameClock = clock != nullptr ? clock : &realClock;
}

void Application::run() {
    if (!_windowSurface) {
        return;
    }
    auto lastFrame = frameClock->now();
    if (_windowSurface->windowShouldClose()) {
        return;
    }
    while (!_windowSurface->windowShouldClose()) {
        // Read on every pass, so a changed frame rate takes effect without a restart.
        const std::int64_t interval = frameIntervalMicroseconds(_preferredFramesPerSecond);
        if (!_started && !restartScripts()) {
            return;
        }
        _windowSurface->pollEvents();
        if (_started) {
            // The time is taken after polling, so time spent in input handlers counts towards the
            // frame.
            const auto now = frameClock->now();
            const std::int64_t elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - lastFrame).count();
            if (elapsed >= interval) {
                if (auto scheduler = getScheduler()) {
                    renderFrame(*scheduler, elapsed, now, interval);
                }
                // Set to the actual start, not to the last start plus the interval: a late frame
                // gets a larger elapsed time and no extra frames are run to catch up.
                lastFrame = now;
            } else {
                // Wake a millisecond early and finish the wait by polling, so the frame starts on time.
                const std::int64_t remaining = interval - elapsed;
                // At 60 frames per second with 4000 microseconds gone, 12666 remain and the loop
                // sleeps 11666. With 1000 or less left it spins through the polling.
                if (remaining > 1000) {
                    frameClock->sleepFor(std::chrono::microseconds(remaining - 1000));
                }
            }
        } else if (interval > 0) {
            // An input handler asked for a restart: skip this frame.
            frameClock->sleepFor(std::chrono::microseconds(interval));
        }
    }
}

void Application::renderFrame(Scheduler &scheduler, std::int64_t elapsedMicroseconds,
                              std::chrono::steady_clock::time_point frameStart, std::int64_t intervalMicroseconds) {
    // The scheduler counts in seconds: 16666 microseconds are passed as 0.016666.
    scheduler.update(static_cast<float>(static_cast<double>(elapsedMicroseconds) / 1000000.0));
    applicationLinks().emitGameTick();
    _windowSurface->swapBuffers();
    drainAutoreleasePool();
    // What is left of the frame goes to the script engine's tasks and collections, up to the
    // millisecond before the next frame that the loop spends polling for it.
    applicationLinks().pumpScriptMessages(frameStart + std::chrono::microseconds(intervalMicroseconds - 1000));
}

// Serves the first launch as well as each restart, so every step must also work when no script has
// run yet. On failure _started stays false and run returns.
bool Application::restartScripts() {
    const std::shared_ptr<Scheduler> scheduler = getScheduler();
    const ApplicationLinks &links = applicationLinks();
    // Work posted for the old scripts must not reach the new ones.
    if (scheduler) {
        scheduler->clearMainThreadQueue();
        scheduler->unscheduleAll();
    }
    links.cleanupScriptEngine();
    // Objects the old scripts left in the pool are released before the new ones start.
    drainAutoreleasePool();
    // Each script-engine lifetime ends with the dispatcher dropping its cached script objects.
    links.initEvents();
    links.resetGLCache();
    // Queued before the launch sequence queues the modules, so it is the first to run.
    links.queueCanvasResize();
    if (!applicationDidFinishLaunching()) {
        return false;
    }
    _started = true;
    return true;
}

// Gives the scripts their window size, for instance "window.innerWidth = 960; window.innerHeight =
// 640;", and then sets the viewport to match. Two integers of at most 11 characters each keep the
// text well within the buffer.
bool Application::onCanvasResize(se::Object * /*global*/) {
    char script[200];
    std::snprintf(script, sizeof script, "window.innerWidth = %d; window.innerHeight = %d;", constructionWidth,
                  constructionHeight);
    se::ScriptEngine::getInstance()->evalString(script);
    renderer::gl_cache_viewport(0, 0, constructionWidth, constructionHeight);
    // OpenGL leaves the depth buffer alone, even on a clear, while the depth mask is off.
    renderer::gl.DepthMask(GL_TRUE);
    return true;
}

// Only asks for the restart. The old engine is cleaned up at the top of run's next pass, so a
// script that calls this gets to return first.
void Application::restartVM() {
    _started = false;
}

// The loop notices at its next check; a frame in progress is finished.
void Application::close() {
    if (_windowSurface) {
        _windowSurface->setShouldClose();
    }
}

std::string Application::getCurrentLanguageCode() const {
    // Returns the whole tag, region included; front() requires a list with at least one entry.
    return platform::user_defaults::preferredLanguages().front();
}

Application::LanguageType Application::getCurrentLanguage() const {
    const std::string tag = platform::user_defaults::preferredLanguages().front();
    // Keeps what precedes the first '-' or '_': "pt-BR" becomes "pt" and gives PORTUGUESE. A tag
    // without a separator is used whole, and a language not in the table gives ENGLISH.
    std::string code(tag.substr(0, tag.find_first_of("-_")));
    for (char &c : code) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    static constexpr std::pair<std::string_view, LanguageType> languages[] = {
        {"zh", CHINESE},   {"en", ENGLISH},    {"fr", FRENCH},   {"it", ITALIAN},   {"de", GERMAN},
        {"es", SPANISH},   {"nl", DUTCH},      {"ru", RUSSIAN},  {"ko", KOREAN},    {"ja", JAPANESE},
        {"hu", HUNGARIAN}, {"pt", PORTUGUESE}, {"ar", ARABIC},   {"nb", NORWEGIAN}, {"pl", POLISH},
        {"tr", TURKISH},   {"uk", UKRAINIAN},  {"ro", ROMANIAN}, {"bg", BULGARIAN},
    };
    for (const auto &[languageCode, number] : languages) {
        if (code == languageCode) {
            return number;
        }
    }
    return ENGLISH;
}

std::string Application::getOSVersion() const {
    const auto version = platform::process_info::operatingSystemVersion();
    char text[50];
    // Three integers of up to 11 characters, two dots and the NUL take at most 36 of the 50 bytes.
    std::snprintf(text, sizeof text, "%d.%d.%d", version.major, version.minor, version.patch);
    return text;
}

bool Application::openURL(const std::string &url) const {
    return platform::workspace::openURL(url);
}

void Application::copyTextToClipboard(const std::string &text) const {
    platform::pasteboard::setString(text);
}

float Application::getPixelRatio() const {
    return _windowSurface ? _windowSurface->getPixelRatio() : 1.0f;
}

// Without a window the answer is -1, as 0 is itself a valid framebuffer name in OpenGL.
int Application::getDefaultFramebuffer() const {
    return _windowSurface ? _windowSurface->getDefaultFramebuffer() : -1;
}

// Only records the size; neither the window nor the size reported by onCanvasResize changes.
void Application::setViewSize(int width, int height) {
    _viewSize.set(static_cast<float>(width), static_cast<float>(height));
}

} // namespace kelvo
