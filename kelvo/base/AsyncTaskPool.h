#pragma once
// Process-wide single-thread workers, one per task kind, whose completion callbacks run on the main
// thread through the scheduler's queue. enqueue may be called from any thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvo {

class Scheduler;

class AsyncTaskPool {
public:
    static constexpr int TASK_KIND_COUNT = 3;

    // Where completion callbacks are posted; answering null (during shut-down) drops them.
    using SchedulerSource = std::function<std::shared_ptr<Scheduler>()>;

    // One worker thread running its kind's tasks one at a time, in queue order.
    class ThreadTasks {
    public:
        using Callback = std::function<void(void *)>;
        using Task = std::function<void()>;

        explicit ThreadTasks(SchedulerSource schedulerSource);
        // Discards the tasks not yet started, lets the running one finish and joins the worker.
        ~ThreadTasks();
        ThreadTasks(const ThreadTasks &) = delete;
        ThreadTasks &operator=(const ThreadTasks &) = delete;

        // Queues the task; once it has run on the worker, callback(callbackParam) runs on the main thread
        // at the next scheduler update. Dropped silently once the worker is stopping.
        void enqueue(Callback callback, void *callbackParam, Task task);

    private:
        struct Entry {
            Task task;
            Callback callback;
            void *callbackParam = nullptr;
        };

        void workerLoop();

        SchedulerSource _schedulerSource;
        std::deque<Entry> _entries;
        std::mutex _mutex;
        std::condition_variable _condition;
        bool _stop = false;
        std::thread _worker;
    };

    // Created with its three workers on first use and kept until process exit; null when memory is short.
    [[nodiscard]] static AsyncTaskPool *getInstance();

    // The worker of kind 0, 1 or 2; null for any other kind.
    [[nodiscard]] ThreadTasks *getThreadTasks(int kind);

private:
    AsyncTaskPool();
    ~AsyncTaskPool() = default;

    std::unique_ptr<ThreadTasks> _threadTasks[TASK_KIND_COUNT];
};

} // namespace kelvo
