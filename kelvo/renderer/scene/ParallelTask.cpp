/*
 * Keeps one thread, one task list and one atomic run flag per worker, all sharing a single mutex
 * and condition variable. The owner calls init, fills the lists with pushTask, then repeats
 * beginAllTasks and waitAllTasks. A flag goes from idle to requested by the owner, and through
 * running back to idle by its worker.
 */
#include "kelvo/renderer/scene/ParallelTask.h"

#include <system_error>

namespace kelvo::renderer {

namespace {

std::thread startThread(std::function<void()> body) {
    return std::thread(std::move(body));
}

ParallelTask::ThreadStarter s_threadStarter = startThread;

} // namespace

void ParallelTask::setThreadStarterForTesting(ThreadStarter starter) {
    s_threadStarter = starter != nullptr ? starter : startThread;
}

ParallelTask::~ParallelTask() {
    stopWorkers();
}

bool ParallelTask::init(int count) {
    stopWorkers();
    if (count <= 0) {
        return false;
    }
    _stop = false;
    _threadCount = count;
    _tasks.assign(static_cast<std::size_t>(count), {});
    _runFlags = std::make_unique<std::atomic<uint8_t>[]>(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Must be set before the threads start: a zeroed flag means kRequested, and the workers
        // would run at once.
        _runFlags[i] = kIdle;
    }
    _threads.reserve(static_cast<std::size_t>(count));
    try {
        for (int i = 0; i < count; ++i) {
            _threads.push_back(s_threadStarter([this, i] { run(i); }));
        }
    } catch (const std::system_error &) {
        stopWorkers();
        return false;
    }
    return true;
}

// Workers read their lists without the mutex, so tasks may be added only while the workers are
// idle.
void ParallelTask::pushTask(int workerIndex, Task task) {
    if (workerIndex < 0 || static_cast<std::size_t>(workerIndex) >= _tasks.size()) {
        return;
    }
    _tasks[static_cast<std::size_t>(workerIndex)].push_back(std::move(task));
}

void ParallelTask::beginAllTasks() {
    for (int i = 0; i < _threadCount; ++i) {
        _runFlags[i] = kRequested;
    }
    // With the flags set before the lock is taken, a worker either sees the request in its check
    // or is already waiting when the notify comes.
    std::lock_guard<std::mutex> lock(_mutex);
    _condition.notify_all();
}

void ParallelTask::waitAllTasks() {
    std::unique_lock<std::mutex> lock(_mutex);
    _condition.wait(lock, [this] {
        for (int i = 0; i < _threadCount; ++i) {
            if (_runFlags[i] != kIdle) {
                return false;
            }
        }
        return true;
    });
}

void ParallelTask::run(int workerIndex) {
    std::atomic<uint8_t> &flag = _runFlags[workerIndex];
    const std::vector<Task> &tasks = _tasks[static_cast<std::size_t>(workerIndex)];
    while (!_stop) {
        if (flag == kIdle) {
            std::unique_lock<std::mutex> lock(_mutex);
            _condition.wait(lock, [&] { return flag == kRequested || _stop; });
            // A wake-up for shutdown must not run the list: the owner is going away.
            continue;
        }
        flag = kRunning;
        for (const Task &task : tasks) {
            task(workerIndex);
        }
        {
            // Going idle under the mutex keeps waitAllTasks from missing the change between its
            // check and its wait.
            std::lock_guard<std::mutex> lock(_mutex);
            // A begin during the run asked for another one: the flag then reads requested again.
            uint8_t running = kRunning;
            flag.compare_exchange_strong(running, kIdle);
        }
        _condition.notify_all();
    }
}

void ParallelTask::stopWorkers() {
    if (!_threads.empty()) {
        _stop = true;
        {
            // Notified under the mutex, so a worker between its flag check and its wait cannot
            // miss the wake-up.
            std::lock_guard<std::mutex> lock(_mutex);
            _condition.notify_all();
        }
        // Joined before the lists and flags are cleared, because run holds references into both.
        for (std::thread &thread : _threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    _threads.clear();
    _tasks.clear();
    _runFlags.reset();
    _threadCount = 0;
}

} // namespace kelvo::renderer
