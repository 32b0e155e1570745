// Commands that act on the application itself.
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "commands/commands.hpp"
#include "host/app_state.hpp"
#include "host/open_address.hpp"
#include "store/database.hpp"

namespace vantorell::commands {
Result<void> open_url(const std::string& url) {
    // Runs as a task (see the command table), so it may wait here for the opener's exit.
    auto outcome = std::make_shared<std::promise<Result<void>>>();
    auto opened_future = outcome->get_future();
    host::open_address(url, [outcome](Result<void> opened) { outcome->set_value(std::move(opened)); });
    auto opened = opened_future.get();
    if (!opened) return fail("Failed to open URL. Cause: " + opened.error());
    return {};
}

std::string get_database_path(AppHandle& handle) { return store::get_existing_database_path(handle).value_or(""); }

void terminate_application(AppHandle& handle) { handle.request_exit(0); }

void update_exit_on_close(AppHandle& handle, bool exit_on_close) {
    auto state = handle.state().try_get<host::LockedAppState>();
    if (!state) return;  // start-up registers it before any command can arrive
    std::lock_guard lock(state->mutex);
    state->state.exit_on_close = exit_on_close;
}

}  // namespace vantorell::commands
