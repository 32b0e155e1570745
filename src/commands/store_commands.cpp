// Store file, schema and settings commands.
#include "commands/commands.hpp"
#include "commands/not_yet.hpp"

namespace vantorell::commands {

bool has_been_initialized(AppHandle&) { return false; }
Result<std::string> initialize_application(AppHandle&, const std::string&) { return not_available_yet(); }
Result<void> delete_database(AppHandle&) { return not_available_yet(); }
Result<std::string> get_standard_settings(AppHandle&) { return not_available_yet(); }
Result<std::string> get_sensitive_settings(AppHandle&) { return not_available_yet(); }
Result<std::string> get_application_settings(AppHandle&) { return not_available_yet(); }
Result<void> update_password_generator_settings(AppHandle&, std::int64_t, const std::string&) { return not_available_yet(); }
Result<void> update_sensitive_settings(AppHandle&, const std::string&) { return not_available_yet(); }

}  // namespace vantorell::commands
