#pragma once
// Handing an address to the desktop's own program for it (browser, mail program).
#include <functional>
#include <string>

#include "result.hpp"

namespace platform {

// Runs the desktop's opener on `address` (never through a shell): the freedesktop launcher
// xdg-open, or where it cannot be started gio, kde-open or gnome-open. The first opener that
// starts decides; failure: the diagnostic, e.g. "xdg-open exited with status 3".
//
// Returns at once: an opener can take long to exit (a browser that starts first), and the
// caller may be the window's own thread. `done` gets the outcome once the opener has exited,
// on a thread of its own.
void open_address(const std::string& address, std::function<void(vantorell::Result<void>)> done);

}  // namespace platform
