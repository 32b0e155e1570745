/*
 * Turns stored setting rows into the values the program works with. Each single getter goes
 * through read_once, which opens a connection just for its one read, while
 * read_application_settings runs the same reads in turn on the caller's connection. The service
 * URL and the two terms flags fall back to defaults through get_setting_or_default, so only the
 * service key read can fail.
 */
#include "commands/utilities/settings.hpp"

#include "base/text.hpp"
#include "store/database.hpp"

namespace vantorell::commands::utilities {
namespace {

// The reads behind the getters, on the caller's connection.
Result<std::string> operation_mode(sqlite::Connection& pool) {
    // A missing or unreadable service.key row is a failure here, not a fallback to local mode.
    auto row = store::get_setting(pool, store::keys::kServiceKey);
    if (!row) return fail(row.error());
    return operation_mode_of(row->value);
}

std::string service_url(sqlite::Connection& pool) {
    return store::get_setting_or_default(pool, store::keys::kServiceUrl, kDefaultServiceUrl).value;
}

std::string terms_accepted(sqlite::Connection& pool) {
    return store::get_setting_or_default(pool, store::keys::kTermsAccepted, "false").value;
}

std::string terms_remoted(sqlite::Connection& pool) {
    return store::get_setting_or_default(pool, store::keys::kTermsRemoted, "false").value;
}

// Opens the store, makes one read with `read` and releases the connection.
template <class Read>
Result<std::string> read_once(const host::AppHandle& handle, Read read) {
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    return read(*pool);
}

}  // namespace

// Any code point that is not white space, or any bytes next_code_point cannot decode, answers
// remote at once: " \t" gives local, " k " gives remote, and an empty key gives local because the
// loop never runs.
std::string operation_mode_of(std::string_view service_key) {
    // Trimming both ends leaves something exactly when some character is not white space.
    for (std::size_t pos = 0; pos < service_key.size();) {
        auto cp = next_code_point(service_key, pos);
        if (!cp || !is_unicode_white_space(*cp)) return std::string(kRemoteMode);
    }
    return std::string(kLocalMode);
}

Result<std::string> get_operation_mode(const host::AppHandle& handle) { return read_once(handle, operation_mode); }

Result<std::string> get_service_url(const host::AppHandle& handle) { return read_once(handle, service_url); }

Result<std::string> get_terms_accepted(const host::AppHandle& handle) { return read_once(handle, terms_accepted); }

Result<std::string> get_terms_remoted(const host::AppHandle& handle) { return read_once(handle, terms_remoted); }

nlohmann::ordered_json ApplicationSettings::answer() const {
    return nlohmann::ordered_json{{"operationMode", operation_mode},
                                  {"serviceURL", service_url},
                                  {"termsAccepted", terms_accepted},
                                  {"termsRemoted", terms_remoted}};
}

Result<ApplicationSettings> read_application_settings(sqlite::Connection& pool) {
    // The mode is read first: when it fails, the other three rows are never read.
    auto mode = operation_mode(pool);
    if (!mode) return fail(mode.error());
    return ApplicationSettings{std::move(*mode), service_url(pool), terms_accepted(pool), terms_remoted(pool)};
}

nlohmann::ordered_json setting_entries(const std::vector<store::SettingRecord>& rows) {
    auto entries = nlohmann::ordered_json::array();
    for (const auto& row : rows)
        entries.push_back(nlohmann::ordered_json{{"id", row.id}, {"key", row.key}, {"value", row.value}});
    return entries;
}

}  // namespace vantorell::commands::utilities
