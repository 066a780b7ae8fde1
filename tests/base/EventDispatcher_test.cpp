// The event dispatcher against a running script engine: reused event objects, handlers read at
// every dispatch, the cached "gameTick", lifecycle handlers and native custom-event listeners.
#include "kelvo/base/EventDispatcher.h"

#include "kelvo/platform/InputEventData.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_global.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kelvo::EventDispatcher;
using kelvo::KeyEventData;
using kelvo::MouseEventData;

namespace {

// Starts the shared script engine for each test and stops it afterwards, so script globals such as
// seen begin empty.
class EventDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = se::ScriptEngine::getInstance();
        EventDispatcher::init();
        // Queued before start so that the globals the scripts use are there when the first eval
        // runs.
        engine->queueRegisterCallback(&jsb_register_global_variables);
        ASSERT_TRUE(engine->start());
        // Turns the event into text at once. The dispatcher reuses its event objects, so stored
        // references would all show the values of the last event.
        eval("var seen = []; function record(e) { seen.push(JSON.stringify(e)); }");
    }
    void TearDown() override { engine->cleanup(); }

    // Uses EXPECT because ASSERT macros need a function returning void; a failing script is
    // reported with its source and the test goes on.
    se::Value eval(const std::string &code) {
        se::Value v;
        EXPECT_TRUE(engine->evalString(code.c_str(), -1, &v)) << code;
        return v;
    }
    std::string seen() { return eval("seen.join(' ')").toString(); }

    // For Kind::Wheel, x and y carry the scroll distances and come out as wheelDeltaX and
    // wheelDeltaY.
    static MouseEventData mouse(MouseEventData::Kind kind, float x, float y, std::uint16_t button = 0) {
        MouseEventData event;
        event.kind = kind;
        event.x = x;
        event.y = y;
        event.button = button;
        return event;
    }

    se::ScriptEngine *engine = nullptr;
};

} // namespace

TEST_F(EventDispatcherTest, MouseEventsReuseOneObjectSoUnsetPropertiesKeepTheirLastValues) {
    eval("jsb.onMouseDown = jsb.onMouseUp = jsb.onMouseMove = jsb.onMouseWheel = record;");
    EventDispatcher::emitMouseEvent(mouse(MouseEventData::Kind::Up, 10, 20, 2));
    EventDispatcher::emitMouseEvent(mouse(MouseEventData::Kind::Move, 11.5, 21));
    EventDispatcher::emitMouseEvent(mouse(MouseEventData::Kind::Wheel, 0, -1));
    EventDispatcher::emitMouseEvent(mouse(MouseEventData::Kind::Down, 3, 4, 0));
    // Move carries button 0 but does not write it, so the 2 from Up stays. Wheel leaves x and y at
    // 11.5 and 21, and the deltas it adds are still there on Down. JSON.stringify lists properties
    // in the order they were created, so the deltas come last.
    EXPECT_EQ(seen(), "{\"button\":2,\"x\":10,\"y\":20} {\"button\":2,\"x\":11.5,\"y\":21} "
                      "{\"button\":2,\"x\":11.5,\"y\":21,\"wheelDeltaX\":0,\"wheelDeltaY\":-1} "
                      "{\"button\":0,\"x\":3,\"y\":4,\"wheelDeltaX\":0,\"wheelDeltaY\":-1}");
    EXPECT_TRUE(eval("seen.length === 4").toBoolean());
}

TEST_F(EventDispatcherTest, HandlersAreReadAtEveryDispatchAndAKeyWithoutHandlerChangesNothing) {
    KeyEventData key;
    key.key = 65;
    key.action = KeyEventData::Action::Down;
    key.shiftKeyActive = true;
    EventDispatcher::emitKeyEvent(key); // no handler yet
    // The handler clears itself while it runs, so the second of the two equal events below finds
    // none.
    eval("jsb.onKeyDown = function (e) { record(e); jsb.onKeyDown = undefined; };");
    key.key = 66;
    key.action = KeyEventData::Action::Repeat;
    EventDispatcher::emitKeyEvent(key);
    EventDispatcher::emitKeyEvent(key); // the handler removed itself
    // Both handlers are set here, so an Unknown action that reached either would add a second
    // entry to seen.
    key.action = KeyEventData::Action::Unknown;
    eval("jsb.onKeyDown = jsb.onKeyUp = record;");
    EventDispatcher::emitKeyEvent(key);
    // Repeat arrives at onKeyDown with repeat true. Key 65 is missing because it was sent before a
    // handler existed.
    EXPECT_EQ(seen(), "{\"altKey\":false,\"ctrlKey\":false,\"metaKey\":false,\"shiftKey\":true,\"repeat\":true,"
                      "\"keyCode\":66}");
}

TEST_F(EventDispatcherTest, GameTickIsLookedUpOnceAndGetsMillisecondsSinceTheEngineStarted) {
    EventDispatcher::emitGameTick(); // not defined yet: nothing
    eval("var ticks = []; window.gameTick = function (t) { ticks.push(t); };");
    EventDispatcher::emitGameTick();
    // The function found by the previous tick stays in use. If this one ran, it would push a
    // string and the type check below would fail. The first, fruitless lookup was not remembered,
    // or no tick would arrive.
    eval("window.gameTick = function () { ticks.push('replaced'); };");
    EventDispatcher::emitGameTick();
    const std::string ticks = eval("ticks.map(function (t) { return typeof t; }).join(',')").toString();
    EXPECT_EQ(ticks, "number,number");
    EXPECT_TRUE(eval("ticks[0] > 0 && ticks[1] >= ticks[0] && ticks[1] <= performance.now()").toBoolean());
}

TEST_F(EventDispatcherTest, ResizeAndVisibilityGoToJsbHandlersOnly) {
    // Hide and show record their argument count, so "hide0" means called without arguments. The
    // handler on window would add "global" if it were ever called.
    eval("jsb.onResize = record; jsb.onHide = function () { seen.push('hide' + arguments.length); };"
         "jsb.onShow = function () { seen.push('show' + arguments.length); };"
         "window.onHide = function () { seen.push('global'); };");
    std::vector<std::string> native;
    const auto background = EventDispatcher::addCustomEventListener(
        "event_come_to_background", [&](const kelvo::CustomEvent &event) { native.push_back(event.name); });
    const auto foreground = EventDispatcher::addCustomEventListener(
        "event_come_to_foreground", [&](const kelvo::CustomEvent &event) { native.push_back(event.name); });
    EventDispatcher::emitResizeEvent(800, 600);
    // One call reaches both the jsb handler and the native listeners.
    kelvo::emitComeToBackground();
    kelvo::emitComeToForeground();
    EXPECT_EQ(seen(), "{\"width\":800,\"height\":600} hide0 show0");
    EXPECT_EQ(native, (std::vector<std::string>{"event_come_to_background", "event_come_to_foreground"}));
    // The listeners hold a reference to native, so they must be gone before it leaves scope.
    EventDispatcher::removeCustomEventListener("event_come_to_background", background);
    EventDispatcher::removeCustomEventListener("event_come_to_foreground", foreground);
}

TEST_F(EventDispatcherTest, CustomListenersRunInOrderWithoutAScriptEngine) {
    std::vector<int> calls;
    const auto first =
        EventDispatcher::addCustomEventListener("e", [&](const kelvo::CustomEvent &) { calls.push_back(1); });
    EventDispatcher::addCustomEventListener("e", nullptr); // skipped
    const auto third =
        EventDispatcher::addCustomEventListener("e", [&](const kelvo::CustomEvent &) { calls.push_back(3); });
    engine->cleanup();
    // Script dispatches are dropped while no engine runs; custom events are not.
    EventDispatcher::emitGameTick();
    EventDispatcher::emitMouseEvent(mouse(MouseEventData::Kind::Down, 1, 1));
    EventDispatcher::emitCustomEvent(kelvo::CustomEvent("e"));
    EventDispatcher::emitCustomEvent(kelvo::CustomEvent("other"));
    EventDispatcher::removeCustomEventListener("e", first);
    EventDispatcher::emitCustomEvent(kelvo::CustomEvent("e"));
    // The first "e" calls both listeners, giving 1 and 3. "other" has no listener, and after the
    // removal the last "e" adds only 3.
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 3}));
    EventDispatcher::removeCustomEventListener("e", third);
}
