/*
 * The factory hands each new task to the autorelease pool, and the task's destructor calls the
 * stored function.
 */
#include "kelvo/base/CleanupTask.h"

#include <new>

namespace kelvo {

CleanupTask *CleanupTask::create(std::function<void()> function) {
    auto *task = new (std::nothrow) CleanupTask(std::move(function));
    if (task != nullptr) {
        task->autorelease();
    }
    return task;
}

CleanupTask::~CleanupTask() {
    if (_function) {
        _function();
    }
}

} // namespace kelvo
