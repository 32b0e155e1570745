// Remote record, service settings, terms and export commands.
#include <chrono>

#include "commands/commands.hpp"
#include "commands/database.hpp"
#include "commands/export.hpp"
#include "commands/rest_api.hpp"
#include "commands/utilities/terms.hpp"

namespace vantorell::commands {

Result<std::string> store_remote_record(AppHandle& handle, const std::string& password_hash,
                                        const std::string& record) {
    return rest_api::create_remote_record(handle, password_hash, record);
}

Result<std::string> get_remote_records_for_password(AppHandle& handle, const std::string& password_hash) {
    return rest_api::get_remote_records(handle, password_hash);
}

Result<std::string> update_remote_record(AppHandle& handle, const std::string& password_hash, std::int64_t record_id,
                                         const std::string& record) {
    return rest_api::update_remote_record(handle, password_hash, record_id, record);
}

Result<std::int64_t> delete_remote_record(AppHandle& handle, const std::string& password_hash,
                                          const std::string& record, std::int64_t record_id) {
    return rest_api::delete_remote_record(handle, password_hash, record, record_id);
}

// Two separate writes, key first: a failed key write leaves the address as it was.
Result<void> update_remote_service_settings(AppHandle& handle, const std::string& service_key,
                                            const std::string& service_url) {
    auto pool = database::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    if (auto done = database::update_setting_by_name(*pool, database::keys::kServiceKey, service_key); !done) {
        return fail(done.error());
    }
    if (auto done = database::update_setting_by_name(*pool, database::keys::kServiceUrl, service_url); !done) {
        return fail(done.error());
    }
    return {};
}

Result<std::string> terms_accepted(AppHandle& handle) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return utilities::record_terms_accepted(handle, now.count());
}

Result<std::string> export_unlocked_snapshot(AppHandle& handle, const std::string& password_hash) {
    return exporting::export_unlocked_snapshot(handle, password_hash);
}

}  // namespace vantorell::commands
