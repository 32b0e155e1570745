#pragma once
// The shared multi-threaded runtime that runs command tasks.
#include <cstddef>
#include <functional>

namespace vantorell::commands {

// The most worker threads the runtime starts. Every task that can wait has an end: a store
// write waits for the writers before it, a key derivation for a free slot, a remote request at
// most until the service has been silent for its limit. Up to this many such waits no new task
// waits for a worker; beyond, a new task runs as soon as the first of them ends, instead of each
// burst of calls leaving hundreds of threads (and their stacks) behind for the rest of the run.
inline constexpr std::size_t kMaxTaskWorkers = 256;

// Runs `task` on a worker thread and returns at once. A worker is never kept from a new task by
// a task that waits (a remote request may wait a long time): when every worker is busy, another
// one starts, up to kMaxTaskWorkers. Workers that have gone idle are reused. Created on first
// use; it lives until the process ends. A task must not wait for a task that it spawns here: at
// the bound, the one it waits for could be queued behind it.
void spawn_task(std::function<void()> task);

}  // namespace vantorell::commands
