#pragma once
// The shared multi-threaded runtime that runs command tasks.
#include <functional>

namespace vantorell::commands {

// Runs `task` on a worker thread and returns at once. A worker is never kept from a new task by
// a task that waits (a remote request may wait without end): when every worker is busy, another
// one starts. Workers that have gone idle are reused. Created on first use; it lives until the
// process ends.
void spawn_task(std::function<void()> task);

}  // namespace vantorell::commands
