#include "kelvo/base/ThreadPool.h"

#include <new>
#include <system_error>

#include "kelvo/base/Log.h"

namespace kelvo {

ThreadPool *ThreadPool::createFixedPool(int n) {
    if (n <= 0) {
        log("ThreadPool: thread count must be positive, got %d", n);
        return nullptr;
    }
    auto *pool = new (std::nothrow) ThreadPool();
    if (pool == nullptr) {
        return nullptr;
    }
    if (!pool->startThreads(n)) {
        delete pool;
        return nullptr;
    }
    return pool;
}

bool ThreadPool::startThreads(int n) {
    _threads.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        try {
            _threads.emplace_back([this, i] { workerLoop(i); });
        } catch (const std::system_error &) {
            // Keep the failure inside the pool; the threads already started are stopped by the destructor.
            log("thread constructor failed");
            return false;
        }
    }
    return true;
}

ThreadPool::~ThreadPool() {
    joinWorkers();
}

void ThreadPool::pushTask(Task task, TaskType type) {
    {
        std::lock_guard<std::mutex> lock(_tasksMutex);
        _tasks.emplace_back(type, std::move(task));
    }
    // Taking the wait lock orders this wake-up after a worker's last look at the queue: a worker either
    // sees the new task before it sleeps or is already waiting when the notify comes.
    std::lock_guard<std::mutex> lock(_waitMutex);
    _wakeUp.notify_one();
}

bool ThreadPool::popTask(Task &task) {
    std::lock_guard<std::mutex> lock(_tasksMutex);
    if (_tasks.empty()) {
        return false;
    }
    task = std::move(_tasks.front().second);
    _tasks.pop_front();
    return true;
}

void ThreadPool::workerLoop(int threadIndex) {
    for (;;) {
        Task task;
        if (!popTask(task)) {
            std::unique_lock<std::mutex> lock(_waitMutex);
            // The queue is looked at again under the wait lock before sleeping, so a push that raced
            // with the first look cannot be missed. Done is checked only on an empty queue, so every
            // task queued before the stop still runs.
            while (!popTask(task)) {
                if (_done.load()) {
                    return;
                }
                _wakeUp.wait(lock);
            }
        }
        if (task) {
            task(threadIndex);
        }
    }
}

void ThreadPool::joinWorkers() {
    if (_done.load()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_waitMutex);
        _done.store(true);
        _wakeUp.notify_all();
    }
    for (int i = 0; i < getThreadCount(); ++i) {
        joinThread(i);
    }
    {
        std::lock_guard<std::mutex> lock(_tasksMutex);
        _tasks.clear();
    }
    _threads.clear();
}

void ThreadPool::joinThread(int threadIndex) {
    if (threadIndex < 0 || threadIndex >= getThreadCount()) {
        log("Invalid thread id %d", threadIndex);
        return;
    }
    auto &thread = _threads[static_cast<size_t>(threadIndex)];
    if (thread.joinable()) {
        thread.join();
    }
}

} // namespace kelvo
