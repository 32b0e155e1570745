#pragma once
// Answer of a command whose body has not been built yet.
#include "result.hpp"

namespace vantorell::commands {
inline std::unexpected<std::string> not_available_yet() { return fail("not available yet"); }
}  // namespace vantorell::commands
