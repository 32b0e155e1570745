// The desktop's openers, started without a shell.
#include "platform/open_address.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace platform {
namespace {

// How one launcher run ended: it did not start (errno), or it exited with a status.
struct LaunchOutcome {
    bool started = false;
    int spawn_errno = 0;
    int wait_status = 0;
};

// Runs `argv` as a process of its own (no shell), with standard streams on /dev/null, and waits
// for it.
LaunchOutcome launch_and_wait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);

    LaunchOutcome outcome;
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        outcome.spawn_errno = rc;
        return outcome;
    }
    outcome.started = true;
    while (waitpid(pid, &outcome.wait_status, 0) < 0) {
        if (errno != EINTR) {
            outcome.wait_status = -1;
            break;
        }
    }
    return outcome;
}

}  // namespace

vantorell::Result<void> open_address(const std::string& address) {
    // The freedesktop launcher first; the desktops' own openers only where it cannot be started.
    const std::array<std::vector<std::string>, 4> openers{{
        {"xdg-open", address},
        {"gio", "open", address},
        {"kde-open", address},
        {"gnome-open", address},
    }};
    std::string diagnostic;
    for (const auto& opener : openers) {
        LaunchOutcome outcome = launch_and_wait(opener);
        if (!outcome.started) {
            diagnostic = "could not start " + opener[0] + ": " + std::strerror(outcome.spawn_errno);
            continue;
        }
        int status = outcome.wait_status;
        if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
        if (status < 0)
            diagnostic = opener[0] + " could not be waited for";
        else if (WIFSIGNALED(status))
            diagnostic = opener[0] + " was ended by signal " + std::to_string(WTERMSIG(status));
        else
            diagnostic = opener[0] + " exited with status " + std::to_string(WEXITSTATUS(status));
        break;  // the first launcher that starts decides
    }
    return vantorell::fail(diagnostic);
}

}  // namespace platform
