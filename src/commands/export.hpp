#pragma once
// The unlocked snapshot: every record that opens under the session's key, in clear, and every
// settings row, in one JSON document that the page saves where the user chooses.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/app_handle.hpp"
#include "result.hpp"

namespace vantorell::exporting {

// The document's `exportedAt` form: UTC, "+00:00", and a fraction of 3, 6 or 9 digits (the
// fewest that are exact) only when the sub-second part is not zero.
std::string exported_at_text(std::chrono::system_clock::time_point time);

// The snapshot of the local store or of the remote service, by the operation mode.
Result<std::string> export_unlocked_snapshot(const platform::AppHandle& handle, std::string_view key_text);

}  // namespace vantorell::exporting
