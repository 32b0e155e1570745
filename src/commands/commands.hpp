#pragma once
// The bodies of the 26 application commands. The dispatcher decodes a page call's
// arguments and calls one of these; each yields its value or one error text.
//
// Value kinds: std::string is a plain-text or JSON-text answer (a JSON string for the page),
// std::int64_t an integer, bool a boolean, void the null answer.
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "host/app_handle.hpp"

namespace vantorell::commands {

using host::AppHandle;

// Shell (run inside the dispatcher call).
Result<void> open_url(const std::string& url);
std::string get_database_path(AppHandle& handle);

// Store file and schema.
bool has_been_initialized(AppHandle& handle);
Result<std::string> initialize_application(AppHandle& handle, const std::string& salt);
Result<void> delete_database(AppHandle& handle);

// Settings.
Result<std::string> get_standard_settings(AppHandle& handle);
Result<std::string> get_sensitive_settings(AppHandle& handle);
Result<std::string> get_application_settings(AppHandle& handle);
Result<void> update_password_generator_settings(AppHandle& handle, std::int64_t password_length,
                                                const std::string& default_character_set);
Result<void> update_sensitive_settings(AppHandle& handle, const std::string& encryption_settings);

// Keys and local records.
Result<std::string> hash_password(AppHandle& handle, const std::string& password);
Result<std::string> store_record(AppHandle& handle, const std::string& password_hash_hex, const std::string& record);
Result<std::string> get_local_records_for_password(AppHandle& handle, const std::string& password_hash);
Result<std::string> update_record(AppHandle& handle, const std::string& password_hash_hex, std::int64_t record_id,
                                  const std::string& record);
Result<std::int64_t> delete_record(AppHandle& handle, std::int64_t record_id);
Result<std::string> decrypt_record(AppHandle& handle, const std::string& password_hash, const std::string& record);

// Password generator.
Result<std::string> select_random_characters(const std::string& text, std::int32_t length);

// Remote records, terms and export.
Result<std::string> store_remote_record(AppHandle& handle, const std::string& password_hash, const std::string& record);
Result<std::string> get_remote_records_for_password(AppHandle& handle, const std::string& password_hash);
Result<std::string> update_remote_record(AppHandle& handle, const std::string& password_hash, std::int64_t record_id,
                                         const std::string& record);
Result<std::int64_t> delete_remote_record(AppHandle& handle, const std::string& password_hash,
                                          const std::string& record, std::int64_t record_id);
Result<void> update_remote_service_settings(AppHandle& handle, const std::string& service_key,
                                            const std::string& service_url);
Result<std::string> terms_accepted(AppHandle& handle);
Result<std::string> export_unlocked_snapshot(AppHandle& handle, const std::string& password_hash);

// Application.
void terminate_application(AppHandle& handle);
void update_exit_on_close(AppHandle& handle, bool exit_on_close);

}  // namespace vantorell::commands
