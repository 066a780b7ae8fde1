/*
 * Drives a Scheduler by hand with made-up frame times and checks which callbacks run, in which
 * update and with which dt. A timer is registered under a target and a key; the first update that
 * visits it only starts its clock, and later updates add up dt and fire it. Recorder logs the
 * firings and, through a shared token, shows whether the scheduler has let go of a callback. Other
 * tests change the scheduler from inside its own callbacks, or post functions to the main-thread
 * queue, which update runs after the timers.
 */
#include "kelvo/base/Scheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kelvo::Scheduler;

constexpr unsigned int kForever = Scheduler::REPEAT_FOREVER;

// Records each firing as (update number, dt). The token's use count tells whether the scheduler still
// holds the timer's callback, i.e. whether the timer still exists.
struct Recorder {
    std::vector<std::pair<int, float>> firings;
    // Advanced by the test after each update, so a firing during the first update would carry 0.
    int step = 0;
    std::shared_ptr<int> token = std::make_shared<int>(0);

    kelvo::SchedulerFunc callback() {
        // The copied token belongs to the callback and so follows its life, while firings are
        // written through this; the Recorder must therefore outlive the last firing.
        return [this, token = token](float dt) { firings.emplace_back(step, dt); };
    }
    bool timerAlive() const { return token.use_count() > 1; }
};

struct TimerCase {
    const char *name;
    float interval;
    // Counts the firings after the first one: 0 fires once, 2 fires three times.
    unsigned int repeat;
    // When above zero it replaces the interval for the first firing, which gets the delay as its
    // dt: delay 1 with interval 0.5 fires with 1.0, then with 0.5.
    float delay;
    std::vector<float> updates; // the first one only starts the clock
    std::vector<std::pair<int, float>> expected;
    bool aliveAtEnd;
};

// Values are binary fractions so float accumulation is exact.
const TimerCase kTimerCases[] = {
    {"forever: fires per interval, catches up after a long frame",
     0.25f,
     kForever,
     0.0f,
     {0.1f, 0.25f, 0.125f, 0.125f, 1.0f},
     {{1, 0.25f}, {3, 0.25f}, {4, 0.25f}, {4, 0.25f}, {4, 0.25f}, {4, 0.25f}},
     true},
    {"remainder carries over to the next update",
     0.5f,
     kForever,
     0.0f,
     {0.0f, 0.75f, 0.25f},
     {{1, 0.5f}, {2, 0.5f}},
     true},
    {"repeat 0, interval 2: once, 2 s after the start, then removed",
     2.0f,
     0,
     0.0f,
     {5.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
     {{2, 2.0f}},
     false},
    {"repeat 0 with delay 1: once after 1 s with dt 1, then removed",
     2.0f,
     0,
     1.0f,
     {0.0f, 0.5f, 0.5f, 2.0f, 2.0f},
     {{2, 1.0f}},
     false},
    {"repeat 2 fires three times",
     0.5f,
     2,
     0.0f,
     {0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
     {{1, 0.5f}, {2, 0.5f}, {3, 0.5f}},
     false},
    {"repeat 2 caught up in one long frame stops at three",
     0.25f,
     2,
     0.0f,
     {0.0f, 4.0f},
     {{1, 0.25f}, {1, 0.25f}, {1, 0.25f}},
     false},
    {"delay then interval, the delayed firing counts as one",
     0.5f,
     2,
     1.0f,
     {0.0f, 1.0f, 0.5f, 0.5f, 0.5f},
     {{1, 1.0f}, {2, 0.5f}, {3, 0.5f}},
     false},
    {"delay remainder fires in the same update", 0.5f, kForever, 1.0f, {0.0f, 1.5f}, {{1, 1.0f}, {1, 0.5f}}, true},
    {"interval 0 fires once per update with the time since the last firing",
     0.0f,
     kForever,
     0.0f,
     {0.0f, 0.25f, 0.5f, 0.0f},
     {{1, 0.25f}, {2, 0.5f}, {3, 0.0f}},
     true},
    {"an interval too small to change the float sum fires once per update, not forever",
     1e-10f,
     kForever,
     0.0f,
     {0.0f, 1.0f, 1.0f},
     {{1, 1e-10f}, {2, 1e-10f}},
     true},
};

TEST(Scheduler, TimerFiringTable) {
    for (const TimerCase &c : kTimerCases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        int target = 0;
        {
            Scheduler scheduler;
            scheduler.schedule(recorder.callback(), &target, c.interval, c.repeat, c.delay, false, "key");
            // In the first case 0.1 only starts the clock and is not counted. Update 1 adds 0.25
            // and fires, updates 2 and 3 add 0.125 each and fire at 3, and update 4 adds 1.0 and
            // fires four times, each with dt 0.25 rather than the frame time.
            for (float dt : c.updates) {
                scheduler.update(dt);
                ++recorder.step;
            }
            EXPECT_EQ(recorder.firings, c.expected);
            EXPECT_EQ(recorder.timerAlive(), c.aliveAtEnd);
        }
        EXPECT_FALSE(recorder.timerAlive()) << "the scheduler's destructor removes every timer";
    }
}

TEST(Scheduler, SchedulingTheSameKeyAgainOnlyChangesTheInterval) {
    Scheduler scheduler;
    int target = 0;
    Recorder first;
    Recorder second;
    scheduler.schedule(first.callback(), &target, 1.0f, kForever, 0.0f, false, "tick");
    scheduler.update(0.0f);
    scheduler.update(0.5f);
    // New callback, repeat and delay are ignored; the half second already accumulated stays.
    scheduler.schedule(second.callback(), &target, 0.25f, 0, 3.0f, false, "tick");
    // The callback passed in was a temporary and the scheduler kept no copy, so only the
    // Recorder's own token is left.
    EXPECT_FALSE(second.timerAlive());
    scheduler.update(0.25f);
    EXPECT_EQ(first.firings.size(), 3u) << "0.75 s accumulated at interval 0.25";
    EXPECT_TRUE(second.firings.empty());
    EXPECT_TRUE(first.timerAlive()) << "repeat stayed forever";

    // Keys compare exactly: another key is another timer.
    scheduler.schedule(second.callback(), &target, 0.25f, kForever, 0.0f, false, "Tick");
    EXPECT_TRUE(second.timerAlive());
}

TEST(Scheduler, CallbackUnschedulingItsOwnTimerRunsToCompletionAndTheNextTimerStillFires) {
    Scheduler scheduler;
    int target = 0;
    int selfCalls = 0;
    bool finishedAfterUnschedule = false;
    int otherCalls = 0;
    auto token = std::make_shared<int>(0);
    scheduler.schedule(
        [&, token](float) {
            ++selfCalls;
            scheduler.unschedule("self", &target);
            // The timer (and this lambda) must still be alive here.
            finishedAfterUnschedule = *token == 0;
        },
        &target, 0.25f, kForever, 0.0f, false, "self");
    scheduler.schedule([&](float) { ++otherCalls; }, &target, 0.25f, kForever, 0.0f, false, "other");
    // Leaves the callback's copy as the token's only owner, so reading it after unschedule is
    // valid only while the lambda still lives.
    token.reset();
    scheduler.update(0.0f);
    scheduler.update(1.0f); // a long frame: the removed timer must not keep catching up
    EXPECT_EQ(selfCalls, 1);
    EXPECT_TRUE(finishedAfterUnschedule);
    // One second at interval 0.25 is due four times; removing the timer before it must not make
    // the update skip this one.
    EXPECT_EQ(otherCalls, 4);
    scheduler.update(1.0f);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(otherCalls, 8);
}

TEST(Scheduler, CallbackReplacingAllTimersOfItsTargetKeepsTheEntryAndVisitsTheNewTimer) {
    Scheduler scheduler;
    int target = 0;
    int oldCalls = 0;
    int newCalls = 0;
    scheduler.schedule(
        [&](float) {
            ++oldCalls;
            // Removes the running timer and also the one named "removed", which would be due in
            // this same update.
            scheduler.unscheduleAllForTarget(&target);
            scheduler.schedule([&](float) { ++newCalls; }, &target, 0.5f, kForever, 0.0f, false, "new");
        },
        &target, 1.0f, kForever, 0.0f, false, "old");
    scheduler.schedule([&](float) { ADD_FAILURE() << "removed before its turn"; }, &target, 1.0f, kForever, 0.0f, false,
                       "removed");
    scheduler.update(0.0f);
    scheduler.update(1.0f);
    EXPECT_EQ(oldCalls, 1);
    // The new timer is visited in the same update, but a first visit only starts its clock. Had it
    // been missed, the next update would merely start the clock and newCalls would stay 0.
    EXPECT_EQ(newCalls, 0);
    // The new timer's clock started in the previous update, so half a second fires it now.
    scheduler.update(0.5f);
    EXPECT_EQ(newCalls, 1);
    EXPECT_EQ(oldCalls, 1);
}

TEST(Scheduler, PausedTargetStaysPausedUntilAllItsTimersAreGone) {
    Scheduler scheduler;
    int target = 0;
    int calls = 0;
    scheduler.schedule([&](float) { ++calls; }, &target, 0.0f, kForever, 0.0f, true, "a");
    // Scheduling unpaused while the target has timers does not resume it.
    scheduler.schedule([&](float) { ++calls; }, &target, 0.0f, kForever, 0.0f, false, "b");
    for (int i = 0; i < 5; ++i) {
        scheduler.update(1.0f);
    }
    EXPECT_EQ(calls, 0);

    // Dropping the last timer also drops the target's paused state, so the next schedule call
    // decides anew with its own flag.
    scheduler.unscheduleAllForTarget(&target);
    scheduler.schedule([&](float) { ++calls; }, &target, 0.0f, kForever, 0.0f, false, "a");
    scheduler.update(1.0f);
    scheduler.update(1.0f);
    EXPECT_EQ(calls, 1);
}

TEST(Scheduler, RepeatLimitHoldsForEmptyKeysAndNullTargets) {
    // unschedule ignores empty keys and null targets, so the timer's own cancel must not rely on it.
    int target = 0;
    struct Case {
        const char *name;
        void *target;
        std::string key;
    };
    // With repeat 0 the timer starts its clock in update 0, fires in update 1 and must be gone for
    // updates 2 and 3.
    for (const Case &c : {Case{"empty key", &target, ""}, Case{"null target", nullptr, "k"}}) {
        SCOPED_TRACE(c.name);
        Scheduler scheduler;
        Recorder recorder;
        scheduler.schedule(recorder.callback(), c.target, 0.5f, 0, 0.0f, false, c.key);
        for (int i = 0; i < 4; ++i) {
            scheduler.update(0.5f);
            ++recorder.step;
        }
        EXPECT_EQ(recorder.firings.size(), 1u);
        EXPECT_FALSE(recorder.timerAlive());
    }
}

TEST(Scheduler, UnscheduleIgnoresWhatItCannotFind) {
    Scheduler scheduler;
    int target = 0;
    int other = 0;
    Recorder recorder;
    scheduler.schedule(recorder.callback(), &target, 0.0f, kForever, 0.0f, false, "k");
    // Each call before the next check misses in one respect, such as an empty key, a null target
    // or another target, and none may touch the timer.
    scheduler.unschedule("", &target);
    scheduler.unschedule("k", nullptr);
    scheduler.unschedule("k", &other);
    scheduler.unschedule("missing", &target);
    scheduler.unscheduleAllForTarget(nullptr);
    scheduler.unscheduleAllForTarget(&other);
    EXPECT_TRUE(recorder.timerAlive());
    scheduler.unschedule("k", &target);
    EXPECT_FALSE(recorder.timerAlive());
}

TEST(Scheduler, ReleasedCallbackMayCallBackIntoTheScheduler) {
    // Whatever a callback captured is destroyed with its timer, and its destructor may use the scheduler.
    Scheduler scheduler;
    int first = 0;
    int second = 0;
    struct Unscheduler {
        Scheduler *scheduler;
        void *target;
        ~Unscheduler() {
            if (scheduler != nullptr) {
                scheduler->unscheduleAllForTarget(target);
            }
        }
    };
    // The temporary is destroyed at the end of this statement and already calls the scheduler. No
    // timers exist yet, so it removes nothing; built after the second timer was scheduled, it
    // would remove that one too early.
    auto hook = std::make_shared<Unscheduler>(Unscheduler{&scheduler, &second});
    scheduler.schedule([hook](float) {}, &first, 0.0f, kForever, 0.0f, false, "a");
    // The timer's callback is now the sole owner, so the destructor runs while unscheduleAll is
    // removing timers and re-enters the scheduler there.
    hook.reset();
    Recorder recorder;
    scheduler.schedule(recorder.callback(), &second, 0.0f, kForever, 0.0f, false, "b");
    scheduler.unscheduleAll();
    EXPECT_FALSE(recorder.timerAlive());
    scheduler.update(1.0f);
    scheduler.update(1.0f);
    EXPECT_TRUE(recorder.firings.empty());
}

TEST(Scheduler, QueuedFunctionsRunAfterTheTimersInPostingOrder) {
    Scheduler scheduler;
    int target = 0;
    std::vector<std::string> log;
    scheduler.schedule([&](float) { log.push_back("timer"); }, &target, 0.0f, kForever, 0.0f, false, "t");
    scheduler.update(0.0f); // starts the timer's clock
    scheduler.performFunctionInMainThread([&] { log.push_back("first"); });
    scheduler.performFunctionInMainThread({}); // an empty function is skipped
    scheduler.performFunctionInMainThread([&] {
        log.push_back("second");
        // Posted while the queue is being run, so it waits for the next update; otherwise a
        // function that reposts itself could keep one update from ending.
        scheduler.performFunctionInMainThread([&] { log.push_back("posted while running"); });
    });
    scheduler.update(0.5f);
    EXPECT_EQ(log, (std::vector<std::string>{"timer", "first", "second"}));
    log.clear();
    scheduler.update(0.5f);
    EXPECT_EQ(log, (std::vector<std::string>{"timer", "posted while running"}));
}

TEST(Scheduler, RestartDropsQueuedFunctionsAndTimers) {
    Scheduler scheduler;
    int target = 0;
    Recorder recorder;
    bool ran = false;
    scheduler.schedule(recorder.callback(), &target, 0.0f, kForever, 0.0f, false, "t");
    scheduler.performFunctionInMainThread([&] { ran = true; });
    scheduler.clearMainThreadQueue();
    scheduler.unscheduleAll();
    scheduler.update(1.0f);
    scheduler.update(1.0f);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(recorder.timerAlive());
    // Posting keeps working after the restart.
    scheduler.performFunctionInMainThread([&] { ran = true; });
    scheduler.update(1.0f);
    EXPECT_TRUE(ran);
}

TEST(Scheduler, FunctionsPostedFromSeveralThreadsAllRunOnTheMainThreadInEachThreadsOrder) {
    auto scheduler = std::make_shared<Scheduler>();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> nextExpected(kThreads, 0);
    int ran = 0;
    bool offMainThread = false;
    bool outOfOrder = false;

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the thread runs, and the weak pointer lets
        // a poster hold the scheduler only for the length of one post.
        posters.emplace_back([&, t, weak = std::weak_ptr<Scheduler>(scheduler)] {
            for (int i = 0; i < kPerThread; ++i) {
                if (auto locked = weak.lock()) {
                    locked->performFunctionInMainThread([&, t, i] {
                        // Plain flags and counters are enough because these functions are meant to
                        // run inside update on the main thread; the posters only queue them.
                        offMainThread |= std::this_thread::get_id() != mainThread;
                        // Thread t's functions must arrive as 0, 1, 2 and so on. A gap, repeat or
                        // swap differs from the expected number, and the flag then stays set.
                        outOfOrder |= nextExpected[t] != i;
                        nextExpected[t] = i + 1;
                        ++ran;
                    });
                }
            }
        });
    }
    // Update while the posters run; the loop is bounded so a lost function fails instead of hanging.
    for (int frame = 0; frame < 100000 && ran < kThreads * kPerThread; ++frame) {
        scheduler->update(1.0f / 60.0f);
        if (frame % 64 == 0) {
            std::this_thread::yield();
        }
    }
    for (auto &poster : posters) {
        poster.join();
    }
    // With the posters joined nothing more can arrive, so one more update runs whatever was still
    // queued when the loop ended.
    scheduler->update(1.0f / 60.0f);
    EXPECT_EQ(ran, kThreads * kPerThread);
    EXPECT_FALSE(offMainThread);
    EXPECT_FALSE(outOfOrder);
}

} // namespace
