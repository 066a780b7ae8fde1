/*
 * Checks that a function wrapped in a cleanup task runs when the task's last reference goes,
 * normally at the next drain of the current pool. The tests drain the pool first, so leftovers
 * from elsewhere cannot run between their own drains.
 */
#include "kelvo/base/CleanupTask.h"

#include "kelvo/base/AutoreleasePool.h"

#include <gtest/gtest.h>

namespace {

kelvo::ReleasePool *pool() {
    return kelvo::ReleasePoolStack::getInstance()->currentPool();
}

TEST(CleanupTaskTest, RunsAtTheNextDrainUnlessHeldLonger) {
    pool()->clear();
    int runs = 0;
    kelvo::CleanupTask *task = kelvo::CleanupTask::create([&runs] { ++runs; });
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->getReferenceCount(), 1u);
    EXPECT_EQ(runs, 0) << "nothing runs before the drain";
    pool()->clear();
    EXPECT_EQ(runs, 1);

    // Adds 10 instead of 1, so the total tells which task ran: 1 after the first, 11 after both.
    kelvo::CleanupTask *held = kelvo::CleanupTask::create([&runs] { runs += 10; });
    held->retain();
    pool()->clear();
    EXPECT_EQ(runs, 1) << "a retained task waits for its last release";
    held->release();
    EXPECT_EQ(runs, 11);
}

TEST(CleanupTaskTest, TaskMadeByACleanupRunsAtTheFollowingDrain) {
    pool()->clear();
    int order = 0;
    int first = 0;
    int second = 0;
    (void)kelvo::CleanupTask::create([&] {
        first = ++order;
        (void)kelvo::CleanupTask::create([&] { second = ++order; });
    });
    pool()->clear();
    EXPECT_EQ(first, 1);
    // Still 0, so the drain left alone the task created while it was running.
    EXPECT_EQ(second, 0);
    pool()->clear();
    EXPECT_EQ(second, 2);
    (void)kelvo::CleanupTask::create(nullptr); // an empty function is allowed
    pool()->clear();
}

} // namespace
