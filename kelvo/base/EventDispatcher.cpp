/*
 * Turns native input, resize, tick and visibility events into calls of script functions, and hands
 * custom events to native listeners kept in a registry of their own. The script paths first check
 * that the engine is valid and open a handle scope, then call a function read from the jsb object
 * or, for the tick, from the global object. Event objects are made on first use and reused. init
 * ties destroy to the engine's cleanup, so it has to be called again for each engine lifetime;
 * destroy leaves the native listeners in place.
 */
#include "kelvo/base/EventDispatcher.h"

#include "kelvo/platform/InputEventData.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_global.h"

#include <chrono>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo {
namespace {

// Null until the first event of that kind, and null again after destroy. While set, each is both
// pinned and referenced, and releaseEventObject gives up both.
se::Object *mouseEventObject = nullptr;
se::Object *keyEventObject = nullptr;
se::Object *resizeEventObject = nullptr;
// Undefined means that the function has not been found yet.
se::Value tickFunction;
std::chrono::steady_clock::time_point tickTime;

struct Listener {
    std::uint32_t id;
    EventDispatcher::CustomEventListener callback;
};

// The map is made on first use and not freed, so it can be reached from static initialisers and
// destructors in any order.
std::unordered_map<std::string, std::vector<Listener>> &listeners() {
    static auto *registry = [] {
        auto *map = new std::unordered_map<std::string, std::vector<Listener>>();
        map->max_load_factor(1.0f);
        return map;
    }();
    return *registry;
}
// One counter serves all event names, so an id is not reused under another name.
std::uint32_t nextListenerId = 1;

bool scriptsRunning() {
    return se::ScriptEngine::getInstance()->isValid();
}

// The cached event object, created and rooted on first use in this engine's lifetime.
se::Object *eventObject(se::Object *&cached) {
    // The parameter is a reference to the static pointer, so the new object is remembered there.
    // After a failed creation it stays null and the next event tries again.
    if (cached == nullptr) {
        cached = se::Object::newPlainObject();
        if (cached != nullptr) {
            cached->pin();
        }
    }
    return cached;
}

void releaseEventObject(se::Object *&cached) {
    if (cached != nullptr) {
        // unpin comes before decRef because the object may be gone once its reference is given up.
        // The null then makes a second call do nothing.
        cached->unpin();
        cached->decRef();
        cached = nullptr;
    }
}

// The jsb handler of that name when it holds a function, else Undefined. The value keeps the
// handler's wrapper alive for the call.
se::Value jsbHandler(const char *name) {
    // Whatever is not a function is turned into Undefined, so callers need only ask isObject
    // before they call.
    se::Value handler;
    if (__jsbObj == nullptr || !__jsbObj->getProperty(name, &handler) || !handler.isObject() ||
        !handler.toObject()->isFunction()) {
        handler.setUndefined();
    }
    return handler;
}

void callWithObject(se::Object *handler, se::Object *argument) {
    se::ValueVector args;
    args.emplace_back(argument);
    handler->call(args, nullptr);
}

} // namespace

void EventDispatcher::init() {
    se::ScriptEngine::getInstance()->onBeforeCleanup([] { EventDispatcher::destroy(); });
}

void EventDispatcher::destroy() {
    releaseEventObject(mouseEventObject);
    releaseEventObject(keyEventObject);
    releaseEventObject(resizeEventObject);
    // The function belongs to the engine that is ending; dropping it makes the first tick of the
    // next engine look it up afresh.
    tickFunction.setUndefined();
}

void EventDispatcher::emitMouseEvent(const MouseEventData &event) {
    if (!scriptsRunning()) {
        return;
    }
    // Opened before the first script object is touched, so the handles made below are released
    // when the method returns.
    se::AutoHandleScope scope;
    se::Object *object = eventObject(mouseEventObject);
    if (object == nullptr) {
        return;
    }
    const se::Value x(static_cast<double>(event.x));
    const se::Value y(static_cast<double>(event.y));
    const char *handlerName = nullptr;
    // The object is reused: a property this kind does not set keeps its last value.
    if (event.kind == MouseEventData::Kind::Wheel) {
        object->setProperty("wheelDeltaX", x);
        object->setProperty("wheelDeltaY", y);
        handlerName = "onMouseWheel";
    } else {
        if (event.kind == MouseEventData::Kind::Down || event.kind == MouseEventData::Kind::Up) {
            object->setProperty("button", se::Value(static_cast<double>(event.button)));
        }
        object->setProperty("x", x);
        object->setProperty("y", y);
        handlerName = event.kind == MouseEventData::Kind::Down ? "onMouseDown"
                      : event.kind == MouseEventData::Kind::Up ? "onMouseUp"
                                                               : "onMouseMove";
    }
    const se::Value handler = jsbHandler(handlerName);
    if (handler.isObject()) {
        callWithObject(handler.toObject(), object);
    }
}

void EventDispatcher::emitKeyEvent(const KeyEventData &event) {
    if (!scriptsRunning()) {
        return;
    }
    se::AutoHandleScope scope;
    se::Object *object = eventObject(keyEventObject);
    if (object == nullptr) {
        return;
    }
    const char *handlerName = nullptr;
    // A repeat goes to the same handler as the first press; the "repeat" property tells them
    // apart.
    switch (event.action) {
    case KeyEventData::Action::Down:
    case KeyEventData::Action::Repeat:
        handlerName = "onKeyDown";
        break;
    case KeyEventData::Action::Up:
        handlerName = "onKeyUp";
        break;
    default:
        return;
    }
    // The handler is looked up before the properties are written, so a key without a listener
    // costs only the lookup.
    const se::Value handler = jsbHandler(handlerName);
    if (!handler.isObject()) {
        return;
    }
    object->setProperty("altKey", se::Value(event.altKeyActive));
    object->setProperty("ctrlKey", se::Value(event.ctrlKeyActive));
    object->setProperty("metaKey", se::Value(event.metaKeyActive));
    object->setProperty("shiftKey", se::Value(event.shiftKeyActive));
    object->setProperty("repeat", se::Value(event.action == KeyEventData::Action::Repeat));
    object->setProperty("keyCode", se::Value(static_cast<double>(event.key)));
    callWithObject(handler.toObject(), object);
}

void EventDispatcher::emitGameTick() {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    if (!engine->isValid()) {
        return;
    }
    se::AutoHandleScope scope;
    // Looked up once per engine lifetime: a later definition or replacement is seen after a restart.
    if (tickFunction.isUndefined()) {
        if (!engine->globalObject()->getProperty("gameTick", &tickFunction)) {
            // A failed read leaves the value Undefined, so the next tick tries again.
            tickFunction.setUndefined();
        }
    }
    // The time since the engine started is cut to whole microseconds by an integer division:
    // 16,667,891 ns become 16,667 and then 16.667 ms.
    tickTime = std::chrono::steady_clock::now();
    const auto sinceStart =
        std::chrono::duration_cast<std::chrono::nanoseconds>(tickTime - engine->getStartTime()).count();
    // Milliseconds with microsecond resolution, on the same origin as performance.now().
    const double milliseconds = static_cast<double>(sinceStart / 1000) * 0.001;
    // A "gameTick" that is no function is cached all the same and skipped here.
    if (tickFunction.isObject() && tickFunction.toObject()->isFunction()) {
        se::ValueVector args;
        args.emplace_back(milliseconds);
        tickFunction.toObject()->call(args, nullptr);
    }
}

void EventDispatcher::emitResizeEvent(int width, int height) {
    if (!scriptsRunning()) {
        return;
    }
    se::AutoHandleScope scope;
    se::Object *object = eventObject(resizeEventObject);
    if (object == nullptr) {
        return;
    }
    const se::Value handler = jsbHandler("onResize");
    if (!handler.isObject()) {
        return;
    }
    object->setProperty("width", se::Value(static_cast<double>(width)));
    object->setProperty("height", se::Value(static_cast<double>(height)));
    callWithObject(handler.toObject(), object);
}

void EventDispatcher::callVisibilityHandler(const char *handlerName) {
    if (!scriptsRunning()) {
        return;
    }
    se::AutoHandleScope scope;
    const se::Value handler = jsbHandler(handlerName);
    if (handler.isObject()) {
        handler.toObject()->call(se::kEmptyArgs, nullptr);
    }
}

void EventDispatcher::emitCustomEvent(const CustomEvent &event) {
    auto found = listeners().find(event.name);
    if (found == listeners().end()) {
        return;
    }
    // A listener may add or remove listeners; the chain as it stood when the event came is walked.
    const std::vector<Listener> chain = found->second;
    // A listener removed by an earlier one is still called for this event, so what it captures
    // must live until the walk ends. One that is added waits for the next event.
    for (const Listener &listener : chain) {
        // Calling an empty std::function would throw.
        if (listener.callback) {
            listener.callback(event);
        }
    }
}

std::uint32_t EventDispatcher::addCustomEventListener(const std::string &eventName, CustomEventListener listener) {
    const std::uint32_t id = nextListenerId++;
    listeners()[eventName].push_back(Listener{id, std::move(listener)});
    return id;
}

void EventDispatcher::removeCustomEventListener(const std::string &eventName, std::uint32_t listenerId) {
    auto found = listeners().find(eventName);
    if (found == listeners().end()) {
        return;
    }
    // An unknown id removes nothing and is no error.
    std::erase_if(found->second, [listenerId](const Listener &listener) { return listener.id == listenerId; });
    // Dropping the empty list keeps unused names from piling up in the map; found is not valid
    // after the erase.
    if (found->second.empty()) {
        listeners().erase(found);
    }
}

// Without a valid engine the native listeners still run and the script half does nothing.
void emitComeToBackground() {
    EventDispatcher::emitCustomEvent(CustomEvent("event_come_to_background"));
    EventDispatcher::callVisibilityHandler("onHide");
}

void emitComeToForeground() {
    EventDispatcher::emitCustomEvent(CustomEvent("event_come_to_foreground"));
    EventDispatcher::callVisibilityHandler("onShow");
}

} // namespace kelvo
