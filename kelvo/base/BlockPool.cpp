#include "kelvo/base/BlockPool.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kelvo::block_pool {
namespace {

struct Block {
    void *memory;
    std::size_t size;
    bool counted;
};

struct Pool {
    std::mutex mutex;
    // Oldest first; a take serves the newest block of its size, the one likeliest still in cache.
    std::vector<Block> blocks;
    std::size_t bytes = 0;
    std::size_t countedBytes = 0;
    // The sizes of the last takes of kept sizes, newest at `next - 1`.
    std::array<std::size_t, 4> wanted{};
    std::size_t next = 0;
};

// Never destroyed: V8's threads may give blocks back while the process exits.
Pool &pool() {
    static Pool *instance = new Pool;
    return *instance;
}

// A kept block of exactly size bytes, else null: the newest that is counted as asked, else the
// newest of the size.
void *takeKept(std::size_t size, bool counted) {
    if (size < kMinBlockBytes) {
        return nullptr;
    }
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (std::find(p.wanted.begin(), p.wanted.end(), size) == p.wanted.end()) {
        p.wanted[p.next++ % p.wanted.size()] = size;
    }
    auto found = p.blocks.rend();
    for (auto it = p.blocks.rbegin(); it != p.blocks.rend(); ++it) {
        if (it->size == size && (found == p.blocks.rend() || it->counted == counted)) {
            found = it;
            if (it->counted == counted) {
                break;
            }
        }
    }
    if (found == p.blocks.rend()) {
        return nullptr;
    }
    void *block = found->memory;
    p.countedBytes -= found->counted ? size : 0;
    p.bytes -= size;
    p.blocks.erase(std::next(found).base());
    return block;
}

} // namespace

void *take(std::size_t size, bool counted) {
    void *block = takeKept(size, counted);
    return block != nullptr ? block : std::malloc(size == 0 ? 1 : size);
}

void *takeCleared(std::size_t size, bool counted) {
    void *block = takeKept(size, counted);
    if (block == nullptr) {
        return std::calloc(size == 0 ? 1 : size, 1);
    }
    std::memset(block, 0, size);
    return block;
}

void give(void *block, std::size_t size, bool counted) {
    if (block == nullptr) {
        return;
    }
    std::vector<void *> dropped;
    if (size >= kMinBlockBytes && size <= kMaxKeptBytes) {
        Pool &p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (std::find(p.wanted.begin(), p.wanted.end(), size) != p.wanted.end()) {
            p.blocks.push_back({block, size, counted});
            p.bytes += size;
            p.countedBytes += counted ? size : 0;
            block = nullptr;
            std::size_t drop = 0;
            while (p.bytes > kMaxKeptBytes || p.blocks.size() - drop > kMaxKeptBlocks) {
                const Block &old = p.blocks[drop++];
                p.bytes -= old.size;
                p.countedBytes -= old.counted ? old.size : 0;
                dropped.push_back(old.memory);
            }
            p.blocks.erase(p.blocks.begin(), p.blocks.begin() + static_cast<std::ptrdiff_t>(drop));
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

std::size_t countedBytes() {
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.countedBytes;
}

void release() {
    std::vector<Block> blocks;
    {
        Pool &p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        blocks.swap(p.blocks);
        p.bytes = 0;
        p.countedBytes = 0;
        p.wanted.fill(0);
    }
    for (const Block &block : blocks) {
        std::free(block.memory);
    }
}

} // namespace kelvo::block_pool
