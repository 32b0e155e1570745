#pragma once
// Store access: the commands' connection on the store file and the settings table operations
// (the `data_records` operations of this module are in database_records.hpp).
//
// Every store access opens its own connection with connect_to_database() and drops it when it
// is done; nothing is cached between commands. The settings operations each run one statement
// on the caller's connection and open no transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "host/app_handle.hpp"
#include "sqlite/sqlite.hpp"

namespace vantorell::store {

// The settings keys the backend and the page share.
namespace keys {
inline constexpr std::string_view kEncryptionNonce = "encryption.nonce";
inline constexpr std::string_view kEncryptionSalt = "encryption.salt";
inline constexpr std::string_view kServiceKey = "service.key";
inline constexpr std::string_view kServiceUrl = "service.url";
inline constexpr std::string_view kPasswordLength = "password.length";
inline constexpr std::string_view kPasswordCharacterSet = "password.character_set";
inline constexpr std::string_view kTermsAccepted = "terms.accepted";
inline constexpr std::string_view kTermsRemoted = "terms.remoted";
}  // namespace keys

// One row of `settings` as read; the `sensitive` column only filters the two lists.
struct SettingRecord {
    std::int64_t id = 0;
    std::string key;
    std::string value;

    bool operator==(const SettingRecord&) const = default;
};

// A new read-write connection on the existing store file (never creates it): the way every
// command reaches the store. Failure: "Failed to connect to the '<store path>' database."
// One body with store::open_store, which the schema migrations use beside the store rule.
Result<sqlite::Connection> connect_to_database(const host::AppHandle& handle);

// `vantorell/vantorell.db` under the per-user data directory, as the command get_database_path
// reports it. Not the store: nothing opens this path. Nothing when the directory is unknown.
std::optional<std::string> get_existing_database_path(const host::AppHandle& handle);

// The key's row, or "Failed to fetch the '<key>' setting. Cause: <diagnostic>".
Result<SettingRecord> get_setting(sqlite::Connection& pool, std::string_view key);
// The key's row, or {0, key, default_value} on any failure.
SettingRecord get_setting_or_default(sqlite::Connection& pool, std::string_view key, std::string_view default_value);
// Inserts the row unless the key exists; an existing row keeps its value.
Result<void> create_setting(sqlite::Connection& pool, std::string_view key, std::string_view value);
// Sets the value of the key's row; a missing row is not created and is not an error.
Result<void> update_setting_by_name(sqlite::Connection& pool, std::string_view key, std::string_view value);
// Rows with sensitive = 0, respectively 1, in the table's scan order.
Result<std::vector<SettingRecord>> get_all_standard_settings(sqlite::Connection& pool);
Result<std::vector<SettingRecord>> get_all_sensitive_settings(sqlite::Connection& pool);
// The value of `encryption.nonce`, or get_setting's failure text.
Result<std::string> get_nonce_string(sqlite::Connection& pool);

}  // namespace vantorell::store
