/*
 * Runs a frame: middleware update, local matrices, world matrices and opacity level by level, then
 * batching and drawing. Dirty flags carry the work between passes: a new local matrix marks the
 * world one dirty, and a node's changed bits tell its children to recompute. Large passes are cut
 * into chunks that the calling thread and one worker claim from a shared atomic counter; small
 * ones run directly. A pass must finish before the next starts, since each level reads what its
 * parents wrote.
 */
#include "kelvo/renderer/scene/RenderFlow.h"

#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/renderer/scene/ForwardRenderer.h"
#include "kelvo/renderer/scene/ModelBatcher.h"
#include "kelvo/renderer/scene/NodeMemPool.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/renderer/scene/NodeTransform.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace kelvo::renderer {

namespace {

RenderFlow *s_instance = nullptr;

constexpr uint32_t kLocalDirty = NodeProxy::LOCAL_TRANSFORM;
constexpr uint32_t kWorldDirty = NodeProxy::WORLD_TRANSFORM;
constexpr uint32_t kOpacityDirty = NodeProxy::OPACITY;
constexpr uint32_t kWorldChanged = NodeProxy::WORLD_CHANGED;
constexpr uint32_t kOpacityChanged = NodeProxy::OPACITY_CHANGED;

// [begin, end) of n items for a part.
void partRange(std::size_t n, int part, std::size_t *begin, std::size_t *end) {
    *begin = part == 1 ? n / 2 : 0;
    *end = part == 0 ? n / 2 : n;
}

// memcpy keeps the read valid at any alignment.
uint16_t secondHalfWord(const uint8_t *p) {
    uint16_t value;
    std::memcpy(&value, p + 2, sizeof value);
    return value;
}

} // namespace

RenderFlow *RenderFlow::getInstance() {
    return s_instance;
}

RenderFlow::RenderFlow(DeviceGraphics *device, Scene *scene, ForwardRenderer *renderer)
    : _scene(scene), _device(device), _renderer(renderer) {
    s_instance = this;
    _batcher = std::make_unique<ModelBatcher>(this);
    _task = std::make_unique<ParallelTask>();
    // Without a worker every pass runs on the calling thread.
    if (_task->init(1)) {
        _task->pushTask(0, [this](int) {
            while (runOneChunk()) {
            }
        });
    }
    _levels.resize(3);
    for (auto &level : _levels) {
        level.reserve(100);
    }
}

RenderFlow::~RenderFlow() {
    // No split pass is open between frames: a worker still running finds nothing to claim.
    _task.reset();
    _batcher.reset();
    // A newer flow may have registered itself since; destroying an older one must not clear that
    // entry.
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

// Splits the items into chunks and returns only when all are done. itemsPerChunk must not be zero.
// The count rounds up: 10 items in chunks of 4 give (10 + 3) / 4 = 3 chunks.
void RenderFlow::runSplit(Phase phase, std::size_t items, std::size_t itemsPerChunk) {
    _splitPhase = phase;
    _splitItems = items;
    _itemsPerChunk = itemsPerChunk;
    const auto chunks = static_cast<uint32_t>((items + itemsPerChunk - 1) / itemsPerChunk);
    _chunksDone.store(0, std::memory_order_relaxed);
    // The pass number fills the upper half of the claim word, so a value a thread loaded in an
    // earlier pass fails the exchange and is loaded afresh.
    ++_passNumber;
    // This release store publishes the plain fields set above. They may be written without a lock
    // because the previous pass left no chunk to claim and none running.
    _claim.store(uint64_t{_passNumber} << 32 | chunks, std::memory_order_release);
    _task->beginAllTasks();
    while (runOneChunk()) {
    }
    // Only chunks the worker is running are left; each is a few microseconds.
    while (_chunksDone.load(std::memory_order_acquire) != chunks) {
        std::this_thread::yield();
    }
    ++_lastParallelPasses;
}

// Claims one chunk by lowering the count in the low 32 bits, and returns false once it is zero.
// Chunks go from last to first: with 10 items in chunks of 4, count 3 takes [8, 10), count 2 takes
// [4, 8) and count 1 takes [0, 4).
bool RenderFlow::runOneChunk() {
    uint64_t claim = _claim.load(std::memory_order_acquire);
    while ((claim & 0xFFFFFFFFu) != 0) {
        // A failed exchange reloads claim, so the loop tests the fresh count before it tries
        // again.
        if (_claim.compare_exchange_weak(claim, claim - 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            const std::size_t begin = ((claim & 0xFFFFFFFFu) - 1) * _itemsPerChunk;
            const std::size_t end = std::min(_splitItems, begin + _itemsPerChunk);
            if (_splitPhase == kPhaseLocal) {
                computeLocalUnits(begin, end);
            } else {
                computeLevelEntries(begin, end);
            }
            // Counted only after the work. The release pairs with the acquire in runSplit, which
            // makes the results visible to the calling thread before it goes on.
            _chunksDone.fetch_add(1, std::memory_order_release);
            return true;
        }
    }
    return false;
}

void RenderFlow::render(NodeProxy *root, float deltaTime) {
    if (root == nullptr) {
        return;
    }
    middleware::MiddlewareManager::getInstance()->update(deltaTime);

    _lastParallelPasses = 0;
    NodeMemPool *pool = NodeMemPool::getInstance();
    const std::size_t units = pool != nullptr ? pool->getCommonList().size() : 0;
    // Below the threshold, or without a worker, the same work runs here in one piece.
    if (units >= kParallelUnits && hasWorker()) {
        runSplit(kPhaseLocal, units, kUnitsPerChunk);
    } else {
        computeLocalMatrices(-1);
    }

    // Levels go in ascending order because entries read their parent's matrix, opacity and changed
    // bits. The index is a member so that the worker's chunks see the same level.
    for (_currentLevel = 0; _currentLevel < _levels.size(); ++_currentLevel) {
        const std::size_t entries = _levels[_currentLevel].size();
        if (entries >= kParallelLevelEntries && hasWorker()) {
            runSplit(kPhaseWorld, entries, kEntriesPerChunk);
        } else {
            computeLevelWorldMatrices(-1);
        }
    }

    _batcher->beginFrameBatch();
    middleware::MiddlewareManager::getInstance()->render(deltaTime);
    // Read once: the walk may switch the root's traverse function.
    const NodeProxy::TraverseHandle traverse = root->traverseHandle;
    if (traverse) {
        traverse(root, _batcher.get(), _scene);
    }
    _batcher->endFrameBatch();
    if (_renderer != nullptr && _scene != nullptr) {
        _renderer->render(_scene);
    }
}

void RenderFlow::addNodeToLevel(std::size_t level, const NodeLevelEntry &entry) {
    // Levels skipped over are created empty, and render passes through them without work.
    if (level >= _levels.size()) {
        _levels.resize(level + 1);
    }
    _levels[level].push_back(entry);
}

// Entries are identified by the address of their world matrix. The first match is erased and the
// order of the rest kept; an unknown address or level does nothing.
void RenderFlow::removeNodeFromLevel(std::size_t level, const Mat4 *world) {
    if (level >= _levels.size()) {
        return;
    }
    auto &entries = _levels[level];
    auto found = std::find_if(entries.begin(), entries.end(),
                              [world](const NodeLevelEntry &entry) { return entry.world == world; });
    if (found != entries.end()) {
        entries.erase(found);
    }
}

// Part 0 is the first half, part 1 the second, and any other value the whole list: 5 units split
// into [0, 2) and [2, 5), while -1 gives [0, 5).
void RenderFlow::computeLocalMatrices(int part) {
    NodeMemPool *pool = NodeMemPool::getInstance();
    if (pool == nullptr) {
        return;
    }
    std::size_t begin, end;
    partRange(pool->getCommonList().size(), part, &begin, &end);
    computeLocalUnits(begin, end);
}

void RenderFlow::computeLocalUnits(std::size_t begin, std::size_t end) {
    NodeMemPool *pool = NodeMemPool::getInstance();
    if (pool == nullptr) {
        return;
    }
    const std::vector<UnitCommon *> &list = pool->getCommonList();
    end = std::min(end, list.size());
    for (std::size_t u = begin; u < end; ++u) {
        const UnitCommon *common = list[u];
        if (common == nullptr || common->header.getLength() < 4 || secondHalfWord(common->header.getData()) == 0) {
            continue;
        }
        UnitNode *unit = pool->getNodeUnit(common->unitID);
        const std::size_t capacity = unit != nullptr ? NodeMemPool::capacityOf(*unit, *common) : 0;
        uint8_t *dirtyBytes = capacity != 0 ? unit->dirty.getData() : nullptr;
        const uint8_t *usage = common->usage.getData();
        for (std::size_t i = 0; i < capacity; ++i) {
            if (secondHalfWord(usage + 4 * i) == 0) {
                continue;
            }
            uint32_t *dirty = reinterpret_cast<uint32_t *>(dirtyBytes + 4 * i);
            // Drops last frame's changed bits, even for nodes that need no new matrix; otherwise
            // their children would be recomputed every frame.
            const uint32_t flags = *dirty & ~(kWorldChanged | kOpacityChanged);
            if ((flags & kLocalDirty) == 0) {
                *dirty = flags;
                continue;
            }
            // Each node takes 40 bytes of trs, ten floats, and 64 bytes of matrix, sixteen floats.
            const float *trs = reinterpret_cast<const float *>(unit->trs.getData() + 40 * i);
            Mat4 *local = reinterpret_cast<Mat4 *>(unit->localMat.getData() + 64 * i);
            composeLocalMatrix(trs, unit->is3DNode.getData()[i] != 0, local);
            *dirty = (flags & ~kLocalDirty) | kWorldDirty;
        }
    }
}

void RenderFlow::computeLevelWorldMatrices(int part) {
    if (_currentLevel >= _levels.size()) {
        return;
    }
    std::size_t begin, end;
    partRange(_levels[_currentLevel].size(), part, &begin, &end);
    computeLevelEntries(begin, end);
}

// Entries of one level can run on two threads because each writes through its own pointers and
// only reads its parent, whose level is already finished.
void RenderFlow::computeLevelEntries(std::size_t begin, std::size_t end) {
    if (_currentLevel >= _levels.size()) {
        return;
    }
    std::vector<NodeLevelEntry> &entries = _levels[_currentLevel];
    end = std::min(end, entries.size());
    for (std::size_t e = begin; e < end; ++e) {
        const NodeLevelEntry &entry = entries[e];
        uint32_t flags = *entry.dirty;
        if (entry.parentDirty != nullptr) {
            const uint32_t parentFlags = *entry.parentDirty;
            // Either cause is enough: a moved parent shifts the child even when its own local
            // matrix is unchanged. Setting the changed bit passes the update on to the next level.
            if ((parentFlags & kWorldChanged) || (flags & kWorldDirty)) {
                Mat4::multiply(*entry.parentWorld, *entry.local, entry.world);
                flags = (flags & ~kWorldDirty) | kWorldChanged;
            }
            // Opacity multiplies down the tree on a 0 to 255 scale and is cut to a whole number:
            // 128 under a parent of 128 gives 16384 / 255 = 64.25, stored as 64.
            if ((flags & kOpacityDirty) || (parentFlags & kOpacityChanged)) {
                *entry.realOpacity =
                    static_cast<uint8_t>(static_cast<float>(*entry.parentRealOpacity) * *entry.opacity / 255.0f);
                flags = (flags & ~kOpacityDirty) | kOpacityChanged;
            }
        } else {
            // Without a parent the local matrix is already the world matrix, and the node's own
            // opacity is the final one.
            if (flags & kWorldDirty) {
                *entry.world = *entry.local;
                flags = (flags & ~kWorldDirty) | kWorldChanged;
            }
            if (flags & kOpacityDirty) {
                *entry.realOpacity = *entry.opacity;
                flags = (flags & ~kOpacityDirty) | kOpacityChanged;
            }
        }
        *entry.dirty = flags;
    }
}

} // namespace kelvo::renderer
