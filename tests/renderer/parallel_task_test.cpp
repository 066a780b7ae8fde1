// The render flow's worker threads: each begin runs every worker's list once, wait returns after
// all of them, and shutdown never runs a list again.
#include "kelvo/renderer/scene/ParallelTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>
#include <thread>

using kelvo::renderer::ParallelTask;

namespace {

TEST(ParallelTaskTest, EachBeginRunsEveryWorkersListOnceInOrder) {
    ParallelTask task;
    ASSERT_TRUE(task.init(2));
    std::vector<int> calls[2];
    for (int worker = 0; worker < 2; ++worker) {
        // Each worker writes just the vector at its own index, so the two threads share no element
        // and need no lock. The main thread reads them after the last wait.
        task.pushTask(worker, [&calls](int index) { calls[index].push_back(1); });
        task.pushTask(worker, [&calls](int index) { calls[index].push_back(2); });
    }
    task.pushTask(-1, [](int) { FAIL() << "a negative index is ignored"; });
    task.pushTask(2, [](int) { FAIL() << "an index past the workers is ignored"; });
    // The lists are pushed once and kept between frames, so 100 frames of two tasks make 200
    // entries for each worker, alternating 1 and 2.
    for (int frame = 0; frame < 100; ++frame) {
        task.beginAllTasks();
        task.waitAllTasks();
    }
    for (const auto &list : calls) {
        ASSERT_EQ(list.size(), 200u);
        for (std::size_t i = 0; i < list.size(); ++i) {
            ASSERT_EQ(list[i], i % 2 == 0 ? 1 : 2);
        }
    }
}

TEST(ParallelTaskTest, WaitReturnsOnlyAfterTheWorkersFinished) {
    ParallelTask task;
    ASSERT_TRUE(task.init(1));
    int written = 0; // plain memory: the wait must order the worker's write before the read
    task.pushTask(0, [&written](int) {
        // The delay makes an early return visible: a wait that did not block would let the check
        // read 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        written = 42;
    });
    task.beginAllTasks();
    task.waitAllTasks();
    EXPECT_EQ(written, 42);
}

TEST(ParallelTaskTest, DestroyingWhileTheWorkerWaitsJoinsWithoutRunningTheList) {
    std::atomic<int> runs{0};
    {
        ParallelTask task;
        ASSERT_TRUE(task.init(1));
        task.pushTask(0, [&runs](int) { ++runs; });
        task.beginAllTasks();
        task.waitAllTasks();
        // The pause lets the worker go back to sleep, so the destructor has to wake it. The worker
        // must take that wake-up as a stop and not as a new begin, or the count would reach 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the worker is asleep again
    }
    EXPECT_EQ(runs, 1);
}

std::thread failingStarter(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread constructor failed");
}

// The starter is a plain function and cannot capture anything, so the count lives outside it and
// is reset before each round.
int s_started = 0;
// The first worker really starts and the second throws. init then has to stop and join the first,
// because destroying a std::thread that is still joinable ends the process.
std::thread secondFails(std::function<void()> body) {
    if (++s_started == 2) {
        return failingStarter(std::move(body));
    }
    return std::thread(std::move(body));
}

TEST(ParallelTaskTest, AThreadThatCannotStartLeavesNoWorkers) {
    for (auto starter : {failingStarter, secondFails}) {
        s_started = 0;
        ParallelTask::setThreadStarterForTesting(starter);
        ParallelTask task;
        EXPECT_FALSE(task.init(2));
        EXPECT_EQ(task.getThreadCount(), 0);
        task.pushTask(0, [](int) { FAIL() << "no worker is left to run it"; });
        // With no workers, begin and wait must both return at once instead of waiting for a thread
        // that does not exist.
        task.beginAllTasks();
        task.waitAllTasks();
        // The starter is shared by all ParallelTask objects, so it is put back for the tests that
        // follow.
        ParallelTask::setThreadStarterForTesting(nullptr);
    }
}

} // namespace
