#pragma once
// Timers keyed by target and key, and the queue of functions run on the main thread.
// Main thread only, except performFunctionInMainThread (any thread).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/base/Ref.h"

namespace kelvo {

class Scheduler;

// A timer callback; receives the seconds the firing stands for.
using SchedulerFunc = std::function<void(float)>;

class Timer : public Ref {
public:
    // Advances the timer by dt seconds and fires it as often as the time accumulated allows.
    void update(float dt);

    virtual void trigger(float dt) = 0;
    virtual void cancel() = 0;

    float getInterval() const { return _interval; }
    void setInterval(float interval) { _interval = interval; }

protected:
    Timer(Scheduler *scheduler, float interval, unsigned int repeat, float delay);

    // True once the scheduler removed this timer while it is running it; it must not fire again.
    bool wasRemovedWhileRunning() const;

    Scheduler *_scheduler;
    float _elapsed = -1.0f;
    bool _runForever;
    bool _useDelay;
    unsigned int _timesExecuted = 0;
    unsigned int _repeat;
    float _delay;
    float _interval;
};

class TimerTargetCallback : public Timer {
public:
    TimerTargetCallback(Scheduler *scheduler, void *target, SchedulerFunc callback, std::string key, float interval,
                        unsigned int repeat, float delay);

    void trigger(float dt) override;
    void cancel() override;

    void *getTarget() const { return _target; }
    const std::string &getKey() const { return _key; }
    const SchedulerFunc &getCallback() const { return _callback; }

private:
    void *_target;
    SchedulerFunc _callback;
    std::string _key;
};

class Scheduler {
public:
    // The repeat count that means "forever".
    static constexpr unsigned int REPEAT_FOREVER = 0xFFFFFFFEu;

    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Adds a timer for the target under the key. When the target already has a timer with that key, only
    // its interval changes: callback, repeat, delay and the time accumulated so far stay. A timer fires
    // repeat + 1 times; an interval of 0 or below fires on every update. The paused flag takes effect only
    // when the target has no timers yet.
    void schedule(const SchedulerFunc &callback, void *target, float interval, unsigned int repeat, float delay,
                  bool paused, const std::string &key);
    void scheduleUnbounded(const SchedulerFunc &callback, void *target, float interval, bool paused,
                           const std::string &key);

    // Nothing happens for a null target, an empty key or an unknown timer. Safe inside a timer callback.
    void unschedule(const std::string &key, void *target);
    void unscheduleAllForTarget(void *target);
    void unscheduleAll();

    // Any thread. The function runs on the main thread during the next update, after the timers.
    void performFunctionInMainThread(std::function<void()> function);
    // Drops every queued function without running it (used when the application restarts).
    void clearMainThreadQueue();

    // Runs the timers of every target, then the functions queued for the main thread in posting order.
    void update(float dt);

private:
    friend class Timer;
    friend class TimerTargetCallback;
    struct TargetEntry;

    void unscheduleTimer(TimerTargetCallback *timer);
    void removeTimerAt(TargetEntry *entry, int64_t index);
    void removeEntry(TargetEntry *entry);
    void dropEntryIfEmpty(TargetEntry *entry);
    [[nodiscard]] bool isRunningRemovedTimer(const Timer *timer) const;
    [[nodiscard]] bool isCurrentTargetSalvaged() const { return _currentTargetSalvaged; }

    TargetEntry *_targets = nullptr;
    TargetEntry *_currentTarget = nullptr;
    bool _currentTargetSalvaged = false;

    std::vector<std::function<void()>> _functionsToPerform;
    std::mutex _performMutex;
};

} // namespace kelvo
