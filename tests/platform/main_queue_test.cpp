/*
 * Checks the queue that carries functions from other threads to the thread that drains it.
 * Functions are posted from anywhere and run inside drain(), which returns how many it ran. The
 * queue is shared by the whole process, so each test must leave it empty or the counts in the next
 * one would be off.
 */
#include "kelvo/platform/linux/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace mq = kelvo::platform::main_queue;

TEST(MainQueue, RunsFunctionsInPostingOrderOnTheDrainingThread) {
    std::vector<int> order;
    const auto drainer = std::this_thread::get_id();
    bool sameThread = true;
    for (int i = 0; i < 5; ++i) {
        mq::post([&order, &sameThread, drainer, i] {
            order.push_back(i);
            sameThread = sameThread && std::this_thread::get_id() == drainer;
        });
    }
    EXPECT_EQ(mq::drain(), 5u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(sameThread);
    EXPECT_EQ(mq::drain(), 0u);
}

TEST(MainQueue, FunctionPostedWhileDrainingWaitsForTheNextDrain) {
    int runs = 0;
    // The function posts itself by name and captures by reference, so it must outlive the drains
    // below. Runs 1 and 2 post again and run 3 does not, which gives counts of 1, 1, 1 and then 0.
    // Without the wait, the first drain would run all three.
    std::function<void()> again = [&] {
        if (++runs < 3) {
            mq::post(again);
        }
    };
    mq::post(again);
    EXPECT_EQ(mq::drain(), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(mq::drain(), 1u);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(mq::drain(), 1u);
    EXPECT_EQ(mq::drain(), 0u);
    EXPECT_EQ(runs, 3);
}

TEST(MainQueue, EveryFunctionFromSeveralPostingThreadsRunsOnceInEachThreadsOrder) {
    constexpr int threads = 8;
    constexpr int perThread = 2000;
    // Sized before the threads start and not resized later. The inner lists are touched only by
    // posted functions, which run on the draining thread, so they need no lock.
    std::vector<std::vector<int>> seen(threads);
    std::atomic<int> started{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            ++started;
            for (int i = 0; i < perThread; ++i) {
                mq::post([&seen, t, i] { seen[t].push_back(i); });
            }
        });
    }
    // Drain while the workers post, as the frame loop does.
    while (started.load() < threads) {
        mq::drain();
    }
    for (auto &poster : posters) {
        poster.join();
    }
    // The loop above ends once the threads have started, not finished. After the joins nothing
    // more can be posted, so this drain takes all that is left.
    mq::drain();
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(perThread)) << "thread " << t;
        for (int i = 0; i < perThread; ++i) {
            // With the size check, this shows that no function was lost, run twice or moved within
            // its thread's order.
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
        }
    }
}

TEST(MainQueue, EmptyFunctionIsIgnored) {
    // Calling an empty std::function would throw, so it must not reach the point of being run or
    // counted.
    mq::post(std::function<void()>());
    EXPECT_EQ(mq::drain(), 0u);
}

TEST(MainQueue, BudgetedDrainLeavesTheRestInOrderAheadOfLaterPosts) {
    std::vector<char> order;
    for (char name : {'a', 'b', 'c'}) {
        mq::post([&order, name] { order.push_back(name); });
    }
    // A spent budget still runs one function, so every drain makes progress.
    EXPECT_EQ(mq::drain(std::chrono::microseconds(0)), 1u);
    // Posted while b and c still wait. The next drain runs b alone, and the long budget then runs
    // c and d, so leftovers keep their place ahead of newer posts.
    mq::post([&order] { order.push_back('d'); });
    EXPECT_EQ(mq::drain(std::chrono::microseconds(0)), 1u);
    EXPECT_EQ(order, (std::vector<char>{'a', 'b'}));
    EXPECT_EQ(mq::drain(std::chrono::hours(1)), 2u);
    EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c', 'd'}));
    // The one guaranteed run needs something queued: an empty queue still gives 0.
    EXPECT_EQ(mq::drain(std::chrono::microseconds(0)), 0u);
}
