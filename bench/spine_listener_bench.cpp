// User events reaching a script: 10,000 dispatched by a skeleton animation node to the function set
// with setEventListener, against the same function called from C++ with the two prepared wrappers
// (track entry, event), in turn within each repetition of one run.
#include "bench/Repetitions.h"
#include "bench/SpineBenchSkeleton.h"
#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonAnimation.h"
#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/Event.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/Timelines.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_spine_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_spine_conversions.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kEvents = 10000;

// The animation has a single event key and no bone or slot keys. The fixture relies on this when
// it takes the first timeline as the event timeline; another kind of key could put a different
// timeline there.
constexpr const char *kSkeleton = R"({"skeleton":{"spine":"3.8.99"},"bones":[{"name":"root"}],
"events":{"hit":{"int":3}},"animations":{"swing":{"events":[{"time":0.5,"name":"hit"}]}}})";

// Plain pointers, kept for the whole process. The entry belongs to the node's animation state and
// the event to a timeline inside data, so neither may be deleted through this struct.
struct Fixture {
    spine::SkeletonData *data = nullptr;
    spine::SkeletonAnimation *node = nullptr;
    spine::TrackEntry *entry = nullptr;
    spine::Event *event = nullptr;
    se::Object *listener = nullptr;
    se::Object *nodeObject = nullptr;
    se::ValueVector args;
};

// Runs once. The order matters: the script functions must exist before the listener is set, and
// the node needs its data before it can play "swing".
Fixture &fixture() {
    static Fixture *f = [] {
        auto *fx = new Fixture;
        se::ScriptEngine *engine = spinebench::startSpineEngine();
        // This registerNativeRef stores the target on its owner, which keeps the target reachable
        // for as long as the owner is. The listener does very little, so the cost of reaching it
        // dominates.
        engine->evalString("var jsb = { registerNativeRef: function (owner, target) { owner.__ref = target; } };"
                           "var count = 0, last = null;"
                           "function onEvent(entry, event) { ++count; last = event; }");
        fx->data = spinebench::readSkeletonData(kSkeleton);
        fx->node = new spine::SkeletonAnimation();
        fx->node->setSkeletonData(fx->data, false);
        fx->node->initialize();
        fx->entry = fx->node->setAnimation(0, "swing", false);
        // The cast is unchecked and holds because of the skeleton text above.
        auto *timeline = static_cast<spine::EventTimeline *>(fx->data->findAnimation("swing")->getTimelines()[0]);
        fx->event = timeline->getEvents()[0];

        se::Value node;
        se::Converter<spine::SkeletonAnimation *>::toValue(fx->node, &node);
        engine->globalObject()->setProperty("node", node);
        engine->evalString("node.setEventListener(onEvent);");
        fx->nodeObject = node.toObject();
        // The local value goes away when this lambda returns; the added reference keeps the object
        // for the timed calls. The listener gets the same below.
        fx->nodeObject->incRef();
        se::Value fn;
        if (!engine->globalObject()->getProperty("onEvent", &fn) || !fn.isObject()) {
            std::fprintf(stderr, "the listener script did not define onEvent\n");
            // There is no benchmark state here to report an error to, so a missing function ends
            // the run.
            std::abort();
        }
        fx->listener = fn.toObject();
        fx->listener->incRef();
        fx->args.resize(2);
        // Converted once, so the direct calls pay nothing for making wrappers.
        se::Converter<spine::TrackEntry *>::toValue(fx->entry, &fx->args[0]);
        se::Converter<spine::Event *>::toValue(fx->event, &fx->args[1]);
        // Set-up objects waiting in the pool are released here, outside the timed loops and after
        // the references above were taken.
        kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
        return fx;
    }();
    return *f;
}

void BM_UserEventsThroughTheListener(benchmark::State &state) {
    Fixture &fx = fixture();
    std::vector<double> ratios;
    double listener = 0;
    double direct = 0;
    for (auto _ : state) {
        // The node's handler is called directly with the same entry and event, so no animation
        // time is advanced and no timeline is searched.
        const double l = kelvo::bench::wallSeconds([&] {
            for (int i = 0; i < kEvents; ++i) {
                fx.node->onAnimationStateEvent(fx.entry, spine::EventType_Event, fx.event);
            }
        });
        const double d = kelvo::bench::wallSeconds([&] {
            for (int i = 0; i < kEvents; ++i) {
                se::Value result;
                // Same function, same receiver and a result value, so what remains between the two
                // sides is the dispatch and argument work.
                fx.listener->call(fx.args, fx.nodeObject, &result);
            }
        });
        listener += l;
        direct += d;
        ratios.push_back(l / d);
    }
    // 50 iterations make 500,000 events; 0.05 s in total would be 100 ns an event.
    const double events = static_cast<double>(state.iterations()) * kEvents;
    state.counters["listener_ns"] = listener / events * 1e9;
    state.counters["direct_ns"] = direct / events * 1e9;
    kelvo::bench::reportRatio(state, "ratio", ratios);
}
BENCHMARK(BM_UserEventsThroughTheListener)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
