#include "crypto/cipher.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/text.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"

namespace vantorell::crypto {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Key bytes live on the stack only as long as a call needs them.
struct KeyBytes {
    std::array<std::uint8_t, kKeyBytes> bytes{};
    ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::string openssl_diagnostic(std::string_view fallback) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    return buffer.data();
}

bool decode_key(std::string_view text, KeyBytes& key) { return hex_decode_to(text, key.bytes); }
bool decode_nonce(std::string_view text, std::array<std::uint8_t, kNonceBytes>& nonce) {
    return hex_decode_to(text, nonce);
}

// Records are mostly ASCII: that is checked eight bytes at a time, and the full check starts
// from the first byte with its high bit set, which is where a multi-byte sequence begins.
bool plaintext_is_utf8(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) & 0x80) return is_valid_utf8(text.substr(i));
    return true;
}

// Listing decodes every row of the store, so the stored texts are decoded 32 digits at a time
// where the processor allows it; the rest goes through the shared table decoder.
#if defined(__x86_64__)
__attribute__((target("avx2"))) bool decode_hex_avx2(const char* text, std::size_t pairs, std::uint8_t* out,
                                                     std::size_t& done) {
    const __m256i zero_char = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i case_bit = _mm256_set1_epi8(0x20);
    const __m256i a_char = _mm256_set1_epi8('a');
    const __m256i five = _mm256_set1_epi8(5);
    const __m256i ten = _mm256_set1_epi8(10);
    const __m256i weights = _mm256_set1_epi16(0x0110);  // high digit x 16 + low digit x 1
    std::size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 2 * i));
        const __m256i digit = _mm256_sub_epi8(chars, zero_char);
        const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, nine), digit);
        const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(chars, case_bit), a_char);
        const __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, five), letter);
        if (_mm256_movemask_epi8(_mm256_or_si256(is_digit, is_letter)) != -1) return false;
        const __m256i values = _mm256_blendv_epi8(_mm256_add_epi8(letter, ten), digit, is_digit);
        const __m256i words = _mm256_maddubs_epi16(values, weights);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0b1000);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
    }
    done = i;
    return true;
}
#endif

bool decode_stored(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    const std::size_t pairs = text.size() / 2;
    std::size_t done = 0;
#if defined(__x86_64__)
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2 && pairs >= 16) {
        out.resize(pairs);
        if (!decode_hex_avx2(text.data(), pairs, out.data(), done)) return false;
        if (done == pairs) return true;
        std::span<std::uint8_t> rest(out.data() + done, pairs - done);
        return hex_decode_to(text.substr(2 * done), rest);
    }
#endif
    return hex_decode_into(text, out);
}

}  // namespace

Result<std::string> encrypt(std::string_view key_text, std::string_view nonce_text, std::string_view plaintext) {
    if (!is_hex(key_text)) return fail("Error decoding password hash. Cause: " + hex_decode(key_text).error());
    if (key_text.size() != 2 * kKeyBytes)
        return fail("Invalid password hash length: expected 32 bytes, got " + std::to_string(key_text.size() / 2) +
                    ".");
    if (!is_hex(nonce_text)) return fail("Failed to convert nonce to bytes. Cause: " + hex_decode(nonce_text).error());
    if (nonce_text.size() != 2 * kNonceBytes)
        return fail("Invalid nonce length: expected 12 bytes, got " + std::to_string(nonce_text.size() / 2) + ".");

    // A fresh nonce for every text: GCM under one key and a repeated nonce gives away the
    // plaintexts' differences and the authentication key.
    std::array<std::uint8_t, kNonceBytes> nonce{};
    if (auto drawn = fill_random(nonce); !drawn)
        return fail("Failed to generate a record nonce. Cause: " + drawn.error());
    KeyBytes key;
    decode_key(key_text, key);

    const auto refused = [](std::string_view why) {
        return fail("Failed to encrypt data string. Cause: " + openssl_diagnostic(why));
    };
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return refused("cannot create a cipher context");
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce.data()) != 1)
        return refused("cipher initialisation failed");

    std::vector<std::uint8_t> sealed(plaintext.size() + kTagBytes);
    const auto* in = reinterpret_cast<const std::uint8_t*>(plaintext.data());
    std::size_t done = 0;
    // EVP takes int lengths; long texts go through in pieces. GCM's own limit (about 64 GiB)
    // is enforced by OpenSSL and surfaces as a refusal here.
    while (done < plaintext.size()) {
        const int piece = static_cast<int>(std::min<std::size_t>(plaintext.size() - done, std::size_t{1} << 30));
        int written = 0;
        if (EVP_EncryptUpdate(ctx.get(), sealed.data() + done, &written, in + done, piece) != 1 || written != piece)
            return refused("the plaintext is too long for AES-256-GCM");
        done += static_cast<std::size_t>(piece);
    }
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), sealed.data() + done, &tail) != 1)
        return refused("finishing the encryption failed");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), sealed.data() + done) != 1)
        return refused("reading the authentication tag failed");
    std::string stored;
    stored.reserve(kRecordFormMark.size() + 2 * (nonce.size() + sealed.size()));
    stored += kRecordFormMark;
    hex_encode_append(nonce, stored);
    hex_encode_append(sealed, stored);
    return stored;
}

struct RecordDecryptor::State {
    CipherCtx ctx;
    std::array<std::uint8_t, kNonceBytes> installation_nonce{};
    bool has_installation_nonce = false;
    std::array<std::uint8_t, kNonceBytes> row_nonce{};
    std::vector<std::uint8_t> sealed;
};

RecordDecryptor::RecordDecryptor(std::unique_ptr<State> state) : state_(std::move(state)) {}
RecordDecryptor::RecordDecryptor(RecordDecryptor&&) noexcept = default;
RecordDecryptor& RecordDecryptor::operator=(RecordDecryptor&&) noexcept = default;
RecordDecryptor::~RecordDecryptor() = default;  // freeing the context wipes the key schedule

std::optional<RecordDecryptor> RecordDecryptor::create(std::string_view key_text, std::string_view nonce_text) {
    KeyBytes key;
    auto state = std::make_unique<State>();
    if (!decode_key(key_text, key)) return std::nullopt;
    state->has_installation_nonce = decode_nonce(nonce_text, state->installation_nonce);
    state->ctx.reset(EVP_CIPHER_CTX_new());
    if (!state->ctx) return std::nullopt;
    // The key schedule is set once here; every row only sets its nonce.
    if (EVP_DecryptInit_ex(state->ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nullptr) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return RecordDecryptor(std::move(state));
}

bool RecordDecryptor::open(std::string_view stored, std::string& out) {
    out.clear();
    State& s = *state_;
    const std::uint8_t* nonce = nullptr;
    if (stored.starts_with(kRecordFormMark)) {
        stored.remove_prefix(kRecordFormMark.size());
        if (stored.size() < 2 * kNonceBytes || !decode_nonce(stored.substr(0, 2 * kNonceBytes), s.row_nonce))
            return false;
        stored.remove_prefix(2 * kNonceBytes);
        nonce = s.row_nonce.data();
    } else {
        if (!s.has_installation_nonce) return false;
        nonce = s.installation_nonce.data();
    }
    if (!decode_stored(stored, s.sealed) || s.sealed.size() < kTagBytes) return false;
    const std::size_t length = s.sealed.size() - kTagBytes;
    if (length > static_cast<std::size_t>(INT_MAX)) return false;  // never a record of ours
    EVP_CIPHER_CTX* ctx = s.ctx.get();
    // Growing moves the text to a new buffer and frees the old one as it is, with whatever an
    // earlier row left in it.
    if (out.capacity() < length) secret::wipe(out);
    out.resize(length);
    int written = 0;
    int tail = 0;
    const bool opened =
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<std::uint8_t*>(out.data()), &written, s.sealed.data(),
                          static_cast<int>(length)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), s.sealed.data() + length) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<std::uint8_t*>(out.data()) + written, &tail) == 1 &&
        plaintext_is_utf8(out);
    if (!opened) {
        // GCM writes the plaintext before it checks the tag: nothing unverified may stay around.
        secret::wipe(out);
        out.clear();
        ERR_clear_error();
    }
    return opened;
}

std::optional<std::string> decrypt(std::string_view key_text, std::string_view nonce_text, std::string_view stored) {
    auto decryptor = RecordDecryptor::create(key_text, nonce_text);
    if (!decryptor) return std::nullopt;
    std::string plaintext;
    if (!decryptor->open(stored, plaintext)) return std::nullopt;
    return plaintext;
}

}  // namespace vantorell::crypto
