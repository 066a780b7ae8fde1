#include "kelvo/base/BlockPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

namespace pool = kelvo::block_pool;

constexpr std::size_t kBig = 4u << 20;

class BlockPoolTest : public ::testing::Test {
protected:
    void SetUp() override { pool::release(); }
    void TearDown() override { pool::release(); }
};

TEST_F(BlockPoolTest, ABlockGivenBackServesTheNextTakeOfItsSize) {
    void *first = pool::take(kBig);
    ASSERT_NE(first, nullptr);
    static_cast<unsigned char *>(first)[kBig - 1] = 7;
    pool::give(first, kBig);
    EXPECT_EQ(pool::keptBytes(), kBig);
    EXPECT_EQ(pool::take(kBig), first);
    EXPECT_EQ(pool::keptBytes(), 0u);
    void *other = pool::take(kBig);
    EXPECT_NE(other, first) << "an empty pool gives a new block";
    std::free(first); // a pool block is a malloc block
    pool::give(other, kBig);
}

// Bitmaps' blocks stay in a script engine's count while kept, and serve the next bitmap; arrays'
// blocks serve the next array, so neither count moves when blocks go round.
TEST_F(BlockPoolTest, CountedBlocksAreCountedWhileKeptAndServeCountedTakesFirst) {
    std::free(pool::take(kBig));
    auto *array = static_cast<unsigned char *>(std::malloc(kBig));
    auto *bitmap = static_cast<unsigned char *>(std::malloc(kBig));
    bitmap[kBig - 1] = 7;
    pool::give(array, kBig);
    pool::give(bitmap, kBig, true);
    EXPECT_EQ(pool::keptBytes(), 2 * kBig);
    EXPECT_EQ(pool::countedBytes(), kBig);
    EXPECT_EQ(pool::take(kBig), array) << "the newest block is counted, the older one serves";
    EXPECT_EQ(pool::countedBytes(), kBig);
    EXPECT_EQ(pool::takeCleared(kBig, true), bitmap);
    EXPECT_EQ(bitmap[kBig - 1], 0);
    EXPECT_EQ(pool::countedBytes(), 0u);
    // With no block counted as asked, another of the size serves.
    pool::give(bitmap, kBig, true);
    EXPECT_EQ(pool::take(kBig), bitmap);
    EXPECT_EQ(pool::countedBytes(), 0u);
    pool::give(array, kBig);
    pool::give(bitmap, kBig);

    // Blocks the bounds drop take their count with them: the two uncounted ones, then the oldest
    // counted one.
    for (std::size_t i = 0; i <= pool::kMaxKeptBlocks; ++i) {
        pool::give(std::malloc(kBig), kBig, true);
    }
    EXPECT_EQ(pool::keptBytes(), pool::kMaxKeptBytes);
    EXPECT_EQ(pool::countedBytes(), pool::kMaxKeptBytes);
    pool::release();
    EXPECT_EQ(pool::countedBytes(), 0u);
}

TEST_F(BlockPoolTest, OnlyBlocksOfAskedSizesAreKeptAndWithinTheBounds) {
    struct Case {
        const char *name;
        std::size_t size;
        bool takenBefore;
        std::size_t kept;
    } cases[] = {
        {"a size nobody took (a decoded image) is freed", kBig, false, 0},
        {"small blocks are left to malloc", pool::kMinBlockBytes - 1, true, 0},
        {"the smallest kept size", pool::kMinBlockBytes, true, pool::kMinBlockBytes},
        {"past the byte bound", pool::kMaxKeptBytes + 1, true, 0},
    };
    for (const Case &c : cases) {
        pool::release();
        if (c.takenBefore) {
            std::free(pool::take(c.size));
        }
        pool::give(std::malloc(c.size), c.size);
        EXPECT_EQ(pool::keptBytes(), c.kept) << c.name;
    }
    pool::give(nullptr, kBig);

    // Past the block and byte bounds the blocks kept longest go first.
    pool::release();
    std::free(pool::take(pool::kMinBlockBytes));
    std::vector<void *> blocks;
    for (std::size_t i = 0; i < pool::kMaxKeptBlocks + 4; ++i) {
        blocks.push_back(std::malloc(pool::kMinBlockBytes));
        pool::give(blocks.back(), pool::kMinBlockBytes);
    }
    EXPECT_EQ(pool::keptBytes(), pool::kMaxKeptBlocks * pool::kMinBlockBytes);
    EXPECT_EQ(pool::take(pool::kMinBlockBytes), blocks.back()) << "the newest first";
    std::free(blocks.back());
    pool::release();
    std::free(pool::take(kBig));
    for (std::size_t i = 0; i < pool::kMaxKeptBytes / kBig + 3; ++i) {
        pool::give(std::malloc(kBig), kBig);
    }
    EXPECT_EQ(pool::keptBytes(), pool::kMaxKeptBytes);
}

TEST_F(BlockPoolTest, BlocksGivenBackOnOtherThreadsAreTakenOnThisOne) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    const std::size_t size = pool::kMinBlockBytes;
    std::free(pool::take(size));
    std::atomic<bool> go{false};
    std::vector<std::thread> givers;
    for (int t = 0; t < kThreads; ++t) {
        givers.emplace_back([&go, size] {
            while (!go.load()) {
            }
            for (int i = 0; i < kPerThread; ++i) {
                auto *block = static_cast<unsigned char *>(std::malloc(size));
                block[0] = static_cast<unsigned char>(i);
                pool::give(block, size);
            }
        });
    }
    go = true;
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        auto *block = static_cast<unsigned char *>(pool::take(size));
        block[size - 1] = 1;
        std::free(block);
    }
    for (std::thread &giver : givers) {
        giver.join();
    }
    EXPECT_LE(pool::keptBytes(), pool::kMaxKeptBlocks * size);
    // A block kept stays allocated, so its address names it: the one given last, on another
    // thread, serves the next take here.
    void *given = nullptr;
    std::thread([&given, size] {
        given = std::malloc(size);
        pool::give(given, size);
    }).join();
    void *taken = pool::take(size);
    EXPECT_EQ(taken, given);
    std::free(taken);
}

} // namespace
