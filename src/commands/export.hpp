#pragma once
// The unlocked snapshot: every record that opens under the session's key, in clear, and every
// settings row, in one JSON document that the page saves where the user chooses. The command
// itself, export_unlocked_snapshot (the snapshot of the local store or of the remote service, by
// the operation mode), is declared with the other commands in commands.hpp.
#include <chrono>
#include <string>

namespace vantorell::commands {

// The document's `exportedAt` form: UTC, "+00:00", and a fraction of 3, 6 or 9 digits (the
// fewest that are exact) only when the sub-second part is not zero.
std::string exported_at_text(std::chrono::system_clock::time_point time);

}  // namespace vantorell::commands
