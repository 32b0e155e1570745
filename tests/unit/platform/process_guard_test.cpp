// The start-up guard of the process's memory, checked in a child process of its own.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_guard.hpp"

namespace {

TEST(ProcessGuard, LeavesNoCoreFileAndNoDumpableProcess) {
    // The guard changes the calling process, so it runs in a forked child and the test process
    // keeps its own settings.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit before{};
        getrlimit(RLIMIT_CORE, &before);
        bool was_dumpable = prctl(PR_GET_DUMPABLE) == 1;
        bool guarded = platform::guard_process_memory().has_value();
        rlimit after{};
        getrlimit(RLIMIT_CORE, &after);
        // The child reports through its exit status: bit 2 if the guard answered a failure, bit 4
        // if the process is still dumpable, bit 8 if either core-file limit is not 0.
        int status = (was_dumpable ? 0 : 1) | (guarded ? 0 : 2) | (prctl(PR_GET_DUMPABLE) == 0 ? 0 : 4) |
                     (after.rlim_cur == 0 && after.rlim_max == 0 ? 0 : 8);
        // _exit ends the child without running atexit handlers or flushing stdio buffers inherited
        // from the test process.
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The bits are read only from a normal exit; a child ended by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the guard reported a failure";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "still dumpable";
    EXPECT_EQ(WEXITSTATUS(status) & 8, 0) << "a core-file limit other than 0";
}

}  // namespace
