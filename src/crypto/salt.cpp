/*
 * Makes the installation salt and nonce texts from `fill_random` output. A salt is 16 bytes as
 * unpadded base64; the stored salt is the hex of that text, and a nonce is hex of its bytes.
 * `validate_salt` either accepts a supplied stored salt or makes a new one.
 */
#include "crypto/salt.hpp"

#include <array>
#include <cstdint>

#include "crypto/hex.hpp"
#include "crypto/random.hpp"

namespace vantorell::crypto {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard alphabet, no padding.
std::string base64_unpadded(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Gives the exact unpadded length: for 16 bytes, (64 + 2) / 3 = 22.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form a 24-bit group, which is split into four 6-bit alphabet indices.
        std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += kBase64[n >> 18 & 63];
        out += kBase64[n >> 12 & 63];
        out += kBase64[n >> 6 & 63];
        out += kBase64[n & 63];
    }
    // One leftover byte yields two characters and two yield three. For example, 16 bytes are five
    // full groups (20 characters) plus one byte (2 characters).
    if (std::size_t rest = bytes.size() - i; rest == 1) {
        std::uint32_t n = bytes[i] << 16;
        out += kBase64[n >> 18 & 63];
        out += kBase64[n >> 12 & 63];
    } else if (rest == 2) {
        std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8;
        out += kBase64[n >> 18 & 63];
        out += kBase64[n >> 12 & 63];
        out += kBase64[n >> 6 & 63];
    }
    return out;
}

}  // namespace

Result<std::string> new_salt_text() {
    std::array<std::uint8_t, 16> bytes{};
    if (auto filled = fill_random(bytes); !filled) return fail(filled.error());
    return base64_unpadded(bytes);
}

Result<std::string> new_stored_salt() {
    auto text = new_salt_text();
    if (!text) return text;
    // Hex of the 22 characters, so the stored value is 44 digits.
    return hex_encode(*text);
}

Result<std::string> new_nonce_text() {
    std::array<std::uint8_t, kNonceBytes> bytes{};
    if (auto filled = fill_random(bytes); !filled) return fail(filled.error());
    return hex_encode(bytes);
}

Result<std::string> validate_salt(std::string_view supplied) {
    if (supplied.empty()) return new_stored_salt();
    // Bytes, not characters: a multi-byte character counts for each of its bytes.
    if (supplied.size() != kStoredSaltLength)
        return fail("Invalid salt value. The value provided is not the correct length.");
    // The supplied text is returned with its letter case unchanged, since `is_hex` accepts either
    // case.
    if (!is_hex(supplied)) return fail("Invalid salt value. The salt must be a valid hexidecimal string.");
    return std::string(supplied);
}

}  // namespace vantorell::crypto
