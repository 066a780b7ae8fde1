#pragma once
// Helpers for the tests that open a real window: links that record instead of reaching scripts or
// audio, and the X11 requests a window manager would otherwise make.
#include "kelvo/platform/Application.h"
#include "kelvo/platform/ApplicationLinks.h"
#include "kelvo/platform/InputEventData.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelvo::testing {

// Everything the links deliver, as readable lines, in order.
inline std::vector<std::string> &recordedCalls() {
    static std::vector<std::string> calls;
    return calls;
}
inline std::vector<MouseEventData> &recordedMouse() {
    static std::vector<MouseEventData> events;
    return events;
}
inline std::vector<KeyEventData> &recordedKeys() {
    static std::vector<KeyEventData> events;
    return events;
}

inline void clearRecords() {
    recordedCalls().clear();
    recordedMouse().clear();
    recordedKeys().clear();
}

// The default links with the script engine kept out (V8 starts once per process, and these tests
// make many applications) and everything else recorded.
inline ApplicationLinks recordingLinks() {
    ApplicationLinks links = defaultApplicationLinks();
    links.createScriptEngine = [] { recordedCalls().push_back("createScriptEngine"); };
    links.cleanupScriptEngine = [] { recordedCalls().push_back("cleanupScriptEngine"); };
    links.destroyScriptEngine = [] { recordedCalls().push_back("destroyScriptEngine"); };
    links.queueCanvasResize = [] { recordedCalls().push_back("queueCanvasResize"); };
    links.pumpScriptMessages = [](std::chrono::steady_clock::time_point) {};
    links.initEvents = [] { recordedCalls().push_back("initEvents"); };
    links.destroyEvents = [] { recordedCalls().push_back("destroyEvents"); };
    links.emitGameTick = [] { recordedCalls().push_back("gameTick"); };
    links.emitMouseEvent = [](const MouseEventData &event) { recordedMouse().push_back(event); };
    links.emitKeyEvent = [](const KeyEventData &event) { recordedKeys().push_back(event); };
    links.emitResizeEvent = [](int width, int height) {
        recordedCalls().push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    };
    links.emitComeToBackground = [] { recordedCalls().push_back("comeToBackground"); };
    links.emitComeToForeground = [] { recordedCalls().push_back("comeToForeground"); };
    links.completeTextInput = [] { recordedCalls().push_back("completeTextInput"); };
    links.resetGLCache = [] { recordedCalls().push_back("resetGLCache"); };
    links.pauseAudioForBackground = [] { recordedCalls().push_back("pauseAudio"); };
    links.resumeAudioForForeground = [] { recordedCalls().push_back("resumeAudio"); };
    links.endAudio = [] { recordedCalls().push_back("endAudio"); };
    return links;
}

// Standard output of a fixed command line.
inline std::string commandOutput(const std::string &command) {
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t read;
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, read);
        }
        pclose(pipe);
    }
    return output;
}

// A top-level window whose WM_NAME is the name; 0 when none is mapped.
inline Window findWindowByName(Display *display, const char *name) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            char *windowName = nullptr;
            if (XFetchName(display, children[i], &windowName) != 0 && windowName != nullptr) {
                if (std::string(windowName) == name) {
                    found = children[i];
                }
                XFree(windowName);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    return found;
}

// What a window manager does on minimise (3, IconicState) and restore (1, NormalState).
inline void setWindowManagerState(Display *display, Window window, long state) {
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    long data[2] = {state, 0};
    XChangeProperty(display, window, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char *>(data), 2);
    XFlush(display);
}

// What a window manager sends when the user clicks the close button.
inline void requestWindowClose(Display *display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

} // namespace kelvo::testing
