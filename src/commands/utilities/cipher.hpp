#pragma once
// The record cipher: AES-256-GCM, 96-bit nonce, 128-bit tag, no associated data.
// Stored record text = lowercase hex of (ciphertext || tag); 2 * (plaintext bytes + 16) characters.
// Key and nonce travel as hex texts (either case accepted).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vantorell::utilities {

// Fails, checked in this order: "Error decoding password hash. Cause: ..." (key not hex), a key
// that is not 32 bytes, "Failed to convert nonce to bytes. Cause: ..." (nonce not hex), a nonce
// that is not 12 bytes, "Failed to encrypt data string. Cause: ..." (cipher refusal).
Result<std::string> encrypt(std::string_view key_text, std::string_view nonce_text, std::string_view plaintext);

// The plaintext, or nothing when anything is wrong (bad key/nonce text, not hex, too short,
// tag mismatch, plaintext not UTF-8). Never an error text: callers decide what a miss means.
std::optional<std::string> decrypt(std::string_view key_text, std::string_view nonce_text, std::string_view stored);

// Opens many stored texts under one key and nonce with a single cipher context; what a
// listing of every row of the store uses. Not shareable between threads.
class RecordDecryptor {
public:
    // Nothing when the key or nonce text is unusable (then no row can open under them).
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

// Overwrites all the storage of a text that held a secret (up to its capacity); the string
// keeps its size, now all zero bytes.
void wipe(std::string& secret);

}  // namespace vantorell::utilities
