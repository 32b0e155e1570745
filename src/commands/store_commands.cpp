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
#include "store/first_run.hpp"
#include "store/migrations.hpp"

namespace vantorell::commands {
namespace {

using nlohmann::ordered_json;

Result<std::string> settings_list(AppHandle& handle,
                                  Result<std::vector<store::SettingRecord>> (*read)(sqlite::Connection&)) {
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    auto records = read(*pool);
    if (!records) return fail(records.error());
    return json::dump(utilities::setting_entries(*records));
}

}  // namespace

bool has_been_initialized(AppHandle& handle) {
    auto path = store::get_database_path(handle);
    if (!path) return false;
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) return false;
    // A first run that was cut short is not a store yet: it goes through the first run again.
    // Anything else in the store's place counts as a store, and its failures show at log-in.
    if (!S_ISREG(info.st_mode)) return true;
    auto pool = store::connect_to_database(handle);
    if (!pool) return true;
    auto unfinished = store::is_unfinished_first_run(*pool);
    return !unfinished || !*unfinished;
}

Result<std::string> initialize_application(AppHandle& handle, const std::string& salt) {
    if (auto migrated = store::run_migrations(handle); !migrated) return fail(migrated.error());
    // The page writes all six base rows with plain inserts, which the rows an unfinished first run
    // left behind would refuse.
    if (auto cleared = store::clear_unfinished_first_run(handle); !cleared) return fail(cleared.error());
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

Result<std::string> get_standard_settings(AppHandle& handle) {
    // The keys the pages read: rows of other keys (another program's, or inserts the page's SQL
    // connection made) would cost every opening of the record list their whole size.
    return settings_list(handle, store::get_known_standard_settings);
}

Result<std::string> get_sensitive_settings(AppHandle& handle) {
    return settings_list(handle, store::get_all_sensitive_settings);
}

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
    const std::string length = std::to_string(password_length);
    return store::write_settings_together(
        *pool, {store::SettingWrite::update(store::keys::kPasswordLength, length),
                store::SettingWrite::update(store::keys::kPasswordCharacterSet, default_character_set)});
}

Result<void> update_sensitive_settings(AppHandle& handle, const std::string& encryption_settings) {
    auto colon = encryption_settings.find(':');
    if (colon == std::string::npos || encryption_settings.find(':', colon + 1) != std::string::npos)
        return fail("Invalid encryption settings format.");
    std::string_view text(encryption_settings);
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    // Together: a salt beside the nonce of another pair would open no record.
    return store::write_settings_together(
        *pool, {store::SettingWrite::update(store::keys::kEncryptionSalt, text.substr(0, colon)),
                store::SettingWrite::update(store::keys::kEncryptionNonce, text.substr(colon + 1))});
}

}  // namespace vantorell::commands
