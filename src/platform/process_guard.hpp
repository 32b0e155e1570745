#pragma once
// The process holds key texts, passwords and decrypted records in its memory. As password vaults
// do, it keeps that memory out of core files and away from other processes of the same user.
#include "base/result.hpp"

namespace platform {

// Marks the process not dumpable (no core file; /proc/<pid>/mem and ptrace closed to the user's
// other processes) and sets both core-file limits to 0, which the web engine's processes inherit.
// Call first thing at start.
vantorell::Result<void> guard_process_memory();

}  // namespace platform
