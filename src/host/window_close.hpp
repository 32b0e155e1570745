#pragma once
// The window-close rule: a close request hides the window while exit_on_close is false.
#include <memory>
#include <mutex>

#include "base/result.hpp"
#include "host/app_handle.hpp"
#include "host/app_state.hpp"
#include "host/window_event.hpp"

namespace host {

// The first-run page has no tray and never sets the flag; a hidden window there could never be
// shown again, so a close on that page really closes.
inline constexpr const char* kFirstRunPage = "/index.html";

inline void on_window_event(AppHandle& handle, WindowEventTarget& window, WindowEventKind kind) {
    auto locked = handle.state().try_get<LockedAppState>();
    if (!locked) return;  // the set-up hook registers it before any event is delivered
    std::lock_guard lock(locked->mutex);
    if (kind != WindowEventKind::CloseRequested || locked->state.exit_on_close) return;
    if (window.page_path() == kFirstRunPage) return;
    window.prevent_close();
    window.hide();
}

// The set-up hook: the flag starts false on every run.
inline vantorell::Result<void> register_app_state(AppHandle& handle) {
    handle.state().manage(std::make_shared<LockedAppState>());
    return {};
}

}  // namespace host
