#pragma once
// The frame driver: ticks the middleware, brings node matrices and opacities up to date from the
// shared node pools (with one worker thread for large scenes), walks the node tree into the model
// batcher and lets the forward renderer draw. Main thread only; the worker runs the two matrix
// passes on disjoint halves while the main thread runs the other half.
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/renderer/scene/ParallelTask.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kelvo::renderer {

class DeviceGraphics;
class ForwardRenderer;
class ModelBatcher;
class NodeProxy;
class Scene;

// What the world-matrix pass reads and writes of one node; parent pointers are null at level 0.
struct NodeLevelEntry {
    uint32_t *dirty = nullptr;
    uint32_t *parentDirty = nullptr;
    Mat4 *parentWorld = nullptr;
    uint8_t *parentRealOpacity = nullptr;
    Mat4 *local = nullptr;
    Mat4 *world = nullptr;
    uint8_t *opacity = nullptr;
    uint8_t *realOpacity = nullptr;
};

class RenderFlow {
public:
    // From these sizes up a pass is split with the worker: units of the node pool, entries of a level.
    static constexpr std::size_t kParallelUnits = 5;
    static constexpr std::size_t kParallelLevelEntries = 500;

    // The render flow in force: the last one constructed, null once it is gone.
    static RenderFlow *getInstance();

    RenderFlow(DeviceGraphics *device, Scene *scene, ForwardRenderer *renderer);
    ~RenderFlow();
    RenderFlow(const RenderFlow &) = delete;
    RenderFlow &operator=(const RenderFlow &) = delete;

    // One frame; a null root does nothing at all.
    void render(NodeProxy *root, float deltaTime);

    void addNodeToLevel(std::size_t level, const NodeLevelEntry &entry);
    // Removes the first entry of the level whose world matrix is the given one.
    void removeNodeFromLevel(std::size_t level, const Mat4 *world);

    // part -1: everything; 0: the first half; 1: the second half.
    void computeLocalMatrices(int part);
    void computeLevelWorldMatrices(int part);

    ModelBatcher *getModelBatcher() const { return _batcher.get(); }
    Scene *getScene() const { return _scene; }
    DeviceGraphics *getDevice() const { return _device; }
    ForwardRenderer *getRenderer() const { return _renderer.get(); }
    const std::vector<std::vector<NodeLevelEntry>> &getLevels() const { return _levels; }
    // How many of the passes of the last frame ran split with the worker.
    int getLastParallelPasses() const { return _lastParallelPasses; }
    bool hasWorker() const { return _workerEnabled && _task->getThreadCount() > 0; }

    // Benchmarks compare the passes with and without the worker.
    void setWorkerEnabledForTesting(bool enabled) { _workerEnabled = enabled; }

private:
    enum Phase : int32_t { kPhaseNone = 1, kPhaseLocal = 2, kPhaseWorld = 4 };

    void runSplit(Phase phase, void (RenderFlow::*pass)(int));

    std::unique_ptr<ModelBatcher> _batcher;
    Scene *_scene;
    DeviceGraphics *_device;
    RefPtr<ForwardRenderer> _renderer; // retained: a flow never renders with a deleted renderer
    std::size_t _currentLevel = 0;
    std::vector<std::vector<NodeLevelEntry>> _levels;
    std::atomic<int32_t> _parallelPhase{kPhaseNone};
    std::unique_ptr<ParallelTask> _task;
    bool _workerEnabled = true;
    int _lastParallelPasses = 0;
};

} // namespace kelvo::renderer
