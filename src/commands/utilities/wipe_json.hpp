#pragma once
// Overwriting the texts a JSON value holds, before it is freed.
#include <nlohmann/json.hpp>

namespace vantorell::utilities {

// Overwrites every string value inside `value` (member names stay: they are the page's and the
// program's own words, never secrets), without recursion, so that a deep value cannot exhaust the
// stack. The value keeps its shape; its texts keep their lengths and read as NUL bytes.
void wipe_json(nlohmann::json& value);
void wipe_json(nlohmann::ordered_json& value);

}  // namespace vantorell::utilities
