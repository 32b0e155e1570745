// The hex decoders and the salt check on arbitrary text: the three decoders agree with each
// other and with is_hex, a decoded text encodes back to its lower-case form, and validate_salt
// keeps exactly the 44-digit hex texts.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hex.hpp"
#include "crypto/salt.hpp"
#include "fuzz_check.hpp"

namespace crypto = vantorell::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto decoded = crypto::hex_decode(text);
    bool hex = crypto::is_hex(text);
    FUZZ_CHECK(decoded.has_value() == hex);
    if (!decoded) FUZZ_CHECK(!decoded.error().empty());

    std::vector<std::uint8_t> into(7, 0xEE);
    FUZZ_CHECK(crypto::hex_decode_into(text, into) == hex);

    std::vector<std::uint8_t> fixed(size / 2, 0);
    FUZZ_CHECK(crypto::hex_decode_to(text, fixed) == hex);

    if (hex) {
        FUZZ_CHECK(*decoded == into);
        FUZZ_CHECK(*decoded == fixed);
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        FUZZ_CHECK(crypto::hex_encode(std::span<const std::uint8_t>(*decoded)) == lower);
    }
    // A destination of the wrong size never takes the text.
    std::vector<std::uint8_t> short_by_one(size / 2 + 1, 0);
    FUZZ_CHECK(!crypto::hex_decode_to(text, short_by_one));

    auto salt = crypto::validate_salt(text);
    if (text.empty()) {
        FUZZ_CHECK(salt && salt->size() == crypto::kStoredSaltLength && crypto::is_hex(*salt));
    } else if (size == crypto::kStoredSaltLength && hex) {
        FUZZ_CHECK(salt && *salt == text);
    } else {
        FUZZ_CHECK(!salt && salt.error().starts_with("Invalid salt value."));
    }
    return 0;
}
