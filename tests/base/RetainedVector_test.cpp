/*
 * Reads reference counts and the deletion journal to show that each vector holds its own
 * references and that clear drops them from front to back.
 */
#include "kelvo/base/RetainedVector.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/base/TrackedRef.h"

namespace {

using kelvo::testing::Tracked;

TEST(RetainedVectorTest, ClearReleasesFrontToBack) {
    std::vector<int> journal;
    kelvo::RetainedVector<Tracked> vector;
    for (int i = 0; i < 3; ++i) {
        auto *object = new Tracked(&journal, i);
        vector.pushBack(object);
        object->release();
    }
    vector.pushBack(nullptr);
    EXPECT_EQ(vector.size(), 3u);
    EXPECT_EQ(vector.at(3), nullptr);

    kelvo::RetainedVector<Tracked> copy = vector;
    // One reference per vector is left, since the creating one was released after pushBack.
    EXPECT_EQ(vector.at(0)->getReferenceCount(), 2u);
    copy.clear();
    EXPECT_TRUE(journal.empty());
    vector.clear();
    EXPECT_TRUE(vector.empty());
    EXPECT_EQ(journal, (std::vector<int>{0, 1, 2}));
}

} // namespace
