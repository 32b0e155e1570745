#pragma once
// The record cipher: AES-256-GCM, 96-bit nonce, 128-bit tag, no associated data.
//
// A stored record text comes in two forms:
//   current: kRecordFormMark, then lowercase hex of (nonce || ciphertext || tag), the nonce drawn
//            afresh for every encryption: 2 * plaintext bytes + 59 characters;
//   older:   lowercase hex of (ciphertext || tag) alone, under the installation nonce (the
//            `encryption.nonce` setting) that every record of a key once shared:
//            2 * (plaintext bytes + 16) characters.
// Only the current form is written; both are read, and an older text stays as it is until its
// record is next written. Key, nonce and stored texts are read with hex digits of either case.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "secret/wipe.hpp"

namespace vantorell::crypto {

// Opens every stored record text of the current form. It cannot be hexadecimal, so an older
// text is never taken for a current one; and it needs no escaping inside a JSON string.
inline constexpr std::string_view kRecordFormMark = "v2:";

// The current form under a nonce of its own from the operating system's random source.
// `nonce_text` (the installation nonce, or a decoy's own) is not used for the text, but still
// checked: creations and updates fail on a broken nonce setting as they always have.
// Fails, checked in this order: "Error decoding password hash. Cause: ..." (key not hex), a key
// that is not 32 bytes, "Failed to convert nonce to bytes. Cause: ..." (nonce not hex), a nonce
// that is not 12 bytes, "Failed to generate a record nonce. Cause: ..." (random source),
// "Failed to encrypt data string. Cause: ..." (cipher refusal).
Result<std::string> encrypt(std::string_view key_text, std::string_view nonce_text, std::string_view plaintext);

// The plaintext of either form: a current text opens with the nonce it carries, an older one
// with `nonce_text`. Nothing when anything is wrong (bad key text, an older text with a bad nonce
// text, not hex, too short, tag mismatch, plaintext not UTF-8). Never an error text: callers
// decide what a miss means.
std::optional<std::string> decrypt(std::string_view key_text, std::string_view nonce_text, std::string_view stored);

// Opens many stored texts of either form under one key with a single cipher context; what a
// listing of every row of the store uses. Not shareable between threads.
class RecordDecryptor {
public:
    // Nothing when the key text is unusable (then no row can open under it). An unusable
    // installation nonce text only keeps the older texts shut.
    static std::optional<RecordDecryptor> create(std::string_view key_text, std::string_view nonce_text);

    RecordDecryptor(RecordDecryptor&&) noexcept;
    RecordDecryptor& operator=(RecordDecryptor&&) noexcept;
    ~RecordDecryptor();

    // Writes the plaintext into `out` (reusing its capacity) and yields true when the stored
    // text opens and the plaintext is UTF-8; false otherwise (then `out` holds no plaintext).
    bool open(std::string_view stored, std::string& out);

private:
    struct State;
    explicit RecordDecryptor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vantorell::crypto
