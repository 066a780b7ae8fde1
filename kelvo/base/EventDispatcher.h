#pragma once
// Delivery of input, resize, tick and lifecycle events to script handlers, and of named custom
// events to native listeners. Static state; main thread only.
#include <cstdint>
#include <functional>
#include <string>

namespace kelvo {

struct MouseEventData;
struct KeyEventData;

class CustomEvent {
public:
    CustomEvent() = default;
    explicit CustomEvent(std::string eventName) : name(std::move(eventName)) {}
    virtual ~CustomEvent() = default;

    std::string name;
};

class EventDispatcher {
public:
    using CustomEventListener = std::function<void(const CustomEvent &)>;

    // Queues destroy as a one-shot before-cleanup hook of the script engine.
    static void init();
    // Releases the cached event objects and forgets the cached "gameTick"; may run repeatedly.
    static void destroy();

    // The handlers are read from the jsb object at every dispatch; "gameTick" from the global
    // object once per script-engine lifetime.
    static void emitMouseEvent(const MouseEventData &event);
    static void emitKeyEvent(const KeyEventData &event);
    static void emitGameTick();
    static void emitResizeEvent(int width, int height);
    // Works without a valid script engine.
    static void emitCustomEvent(const CustomEvent &event);
    // The named jsb handler, without arguments.
    static void callVisibilityHandler(const char *handlerName);

    // Listeners run in the order they were added. Returns the id that removes the listener.
    static std::uint32_t addCustomEventListener(const std::string &eventName, CustomEventListener listener);
    static void removeCustomEventListener(const std::string &eventName, std::uint32_t listenerId);
};

// "event_come_to_background" to native listeners, then jsb.onHide.
void emitComeToBackground();
// "event_come_to_foreground" to native listeners, then jsb.onShow.
void emitComeToForeground();

} // namespace kelvo
