#include "kelvo/base/BlockPool.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kelvo::block_pool {
namespace {

struct Pool {
    std::mutex mutex;
    // Oldest first; a take serves the newest block of its size, the one likeliest still in cache.
    std::vector<std::pair<void *, std::size_t>> blocks;
    std::size_t bytes = 0;
    // The sizes of the last takes of kept sizes, newest at `next - 1`.
    std::array<std::size_t, 4> wanted{};
    std::size_t next = 0;
};

// Never destroyed: V8's threads may give blocks back while the process exits.
Pool &pool() {
    static Pool *instance = new Pool;
    return *instance;
}

// A kept block of exactly size bytes, else null.
void *takeKept(std::size_t size) {
    if (size >= kMinBlockBytes) {
        Pool &p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (std::find(p.wanted.begin(), p.wanted.end(), size) == p.wanted.end()) {
            p.wanted[p.next++ % p.wanted.size()] = size;
        }
        for (auto it = p.blocks.rbegin(); it != p.blocks.rend(); ++it) {
            if (it->second == size) {
                void *block = it->first;
                p.blocks.erase(std::next(it).base());
                p.bytes -= size;
                return block;
            }
        }
    }
    return nullptr;
}

} // namespace

void *take(std::size_t size) {
    void *block = takeKept(size);
    return block != nullptr ? block : std::malloc(size == 0 ? 1 : size);
}

void *takeCleared(std::size_t size) {
    void *block = takeKept(size);
    if (block == nullptr) {
        return std::calloc(size == 0 ? 1 : size, 1);
    }
    std::memset(block, 0, size);
    return block;
}

void give(void *block, std::size_t size) {
    if (block == nullptr) {
        return;
    }
    std::vector<void *> dropped;
    if (size >= kMinBlockBytes && size <= kMaxKeptBytes) {
        Pool &p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (std::find(p.wanted.begin(), p.wanted.end(), size) != p.wanted.end()) {
            p.blocks.emplace_back(block, size);
            p.bytes += size;
            block = nullptr;
            std::size_t drop = 0;
            std::size_t bytes = p.bytes;
            while (bytes > kMaxKeptBytes || p.blocks.size() - drop > kMaxKeptBlocks) {
                bytes -= p.blocks[drop].second;
                dropped.push_back(p.blocks[drop].first);
                ++drop;
            }
            p.blocks.erase(p.blocks.begin(), p.blocks.begin() + static_cast<std::ptrdiff_t>(drop));
            p.bytes = bytes;
        }
    }
    // Freed outside the lock: freeing a large block unmaps it.
    std::free(block);
    for (void *old : dropped) {
        std::free(old);
    }
}

std::size_t keptBytes() {
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.bytes;
}

void release() {
    std::vector<std::pair<void *, std::size_t>> blocks;
    {
        Pool &p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        blocks.swap(p.blocks);
        p.bytes = 0;
        p.wanted.fill(0);
    }
    for (const auto &block : blocks) {
        std::free(block.first);
    }
}

} // namespace kelvo::block_pool
