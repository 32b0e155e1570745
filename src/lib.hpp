#pragma once

namespace vantorell_lib {

// Builds the application and runs its event loop; does not come back while it runs.
[[noreturn]] void run();

}  // namespace vantorell_lib
