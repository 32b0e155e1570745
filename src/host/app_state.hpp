#pragma once
// The backend's only in-memory state: whether a close request really closes the window.
#include <mutex>

namespace host {

struct AppState {
    bool exit_on_close = false;
};

// AppState behind its lock, as it sits in the application's state registry.
struct LockedAppState {
    std::mutex mutex;
    AppState state;
};

}  // namespace host
