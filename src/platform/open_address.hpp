#pragma once
// Handing an address to the desktop's own program for it (browser, mail program).
#include <string>

#include "result.hpp"

namespace platform {

// Runs the desktop's opener on `address` (never through a shell) and waits for it: the
// freedesktop launcher xdg-open, or where it cannot be started gio, kde-open or gnome-open. The
// first opener that starts decides; failure: the diagnostic, e.g. "xdg-open exited with status 3".
vantorell::Result<void> open_address(const std::string& address);

}  // namespace platform
