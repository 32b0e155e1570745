#pragma once
// Decoy records: rows of the same form as real ones that no user's key opens. Every random
// draw comes from the operating system's secure source (crypto::SecureRandom).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vantorell::crypto {

struct FakeRecord {
    std::string fake_text;      // random letters and digits
    std::string fake_nonce;     // 24 lowercase hex characters, handed to encrypt where a real
                                // record's creation hands the installation nonce; the stored
                                // decoy carries a fresh nonce of its own, as every record does
    std::string fake_password;  // 44 hex characters, made like a new stored salt value
};

// Between `smallest` and `largest` decoys (inclusive, uniform), each about n bytes long
// ((1 + u) * n truncated, u uniform in [-0.1, 0.1]). All texts are drawn before any nonce
// or password. Fails only if the random source does. The passwords are secrets: the caller
// wipes them once the decoys are encrypted.
Result<std::vector<FakeRecord>> generate_fake_records(std::size_t n, std::uint8_t smallest, std::uint8_t largest);

// A uniformly shuffled copy (Fisher-Yates).
std::vector<std::string> shuffle_vec(const std::vector<std::string>& texts);

// Unbiased integer uniform in [0, bound), bound > 0, from the given generator.
template <class Generator>
std::uint64_t uniform_below(Generator& generator, std::uint64_t bound) {
    // Lemire's multiply-and-reject: no modulo bias, rarely more than one draw.
    unsigned __int128 product = static_cast<unsigned __int128>(generator()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
        const std::uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(generator()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

}  // namespace vantorell::crypto
