#pragma once
// The application's and the window's calls into subsystems built apart from them: the script
// engine, the event dispatcher, the text input box, the GL state cache and audio. One table, so a
// subsystem wires itself in at one place (ApplicationLinks.cpp) and tests can record the order of
// start-up, restart, lifecycle and shut-down. Main thread only.
#include <chrono>

namespace kelvo {

struct MouseEventData;
struct KeyEventData;

struct ApplicationLinks {
    // Script engine: create the instance (no scripts run), clean it up for a restart, destroy it
    // at exit, and queue the application's own register callback ahead of the modules.
    void (*createScriptEngine)();
    void (*cleanupScriptEngine)();
    void (*destroyScriptEngine)();
    void (*queueCanvasResize)();
    // Runs V8's pending foreground tasks and gives it the rest of the frame's time, until the
    // deadline; once per rendered frame.
    void (*pumpScriptMessages)(std::chrono::steady_clock::time_point deadline);

    // Event dispatcher.
    void (*initEvents)();
    void (*destroyEvents)();
    void (*emitGameTick)();
    void (*emitMouseEvent)(const MouseEventData &event);
    void (*emitKeyEvent)(const KeyEventData &event);
    void (*emitResizeEvent)(int width, int height);
    void (*emitComeToBackground)();
    void (*emitComeToForeground)();

    // Text input box: complete and hide it (a click while it is shown).
    void (*completeTextInput)();

    // GL state cache.
    void (*resetGLCache)();

    // Audio: pause what plays when the window goes to the background, resume it on return, and
    // stop everything at exit.
    void (*pauseAudioForBackground)();
    void (*resumeAudioForForeground)();
    void (*endAudio)();
};

// The links in force.
const ApplicationLinks &applicationLinks();

// The real subsystems where they exist; no-ops for those not built into this program.
ApplicationLinks defaultApplicationLinks();

// Test seam: puts a table in force (for example the defaults with a few entries recording calls).
void setApplicationLinksForTesting(const ApplicationLinks &links);

} // namespace kelvo
