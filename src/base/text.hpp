#pragma once
// Small text helpers for error texts and UTF-8 checks.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantorell {

// The code point starting at text[pos], advancing pos past it; nothing (and pos one byte on)
// for a byte that does not start a well-formed UTF-8 sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);
bool is_valid_utf8(std::string_view text);
// Unicode White_Space (U+FEFF is not white space).
bool is_unicode_white_space(char32_t code_point);

// An error text quoted inside another: between double quotes, with double quotes, backslashes
// and control characters escaped by a backslash. Bytes that are not UTF-8 appear as \xNN.
std::string quoted(std::string_view text);

// "<strerror text> (os error N)" for an errno value.
std::string os_error_text(int error_number);

}  // namespace vantorell
