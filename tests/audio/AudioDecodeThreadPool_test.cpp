/*
 * Checks how many tasks the decode pool runs at once and what its destructor does with running and
 * queued ones. A gate holds tasks inside their workers while atomic counters show how far they
 * have got, and waitFor polls those counters up to a deadline.
 */
#include "kelvo/audio/AudioDecodeThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvo {
namespace {

using namespace std::chrono_literals;

// A gate the tasks wait at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate covers spurious wake-ups and a gate that was opened before the task
        // reached it.
        _condition.wait(lock, [this] { return _open; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // The gate never closes again, so the fifth task passes straight through.
            _open = true;
        }
        _condition.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _open = false;
};

bool waitFor(const std::function<bool()> &condition) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(AudioDecodeThreadPool, FourTasksRunAtOnceAndTheFifthWaitsForAFreeWorker) {
    Gate gate;
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    std::atomic<int> started{0};
    {
        AudioDecodeThreadPool pool(4);
        for (int i = 0; i < 5; ++i) {
            pool.pushTask([&] {
                ++started;
                ++running;
                gate.wait();
                --running;
                ++finished;
            });
        }
        ASSERT_TRUE(waitFor([&] { return running.load() == 4; }));
        // Gives a fifth task time to start wrongly before the count is checked.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(started.load(), 4);
        gate.open();
        ASSERT_TRUE(waitFor([&] { return finished.load() == 5; }));
    }
    EXPECT_EQ(started.load(), 5);
}

TEST(AudioDecodeThreadPool, DeletingWaitsForRunningTasksAndDropsQueuedOnes) {
    Gate gate;
    std::atomic<int> running{0};
    std::atomic<bool> runningFinished{false};
    std::atomic<int> queuedRan{0};
    auto queuedTaskAlive = std::make_shared<int>(0);
    // The task takes over the only owning pointer, so this one expires exactly when the task
    // object is destroyed.
    std::weak_ptr<int> watch = queuedTaskAlive;

    auto pool = std::make_unique<AudioDecodeThreadPool>(1);
    pool->pushTask([&] {
        ++running;
        gate.wait();
        std::this_thread::sleep_for(20ms);
        runningFinished = true;
    });
    pool->pushTask([&, held = std::move(queuedTaskAlive)] { ++queuedRan; });
    // The single worker must be busy before the pool is deleted, or the first task could be
    // dropped as well.
    ASSERT_TRUE(waitFor([&] { return running.load() == 1; }));

    // Opens the gate while the destructor is already waiting. The task then sleeps another 20 ms,
    // so a destructor that returned early would find runningFinished still false.
    std::thread opener([&] {
        std::this_thread::sleep_for(30ms);
        gate.open();
    });
    pool.reset();
    opener.join();
    EXPECT_TRUE(runningFinished.load());
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_TRUE(watch.expired()) << "a dropped task is destroyed with the pool";
}

TEST(AudioDecodeThreadPool, AnIdlePoolStopsAtOnce) {
    const auto before = std::chrono::steady_clock::now();
    { AudioDecodeThreadPool pool(4); }
    // Far above any join of idle workers, even on a loaded machine; a worker that misses the stop
    // signal never returns.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

} // namespace
} // namespace kelvo
