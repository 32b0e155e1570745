// Commands that act on the application itself.
#include <mutex>
#include <string>

#include "app_state.hpp"
#include "commands/commands.hpp"
#include "commands/database.hpp"
#include "platform/open_address.hpp"

namespace vantorell::commands {
Result<void> open_url(const std::string& url) {
    auto opened = platform::open_address(url);
    if (!opened) return fail("Failed to open URL. Cause: " + opened.error());
    return {};
}

std::string get_database_path(AppHandle& handle) { return database::get_existing_database_path(handle).value_or(""); }

void terminate_application(AppHandle& handle) { handle.request_exit(0); }

void update_exit_on_close(AppHandle& handle, bool exit_on_close) {
    auto state = handle.state().try_get<LockedAppState>();
    if (!state) return;  // start-up registers it before any command can arrive
    std::lock_guard lock(state->mutex);
    state->state.exit_on_close = exit_on_close;
}

}  // namespace vantorell::commands
