#include "kelvo/audio/AudioDecodeThreadPool.h"

#include <system_error>
#include <utility>

namespace kelvo {

AudioDecodeThreadPool::AudioDecodeThreadPool(int threadCount) {
    _threads.reserve(threadCount > 0 ? static_cast<std::size_t>(threadCount) : 0u);
    for (int i = 0; i < threadCount; ++i) {
        try {
            _threads.emplace_back(&AudioDecodeThreadPool::workerLoop, this);
        } catch (const std::system_error &) {
            // Fewer workers still decode everything; none at all leaves tasks queued until the pool goes.
            break;
        }
    }
}

AudioDecodeThreadPool::~AudioDecodeThreadPool() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _condition.notify_all();
    for (std::thread &thread : _threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    // Destroying the dropped tasks here, on the owning thread, lets a task's guard release whoever waits
    // for it (the audio cache waits for its decode task).
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        dropped.swap(_tasks);
    }
}

void AudioDecodeThreadPool::pushTask(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tasks.push_back(std::move(task));
    }
    _condition.notify_one();
}

void AudioDecodeThreadPool::workerLoop() {
    std::unique_lock<std::mutex> lock(_mutex);
    while (true) {
        if (_stop) {
            return;
        }
        if (!_tasks.empty()) {
            std::function<void()> task = std::move(_tasks.front());
            _tasks.pop_front();
            lock.unlock();
            if (task) {
                task();
            }
            // The task (and what it holds) goes before the lock is taken again.
            task = nullptr;
            lock.lock();
            continue;
        }
        _condition.wait(lock);
    }
}

} // namespace kelvo
