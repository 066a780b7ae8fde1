#pragma once
// The audio subsystem's own fixed pool of decode threads. Created, fed and deleted on the main thread;
// tasks run on the workers in arrival order.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvo {

class AudioDecodeThreadPool {
public:
    explicit AudioDecodeThreadPool(int threadCount);
    // Stops and joins the workers: a task that runs is finished, tasks still queued are destroyed unrun.
    ~AudioDecodeThreadPool();
    AudioDecodeThreadPool(const AudioDecodeThreadPool &) = delete;
    AudioDecodeThreadPool &operator=(const AudioDecodeThreadPool &) = delete;

    void pushTask(std::function<void()> task);

private:
    void workerLoop();

    std::vector<std::thread> _threads;
    std::deque<std::function<void()>> _tasks;
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _stop = false;
};

} // namespace kelvo
