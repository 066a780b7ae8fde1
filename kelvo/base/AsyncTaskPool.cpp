/*
 * Each worker takes entries from its own queue, runs the task on its thread, then posts the
 * callback to the scheduler for the main thread. The queue and the stop flag are shared with
 * enqueueing threads and guarded by one mutex, while tasks run outside it. The singleton keeps its
 * workers in an array indexed by task kind.
 */
#include "kelvo/base/AsyncTaskPool.h"

#include <new>
#include <system_error>
#include <utility>

#include "kelvo/base/Log.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/platform/Application.h"

namespace kelvo {

AsyncTaskPool::ThreadTasks::ThreadTasks(SchedulerSource schedulerSource)
    : _schedulerSource(std::move(schedulerSource)) {
    try {
        // The thread may enter workerLoop at once, so _worker is declared last in the class: the
        // queue, mutex and condition it uses already exist.
        _worker = std::thread([this] { workerLoop(); });
    } catch (const std::system_error &) {
        // Without a worker nothing would ever run; refuse tasks instead of queueing them forever.
        log("thread constructor failed");
        _stop = true;
    }
}

AsyncTaskPool::ThreadTasks::~ThreadTasks() {
    std::deque<Entry> discarded;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
        discarded.swap(_entries);
        _condition.notify_all();
    }
    if (_worker.joinable()) {
        _worker.join();
    }
    // The discarded entries die here, outside the lock, in case what they captured enqueues again.
}

void AsyncTaskPool::ThreadTasks::enqueue(Callback callback, void *callbackParam, Task task) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stop) {
            return;
        }
        _entries.push_back(Entry{std::move(task), std::move(callback), callbackParam});
    }
    _condition.notify_one();
}

void AsyncTaskPool::ThreadTasks::workerLoop() {
    for (;;) {
        Entry entry;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _condition.wait(lock, [this] { return _stop || !_entries.empty(); });
            // Waking with an empty queue means _stop is set. The destructor empties the queue
            // under the same lock, so a stopping worker finds nothing further to run.
            if (_entries.empty()) {
                return;
            }
            entry = std::move(_entries.front());
            _entries.pop_front();
        }

        if (entry.task) {
            entry.task();
        }

        // Asked after the task has run, so a scheduler that went away meanwhile is noticed. An
        // entry with an empty task still gets its callback.
        const std::shared_ptr<Scheduler> scheduler = _schedulerSource ? _schedulerSource() : nullptr;
        if (scheduler && entry.callback) {
            // The parameter travels as a bare pointer and must stay valid until the main thread
            // runs the callback.
            scheduler->performFunctionInMainThread(
                [callback = std::move(entry.callback), param = entry.callbackParam] { callback(param); });
        }
    }
}

AsyncTaskPool::AsyncTaskPool() {
    for (auto &threadTasks : _threadTasks) {
        threadTasks = std::make_unique<ThreadTasks>(&Application::getScheduler);
    }
}

AsyncTaskPool *AsyncTaskPool::getInstance() {
    // Never destroyed: workers may still be finishing a task while the process exits.
    static AsyncTaskPool *const instance = new (std::nothrow) AsyncTaskPool();
    return instance;
}

AsyncTaskPool::ThreadTasks *AsyncTaskPool::getThreadTasks(int kind) {
    if (kind < 0 || kind >= TASK_KIND_COUNT) {
        log("AsyncTaskPool: unknown task kind %d", kind);
        return nullptr;
    }
    return _threadTasks[kind].get();
}

} // namespace kelvo
