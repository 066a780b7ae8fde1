#include "kelvo/base/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using kelvo::ThreadPool;

// A latch the tasks block on, so a test decides when running tasks may finish.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        _cv.wait(lock, [this] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _open = false;
};

TEST(ThreadPool, CreateFixedPoolRejectsNonPositiveCounts) {
    for (int n : {0, -1}) {
        EXPECT_EQ(ThreadPool::createFixedPool(n), nullptr) << n;
    }
}

TEST(ThreadPool, FourthTaskOnThreeThreadsWaitsForAFreeThreadAndTakesItsIndex) {
    std::unique_ptr<ThreadPool> pool(ThreadPool::createFixedPool(3));
    ASSERT_NE(pool, nullptr);

    Gate gates[3];
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> runningIndexes;
    int indexOfTask[3] = {-1, -1, -1};
    int fourthIndex = -1;

    for (int t = 0; t < 3; ++t) {
        pool->pushTask([&, t](int index) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                runningIndexes.insert(index);
                indexOfTask[t] = index;
                changed.notify_all();
            }
            gates[t].wait();
        });
    }
    pool->pushTask([&](int index) {
        std::lock_guard<std::mutex> lock(mutex);
        fourthIndex = index;
        changed.notify_all();
    });

    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return runningIndexes.size() == 3; });
    EXPECT_EQ(runningIndexes, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(fourthIndex, -1) << "all threads are busy, the fourth task must wait";
    lock.unlock();

    // Only the thread of the second task becomes free, so the fourth task must run there.
    gates[1].open();
    lock.lock();
    changed.wait(lock, [&] { return fourthIndex != -1; });
    EXPECT_EQ(fourthIndex, indexOfTask[1]);
    lock.unlock();
    gates[0].open();
    gates[2].open();
}

TEST(ThreadPool, NoTaskIsLostWhenPushedWhileWorkersGoToSleep) {
    // Each task's last act is to count itself; the test spins on that count and pushes the next task at
    // once, so the push lands while the worker has just found the queue empty and is heading to sleep.
    // A lost wake-up leaves that task queued forever; the deadline turns the hang into a failure.
    // One thread makes the race sharpest (no other worker to pick the task up); four cover notify_one.
    struct Case {
        int threads;
        int rounds;
    };
    for (const Case &c : {Case{1, 100000}, Case{4, 20000}}) {
        const int threads = c.threads;
        std::unique_ptr<ThreadPool> pool(ThreadPool::createFixedPool(threads));
        ASSERT_NE(pool, nullptr);
        std::atomic<int> done{0};
        int pushed = 0;
        for (int round = 0; round < c.rounds; ++round) {
            const int burst = 1 + round % 2;
            for (int i = 0; i < burst; ++i) {
                pool->pushTask([&](int) { done.fetch_add(1); });
            }
            pushed += burst;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (done.load() != pushed && std::chrono::steady_clock::now() < deadline) {
            }
            ASSERT_EQ(done.load(), pushed) << threads << " threads, round " << round << ": a task was never run";
        }
    }
}

TEST(ThreadPool, DeletingWithQueuedTasksRunsThemAndReturns) {
    auto *pool = ThreadPool::createFixedPool(2);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    std::atomic<int> ran{0};
    // Both threads block, so the rest stays queued when the delete starts.
    for (int i = 0; i < 2; ++i) {
        pool->pushTask([&](int) {
            gate.wait();
            ++ran;
        });
    }
    for (int i = 0; i < 100; ++i) {
        pool->pushTask([&](int) { ++ran; });
    }
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
    });
    delete pool;
    opener.join();
    EXPECT_EQ(ran.load(), 102);
}

TEST(ThreadPool, DeletingIdlePoolsReturnsPromptly) {
    // Workers asleep on an empty queue must wake for the stop; repeated to catch a missed notify.
    for (int i = 0; i < 200; ++i) {
        std::unique_ptr<ThreadPool> pool(ThreadPool::createFixedPool(3));
        ASSERT_NE(pool, nullptr);
        if (i % 2 == 0) {
            pool->pushTask([](int) {});
        }
    }
}

TEST(ThreadPool, EmptyTaskIsSkippedAndThePoolKeepsRunning) {
    std::unique_ptr<ThreadPool> pool(ThreadPool::createFixedPool(1));
    ASSERT_NE(pool, nullptr);
    std::atomic<bool> ran{false};
    pool->pushTask(ThreadPool::Task{});
    pool->pushTask([&](int) { ran = true; });
    pool->joinWorkers();
    EXPECT_TRUE(ran.load());
}

TEST(ThreadPool, JoinThreadWithBadIndexPrintsAndReturns) {
    std::unique_ptr<ThreadPool> pool(ThreadPool::createFixedPool(2));
    ASSERT_NE(pool, nullptr);
    for (int index : {-1, 2}) {
        ::testing::internal::CaptureStdout();
        pool->joinThread(index);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Invalid thread id " + std::to_string(index) + "\n");
    }
}

} // namespace
