// The record cipher's decrypt on arbitrary stored texts, keys and nonces: it never fails
// loudly, the one-context decryptor agrees with it, and whatever opens is UTF-8.
//
// Input: one mode byte, then the stored text. Mode bit 0 takes the key text and bit 1 the nonce
// text from the input too (each up to the first newline), so that malformed keys and nonces are
// tried as well as stored texts under a good key.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "crypto/cipher.hpp"
#include "fuzz_check.hpp"

namespace crypto = vantorell::crypto;

namespace {
const std::string kKeyText(64, 'a');
const std::string kNonce = "00112233445566778899aabb";

std::string_view take_line(std::string_view& rest) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string_view key = kKeyText, nonce = kNonce;
    if (mode & 1) key = take_line(rest);
    if (mode & 2) nonce = take_line(rest);

    auto opened = crypto::decrypt(key, nonce, rest);
    if (opened) FUZZ_CHECK(vantorell::is_valid_utf8(*opened));

    auto decryptor = crypto::RecordDecryptor::create(key, nonce);
    if (decryptor) {
        std::string out = "left over";
        bool ok = decryptor->open(rest, out);
        FUZZ_CHECK(ok == opened.has_value());
        if (ok) FUZZ_CHECK(out == *opened);
    }

    // What the cipher seals under a usable key and nonce opens again as it was.
    if (vantorell::is_valid_utf8(rest)) {
        auto sealed = crypto::encrypt(key, nonce, rest);
        if (sealed) {
            FUZZ_CHECK(sealed->starts_with(crypto::kRecordFormMark));
            FUZZ_CHECK(sealed->size() == crypto::kRecordFormMark.size() + 2 * (12 + rest.size() + 16));
            auto back = crypto::decrypt(key, nonce, *sealed);
            FUZZ_CHECK(back && *back == rest);
        }
    }
    return 0;
}
