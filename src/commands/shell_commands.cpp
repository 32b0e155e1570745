// Commands that act on the application itself.
#include "commands/commands.hpp"
#include "commands/not_yet.hpp"

namespace vantorell::commands {

Result<void> open_url(const std::string&) { return not_available_yet(); }
std::string get_database_path(AppHandle&) { return ""; }
void terminate_application(AppHandle& handle) { handle.request_exit(0); }
void update_exit_on_close(AppHandle&, bool) {}

}  // namespace vantorell::commands
