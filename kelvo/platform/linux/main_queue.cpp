#include "kelvo/platform/linux/main_queue.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace kelvo::platform::main_queue {
namespace {

using Functions = std::vector<std::function<void()>>;

// A batch emptied with more room than this gives it back, so one flood does not pin its memory.
constexpr std::size_t kKeptCapacity = 1024;

struct Queue {
    std::mutex mutex;
    Functions pending; // guarded by mutex
    // Whether pending holds anything: the frame loop polls every frame, mostly finding nothing, and
    // must then neither take the lock (a posting network thread would wait on it) nor allocate.
    std::atomic<bool> posted{false};

    // Draining thread only. The batch being run, and where it stands; what a spent budget left is
    // the rest of it. Swapped with pending, so both vectors keep their capacity from batch to batch.
    Functions batch;
    std::size_t next = 0;
    bool draining = false;
};

// Never destroyed: network threads may still post while static destructors run at exit.
Queue &queue() {
    static auto *instance = new Queue;
    return *instance;
}

// Appends what was posted to batch, behind what a budget left there.
void takePosted(Queue &q) {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.next == q.batch.size()) {
        q.batch.clear();
        q.next = 0;
        q.batch.swap(q.pending);
    } else {
        for (auto &function : q.pending) {
            q.batch.push_back(std::move(function));
        }
        q.pending.clear();
    }
    q.posted.store(false, std::memory_order_relaxed);
}

std::size_t runBatch(Queue &q, const std::chrono::microseconds *budget) {
    const auto until =
        budget != nullptr ? std::chrono::steady_clock::now() + *budget : std::chrono::steady_clock::time_point::max();
    // Run outside the lock: a function may post again, and workers must not wait on the main thread.
    std::size_t ran = 0;
    while (q.next < q.batch.size()) {
        if (ran > 0 && budget != nullptr && std::chrono::steady_clock::now() >= until) {
            break;
        }
        // Destroyed right after its call, as whatever it holds may be the last reference.
        std::function<void()> function = std::move(q.batch[q.next]);
        ++q.next;
        function();
        ++ran;
    }
    if (q.next == q.batch.size()) {
        q.batch.clear();
        q.next = 0;
        if (q.batch.capacity() > kKeptCapacity) {
            Functions().swap(q.batch);
        }
    }
    return ran;
}

// A drain called from inside a posted function: the outer drain owns the batch, so this one runs
// only what was posted since, in a batch of its own, and puts anything a budget left back in front.
std::size_t runNested(Queue &q, const std::chrono::microseconds *budget) {
    Functions batch;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        batch.swap(q.pending);
        q.posted.store(false, std::memory_order_relaxed);
    }
    const auto until =
        budget != nullptr ? std::chrono::steady_clock::now() + *budget : std::chrono::steady_clock::time_point::max();
    std::size_t ran = 0;
    std::size_t i = 0;
    for (; i < batch.size(); ++i) {
        if (ran > 0 && budget != nullptr && std::chrono::steady_clock::now() >= until) {
            break;
        }
        std::function<void()> function = std::move(batch[i]);
        function();
        ++ran;
    }
    if (i < batch.size()) {
        std::lock_guard<std::mutex> lock(q.mutex);
        batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(i));
        for (auto &function : q.pending) {
            batch.push_back(std::move(function));
        }
        q.pending.swap(batch);
        q.posted.store(true, std::memory_order_relaxed);
    }
    return ran;
}

std::size_t run(const std::chrono::microseconds *budget) {
    Queue &q = queue();
    if (q.draining) {
        return runNested(q, budget);
    }
    // Acquire pairs with the release of post's store: the functions moved in are seen whole.
    if (q.posted.load(std::memory_order_acquire)) {
        takePosted(q);
    } else if (q.next == q.batch.size()) {
        return 0;
    }
    struct Draining {
        bool &flag;
        explicit Draining(bool &f) : flag(f) { flag = true; }
        ~Draining() { flag = false; }
    } draining(q.draining);
    return runBatch(q, budget);
}

} // namespace

void post(std::function<void()> function) {
    if (!function) {
        return;
    }
    Queue &q = queue();
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.pending.push_back(std::move(function));
    }
    // Set once the lock is free: a drain that sees the flag then takes the lock without waiting on
    // this thread. A drain that took the function already leaves the flag up for nothing, which
    // costs the next drain one look under the lock; a flag up is never missed, as each post raises
    // it after the drain that might lower it has let the lock go.
    q.posted.store(true, std::memory_order_release);
}

std::size_t drain() {
    return run(nullptr);
}

std::size_t drain(std::chrono::microseconds budget) {
    return run(&budget);
}

} // namespace kelvo::platform::main_queue
