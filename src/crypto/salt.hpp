#pragma once
// The installation salt and nonce texts.
//
// Salt text: 16 random bytes as unpadded standard base64 (22 characters). The setting
// `encryption.salt` stores the hex of those 22 characters (44 hex digits).
// Nonce text: 12 random bytes as 24 lowercase hex digits.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantorell::crypto {

inline constexpr std::size_t kSaltTextLength = 22;
inline constexpr std::size_t kStoredSaltLength = 44;
inline constexpr std::size_t kNonceBytes = 12;

// Empty input: a new stored salt value. Otherwise the input unchanged when it is 44 hex digits
// of either case, else one of the two "Invalid salt value. ..." texts.
Result<std::string> validate_salt(std::string_view supplied);

// A new salt text (22 base64 characters).
Result<std::string> new_salt_text();
// A new stored salt value: the hex of a new salt text.
Result<std::string> new_stored_salt();
// A new nonce text: 24 lowercase hex digits.
Result<std::string> new_nonce_text();

}  // namespace vantorell::crypto
