/*
 * Tests the storage and reference counting of kelvo::RefArray using objects that note their number
 * in a journal when destroyed. Appending takes a reference, while removal gives it back only on
 * request. The caller makes room before appending, since append does not grow the block.
 */
#include "kelvo/base/RefArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/base/TrackedRef.h"

namespace {

using kelvo::testing::Tracked;

TEST(RefArrayTest, DefaultCapacityAndDoublingGrowth) {
    std::vector<int> journal;
    kelvo::RefArray *array = kelvo::RefArray::create(0);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->capacity, 7);
    EXPECT_EQ(array->count, 0);
    // The first seven objects fill the default capacity, and room for the eighth doubles it from 7
    // to 14.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(array->ensureExtraCapacity(1));
        auto *object = new Tracked(&journal, i);
        array->append(object);
        object->release(); // the array now holds the only reference
    }
    EXPECT_EQ(array->capacity, 14);
    EXPECT_EQ(array->count, 8);
    EXPECT_EQ(array->items[8], nullptr) << "new slots are zeroed";
    EXPECT_TRUE(journal.empty());

    kelvo::RefArray::destroy(array);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(journal, (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0})) << "released last to first";
    kelvo::RefArray::destroy(array); // null is fine
}

TEST(RefArrayTest, RemoveAtShiftsAndReleasesOnlyWhenAsked) {
    std::vector<int> journal;
    kelvo::RefArray *array = kelvo::RefArray::create(4);
    Tracked *objects[4];
    for (int i = 0; i < 4; ++i) {
        objects[i] = new Tracked(&journal, i);
        array->append(objects[i]);
    }
    EXPECT_TRUE(array->contains(objects[1]));

    // The array gives up its slot but not its reference, so the count stays at 2 and the test owes
    // an additional release at the end.
    array->removeAt(1, false);
    EXPECT_FALSE(array->contains(objects[1]));
    EXPECT_EQ(objects[1]->getReferenceCount(), 2u) << "not released without the flag";
    EXPECT_EQ(array->count, 3);
    EXPECT_EQ(array->items[1], objects[2]);
    EXPECT_EQ(array->items[2], objects[3]);

    array->removeAt(0, true);
    EXPECT_EQ(objects[0]->getReferenceCount(), 1u);
    array->removeAt(5, true); // out of range: refused
    array->removeAt(-1, true);
    EXPECT_EQ(array->count, 2);

    // Full array: append without making room is refused rather than overrunning the block.
    array->append(objects[0]);
    array->append(objects[0]);
    // Two objects remained in four slots, so two of these appends fit and the third is refused
    // without taking a reference: 1 + 2 = 3.
    array->append(objects[0]);
    EXPECT_EQ(array->count, 4);
    EXPECT_EQ(objects[0]->getReferenceCount(), 3u);

    kelvo::RefArray::destroy(array);
    objects[1]->release(); // the reference the array gave up without releasing
    // Each object is now down to the test's own reference, so this loop destroys all four.
    for (Tracked *object : objects) {
        object->release();
    }
    EXPECT_EQ(journal.size(), 4u);
}

} // namespace
