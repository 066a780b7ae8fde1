#include "kelvo/platform/linux/main_queue.h"

#include <mutex>
#include <utility>
#include <vector>

namespace kelvo::platform::main_queue {
namespace {

std::mutex &queueMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::function<void()>> &pending() {
    static std::vector<std::function<void()>> functions;
    return functions;
}

} // namespace

void post(std::function<void()> function) {
    if (!function) {
        return;
    }
    std::lock_guard<std::mutex> lock(queueMutex());
    pending().push_back(std::move(function));
}

std::size_t drain() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(queueMutex());
        batch.swap(pending());
    }
    // Run outside the lock: a function may post again, and workers must not wait on the main thread.
    for (auto &function : batch) {
        function();
    }
    return batch.size();
}

} // namespace kelvo::platform::main_queue
