#pragma once
// Setting getters: settings turned into the values the rest of the program works with. The
// single getters each open their own connection on the store, make one read and release it;
// read_application_settings reads all four values of the application settings answer over the
// caller's connection.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "host/app_handle.hpp"
#include "sqlite/sqlite.hpp"
#include "store/database.hpp"

namespace vantorell::commands::utilities {

// The backend's fallback for `service.url` when that row cannot be read. The page's default
// (DEFAULT_SERVICE_URL in web/js/utilities.js) names the same service: change both together.
inline constexpr std::string_view kDefaultServiceUrl = "https://records.vantorell.example";

inline constexpr std::string_view kLocalMode = "local";
inline constexpr std::string_view kRemoteMode = "remote";

// "remote" when the service key holds anything but Unicode white space, else "local".
// Bytes that are not valid UTF-8 count as content.
std::string operation_mode_of(std::string_view service_key);

// The operation mode from `service.key`; a missing row is get_setting's failure.
Result<std::string> get_operation_mode(const host::AppHandle& handle);
// `service.url` as stored, or kDefaultServiceUrl when the row cannot be read.
Result<std::string> get_service_url(const host::AppHandle& handle);
// `terms.accepted` / `terms.remoted` as stored, or "false" when the row cannot be read.
Result<std::string> get_terms_accepted(const host::AppHandle& handle);
Result<std::string> get_terms_remoted(const host::AppHandle& handle);

// The values of the application settings answer, each read as its single getter reads it.
struct ApplicationSettings {
    std::string operation_mode;
    std::string service_url;
    std::string terms_accepted;
    std::string terms_remoted;

    // {"operationMode", "serviceURL", "termsAccepted", "termsRemoted"}, in this order.
    nlohmann::ordered_json answer() const;
};

// The four values in the getters' order on one connection; only the operation mode can fail.
Result<ApplicationSettings> read_application_settings(sqlite::Connection& pool);

// One setting entry {id, key, value} per row, in the order given: the answer of the two
// settings-list commands and the two settings arrays of the snapshot export.
nlohmann::ordered_json setting_entries(const std::vector<store::SettingRecord>& rows);

}  // namespace vantorell::commands::utilities
