#pragma once
// Handing an address to the desktop's own program for it (browser, mail program).
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace host {

// Whether `address` may go to the desktop's opener: an http or https address (scheme in any
// letter case) with something after "//", and no control character, space or other blank
// anywhere in it. Any other scheme would reach whatever program the desktop registered for it
// (file managers, help browsers, network shares, this program's own scheme); a raw line break
// or space could be read as a second argument or a different address by that program.
bool may_open_outside(std::string_view address);

// Runs the desktop's opener on `address` (never through a shell): the freedesktop launcher
// xdg-open, or where it cannot be started gio, kde-open or gnome-open. The first opener that
// starts decides; failure: the diagnostic, e.g. "xdg-open exited with status 3". An address
// that `may_open_outside` turns down fails without any opener being run.
//
// Returns at once: an opener can take long to exit (a browser that starts first), and the
// caller may be the window's own thread. `done` gets the outcome once the opener has exited,
// on a thread of its own.
void open_address(const std::string& address, std::function<void(vantorell::Result<void>)> done);

}  // namespace host
