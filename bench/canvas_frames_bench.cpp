// Frames of the real loop at 60 Hz while a script keeps a large heap of live objects and makes and
// drops canvases every frame (run under a display, e.g. tools/with-display): ten 256 x 64 labels a
// frame, one 1024 x 1024 canvas a frame, and the same script with no canvas, whose peak memory the
// other two are measured against. Each canvas delivers its pixels to a callback, as a label does for
// its texture. Figures: frames in the run, frames over 100 ms, the longest frame, the process's
// peak resident memory. Run one case per process (--benchmark_filter), so that what one case left
// in the heap does not lower the next one's peak. V8_FLAGS in the environment (e.g. "--trace-gc")
// is handed to V8 before it starts.
#include "kelvo/base/EventDispatcher.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/ApplicationLinks.h"
#include "kelvo/platform/WindowSurface.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_kelvox_manual.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <v8-initialization.h>
#include <v8-isolate.h>
#include <v8-statistics.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// About 150 MiB of live objects, as a middle-sized game keeps, touched a little every frame.
// The adapter keeps each canvas's callback as a reference of the canvas, in a WeakMap.
constexpr const char *kLiveHeap =
    "var nativeRefs = new WeakMap();"
    "jsb.registerNativeRef = function (owner, target) {"
    "  var refs = nativeRefs.get(owner); if (!refs) { refs = []; nativeRefs.set(owner, refs); }"
    "  if (refs.indexOf(target) < 0) refs.push(target);"
    "};"
    "jsb.unregisterNativeRef = function () {};"
    "var live = [];"
    "for (var i = 0; i < 1400000; i++) live.push({id: i, name: 'item ' + i, x: i * 0.5, next: null});"
    "var frameNumber = 0, sink = 0;"
    "function consume(pixels) { sink += pixels[0] + pixels[pixels.length - 1]; }"
    "function touchLive() {"
    "  for (var j = 0; j < 1000; j++) { var o = live[(frameNumber * 1000 + j) % live.length]; o.x += 1; }"
    "  frameNumber++;"
    "}";

struct Case {
    const char *name;
    const char *tick;
};
const Case kCases[] = {
    {"no canvas", "function gameTick() { touchLive(); }"},
    {"ten 256x64 labels",
     "function gameTick() { touchLive();"
     "  for (var k = 0; k < 10; k++) { var c = new jsb.CanvasRenderingContext2D(256, 64);"
     "    c._setCanvasBufferUpdatedCallback(consume); c.font = 'bold 24px Arial'; c.fillStyle = '#ffffff';"
     "    c.textAlign = 'center'; c.textBaseline = 'middle'; c.fillText('Score ' + (frameNumber * 10 + k), 128, 32); }"
     "}"},
    {"one 1024x1024 canvas",
     "function gameTick() { touchLive();"
     "  var c = new jsb.CanvasRenderingContext2D(1024, 1024); c._setCanvasBufferUpdatedCallback(consume);"
     "  c.font = '24px Arial'; c.fillStyle = '#ffffff'; c.textAlign = 'center'; c.textBaseline = 'middle';"
     "  c.fillText('Score ' + frameNumber, 512, 512);"
     "}"},
};

const Case *currentCase = nullptr;
std::vector<Clock::time_point> frameStarts;
Clock::time_point stopAt;

class Game : public kelvo::Application {
public:
    using Application::Application;
    bool applicationDidFinishLaunching() override {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->onBeforeInit([] { ClassTypeRegistry::init(); });
        engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
        engine->queueRegisterCallback(register_all_engine);
        engine->queueRegisterCallback(register_all_kelvox_manual);
        if (!engine->start() || !engine->evalString(kLiveHeap) || !engine->evalString(currentCase->tick)) {
            return false;
        }
        // As a game's loading ends: the frames start with the heap built and collected.
        engine->garbageCollect();
        return true;
    }
};

double liveHeapMiB() {
    v8::HeapStatistics stats;
    se::ScriptEngine::getInstance()->getIsolate()->GetHeapStatistics(&stats);
    return static_cast<double>(stats.used_heap_size()) / (1024.0 * 1024.0);
}

double liveAtStart = 0;

void tick() {
    const auto now = Clock::now();
    // The run starts with the first frame, once the heap is built.
    if (frameStarts.empty()) {
        stopAt = now + std::chrono::seconds(30);
        liveAtStart = liveHeapMiB();
    }
    frameStarts.push_back(now);
    kelvo::EventDispatcher::emitGameTick();
    if (now >= stopAt) {
        kelvo::Application::getInstance()->close();
    }
}

void BM_CanvasFrames(benchmark::State &state) {
    if (const char *flags = std::getenv("V8_FLAGS")) {
        v8::V8::SetFlagsFromString(flags);
    }
    currentCase = &kCases[state.range(0)];
    state.SetLabel(currentCase->name);
    kelvo::ApplicationLinks links = kelvo::defaultApplicationLinks();
    links.emitGameTick = &tick;
    kelvo::setApplicationLinksForTesting(links);
    for (auto _ : state) {
        Game game("Brannick", 960, 540);
        if (kelvo::WindowSurface::current()->getWindow() == nullptr) {
            state.SkipWithError("no window (run under a display)");
            break;
        }
        frameStarts.clear();
        frameStarts.reserve(4000);
        kelvo::testing::resetPeakResident();
        game.run();
        std::vector<double> gaps;
        for (std::size_t i = 1; i < frameStarts.size(); ++i) {
            gaps.push_back(std::chrono::duration<double, std::milli>(frameStarts[i] - frameStarts[i - 1]).count());
        }
        state.counters["frames"] = static_cast<double>(frameStarts.size());
        state.counters["over_100ms"] =
            static_cast<double>(std::count_if(gaps.begin(), gaps.end(), [](double gap) { return gap > 100.0; }));
        state.counters["longest_ms"] = gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end());
        state.counters["peak_mib"] = static_cast<double>(kelvo::testing::statusBytes("VmHWM")) / (1024.0 * 1024.0);
        state.counters["live_heap_mib"] = liveAtStart;
    }
    kelvo::setApplicationLinksForTesting(kelvo::defaultApplicationLinks());
}

} // namespace

BENCHMARK(BM_CanvasFrames)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond);
