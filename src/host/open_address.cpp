// The desktop's openers, started without a shell.
#include "host/open_address.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace host {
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

// Runs the openers in turn until one starts, and waits for that one.
vantorell::Result<void> open_and_wait(const std::string& address) {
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
        if (status < 0) diagnostic = opener[0] + " could not be waited for";
        else if (WIFSIGNALED(status))
            diagnostic = opener[0] + " was ended by signal " + std::to_string(WTERMSIG(status));
        else diagnostic = opener[0] + " exited with status " + std::to_string(WEXITSTATUS(status));
        break;  // the first launcher that starts decides
    }
    return vantorell::fail(diagnostic);
}

// The code point starting at `text[i]` and its length in bytes; length 0 for a byte that does
// not start a well-formed UTF-8 sequence.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (length == 0 || i + length > text.size()) return {0, 0};
    char32_t point = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return {0, 0};
    return {point, length};
}

// Control characters (C0, DEL, C1) and every Unicode blank, the line and paragraph separators
// and the byte order mark among them.
bool is_control_or_blank(char32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool starts_with_folded(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool may_open_outside(std::string_view address) {
    std::size_t rest = 0;
    if (starts_with_folded(address, "http://")) rest = 7;
    else if (starts_with_folded(address, "https://")) rest = 8;
    else return false;
    if (address.size() == rest) return false;
    for (std::size_t i = 0; i < address.size();) {
        auto [point, length] = decode_utf8(address, i);
        if (length == 0 || is_control_or_blank(point)) return false;
        i += length;
    }
    return true;
}

void open_address(const std::string& address, std::function<void(vantorell::Result<void>)> done) {
    if (!may_open_outside(address)) {
        done(vantorell::fail("only http and https addresses without spaces or control characters are opened"));
        return;
    }
    try {
        // Detached: nothing joins it; it ends with the opener's outcome.
        std::thread([address, done] { done(open_and_wait(address)); }).detach();
    } catch (const std::system_error& error) {
        done(vantorell::fail(std::string("could not start a thread to run the opener: ") + error.what()));
    }
}

}  // namespace host
