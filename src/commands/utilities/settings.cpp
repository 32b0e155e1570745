#include "commands/utilities/settings.hpp"

#include "commands/database.hpp"
#include "commands/utilities/text.hpp"

namespace vantorell::utilities {
namespace {

// Opens the store, reads one setting with a fallback, and releases the connection.
Result<std::string> read_with_default(const platform::AppHandle& handle, std::string_view key,
                                      std::string_view fallback) {
    auto pool = database::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    return database::get_setting_or_default(*pool, key, fallback).value;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string operation_mode_of(std::string_view service_key) {
    // Trimming both ends leaves something exactly when some character is not white space.
    for (std::size_t pos = 0; pos < service_key.size();) {
        auto cp = next_code_point(service_key, pos);
        if (!cp || !is_unicode_white_space(*cp)) return std::string(kRemoteMode);
    }
    return std::string(kLocalMode);
}

Result<std::string> get_operation_mode(const platform::AppHandle& handle) {
    auto pool = database::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    auto row = database::get_setting(*pool, database::keys::kServiceKey);
    if (!row) return fail(row.error());
    return operation_mode_of(row->value);
}

Result<std::string> get_service_url(const platform::AppHandle& handle) {
    return read_with_default(handle, database::keys::kServiceUrl, kDefaultServiceUrl);
}

Result<std::string> get_terms_accepted(const platform::AppHandle& handle) {
    return read_with_default(handle, database::keys::kTermsAccepted, "false");
}

Result<std::string> get_terms_remoted(const platform::AppHandle& handle) {
    return read_with_default(handle, database::keys::kTermsRemoted, "false");
}

}  // namespace vantorell::utilities
