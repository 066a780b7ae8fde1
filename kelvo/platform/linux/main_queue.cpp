#include "kelvo/platform/linux/main_queue.h"

#include <deque>
#include <mutex>
#include <utility>

namespace kelvo::platform::main_queue {
namespace {

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
};

// Never destroyed: network threads may still post while static destructors run at exit.
Queue &queue() {
    static auto *instance = new Queue;
    return *instance;
}

std::size_t run(const std::chrono::microseconds *budget) {
    Queue &q = queue();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        batch.swap(q.pending);
    }
    const auto until =
        budget != nullptr ? std::chrono::steady_clock::now() + *budget : std::chrono::steady_clock::time_point::max();
    // Run outside the lock: a function may post again, and workers must not wait on the main thread.
    std::size_t ran = 0;
    while (!batch.empty()) {
        if (ran > 0 && budget != nullptr && std::chrono::steady_clock::now() >= until) {
            break;
        }
        std::function<void()> function = std::move(batch.front());
        batch.pop_front();
        function();
        ++ran;
    }
    if (!batch.empty()) {
        // What is left goes back ahead of whatever was posted meanwhile.
        std::lock_guard<std::mutex> lock(q.mutex);
        for (auto &function : q.pending) {
            batch.push_back(std::move(function));
        }
        q.pending.swap(batch);
    }
    return ran;
}

} // namespace

void post(std::function<void()> function) {
    if (!function) {
        return;
    }
    Queue &q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.pending.push_back(std::move(function));
}

std::size_t drain() {
    return run(nullptr);
}

std::size_t drain(std::chrono::microseconds budget) {
    return run(&budget);
}

} // namespace kelvo::platform::main_queue
