// Store file, schema and settings commands.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "commands/commands.hpp"
#include "commands/utilities/settings.hpp"
#include "crypto/salt.hpp"
#include "json/json_text.hpp"
#include "store/database.hpp"
#include "store/migrations.hpp"

namespace vantorell::commands {
namespace {

using nlohmann::ordered_json;

// Shared body of the two settings-list commands: opens a connection for this call only, hands it
// to the given store reader and dumps the rows as setting entries; a connection or read failure
// passes its text through unchanged.
Result<std::string> settings_list(AppHandle& handle,
                                  Result<std::vector<store::SettingRecord>> (*read)(sqlite::Connection&)) {
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    auto records = read(*pool);
    if (!records) return fail(records.error());
    return json::dump(utilities::setting_entries(*records));
}

}  // namespace

// True only when the database file exists (stat succeeds); a path that cannot be worked out counts
// as not initialized rather than as an error.
bool has_been_initialized(AppHandle& handle) {
    auto path = store::get_database_path(handle);
    if (!path) return false;
    struct stat info {};
    return ::stat(path->c_str(), &info) == 0;
}

// Migrations run before the salt is checked, so a salt that fails validation still leaves the
// migrated store in place. The answer carries the path, a fresh nonce and the validated salt, with
// serviceKey always empty; none of these values is written to the store here.
Result<std::string> initialize_application(AppHandle& handle, const std::string& salt) {
    if (auto migrated = store::run_migrations(handle); !migrated) return fail(migrated.error());
    auto path = store::get_database_path(handle);
    if (!path) return fail(path.error());
    auto stored_salt = crypto::validate_salt(salt);
    if (!stored_salt) return fail(stored_salt.error());
    auto nonce = crypto::new_nonce_text();
    if (!nonce) return fail(nonce.error());
    ordered_json answer{{"database", *path}, {"nonce", *nonce}, {"salt", *stored_salt}, {"serviceKey", ""}};
    return json::dump(answer);
}

Result<void> delete_database(AppHandle& handle) {
    auto path = store::get_database_path(handle);
    if (!path) return fail(path.error());
    // The file only: the db directory and any journal beside it stay.
    if (::unlink(path->c_str()) != 0) return fail("Failed to remove database file. Cause: " + os_error_text(errno));
    return {};
}

// The two list getters differ only in the store reader they pass.
Result<std::string> get_standard_settings(AppHandle& handle) {
    return settings_list(handle, store::get_all_standard_settings);
}

Result<std::string> get_sensitive_settings(AppHandle& handle) {
    return settings_list(handle, store::get_all_sensitive_settings);
}

// One connection serves all four reads, and only the operation mode read can fail it.
Result<std::string> get_application_settings(AppHandle& handle) {
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    auto settings = utilities::read_application_settings(*pool);
    if (!settings) return fail(settings.error());
    return json::dump(settings->answer());
}

Result<void> update_password_generator_settings(AppHandle& handle, std::int64_t password_length,
                                                const std::string& default_character_set) {
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    // Two statements without a transaction: a failed second write leaves the first one done.
    if (auto done = store::update_setting_by_name(*pool, store::keys::kPasswordLength, std::to_string(password_length));
        !done)
        return done;
    return store::update_setting_by_name(*pool, store::keys::kPasswordCharacterSet, default_character_set);
}

Result<void> update_sensitive_settings(AppHandle& handle, const std::string& encryption_settings) {
    // Exactly one colon is required: "ab:cd" stores salt "ab" and nonce "cd", while "ab" or
    // "a:b:c" is refused before the store is opened. Either side may be empty.
    auto colon = encryption_settings.find(':');
    if (colon == std::string::npos || encryption_settings.find(':', colon + 1) != std::string::npos)
        return fail("Invalid encryption settings format.");
    std::string_view text(encryption_settings);
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    // Salt first, then nonce, each its own write: a failed nonce write leaves the new salt stored.
    if (auto done = store::update_setting_by_name(*pool, store::keys::kEncryptionSalt, text.substr(0, colon)); !done)
        return done;
    return store::update_setting_by_name(*pool, store::keys::kEncryptionNonce, text.substr(colon + 1));
}

}  // namespace vantorell::commands
