#pragma once
// The terms-of-use acceptance record: `terms.accepted` (Unix seconds of the first recorded
// acceptance) and `terms.remoted` ("true" once the remote service confirmed a report).
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "host/app_handle.hpp"

namespace vantorell::commands::utilities {

// Records an acceptance made at `now` (Unix seconds) and, when a service key is set and no
// report has been confirmed yet, reports it to the service. Answers "true".
Result<std::string> record_terms_accepted(const host::AppHandle& handle, std::int64_t now);

}  // namespace vantorell::commands::utilities
