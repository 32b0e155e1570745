/*
 * Turns bytes into lowercase hex and reads hex of either case back. All decoders share one
 * 256-entry lookup table and the private `decode` loop, which stops at the first bad character and
 * reports its position. `hex_decode`, `hex_decode_into` and `hex_decode_to` differ only in where
 * the bytes go and how a failure is reported.
 */
#include "crypto/hex.hpp"

#include <array>

namespace vantorell::crypto {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// 0-15 for a hex digit of either case, 0xFF for anything else.
constexpr std::array<std::uint8_t, 256> kValues = [] {
    std::array<std::uint8_t, 256> table{};
    // Every byte that is not a hex digit keeps 0xFF, so its high bits are set and `decode` and
    // `is_hex` can tell it apart from the values 0-15.
    table.fill(0xFF);
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        table['a' + i] = static_cast<std::uint8_t>(10 + i);
        table['A' + i] = static_cast<std::uint8_t>(10 + i);
    }
    return table;
}();

// Decodes 2 * count digits into out; the position of the first bad character, or -1.
std::ptrdiff_t decode(const char* text, std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t high = kValues[static_cast<unsigned char>(text[2 * i])];
        std::uint8_t low = kValues[static_cast<unsigned char>(text[2 * i + 1])];
        // Valid digits are 0-15, so any high bit in either value marks a bad one. The high digit
        // is blamed first. For example, "0g" gives high 0 and low 0xFF, so the position returned
        // is 1.
        if ((high | low) & 0xF0) return static_cast<std::ptrdiff_t>(high & 0xF0 ? 2 * i : 2 * i + 1);
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return -1;
}

}  // namespace

void hex_encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
    std::size_t start = out.size();
    // Grows `out` once and writes through a pointer past the old content, which keeps any text
    // already there.
    out.resize(start + 2 * bytes.size());
    char* p = out.data() + start;
    for (std::uint8_t b : bytes) {
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 0x0F];
    }
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    hex_encode_append(bytes, out);
    return out;
}

std::string hex_encode(std::string_view bytes) {
    return hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
    // Decoding reads digits in pairs, so an odd length is refused before any byte is decoded.
    if (text.size() % 2 != 0) return fail("Odd number of digits");
    std::vector<std::uint8_t> out(text.size() / 2);
    if (auto bad = decode(text.data(), out.size(), out.data()); bad >= 0) {
        std::string shown(1, text[static_cast<std::size_t>(bad)]);
        return fail("Invalid character '" + shown + "' at position " + std::to_string(bad));
    }
    return out;
}

bool hex_decode_into(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    out.resize(text.size() / 2);
    return decode(text.data(), out.size(), out.data()) < 0;
}

bool hex_decode_to(std::string_view text, std::span<std::uint8_t> out) {
    // Only an exact length match is accepted; shorter or longer text fails without decoding.
    if (text.size() != 2 * out.size()) return false;
    return decode(text.data(), out.size(), out.data()) < 0;
}

bool is_hex(std::string_view text) {
    if (text.size() % 2 != 0) return false;
    for (char c : text)
        if (kValues[static_cast<unsigned char>(c)] == 0xFF) return false;
    return true;
}

}  // namespace vantorell::crypto
