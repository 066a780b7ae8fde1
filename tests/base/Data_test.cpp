/*
 * Checks who owns the bytes in a Data and what remains after copying, moving, releasing and
 * resizing. An empty Data has a null pointer and size 0, and the tests expect this same state
 * after a copy of nothing, a move, a release and a resize to 0. The adapters resize the object
 * they point to, so results are read from that object itself.
 */
#include "kelvo/base/Data.h"
#include "kelvo/base/ResizableBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const unsigned char kBytes[] = {1, 2, 3, 4, 5};

TEST(DataTest, CopyOfNothingStaysEmpty) {
    for (ssize_t size : {ssize_t(0), ssize_t(-1), ssize_t(-100)}) {
        kelvo::Data data;
        // Filled first, so the next copy has to empty an object that already holds bytes.
        data.copy(kBytes, 5);
        data.copy(kBytes, size);
        EXPECT_TRUE(data.isNull()) << size;
        EXPECT_EQ(data.getBytes(), nullptr) << size;
        EXPECT_EQ(data.getSize(), 0) << size;
    }
}

TEST(DataTest, CopiesAreDeepAndMovesEmptyTheSource) {
    kelvo::Data data;
    data.copy(kBytes, 5);
    kelvo::Data copy(data);
    ASSERT_EQ(copy.getSize(), 5);
    EXPECT_NE(copy.getBytes(), data.getBytes());
    EXPECT_EQ(std::memcmp(copy.getBytes(), kBytes, 5), 0);

    kelvo::Data target;
    target.copy(kBytes, 2);
    target = std::move(data);
    EXPECT_EQ(target.getSize(), 5);
    EXPECT_TRUE(data.isNull());
    // Starts at 42 so that the 0 written by releaseBuffer can be seen.
    ssize_t size = 42;
    EXPECT_EQ(data.releaseBuffer(&size), nullptr) << "a moved-from Data holds nothing to free";
    EXPECT_EQ(size, 0);

    // Copying from its own bytes must not read freed memory.
    target.copy(target.getBytes() + 1, 3);
    // The three bytes from offset 1 of 1, 2, 3, 4, 5 are 2, 3, 4.
    ASSERT_EQ(target.getSize(), 3);
    EXPECT_EQ(target.getBytes()[0], 2);
}

TEST(DataTest, ReleaseAndAdoptHandOwnershipOver) {
    kelvo::Data data;
    data.copy(kBytes, 5);
    ssize_t size = 0;
    unsigned char *block = data.releaseBuffer(&size);
    EXPECT_EQ(size, 5);
    EXPECT_TRUE(data.isNull());

    kelvo::Data other;
    // Between release and adoption only this pointer refers to the block; the equal address below
    // shows it was not copied.
    other.adoptBuffer(block, size);
    EXPECT_EQ(other.getBytes(), block);
    EXPECT_EQ(other.getSize(), 5);
    EXPECT_TRUE(kelvo::Data::Null.isNull());
}

TEST(ResizableBufferTest, DataAdapterKeepsContentAndBlock) {
    kelvo::Data data;
    data.copy(kBytes, 5);
    kelvo::ResizableBufferAdapter<kelvo::Data> adapter(&data);
    unsigned char *before = data.getBytes();
    adapter.resize(5);
    EXPECT_EQ(data.getBytes(), before) << "resizing to the current size keeps the block";
    EXPECT_EQ(adapter.buffer(), before);

    adapter.resize(3);
    ASSERT_EQ(data.getSize(), 3);
    EXPECT_EQ(std::memcmp(data.getBytes(), kBytes, 3), 0);
    adapter.resize(8);
    ASSERT_EQ(data.getSize(), 8);
    // Only the three old bytes are compared; nothing is expected of the five added ones.
    EXPECT_EQ(std::memcmp(data.getBytes(), kBytes, 3), 0);
    adapter.resize(0);
    EXPECT_TRUE(data.isNull());
    EXPECT_EQ(adapter.buffer(), nullptr);
}

TEST(ResizableBufferTest, StringAdapterPadsWithNul) {
    std::string text;
    kelvo::ResizableBufferAdapter<std::string> adapter(&text);
    EXPECT_EQ(adapter.buffer(), nullptr) << "an empty string has no buffer";
    adapter.resize(4);
    EXPECT_EQ(text, std::string(4, '\0'));
    std::memcpy(adapter.buffer(), "abcd", 4);
    adapter.resize(2);
    EXPECT_EQ(text, "ab");
}

} // namespace
