// The Spine runtime's share of a frame: 100 skeletons (30 bones, 30 regions, two weighted meshes of
// 100 vertices, a looping animation mixing to another every 2 s) advanced, applied, posed and turned
// into world vertices, against a plain loop writing the same vertex count through a 2x3 matrix in
// the same run. Drawing is not included: it belongs to the renderer integration.
#include "kelvo/editor-support/spine/AnimationState.h"
#include "kelvo/editor-support/spine/AnimationStateData.h"
#include "kelvo/editor-support/spine/Atlas.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/SkeletonJson.h"
#include "kelvo/editor-support/spine/Slot.h"

#include "bench/SpineBenchSkeleton.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using spinebench::kBones;
using spinebench::kMeshVertices;
using spinebench::kSkeletons;
using spinebench::skeletonJson;

// One animated character. Both parts point into data shared by the whole set, which has to outlive
// them.
struct Instance {
    std::unique_ptr<spine::Skeleton> skeleton;
    std::unique_ptr<spine::AnimationState> state;
};

// Each frame has two timed halves: the runtime fills one vertex buffer, then the plain loop
// transforms what was just written, so both handle the same count.
void BM_SpineRuntimeFrame(benchmark::State &state) {
    spine::Atlas atlas(spinebench::kAtlasText, static_cast<int>(sizeof spinebench::kAtlasText - 1), "", nullptr);
    spine::SkeletonJson reader(&atlas);
    std::unique_ptr<spine::SkeletonData> data(reader.readSkeletonData(skeletonJson().c_str()));
    if (!data) {
        state.SkipWithError("skeleton data did not load");
        return;
    }
    // One default mix covers both swaps, a to b and b to a. Declared before the instances, so it
    // is destroyed after their states.
    spine::AnimationStateData stateData(data.get());
    stateData.setDefaultMix(0.5f);
    std::vector<Instance> instances(kSkeletons);
    for (Instance &i : instances) {
        i.skeleton = std::make_unique<spine::Skeleton>(data.get());
        i.state = std::make_unique<spine::AnimationState>(&stateData);
        i.state->setAnimation(0, "a", true);
    }
    // A region takes 8 floats (four corners of x and y) and a mesh two per vertex. With 30 regions
    // and two meshes of 100 vertices that is 240 + 400 = 640 floats a skeleton, or 64,000 for 100.
    // The writes below go by a running offset without a bounds check, so this size must grow with
    // the skeleton.
    std::vector<float> world(kSkeletons * (kBones * 8 + 2 * kMeshVertices * 2));
    size_t vertexFloats = 0;
    using Clock = std::chrono::steady_clock;
    Clock::duration runtime{}, baseline{};
    int frame = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // "b" starts at frame 120 and "a" again at frame 240, before the update, so the new
        // animation advances in the same frame.
        if (++frame % 120 == 0)
            for (Instance &i : instances) i.state->setAnimation(0, frame % 240 ? "b" : "a", true);
        size_t w = 0;
        for (Instance &i : instances) {
            // Each step feeds the next: the clock moves, the tracks set the local pose, the bones
            // get their world transforms, and the vertices are computed from those. Out of order,
            // vertices would show an older pose.
            i.state->update(1 / 60.0f);
            i.state->apply(*i.skeleton);
            i.skeleton->updateWorldTransform();
            spine::Vector<spine::Slot *> &order = i.skeleton->getDrawOrder();
            for (size_t s = 0; s < order.size(); ++s) {
                spine::Slot &slot = *order[s];
                spine::Attachment *attachment = slot.getAttachment();
                // The cast gives null for an empty slot, so a slot with no attachment, or one of
                // another kind, adds no vertices.
                if (auto *region = dynamic_cast<spine::RegionAttachment *>(attachment)) {
                    region->computeWorldVertices(slot.getBone(), world.data() + w, 0, 2);
                    w += 8;
                } else if (auto *mesh = dynamic_cast<spine::MeshAttachment *>(attachment)) {
                    // This length counts floats, not vertices: 200 for a mesh of 100, so it also
                    // moves the offset.
                    size_t n = mesh->getWorldVerticesLength();
                    mesh->computeWorldVertices(slot, 0, n, world.data() + w, 0, 2);
                    w += n;
                }
            }
        }
        benchmark::DoNotOptimize(world.data());
        auto middle = Clock::now();
        // The same vertex count through one 2x3 matrix.
        const float a = 0.8f, b = -0.6f, c = 0.6f, d = 0.8f, tx = 3, ty = 4;
        // Written as v + 1 < w so that w = 0 ends at once, where w - 1 would wrap around. Both
        // coordinates are copied first because the second result still needs the old x: (10, 5)
        // becomes (8, 14). The next frame overwrites the buffer, so the transform does not build
        // up.
        for (size_t v = 0; v + 1 < w; v += 2) {
            float x = world[v], y = world[v + 1];
            world[v] = x * a + y * b + tx;
            world[v + 1] = x * c + y * d + ty;
        }
        benchmark::DoNotOptimize(world.data());
        auto end = Clock::now();
        runtime += middle - start;
        baseline += end - middle;
        vertexFloats = w;
    }
    double frames = static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = std::chrono::duration<double, std::milli>(runtime).count() / frames;
    state.counters["ratio"] = std::chrono::duration<double>(runtime).count() /
                              std::max(1e-12, std::chrono::duration<double>(baseline).count());
    // Two floats make one vertex, counted from the last frame.
    state.counters["vertices"] = static_cast<double>(vertexFloats / 2);
}
BENCHMARK(BM_SpineRuntimeFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
