// Middleware byte buffers and typed arrays: growth in 1024-byte steps (also above 16 MiB), the page
// limit and its callbacks, checked writes, and the typed-array pool across a real engine restart.
#include "kelvo/editor-support/middleware/IOBuffer.h"
#include "kelvo/editor-support/middleware/IOTypedArray.h"
#include "kelvo/editor-support/middleware/TypedArrayPool.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using kelvo::middleware::IOBuffer;
using kelvo::middleware::IOTypedArray;
using kelvo::middleware::TypedArrayPool;
using Type = se::Object::TypedArrayType;

namespace {

// Passing the limit does not cap the buffer. With 1500 bytes used and 1000 more asked for, the
// need of 2500 exceeds 2048, so the full callback runs while the position is still 1500, the
// position rewinds to 0, and the resize callback runs after that. Flushing code relies on this
// order to know how much was written.
TEST(IOBuffer, CheckSpacePastTheLimitCallsFullThenGrowsToTheNeed) {
    IOBuffer buffer(2048);
    buffer.setMaxSize(2048);
    std::string calls;
    buffer.setFullCallback([&] { calls += "full@" + std::to_string(buffer.getCurPos()) + " "; });
    buffer.setResizeCallback([&] { calls += "resize@" + std::to_string(buffer.getCurPos()); });
    buffer.move(1500);
    EXPECT_TRUE(buffer.checkSpace(1000, true));
    EXPECT_EQ(calls, "full@1500 resize@0");
    EXPECT_EQ(buffer.getCurPos(), 0u);
    EXPECT_EQ(buffer.getCapacity(), 3072u) << "the need before the rewind, 2500, in 1024-byte steps";

    IOBuffer unlimited(16);
    bool full = false;
    unlimited.setFullCallback([&] { full = true; });
    // A false result does not mean that space is lacking. It is also what a buffer without a
    // maximum returns.
    EXPECT_FALSE(unlimited.checkSpace(1u << 20));
    EXPECT_FALSE(full) << "no limit, no full callback";
}

TEST(IOBuffer, CapacityCoversTheNeedAbove16MiB) {
    // In single precision 33,554,433 rounds to 33,554,432, one byte short of the need.
    for (std::size_t need : {std::size_t{1}, std::size_t{1024}, std::size_t{1025}, std::size_t{33554433},
                             std::size_t{(1u << 30) + 1}}) {
        IOBuffer buffer;
        buffer.checkSpace(need);
        // Together the three checks demand the smallest multiple of 1024 that covers the need: 1
        // and 1024 give 1024, 1025 gives 2048, and 33,554,433 gives 33,555,456.
        EXPECT_GE(buffer.getCapacity(), need);
        EXPECT_EQ(buffer.getCapacity() % 1024, 0u);
        EXPECT_LT(buffer.getCapacity() - need, 1024u);
        if (need > (1u << 24)) {
            // The position stops one byte before the need, so the single-byte write ends exactly
            // on it and would raise the flag if the capacity had been rounded down.
            buffer.move(need - 1);
            buffer.writeBytes("x", 1);
            EXPECT_FALSE(buffer.isOutRange()) << "the last needed byte fits";
        }
    }
}

TEST(IOBuffer, ResizeGrowsOnlyAndKeepsContentAndPositions) {
    IOBuffer buffer(8);
    buffer.writeUint32(0xA1B2C3D4);
    buffer.writeUint16(0x1234);
    // A request below the current capacity changes nothing. The later growth to 64 passes true to
    // carry the six written bytes over, and the position stays behind them.
    buffer.resize(4, true);
    EXPECT_EQ(buffer.getCapacity(), 8u);
    buffer.resize(64, true);
    EXPECT_EQ(buffer.getCapacity(), 64u);
    EXPECT_EQ(buffer.getCurPos(), 6u);
    uint32_t word = 0;
    std::memcpy(&word, buffer.getBuffer(), 4);
    EXPECT_EQ(word, 0xA1B2C3D4u);
}

TEST(IOBuffer, WritesPastTheCapacityAreDroppedAndFlagged) {
    IOBuffer buffer(6);
    buffer.writeFloat32(1.5f);
    buffer.writeUint32(7); // 4 more bytes do not fit in 2
    EXPECT_TRUE(buffer.isOutRange());
    EXPECT_EQ(buffer.getCurPos(), 4u);
    // The flag does not block later writes: the refused write left the position at 4, so two bytes
    // still fit, ending exactly at 6.
    buffer.writeUint16(9);
    EXPECT_EQ(buffer.getCurPos(), 6u);
    buffer.move(1);
    EXPECT_EQ(buffer.getCurPos(), 6u);
    // 6 + SIZE_MAX wraps to 5, which a plain comparison of the sum with the capacity would accept.
    buffer.move(SIZE_MAX); // an advance that would wrap is refused too
    EXPECT_EQ(buffer.getCurPos(), 6u);
    buffer.reset();
    EXPECT_EQ(buffer.getCurPos(), 0u);
    EXPECT_TRUE(buffer.isOutRange()) << "reset leaves the flag";
    buffer.resize(1024, false);
    EXPECT_FALSE(buffer.isOutRange()) << "growth clears it";
}

class TypedArrayTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE needs that. It is separate from SetUp so that a test can
    // restart the engine in its middle, and it queues the callback again for each start.
    static void start() {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->queueRegisterCallback([](se::Object *) { return true; });
        ASSERT_TRUE(engine->start());
    }
    void SetUp() override {
        start();
        pool = TypedArrayPool::getInstance();
    }
    void TearDown() override {
        // The pool is a shared instance that outlives each engine run, so it is emptied while the
        // engine is still up and no array or count leaks into the next test.
        pool->clearPool();
        se::ScriptEngine::getInstance()->cleanup();
    }
    TypedArrayPool *pool = nullptr;
};

TEST_F(TypedArrayTest, PopRoundsUpAndReusesThePooledArrayFirst) {
    // Sizes are in bytes, not float elements, and round up to 1024-byte steps: 1 becomes 1024 and
    // 1025 becomes 2048.
    se::Object *small = pool->pop(Type::FLOAT32, 1);
    se::Object *larger = pool->pop(Type::FLOAT32, 1025);
    uint8_t *data = nullptr;
    std::size_t bytes = 0;
    ASSERT_TRUE(small->getTypedArrayData(&data, &bytes));
    EXPECT_EQ(bytes, 1024u);
    ASSERT_TRUE(larger->getTypedArrayData(&data, &bytes));
    EXPECT_EQ(bytes, 2048u);
    EXPECT_EQ(data[2047], 0);
    pool->push(Type::FLOAT32, 1024, small);
    // If the duplicate were kept, two later pops would hand the same array to two owners.
    pool->push(Type::FLOAT32, 1024, small);
    EXPECT_EQ(pool->pooledCount(Type::FLOAT32, 1024), 1u) << "pushed twice, kept once";
    EXPECT_EQ(pool->pop(Type::FLOAT32, 1000), small);
    EXPECT_EQ(small->getRootCount(), 1u) << "still pinned";
    pool->push(Type::FLOAT32, 1024, small);
    pool->push(Type::FLOAT32, 2048, larger);
    pool->push(Type::FLOAT32, 4, nullptr);
}

TEST_F(TypedArrayTest, TheFiftyFirstArrayOfOneKeyIsReleased) {
    std::vector<se::Object *> arrays;
    for (int i = 0; i < 51; ++i) {
        arrays.push_back(kelvo::middleware::createPinnedTypedArray(Type::FLOAT32, 4096));
    }
    se::Object *last = arrays.back();
    // Without this extra reference the array could be freed by the last push, and the counts below
    // would be read from a dead object. Root count 0 and reference count 1 show that only the test
    // still holds it.
    last->incRef(); // watch it after the pool gives it up
    for (se::Object *array : arrays) {
        pool->push(Type::FLOAT32, 4096, array);
    }
    EXPECT_EQ(pool->pooledCount(Type::FLOAT32, 4096), 50u);
    EXPECT_EQ(last->getRootCount(), 0u);
    EXPECT_EQ(last->getRefCount(), 1);
    last->decRef();
}

TEST_F(TypedArrayTest, TypedArrayBufferGrowsIntoANewArrayWithItsBytes) {
    for (bool usePool : {false, true}) {
        IOTypedArray array(Type::FLOAT32, 100, usePool);
        // Only the pooled path rounds the initial size up; without the pool the array has exactly
        // the 100 bytes requested.
        EXPECT_EQ(array.getCapacity(), usePool ? 1024u : 100u);
        array.writeFloat32(2.5f);
        se::Object *before = array.getTypeArray();
        // Four bytes are already written, so the need is 5004, which rounds up to 5120 on both
        // paths.
        array.checkSpace(5000, true);
        se::Object *after = array.getTypeArray();
        ASSERT_NE(after, before);
        uint8_t *data = nullptr;
        std::size_t bytes = 0;
        ASSERT_TRUE(after->getTypedArrayData(&data, &bytes));
        // Growth replaces the backing array, so the buffer's raw pointer and capacity must follow
        // the new one, or later writes would land in the old storage.
        EXPECT_EQ(array.getBuffer(), data);
        EXPECT_EQ(array.getCapacity(), bytes);
        EXPECT_EQ(bytes, 5120u);
        float first = 0;
        std::memcpy(&first, data, 4);
        EXPECT_EQ(first, 2.5f);
        EXPECT_EQ(after->getRootCount(), 1u);
        if (usePool) {
            EXPECT_EQ(pool->pooledCount(Type::FLOAT32, 1024), 1u) << "the old array went back";
        }
    }
    // The buffer is destroyed at the end of each pass. Only the pooled pass returns its array,
    // hence one entry and not two.
    EXPECT_EQ(pool->pooledCount(Type::FLOAT32, 5120), 1u) << "the pooled buffer gave its array back";
}

TEST_F(TypedArrayTest, ARestartReleasesPooledArraysAndPoolingResumesAfterInit) {
    se::Object *kept = pool->pop(Type::FLOAT32, 1024);
    se::Object *held = pool->pop(Type::FLOAT32, 1024); // an owner gives it back after the cleanup
    // The extra references keep both arrays readable after the pool lets go, so a count of 1 means
    // that only the test's reference is left.
    kept->incRef();
    held->incRef();
    pool->push(Type::FLOAT32, 1024, kept);
    se::ScriptEngine::getInstance()->cleanup();
    EXPECT_EQ(pool->pooledCount(Type::FLOAT32, 1024), 0u);
    EXPECT_EQ(kept->getRefCount(), 1) << "the pool gave its reference up";
    kept->decRef();

    // Between the cleanup and the end of the next initialisation arrays are released.
    pool->push(Type::FLOAT32, 1024, held);
    EXPECT_EQ(pool->pooledCount(Type::FLOAT32, 1024), 0u);
    EXPECT_EQ(held->getRefCount(), 1);
    held->decRef();

    start();
    // A fresh pop and push prove that the pool accepts arrays again after the restart, and leave
    // one entry for the second cleanup to release.
    se::Object *again = pool->pop(Type::FLOAT32, 1024);
    pool->push(Type::FLOAT32, 1024, again);
    EXPECT_EQ(pool->pooledCount(Type::FLOAT32, 1024), 1u);

    // And once more: the hook pair registers itself again every cycle.
    se::ScriptEngine::getInstance()->cleanup();
    EXPECT_EQ(pool->pooledCount(Type::FLOAT32, 1024), 0u);
    // Leaves a running engine for TearDown, which clears the pool and cleans up once more.
    start();
}

} // namespace
