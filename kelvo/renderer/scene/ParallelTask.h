#pragma once
// Worker threads that run a fixed list of functions each time the owner asks, while the owner
// works on its own share; the owner then waits for all of them. Created, driven and destroyed by
// one owning thread (the main thread); the task lists run on the workers.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvo::renderer {

class ParallelTask {
public:
    using Task = std::function<void(int workerIndex)>;
    // Starts one thread; throws std::system_error when it cannot. A seam for tests.
    using ThreadStarter = std::thread (*)(std::function<void()> body);

    ParallelTask() = default;
    ~ParallelTask();
    ParallelTask(const ParallelTask &) = delete;
    ParallelTask &operator=(const ParallelTask &) = delete;

    // Starts count workers. When a thread cannot be started, the ones already running are stopped
    // again and the task is left without workers (false), so its owner does the work itself.
    bool init(int count);
    // Appends to a worker's list; an index outside the workers is ignored.
    void pushTask(int workerIndex, Task task);
    // Wakes every worker to run its list once; a worker running its list runs it once more.
    void beginAllTasks();
    // Returns once every worker has finished its list.
    void waitAllTasks();

    int getThreadCount() const { return _threadCount; }

    static void setThreadStarterForTesting(ThreadStarter starter);

private:
    void run(int workerIndex);
    void stopWorkers();

    std::vector<std::vector<Task>> _tasks;
    std::vector<std::thread> _threads;
    // Per worker; read outside the mutex by the waiting loops.
    enum RunFlag : uint8_t { kRequested = 0, kIdle = 1, kRunning = 2 };
    std::unique_ptr<std::atomic<uint8_t>[]> _runFlags;
    int _threadCount = 0;
    std::atomic<bool> _stop{false};
    std::mutex _mutex;
    std::condition_variable _condition;
};

} // namespace kelvo::renderer
