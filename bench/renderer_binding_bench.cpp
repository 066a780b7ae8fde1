// A frame driven from script through the renderer bindings: the script rewrites the TRS of 10,000
// nodes (10 units of 1,000 under one root) in the pools' typed arrays, sets their dirty bits and calls
// RenderFlow.render with no camera, against one C++ loop doing the same writes and matrix work over
// the same kind of arrays on one thread. Both run in the same process, alternating frame by frame;
// each repetition compares the median frames of both, and the ratio is the median of the repetitions.
#include "bench/Repetitions.h"
#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/renderer/scene/NodeTransform.h"
#include "kelvo/scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HelperMacros.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_gfx_manual.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

constexpr int kUnits = 10;
constexpr int kPerUnit = 1000;
constexpr int kFramesPerRepetition = 50;

const char *kScene = R"(
function unit(pool, id, n) {
  var u = {header: new Uint16Array([id, 1]), usage: new Uint32Array(n).fill(1 << 16),
    dirty: new Uint32Array(n), trs: new Float32Array(10 * n), local: new Float32Array(16 * n),
    world: new Float32Array(16 * n), parent: new Uint32Array(2 * n).fill(0xFFFFFFFF),
    zOrder: new Int32Array(n), cullingMask: new Int32Array(n).fill(1), opacity: new Uint8Array(n).fill(255),
    is3D: new Uint8Array(n), node: new Float64Array(n), skew: new Float32Array(2 * n)};
  pool.updateCommonData(id, u.header, u.usage);
  pool.updateNodeData(id, u.dirty, u.trs, u.local, u.world, u.parent, u.zOrder, u.cullingMask, u.opacity,
                      u.is3D, u.node, u.skew);
  return u;
}
var pool = new renderer.NodeMemPool();
// The flow comes first: proxies take their places in its levels as they join their parents.
var flow = new renderer.RenderFlow(gfx.Device.getInstance(), new renderer.Scene(), new renderer.ForwardRenderer());
var units = [], proxies = [];
for (var id = 0; id < 10; ++id) units.push(unit(pool, id, 1000));
for (var id = 0; id < 10; ++id) {
  for (var i = 0; i < 1000; ++i) proxies.push(new renderer.NodeProxy(id, i, '', ''));
}
// A new proxy marks its node parentless: the parents go in afterwards.
for (var id = 0; id < 10; ++id) {
  for (var i = 0; i < 1000; ++i) {
    if (id || i) units[id].parent.set([0, 0], 2 * i);
  }
}
proxies.forEach(function (p) { p.notifyUpdateParent(); });
var root = proxies[0];
function frame(t) {
  for (var id = 0; id < 10; ++id) {
    var trs = units[id].trs, dirty = units[id].dirty;
    for (var i = 0, o = 0; i < 1000; ++i, o += 10) {
      trs[o] = i + t; trs[o + 1] = id; trs[o + 2] = 0;
      trs[o + 3] = 0; trs[o + 4] = 0; trs[o + 5] = 0; trs[o + 6] = 1;
      trs[o + 7] = 1; trs[o + 8] = 1; trs[o + 9] = 1;
      dirty[i] |= 4;
    }
  }
  flow.render(root, 0.016);
}
)";

// The same writes and matrix work in C++: TRS, dirty bit, local matrix from TRS, world from the root.
struct PlainNodes {
    std::vector<float> trs = std::vector<float>(kUnits * kPerUnit * 10);
    std::vector<uint32_t> dirty = std::vector<uint32_t>(kUnits * kPerUnit);
    std::vector<Mat4> local = std::vector<Mat4>(kUnits * kPerUnit);
    std::vector<Mat4> world = std::vector<Mat4>(kUnits * kPerUnit);

    void frame(float t) {
        for (int id = 0; id < kUnits; ++id) {
            for (int i = 0; i < kPerUnit; ++i) {
                float *p = &trs[(id * kPerUnit + i) * 10];
                const float values[10] = {float(i) + t, float(id), 0, 0, 0, 0, 1, 1, 1, 1};
                for (int k = 0; k < 10; ++k) {
                    p[k] = values[k];
                }
                dirty[id * kPerUnit + i] |= NodeProxy::LOCAL_TRANSFORM;
            }
        }
        for (std::size_t n = 0; n < dirty.size(); ++n) {
            if (dirty[n] & NodeProxy::LOCAL_TRANSFORM) {
                composeLocalMatrix(&trs[n * 10], false, &local[n]);
                dirty[n] &= ~NodeProxy::LOCAL_TRANSFORM;
            }
        }
        world[0] = local[0];
        for (std::size_t n = 1; n < dirty.size(); ++n) {
            Mat4::multiply(world[0], local[n], &world[n]);
        }
        benchmark::DoNotOptimize(world.data());
        benchmark::ClobberMemory();
    }
};

bool start(se::ScriptEngine *engine) {
    engine->onBeforeInit([] { ClassTypeRegistry::init(); });
    engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
    engine->queueRegisterCallback(register_all_gfx);
    engine->queueRegisterCallback(register_all_gfx_manual);
    engine->queueRegisterCallback(register_all_renderer);
    return engine->start() && engine->evalString(kScene);
}

void BM_ScriptFrame10kNodes(benchmark::State &state) {
    GLRecorder recorder{GLRecorder::Backend::Stub};
    recorder.setLogging(false);
    gl_cache_reset();
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    if (!start(engine)) {
        state.SkipWithError("the scene script failed");
        return;
    }
    {
        se::Value frameFn;
        if (!engine->globalObject()->getProperty("frame", &frameFn) || !frameFn.isObject()) {
            state.SkipWithError("the scene script has no frame function");
            return;
        }
        PlainNodes plain;
        double scriptSeconds = 0;
        double plainSeconds = 0;
        std::vector<double> ratios;
        int calls = 0;
        float t = 0;
        // Untimed: the script's functions get optimised before the first repetition.
        for (int f = 0; f < kFramesPerRepetition; ++f) {
            t += 1;
            se::ValueVector args{se::Value(t)};
            frameFn.toObject()->call(args, nullptr);
            plain.frame(t);
        }
        // One iteration is one repetition: kFramesPerRepetition frames of each side, in turn.
        for (auto _ : state) {
            std::vector<double> script, cpp;
            for (int f = 0; f < kFramesPerRepetition; ++f) {
                t += 1;
                se::ValueVector args{se::Value(t)};
                const int before = se::bindingCallCount;
                script.push_back(bench::wallSeconds([&] { frameFn.toObject()->call(args, nullptr); }));
                calls = se::bindingCallCount - before;
                cpp.push_back(bench::wallSeconds([&] { plain.frame(t); }));
            }
            scriptSeconds += bench::medianOf(script);
            plainSeconds += bench::medianOf(cpp);
            ratios.push_back(bench::medianOf(script) / bench::medianOf(cpp));
        }
        // The flow did the matrix work: node 5 of unit 0 sits at its own x plus the root's.
        se::Value x;
        engine->evalString("units[0].world[16 * 5 + 12]", -1, &x);
        if (!x.isNumber() || x.toNumber() != double(5 + t) + double(t)) {
            state.SkipWithError("the script frame did not compute the world matrices");
        }
        // Median frames, averaged over the repetitions.
        const double repetitions = static_cast<double>(state.iterations());
        state.counters["script_us"] = scriptSeconds / repetitions * 1e6;
        state.counters["cpp_us"] = plainSeconds / repetitions * 1e6;
        bench::reportRatio(state, "ratio", ratios);
        state.counters["binding_calls_per_frame"] = calls;
    }
    engine->cleanup();
    ReleasePoolStack::getInstance()->currentPool()->clear();
}
BENCHMARK(BM_ScriptFrame10kNodes)->Unit(benchmark::kMillisecond)->Iterations(bench::kRepetitions);

} // namespace
