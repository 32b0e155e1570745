// Remote record, service settings, terms and export commands.
#include <chrono>

#include "commands/commands.hpp"
#include "commands/utilities/terms.hpp"
#include "remote/rest_api.hpp"
#include "store/database.hpp"

namespace vantorell::commands {

// Each record command passes its arguments straight to the matching remote call and returns that
// call's result as is, error included.
Result<std::string> store_remote_record(AppHandle& handle, const std::string& password_hash,
                                        const std::string& record) {
    return remote::create_remote_record(handle, password_hash, record);
}

Result<std::string> get_remote_records_for_password(AppHandle& handle, const std::string& password_hash) {
    return remote::get_remote_records(handle, password_hash);
}

Result<std::string> update_remote_record(AppHandle& handle, const std::string& password_hash, std::int64_t record_id,
                                         const std::string& record) {
    return remote::update_remote_record(handle, password_hash, record_id, record);
}

// The record text comes before its id here, in the same order the remote call takes them.
Result<std::int64_t> delete_remote_record(AppHandle& handle, const std::string& password_hash,
                                          const std::string& record, std::int64_t record_id) {
    return remote::delete_remote_record(handle, password_hash, record, record_id);
}

// Two separate writes, key first: a failed key write leaves the address as it was.
Result<void> update_remote_service_settings(AppHandle& handle, const std::string& service_key,
                                            const std::string& service_url) {
    // The connection opens before either write, so a connection failure leaves both settings
    // unchanged.
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    if (auto done = store::update_setting_by_name(*pool, store::keys::kServiceKey, service_key); !done) {
        return fail(done.error());
    }
    // Reached only after the key write has succeeded, so a failure here leaves the new key stored
    // beside the old address.
    if (auto done = store::update_setting_by_name(*pool, store::keys::kServiceUrl, service_url); !done) {
        return fail(done.error());
    }
    return {};
}

Result<std::string> terms_accepted(AppHandle& handle) {
    // Whole seconds since the Unix epoch from the system clock; duration_cast truncates, so 10.9 s
    // is recorded as 10.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return utilities::record_terms_accepted(handle, now.count());
}

}  // namespace vantorell::commands
