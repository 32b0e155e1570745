#pragma once
// Setting getters: single settings turned into the values the rest of the program works with.
// Each getter opens its own connection on the store, makes one read and releases it.
#include <string>
#include <string_view>

#include "platform/app_handle.hpp"
#include "result.hpp"

namespace vantorell::utilities {

// The backend's fallback for `service.url` when that row cannot be read.
inline constexpr std::string_view kDefaultServiceUrl = "https://records.vantorell.example";

inline constexpr std::string_view kLocalMode = "local";
inline constexpr std::string_view kRemoteMode = "remote";

// Unicode White_Space (U+FEFF is not white space).
bool is_unicode_white_space(char32_t code_point);
// "remote" when the service key holds anything but Unicode white space, else "local".
// Bytes that are not valid UTF-8 count as content.
std::string operation_mode_of(std::string_view service_key);

// The operation mode from `service.key`; a missing row is get_setting's failure.
Result<std::string> get_operation_mode(const platform::AppHandle& handle);
// `service.url` as stored, or kDefaultServiceUrl when the row cannot be read.
Result<std::string> get_service_url(const platform::AppHandle& handle);
// `terms.accepted` / `terms.remoted` as stored, or "false" when the row cannot be read.
Result<std::string> get_terms_accepted(const platform::AppHandle& handle);
Result<std::string> get_terms_remoted(const platform::AppHandle& handle);

}  // namespace vantorell::utilities
