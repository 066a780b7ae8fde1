#pragma once
// A fixed pool of worker threads running queued tasks, each told the index of the thread that runs it.
// pushTask may be called from any thread; create and delete the pool on one owning thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelvo {

class ThreadPool {
public:
    // A tag kept with each task; the pool does not interpret it.
    enum class TaskType : int { DEFAULT = 0 };

    using Task = std::function<void(int threadIndex)>;

    // Starts n threads at once; null when n is not positive or the threads cannot be started.
    [[nodiscard]] static ThreadPool *createFixedPool(int n);

    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Queues the task at the back and wakes one idle worker. An empty task is skipped by the workers.
    void pushTask(Task task, TaskType type = TaskType::DEFAULT);

    // Stops the pool: the workers finish every task queued so far, then leave; a second call does nothing.
    void joinWorkers();
    void joinThread(int threadIndex);

    int getThreadCount() const { return static_cast<int>(_threads.size()); }

private:
    ThreadPool() = default;
    [[nodiscard]] bool startThreads(int n);
    [[nodiscard]] bool popTask(Task &task);
    void workerLoop(int threadIndex);

    std::vector<std::thread> _threads;

    std::deque<std::pair<TaskType, Task>> _tasks;
    std::mutex _tasksMutex;

    std::atomic<bool> _done{false};
    std::mutex _waitMutex;
    std::condition_variable _wakeUp;
};

} // namespace kelvo
