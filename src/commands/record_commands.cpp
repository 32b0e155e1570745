// Key derivation, local record and password generator commands.
#include "commands/commands.hpp"
#include "commands/not_yet.hpp"

namespace vantorell::commands {

Result<std::string> hash_password(AppHandle&, const std::string&) { return not_available_yet(); }
Result<std::string> store_record(AppHandle&, const std::string&, const std::string&) { return not_available_yet(); }
Result<std::string> get_local_records_for_password(AppHandle&, const std::string&) { return not_available_yet(); }
Result<std::string> update_record(AppHandle&, const std::string&, std::int64_t, const std::string&) { return not_available_yet(); }
Result<std::int64_t> delete_record(AppHandle&, std::int64_t) { return not_available_yet(); }
Result<std::string> decrypt_record(AppHandle&, const std::string&, const std::string&) { return not_available_yet(); }
Result<std::string> select_random_characters(const std::string&, std::int32_t) { return not_available_yet(); }

}  // namespace vantorell::commands
