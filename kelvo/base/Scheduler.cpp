#include "kelvo/base/Scheduler.h"

#include <uthash.h>

#include <cstdint>
#include <utility>

#include "kelvo/base/Log.h"
#include "kelvo/base/RefArray.h"

namespace kelvo {

// One per target that has timers. Kept in a uthash table keyed by the target pointer, which iterates
// in insertion order and lets entries be removed while the table is walked.
struct Scheduler::TargetEntry {
    RefArray *timers = nullptr;
    void *target = nullptr;
    int64_t timerIndex = 0;
    Timer *currentTimer = nullptr;
    bool currentTimerSalvaged = false;
    bool paused = false;
    UT_hash_handle hh;
};

namespace {

constexpr int64_t kInitialTimerCapacity = 10;
constexpr size_t kInitialQueueCapacity = 30;

// Timers whose last reference is dropped only after the scheduler's tables are consistent again:
// releasing a timer destroys its callback, and whatever that callback captured may call back into
// the scheduler from its destructor.
class PendingReleases {
public:
    PendingReleases() = default;
    PendingReleases(const PendingReleases &) = delete;
    PendingReleases &operator=(const PendingReleases &) = delete;
    ~PendingReleases() {
        for (Ref *ref : _refs) {
            ref->release();
        }
    }
    void add(Ref *ref) { _refs.push_back(ref); }

private:
    std::vector<Ref *> _refs;
};

} // namespace

Timer::Timer(Scheduler *scheduler, float interval, unsigned int repeat, float delay)
    : _scheduler(scheduler), _runForever(repeat == Scheduler::REPEAT_FOREVER), _useDelay(delay > 0.0f), _repeat(repeat),
      _delay(delay), _interval(interval) {}

bool Timer::wasRemovedWhileRunning() const {
    return _scheduler != nullptr && _scheduler->isRunningRemovedTimer(this);
}

void Timer::update(float dt) {
    // The first update after scheduling only starts the clock.
    if (_elapsed == -1.0f) {
        _elapsed = 0.0f;
        _timesExecuted = 0;
        return;
    }

    _elapsed += dt;

    if (_useDelay) {
        if (_elapsed < _delay) {
            return;
        }
        trigger(_delay);
        _elapsed -= _delay;
        _timesExecuted += 1;
        _useDelay = false;
        // A callback that unscheduled its own timer must not see it fire again.
        if (wasRemovedWhileRunning()) {
            return;
        }
        if (!_runForever && _timesExecuted > _repeat) {
            cancel();
            return;
        }
    }

    // Without a positive interval the timer fires once per update with the time since its last firing.
    const float period = _interval > 0.0f ? _interval : _elapsed;
    while (_elapsed >= period) {
        trigger(period);
        const float before = _elapsed;
        _elapsed -= period;
        _timesExecuted += 1;
        if (wasRemovedWhileRunning()) {
            break;
        }
        if (!_runForever && _timesExecuted > _repeat) {
            cancel();
            break;
        }
        if (_elapsed <= 0.0f) {
            break;
        }
        if (_scheduler != nullptr && _scheduler->isCurrentTargetSalvaged()) {
            break;
        }
        // A period too small to change the accumulated time in float would never end the catch-up.
        if (_elapsed == before) {
            break;
        }
    }
}

TimerTargetCallback::TimerTargetCallback(Scheduler *scheduler, void *target, SchedulerFunc callback, std::string key,
                                         float interval, unsigned int repeat, float delay)
    : Timer(scheduler, interval, repeat, delay), _target(target), _callback(std::move(callback)), _key(std::move(key)) {
}

void TimerTargetCallback::trigger(float dt) {
    if (_callback) {
        _callback(dt);
    }
}

void TimerTargetCallback::cancel() {
    // Removes this very timer, so a repeat limit holds for empty keys and null targets too.
    if (_scheduler != nullptr) {
        _scheduler->unscheduleTimer(this);
    }
}

Scheduler::Scheduler() {
    _functionsToPerform.reserve(kInitialQueueCapacity);
}

Scheduler::~Scheduler() {
    unscheduleAll();
    // A timer released above may have scheduled another from a destructor; nothing may outlive us.
    while (_targets != nullptr) {
        removeEntry(_targets);
    }
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(_performMutex);
        dropped.swap(_functionsToPerform);
    }
}

void Scheduler::schedule(const SchedulerFunc &callback, void *target, float interval, unsigned int repeat, float delay,
                         bool paused, const std::string &key) {
    TargetEntry *entry = nullptr;
    HASH_FIND_PTR(_targets, &target, entry);
    if (entry == nullptr) {
        RefArray *timers = RefArray::create(kInitialTimerCapacity);
        if (timers == nullptr) {
            log("Scheduler: out of memory, timer \"%s\" not scheduled", key.c_str());
            return;
        }
        entry = new TargetEntry();
        entry->target = target;
        entry->paused = paused;
        entry->timers = timers;
        HASH_ADD_PTR(_targets, target, entry);
    } else {
        for (int64_t i = 0; i < entry->timers->count; ++i) {
            auto *timer = static_cast<TimerTargetCallback *>(entry->timers->items[i]);
            if (timer->getKey() == key) {
                timer->setInterval(interval);
                return;
            }
        }
    }

    if (!entry->timers->ensureExtraCapacity(1)) {
        log("Scheduler: out of memory, timer \"%s\" not scheduled", key.c_str());
        return;
    }
    auto *timer = new TimerTargetCallback(this, target, callback, key, interval, repeat, delay);
    entry->timers->append(timer);
    timer->release(); // the list holds the only reference
}

void Scheduler::scheduleUnbounded(const SchedulerFunc &callback, void *target, float interval, bool paused,
                                  const std::string &key) {
    schedule(callback, target, interval, REPEAT_FOREVER, 0.0f, paused, key);
}

void Scheduler::removeTimerAt(TargetEntry *entry, int64_t index) {
    Ref *timer = entry->timers->items[index];
    // The timer being updated must outlive its own removal; update() drops this extra reference.
    if (timer == entry->currentTimer && !entry->currentTimerSalvaged) {
        timer->retain();
        entry->currentTimerSalvaged = true;
    }
    entry->timers->removeAt(index, false);
    // Keep the walk in update() on the timer that followed the removed one.
    if (entry->timerIndex >= index) {
        entry->timerIndex -= 1;
    }
}

void Scheduler::dropEntryIfEmpty(TargetEntry *entry) {
    if (entry->timers->count != 0) {
        return;
    }
    if (entry == _currentTarget) {
        // update() removes it once its walk is over.
        _currentTargetSalvaged = true;
    } else {
        removeEntry(entry);
    }
}

void Scheduler::unschedule(const std::string &key, void *target) {
    if (target == nullptr || key.empty()) {
        return;
    }
    TargetEntry *entry = nullptr;
    HASH_FIND_PTR(_targets, &target, entry);
    if (entry == nullptr) {
        return;
    }
    for (int64_t i = 0; i < entry->timers->count; ++i) {
        auto *timer = static_cast<TimerTargetCallback *>(entry->timers->items[i]);
        if (timer->getKey() == key) {
            PendingReleases releases;
            releases.add(timer);
            removeTimerAt(entry, i);
            dropEntryIfEmpty(entry);
            return;
        }
    }
}

void Scheduler::unscheduleTimer(TimerTargetCallback *timer) {
    void *target = timer->getTarget();
    TargetEntry *entry = nullptr;
    HASH_FIND_PTR(_targets, &target, entry);
    if (entry == nullptr) {
        return;
    }
    for (int64_t i = 0; i < entry->timers->count; ++i) {
        if (entry->timers->items[i] == timer) {
            PendingReleases releases;
            releases.add(timer);
            removeTimerAt(entry, i);
            dropEntryIfEmpty(entry);
            return;
        }
    }
}

void Scheduler::unscheduleAllForTarget(void *target) {
    if (target == nullptr) {
        return;
    }
    TargetEntry *entry = nullptr;
    HASH_FIND_PTR(_targets, &target, entry);
    if (entry == nullptr) {
        return;
    }
    PendingReleases releases;
    while (entry->timers->count > 0) {
        const int64_t last = entry->timers->count - 1;
        releases.add(entry->timers->items[last]);
        removeTimerAt(entry, last);
    }
    dropEntryIfEmpty(entry);
}

void Scheduler::unscheduleAll() {
    // Collected first: a released timer may add or remove targets while we go.
    std::vector<void *> targets;
    for (TargetEntry *entry = _targets; entry != nullptr; entry = static_cast<TargetEntry *>(entry->hh.next)) {
        targets.push_back(entry->target);
    }
    for (void *target : targets) {
        unscheduleAllForTarget(target);
    }
}

void Scheduler::removeEntry(TargetEntry *entry) {
    HASH_DEL(_targets, entry);
    PendingReleases releases;
    while (entry->timers->count > 0) {
        const int64_t last = entry->timers->count - 1;
        releases.add(entry->timers->items[last]);
        entry->timers->removeAt(last, false);
    }
    RefArray::destroy(entry->timers);
    delete entry;
}

bool Scheduler::isRunningRemovedTimer(const Timer *timer) const {
    return _currentTarget != nullptr && _currentTarget->currentTimer == timer && _currentTarget->currentTimerSalvaged;
}

void Scheduler::performFunctionInMainThread(std::function<void()> function) {
    std::lock_guard<std::mutex> lock(_performMutex);
    _functionsToPerform.push_back(std::move(function));
}

void Scheduler::clearMainThreadQueue() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(_performMutex);
        dropped.swap(_functionsToPerform);
    }
    // Destroyed outside the lock: a captured object's destructor may post again.
}

void Scheduler::update(float dt) {
    for (TargetEntry *entry = _targets; entry != nullptr;) {
        _currentTarget = entry;
        _currentTargetSalvaged = false;

        if (!entry->paused) {
            // The length is read on every step, so a timer added to this target during the walk runs too.
            for (entry->timerIndex = 0; entry->timerIndex < entry->timers->count; ++entry->timerIndex) {
                auto *timer = static_cast<Timer *>(entry->timers->items[entry->timerIndex]);
                entry->currentTimer = timer;
                entry->currentTimerSalvaged = false;
                timer->update(dt);
                const bool salvaged = entry->currentTimerSalvaged;
                entry->currentTimer = nullptr;
                entry->currentTimerSalvaged = false;
                if (salvaged) {
                    timer->release();
                }
            }
        }

        // Read after the walk: callbacks may have removed the entry that followed.
        auto *next = static_cast<TargetEntry *>(entry->hh.next);
        if (_currentTargetSalvaged && entry->timers->count == 0) {
            removeEntry(entry);
        }
        entry = next;
    }
    _currentTarget = nullptr;
    _currentTargetSalvaged = false;

    std::vector<std::function<void()>> functions;
    {
        std::lock_guard<std::mutex> lock(_performMutex);
        if (_functionsToPerform.empty()) {
            return;
        }
        functions.swap(_functionsToPerform);
    }
    // Run outside the lock, so a function may post more; those wait for the next update.
    for (auto &function : functions) {
        if (function) {
            function();
        }
    }
}

} // namespace kelvo
