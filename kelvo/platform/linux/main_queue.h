#pragma once
// The platform's main queue: functions posted from any thread, run on the main thread while the
// window polls its events. Separate from the scheduler's queue and never cleared on restart, so
// every posted function must check that its owner still exists. The queue lives until the process
// ends, so a thread that posts during exit reaches a queue that is still there.
#include <chrono>
#include <cstddef>
#include <functional>

namespace kelvo::platform::main_queue {

// What one frame's drain may spend before it leaves the rest for the next frame.
constexpr std::chrono::microseconds kFrameBudget{4000};

// Any thread.
void post(std::function<void()> function);

// Main thread: runs the functions queued before this call, in posting order, and returns how many
// ran. Functions they post in turn wait for the next drain, so a function that re-posts itself
// cannot stall the frame loop.
std::size_t drain();

// The same, but stops once budget has passed (after at least one function) and leaves the rest,
// still ahead of anything posted since, for the next drain: a flood of posts cannot freeze frames.
std::size_t drain(std::chrono::microseconds budget);

} // namespace kelvo::platform::main_queue
