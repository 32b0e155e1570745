#pragma once
// Hexadecimal text for byte values: written in lower case, read in either case.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantorell::crypto {

std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);
// Appends to `out` without clearing it, for callers that build one text from several parts.
void hex_encode_append(std::span<const std::uint8_t> bytes, std::string& out);

// Decodes an even number of hex digits of either case. The error names the fault
// ("Odd number of digits" or "Invalid character 'x' at position N").
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);
// Decodes into `out` (resized to the decoded length), reusing its storage; false on bad input,
// leaving `out` unspecified. For hot paths that decode many texts.
bool hex_decode_into(std::string_view text, std::vector<std::uint8_t>& out);
// Decodes exactly out.size() bytes from 2 * out.size() digits; false on any other input.
bool hex_decode_to(std::string_view text, std::span<std::uint8_t> out);

// True when the text is an even number of hex digits of either case (empty included).
bool is_hex(std::string_view text);

}  // namespace vantorell::crypto
