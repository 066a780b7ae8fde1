#pragma once
// The frame driver: ticks the middleware, brings node matrices and opacities up to date from the
// shared node pools (with one worker thread for large scenes), walks the node tree into the model
// batcher and lets the forward renderer draw. Main thread only; the worker helps with the two matrix
// passes, taking chunks of disjoint nodes while the main thread takes the others.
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
    // Units of the local pass and entries of a level per chunk of a split pass.
    static constexpr std::size_t kUnitsPerChunk = 1;
    static constexpr std::size_t kEntriesPerChunk = 256;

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
    enum Phase : int32_t { kPhaseLocal = 2, kPhaseWorld = 4 };

    void computeLocalUnits(std::size_t begin, std::size_t end);
    void computeLevelEntries(std::size_t begin, std::size_t end);
    // A split pass is cut into chunks that the main thread and the worker claim one at a time: the
    // main thread never waits for a worker that has not started yet (a loaded machine can leave it
    // unscheduled for milliseconds), only for the chunks the worker took.
    void runSplit(Phase phase, std::size_t items, std::size_t itemsPerChunk);
    // Claims and runs one chunk of the open split pass; false when none is left.
    bool runOneChunk();

    std::unique_ptr<ModelBatcher> _batcher;
    Scene *_scene;
    DeviceGraphics *_device;
    RefPtr<ForwardRenderer> _renderer; // retained: a flow never renders with a deleted renderer
    std::size_t _currentLevel = 0;
    std::vector<std::vector<NodeLevelEntry>> _levels;
    // The open split pass: its number << 32 | the chunks nobody has claimed yet. The fields after it
    // are written before a pass opens and read by the worker only after a successful claim.
    std::atomic<uint64_t> _claim{0};
    std::atomic<uint32_t> _chunksDone{0};
    uint32_t _passNumber = 0;
    Phase _splitPhase = kPhaseLocal;
    std::size_t _splitItems = 0;
    std::size_t _itemsPerChunk = 1;
    std::unique_ptr<ParallelTask> _task;
    bool _workerEnabled = true;
    int _lastParallelPasses = 0;
};

} // namespace kelvo::renderer
