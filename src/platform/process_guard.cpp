/*
 * Sets both core-file limits to zero, then clears the dumpable flag, stopping at the first call
 * that fails with its errno text.
 */
#include "platform/process_guard.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

vantorell::Result<void> guard_process_memory() {
    // Soft and hard limits are both 0.
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0)
        return vantorell::fail(std::string("the core-file limit could not be set to 0: ") + std::strerror(errno));
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return vantorell::fail(std::string("the process could not be made not dumpable: ") + std::strerror(errno));
    return {};
}

}  // namespace platform
