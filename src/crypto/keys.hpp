#pragma once
// Argon2id key derivation: the 32-byte record key from a salt text and a session password.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crypto/argon2_builds.hpp"

namespace vantorell::crypto {

inline constexpr std::size_t key_size = 32;
using DerivedKey = std::array<std::uint8_t, key_size>;

// Argon2id v0x13, 19456 KiB, 2 passes, 1 lane. The salt text is the salt and also the start of
// the password input ("<salt>-<password>"), so it enters the derivation twice.
// Fails with "Failed to generate password hash. Cause: ..." when Argon2 refuses its inputs.
// The caller owns the key and should wipe it (wipe_key) once it has been used.
// Runs the build that chosen_argon2_build() names.
Result<DerivedKey> generate_password_hash(std::string_view salt_text, std::string_view password);
// The same with a given build, which must run here (argon2_build_runs_here); else the chosen one runs.
Result<DerivedKey> generate_password_hash(std::string_view salt_text, std::string_view password, Argon2Build build);

// The key text: 64 lowercase hex characters.
std::string key_text(const DerivedKey& key);

void wipe_key(DerivedKey& key);

}  // namespace vantorell::crypto
