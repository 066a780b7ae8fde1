#pragma once
// The platform's main queue: functions posted from any thread, run on the main thread while the
// window polls its events. Separate from the scheduler's queue and never cleared on restart, so
// every posted function must check that its owner still exists.
#include <cstddef>
#include <functional>

namespace kelvo::platform::main_queue {

// Any thread.
void post(std::function<void()> function);

// Main thread: runs the functions queued before this call, in posting order, and returns how many
// ran. Functions they post in turn wait for the next drain, so a function that re-posts itself
// cannot stall the frame loop.
std::size_t drain();

} // namespace kelvo::platform::main_queue
