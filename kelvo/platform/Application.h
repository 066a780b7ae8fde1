#pragma once
// The one application object: owns the window, creates the process-wide services in a fixed
// order, runs the paced frame loop and restarts the scripts on request. Main thread only, except
// getScheduler, which any thread may call.
#include "kelvo/base/math/Vec2.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace se {
class Object;
}

namespace kelvo {

class Scheduler;
class WindowSurface;

class Application {
public:
    // Numbers of getCurrentLanguage.
    enum LanguageType : int {
        ENGLISH = 0,
        CHINESE = 1,
        FRENCH = 2,
        ITALIAN = 3,
        GERMAN = 4,
        SPANISH = 5,
        DUTCH = 6,
        RUSSIAN = 7,
        KOREAN = 8,
        JAPANESE = 9,
        HUNGARIAN = 10,
        PORTUGUESE = 11,
        ARABIC = 12,
        NORWEGIAN = 13,
        POLISH = 14,
        TURKISH = 15,
        UKRAINIAN = 16,
        ROMANIAN = 17,
        BULGARIAN = 18,
    };

    // The code of this platform, as getPlatform answers it.
    static constexpr int PLATFORM_MAC_OSX = 2;

    // Opens the window (its GL context current from here on), reads the GL configuration and
    // creates the scheduler, the event dispatcher and the script engine instance.
    Application(const std::string &title, int width, int height);
    virtual ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    // The launch sequence, run before the first frame and after every restart; false ends the loop.
    virtual bool applicationDidFinishLaunching();
    // The window was minimised / restored.
    virtual void enterBackground();
    virtual void enterForeground();
    // Pixel format code, depth format code and multisample count of the window.
    virtual void getSurfaceFormat(int *pixelFormat, int *depthFormat, int *multisampleCount) const;

    // Null before construction and after destruction.
    static Application *getInstance();
    // The process-wide scheduler; it outlives the application. Any thread.
    static std::shared_ptr<Scheduler> getScheduler();

    // The frame loop; returns when the window is asked to close or the launch fails.
    void run();
    // The loop restarts the scripts at the top of its next pass.
    void restartVM();
    // The loop ends after the current pass.
    void close();
    // Takes effect on the next pass; 0 or below renders on every pass.
    void setPreferredFramesPerSecond(int framesPerSecond) { _preferredFramesPerSecond = framesPerSecond; }

    int getPlatform() const { return PLATFORM_MAC_OSX; }
    // The first preferred language as a tag, such as "nb-NO".
    std::string getCurrentLanguageCode() const;
    LanguageType getCurrentLanguage() const;
    // "major.minor.patch" of the operating system; "0.0.0" when unknown.
    std::string getOSVersion() const;
    // False for text that is no valid URL, or when no handler could be started.
    [[nodiscard]] bool openURL(const std::string &url) const;
    void copyTextToClipboard(const std::string &text) const;

    float getPixelRatio() const;
    int getDefaultFramebuffer() const;
    const Vec2 &getViewSize() const { return _viewSize; }
    void setViewSize(int width, int height);

    // Register callback queued ahead of every module: sets the script's window.innerWidth and
    // innerHeight to the construction size (never the current size) and the GL viewport to match.
    static bool onCanvasResize(se::Object *global);

    // Whole microseconds between frames at this rate; 0 for a rate of 0 or below.
    static std::int64_t frameIntervalMicroseconds(int framesPerSecond);

    // Test seam: the loop's clock and sleep; null restores the steady clock and a real sleep.
    struct FrameClock {
        std::chrono::steady_clock::time_point (*now)();
        void (*sleepFor)(std::chrono::microseconds duration);
    };
    static void setFrameClockForTesting(const FrameClock *clock);
    // Test seam: the process-wide scheduler for tests that run without an application.
    static void setSchedulerForTesting(std::shared_ptr<Scheduler> scheduler);

private:
    void createWindowSurface(const std::string &title, int width, int height);
    // Cleans up the scripts and the services they used and runs the launch sequence again.
    [[nodiscard]] bool restartScripts();
    // The frame starting at frameStart, which should end before the next one is due.
    void renderFrame(Scheduler &scheduler, std::int64_t elapsedMicroseconds,
                     std::chrono::steady_clock::time_point frameStart, std::int64_t intervalMicroseconds);

    std::unique_ptr<WindowSurface> _windowSurface;
    int _preferredFramesPerSecond = 60;
    bool _started = false;
    Vec2 _viewSize;
};

} // namespace kelvo
