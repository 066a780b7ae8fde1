// A frame of 100 Spine skeleton animations (30 bones, 30 regions, two weighted meshes of 100
// vertices, a looping animation mixing to another every 2 s) updated and rendered by the middleware
// manager into the real mesh buffer and their nodes' custom assemblers on the stub GL, against a
// plain loop putting the same vertex count through a 2x3 matrix into 20-byte vertices in the same
// run. Times are thread CPU time.
#include "bench/SpineBenchSkeleton.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoAtlasAttachmentLoader.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonAnimation.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonDataMgr.h"
#include "kelvo/editor-support/spine/Atlas.h"
#include "kelvo/editor-support/spine/SkeletonJson.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "tests/renderer/NodePoolFixture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <vector>

using namespace kelvo;

namespace {

using spinebench::kSkeletons;
constexpr float kDt = 1.0f / 60;

// CPU time charged to the calling thread, so time spent waiting or descheduled is left out; work
// done on another thread would not show up either. A reading of 2 s and 500,000,000 ns comes back
// as 2.5.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The library may call this several times with growing iteration counts, so each call builds its
// own scene and has to take down the singletons' state at the end.
void BM_SpineSkeletonAnimationFrame(benchmark::State &state) {
    renderer::GLRecorder recorder;
    recorder.setLogging(false);
    renderer::gl_cache_reset();
    renderer::DeviceGraphics::getInstance();

    // The length comes from sizeof less the closing zero, which needs kAtlasText to stay an array:
    // on a pointer sizeof would give the pointer's size.
    auto *atlas = new spine::Atlas(spinebench::kAtlasText, static_cast<int>(sizeof spinebench::kAtlasText - 1), "",
                                   nullptr);
    auto *loader = new spine::KelvoAtlasAttachmentLoader(atlas);
    spine::SkeletonData *data = nullptr;
    {
        spine::SkeletonJson reader(loader);
        data = reader.readSkeletonData(spinebench::skeletonJson().c_str());
    }
    if (!data) {
        state.SkipWithError("skeleton data did not load");
        return;
    }
    // The name ties three places together: the data is stored under it here, initWithUUID looks it
    // up for the skeletons, and releaseByUUID gives it up at the end. Nothing here deletes the
    // atlas, loader or data directly.
    spine::SkeletonDataMgr::getInstance()->setSkeletonData("bench", data, atlas, loader, {});

    // Pool and unit are declared before the nodes, so they are destroyed after them. Node i is
    // slot i of unit 0, which is why the unit is sized to kSkeletons.
    renderer::NodeMemPool pool;
    renderer::testing::PlainUnit unit(kSkeletons);
    unit.registerWith(pool, 0);
    auto effect = RefPtr<renderer::Effect>::adopt(new renderer::Effect());
    std::vector<RefPtr<renderer::NodeProxy>> nodes;
    std::vector<RefPtr<renderer::CustomAssembler>> assemblers;
    std::vector<RefPtr<spine::SkeletonAnimation>> skeletons;
    for (int i = 0; i < kSkeletons; ++i) {
        nodes.push_back(RefPtr<renderer::NodeProxy>::adopt(new renderer::NodeProxy(0, i, "", "")));
        assemblers.push_back(RefPtr<renderer::CustomAssembler>::adopt(new renderer::CustomAssembler()));
        nodes.back()->setAssembler(assemblers.back().get());
        auto skeleton = RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
        skeleton->initWithUUID("bench");
        skeleton->bindNodeProxy(nodes.back().get());
        skeleton->setEffect(effect.get());
        // Both directions are set because the loop below swaps a to b and later b to a; at 1/60 s
        // a frame, a mix of 0.5 s lasts 30 frames.
        skeleton->setMix("a", "b", 0.5f);
        skeleton->setMix("b", "a", 0.5f);
        skeleton->setAnimation(0, "a", true);
        skeletons.push_back(skeleton);
    }

    middleware::MiddlewareManager *manager = middleware::MiddlewareManager::getInstance();
    // One untimed frame comes first, since the buffer's write position after it tells how many
    // 20-byte vertices the plain loop has to match.
    manager->update(kDt);
    manager->render(kDt);
    const std::size_t vertices = manager->getMeshBuffer(5)->getVB().getCurPos() / 20;
    std::vector<float> source(vertices * 2);
    for (std::size_t v = 0; v < source.size(); ++v) source[v] = static_cast<float>(v % 97);
    std::vector<uint8_t> plain(vertices * 20);

    double spineSeconds = 0, plainSeconds = 0;
    int frame = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        // Frame 120 starts "b" because 120 % 240 is not zero, and frame 240 goes back to "a". The
        // swap is inside the timed part.
        if (++frame % 120 == 0) {
            for (auto &skeleton : skeletons) skeleton->setAnimation(0, frame % 240 ? "b" : "a", true);
        }
        manager->update(kDt);
        manager->render(kDt);
        const double t1 = threadSeconds();
        const float a = 0.8f, b = -0.6f, c = 0.6f, d = 0.8f, tx = 3, ty = 4;
        const uint32_t color = 0xffffffffu;
        for (std::size_t v = 0; v < vertices; ++v) {
            const float x = source[v * 2], y = source[v * 2 + 1];
            // The source pairs run through a rotation and a shift: the first pair (0, 1) becomes
            // (-0.6 + 3, 0.8 + 4) = (2.4, 4.8). The two constants bring the floats to 16 bytes,
            // and the colour fills bytes 16 to 19.
            const float out[4] = {x * a + y * b + tx, x * c + y * d + ty, 0.5f, 0.5f};
            std::memcpy(&plain[v * 20], out, 16);
            std::memcpy(&plain[v * 20 + 16], &color, 4);
        }
        benchmark::DoNotOptimize(plain.data());
        const double t2 = threadSeconds();
        spineSeconds += t1 - t0;
        plainSeconds += t2 - t1;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = spineSeconds * 1000 / frames;
    // The lower bound keeps the division finite if the plain loop's time reads as zero.
    state.counters["ratio"] = spineSeconds / std::max(1e-12, plainSeconds);
    state.counters["vertices"] = static_cast<double>(vertices);

    // The skeletons go first, while nodes, effect and manager still exist; then the nodes let go
    // of their assemblers, and the shared data is released last, when no skeleton here uses it.
    skeletons.clear();
    for (auto &node : nodes) node->clearAssembler();
    middleware::MiddlewareManager::destroyInstance();
    spine::SkeletonDataMgr::getInstance()->releaseByUUID("bench");
}
BENCHMARK(BM_SpineSkeletonAnimationFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
