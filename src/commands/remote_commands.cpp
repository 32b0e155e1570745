// Remote record, service settings and terms commands.
#include "commands/commands.hpp"
#include "commands/not_yet.hpp"

namespace vantorell::commands {

Result<std::string> store_remote_record(AppHandle&, const std::string&, const std::string&) { return not_available_yet(); }
Result<std::string> get_remote_records_for_password(AppHandle&, const std::string&) { return not_available_yet(); }
Result<std::string> update_remote_record(AppHandle&, const std::string&, std::int64_t, const std::string&) { return not_available_yet(); }
Result<std::int64_t> delete_remote_record(AppHandle&, const std::string&, const std::string&, std::int64_t) { return not_available_yet(); }
Result<void> update_remote_service_settings(AppHandle&, const std::string&, const std::string&) { return not_available_yet(); }
Result<std::string> terms_accepted(AppHandle&) { return not_available_yet(); }
Result<std::string> export_unlocked_snapshot(AppHandle&, const std::string&) { return not_available_yet(); }

}  // namespace vantorell::commands
