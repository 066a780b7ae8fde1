/*
 * Exercises a worker queue that runs tasks on its own thread and hands the callbacks to a
 * scheduler, which the tests drive by hand from the main thread. A task goes in through enqueue
 * together with a callback and a pointer for it; the work runs on the worker, and the callback
 * waits for a later scheduler update. Promises and futures let a test wait for the worker, while
 * updateUntil keeps the scheduler turning until a callback has shown its effect. The closing tests
 * cover teardown with work still queued and the singleton's workers, one per kind.
 */
#include "kelvo/base/AsyncTaskPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/base/Scheduler.h"

namespace {

using kelvo::AsyncTaskPool;
using kelvo::Scheduler;
using ThreadTasks = AsyncTaskPool::ThreadTasks;

// Updates the scheduler until the condition holds; bounded so a lost callback fails instead of hanging.
template <typename Condition> bool updateUntil(Scheduler &scheduler, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline and before any update, so one that already holds
    // returns true without advancing the scheduler.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        scheduler.update(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(AsyncTaskPool, TaskRunsOnTheWorkerAndItsCallbackOnTheMainThreadAfterTheTimers) {
    auto scheduler = std::make_shared<Scheduler>();
    ThreadTasks tasks([scheduler] { return scheduler; });
    const auto mainThread = std::this_thread::get_id();

    std::vector<std::string> order;
    int target = 0;
    // With a zero interval and endless repeats the timer is due in every update, which the order
    // check at the end relies on.
    scheduler->schedule([&](float) { order.push_back("timer"); }, &target, 0.0f, Scheduler::REPEAT_FOREVER, 0.0f, false,
                        "t");
    scheduler->update(0.0f);
    // Wipes whatever the first update recorded, so that an empty list further down means no update
    // has run since the enqueue.
    order.clear();

    std::promise<std::thread::id> taskThread;
    std::thread::id callbackThread;
    void *receivedParam = nullptr;
    int param = 42;
    tasks.enqueue(
        [&](void *p) {
            receivedParam = p;
            callbackThread = std::this_thread::get_id();
            order.push_back("callback");
        },
        &param, [&] { taskThread.set_value(std::this_thread::get_id()); });

    auto taskFuture = taskThread.get_future();
    // Once the future is ready the task has run, yet the scheduler has not been updated, so the
    // list checked below can only hold something if the callback did not wait.
    ASSERT_EQ(taskFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(taskFuture.get(), mainThread);
    EXPECT_TRUE(order.empty()) << "the callback waits for a scheduler update";

    ASSERT_TRUE(updateUntil(*scheduler, [&] { return receivedParam != nullptr; }));
    EXPECT_EQ(receivedParam, &param);
    EXPECT_EQ(callbackThread, mainThread);
    ASSERT_GE(order.size(), 2u);
    // Several updates may pass before the callback arrives, each adding a timer entry, as in
    // timer, timer, callback. Updating stops as soon as the callback has run, so just the last two
    // entries are fixed.
    EXPECT_EQ(order[order.size() - 2], "timer");
    EXPECT_EQ(order.back(), "callback");
}

TEST(AsyncTaskPool, TasksOfOneKindRunOneAtATimeAndCallbacksArriveInOrder) {
    auto scheduler = std::make_shared<Scheduler>();
    ThreadTasks tasks([scheduler] { return scheduler; });
    constexpr int kTasks = 50;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> taskOrder;     // written by the worker only
    std::vector<int> callbackOrder; // main thread only
    for (int i = 0; i < kTasks; ++i) {
        tasks.enqueue([&, i](void *) { callbackOrder.push_back(i); }, nullptr,
                      [&, i] {
                          // fetch_add returns the count before the addition, so anything but 0
                          // means another task was between its add and its subtract. Once set, the
                          // flag stays set.
                          overlapped = overlapped || running.fetch_add(1) != 0;
                          taskOrder.push_back(i);
                          running.fetch_sub(1);
                      });
    }
    // The checks below read taskOrder without a lock, which relies on a callback arriving only
    // after its task has ended.
    ASSERT_TRUE(updateUntil(*scheduler, [&] { return callbackOrder.size() == kTasks; }));
    EXPECT_FALSE(overlapped.load());
    std::vector<int> expected;
    for (int i = 0; i < kTasks; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(callbackOrder, expected);
    EXPECT_EQ(taskOrder, expected);
}

TEST(AsyncTaskPool, EmptyTaskOrCallbackIsSkipped) {
    auto scheduler = std::make_shared<Scheduler>();
    ThreadTasks tasks([scheduler] { return scheduler; });
    std::atomic<bool> taskRan{false};
    bool callbackRan = false;
    tasks.enqueue({}, nullptr, [&] { taskRan = true; });
    // The first entry has no callback to wait for, so this second one serves as its marker: tasks
    // run in order, and once this callback arrives the first task must have run.
    tasks.enqueue([&](void *) { callbackRan = true; }, nullptr, {});
    ASSERT_TRUE(updateUntil(*scheduler, [&] { return callbackRan; }));
    EXPECT_TRUE(taskRan.load());
}

TEST(AsyncTaskPool, CallbackIsDroppedWhenTheSchedulerIsGone) {
    // Never assigned, so lock() returns null, just as it would for a scheduler already destroyed.
    std::weak_ptr<Scheduler> gone;
    std::promise<void> taskDone;
    {
        ThreadTasks tasks([&] { return gone.lock(); });
        tasks.enqueue([](void *) { ADD_FAILURE() << "no scheduler to run it"; }, nullptr,
                      [&] { taskDone.set_value(); });
        // Waiting inside the block makes sure the task has run before the queue's destructor could
        // discard it.
        EXPECT_EQ(taskDone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
}

TEST(AsyncTaskPool, DestructionDiscardsQueuedTasksAndLaterEnqueuesAreDropped) {
    auto scheduler = std::make_shared<Scheduler>();
    // Held by raw pointer so the test picks the moment of destruction and another thread can still
    // enqueue while the destructor is at work.
    auto *tasks = new ThreadTasks([scheduler] { return scheduler; });

    std::promise<void> firstStarted;
    std::promise<void> release;
    std::atomic<bool> queuedRan{false};
    std::atomic<bool> lateRan{false};

    // Enqueues from its destructor, which runs when the destructor discards the queued entry.
    struct LateEnqueue {
        ThreadTasks *tasks;
        std::atomic<bool> *ran;
        ~LateEnqueue() {
            if (tasks != nullptr) {
                // Copies the pointer into the lambda instead of capturing this, because the object
                // is gone by the time a task could run.
                tasks->enqueue({}, nullptr, [ran = ran] { *ran = true; });
            }
        }
    };
    std::shared_ptr<LateEnqueue> late(new LateEnqueue{tasks, &lateRan});

    auto releaseFuture = release.get_future();
    // Occupies the worker until release is set, which keeps the next task in the queue.
    tasks->enqueue({}, nullptr, [&] {
        firstStarted.set_value();
        releaseFuture.wait();
    });
    tasks->enqueue({}, nullptr, [&, late] { queuedRan = true; });
    // Leaves the queued lambda as the last owner, so discarding that entry is what runs
    // ~LateEnqueue.
    late.reset();
    // Without this wait the first task might itself still be queued when the destructor starts,
    // and would be discarded instead of holding the worker.
    firstStarted.get_future().wait();

    // The running task is let go only once the destructor has stopped the worker: from then on an
    // enqueued probe is dropped at once (one still queued lives until the destructor discards it,
    // which is after the running task ends).
    std::thread releaser([&] {
        for (;;) {
            auto token = std::make_shared<int>(0);
            std::weak_ptr<int> probe = token;
            // The token is moved in, so the lambda is its sole owner and the probe expires exactly
            // when the entry is destroyed.
            tasks->enqueue({}, nullptr, [token = std::move(token)] {});
            if (probe.expired()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        release.set_value();
    });
    ::testing::internal::CaptureStdout();
    // Blocks here until the releaser thread sees a dropped probe and lets the running task finish.
    delete tasks;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "dropping is silent";
    releaser.join();
    EXPECT_FALSE(queuedRan.load());
    EXPECT_FALSE(lateRan.load());
}

TEST(AsyncTaskPool, SingletonHasThreeWorkers) {
    AsyncTaskPool *pool = AsyncTaskPool::getInstance();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(AsyncTaskPool::getInstance(), pool);
    ThreadTasks *workers[] = {pool->getThreadTasks(0), pool->getThreadTasks(1), pool->getThreadTasks(2)};
    for (ThreadTasks *worker : workers) {
        EXPECT_NE(worker, nullptr);
    }
    EXPECT_NE(workers[0], workers[1]);
    EXPECT_NE(workers[1], workers[2]);
    // The nearest values outside the valid kinds 0 to 2.
    for (int kind : {-1, 3}) {
        EXPECT_EQ(pool->getThreadTasks(kind), nullptr) << kind;
    }

    // Kinds run in parallel: a task on kind 2 finishes while kind 0 is blocked.
    std::promise<void> unblock;
    // A shared future can be copied into the task, which then owns its share of the state. The
    // worker belongs to the singleton and may still be waking up after this test's locals are
    // gone.
    auto unblockFuture = unblock.get_future().share();
    workers[0]->enqueue({}, nullptr, [unblockFuture] { unblockFuture.wait(); });
    std::promise<void> otherDone;
    workers[2]->enqueue({}, nullptr, [&] { otherDone.set_value(); });
    EXPECT_EQ(otherDone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Frees kind 0 again; the pool lives on after the test and its worker would otherwise stay
    // blocked.
    unblock.set_value();
}

} // namespace
