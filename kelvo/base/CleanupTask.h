#pragma once
// A reference-counted holder of one function that runs when the holder is destroyed. Made autoreleased,
// so the function runs at the next drain of the autorelease pool unless someone holds the task longer.
// Main thread only, like Ref.
#include <functional>

#include "kelvo/base/Ref.h"

namespace kelvo {

class CleanupTask : public Ref {
public:
    // A new autoreleased task holding a copy of the function; null when memory is short.
    [[nodiscard]] static CleanupTask *create(std::function<void()> function);

    // Runs the function when one is set.
    ~CleanupTask() override;

private:
    explicit CleanupTask(std::function<void()> function) : _function(std::move(function)) {}

    std::function<void()> _function;
};

} // namespace kelvo
