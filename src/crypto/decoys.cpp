/*
 * Builds decoy records and shuffles texts, with every draw from SecureRandom.
 * generate_fake_records picks a decoy count, draws all the texts, and then fetches a nonce text
 * and a stored salt for each decoy, returning the first error either gives. shuffle_vec shuffles a
 * copy and leaves the input untouched.
 */
#include "crypto/decoys.hpp"

#include <cmath>
#include <utility>

#include "crypto/random.hpp"
#include "crypto/salt.hpp"

namespace vantorell::crypto {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Uniform in the closed interval [-0.1, 0.1]: 53 random bits spread over [0, 1], both ends
// reachable.
double length_factor(SecureRandom& random) {
    constexpr std::uint64_t kSteps = (std::uint64_t{1} << 53) - 1;
    // The shift keeps the top 53 bits (0 to 2^53 - 1), and dividing by 2^53 - 1 makes both 0 and 1
    // reachable.
    const double unit = static_cast<double>(random() >> 11) / static_cast<double>(kSteps);
    return -0.1 + 0.2 * unit;
}

std::string random_alphanumeric(SecureRandom& random, std::size_t length) {
    std::string text(length, '\0');
    // One 64-bit draw yields eight bytes; a byte below 248 (4 x 62) maps to a character without bias.
    std::uint64_t word = 0;
    int left = 0;
    for (std::size_t i = 0; i < length;) {
        if (left == 0) {
            word = random();
            left = 8;
        }
        const auto byte = static_cast<std::uint8_t>(word);
        word >>= 8;
        --left;
        // Bytes 248 to 255 are dropped, so each of the 62 characters gets exactly four byte
        // values; byte 70, for example, gives index 8, which is 'I'.
        if (byte < 248) text[i++] = kAlphabet[byte % 62];
    }
    return text;
}

}  // namespace

Result<std::vector<FakeRecord>> generate_fake_records(std::size_t n, std::uint8_t smallest, std::uint8_t largest) {
    SecureRandom random;
    if (largest < smallest) std::swap(smallest, largest);
    // With smallest 2 and largest 5, this is 2 plus a draw below 4, which gives 2 to 5.
    const std::size_t count =
        smallest == largest ? smallest : smallest + uniform_below(random, std::uint64_t{largest} - smallest + 1);

    std::vector<FakeRecord> decoys(count);
    for (auto& decoy : decoys) {
        // For n = 100, lengths run from about 90 to 110.
        const double length = std::trunc((1.0 + length_factor(random)) * static_cast<double>(n));
        decoy.fake_text = random_alphanumeric(random, static_cast<std::size_t>(length));
    }
    for (auto& decoy : decoys) {
        auto nonce = new_nonce_text();
        if (!nonce) return fail(nonce.error());
        auto password = new_stored_salt();
        if (!password) return fail(password.error());
        decoy.fake_nonce = std::move(*nonce);
        decoy.fake_password = std::move(*password);
    }
    return decoys;
}

std::vector<std::string> shuffle_vec(const std::vector<std::string>& texts) {
    std::vector<std::string> copy = texts;
    if (copy.size() < 2) return copy;
    SecureRandom random;
    for (std::size_t i = copy.size() - 1; i > 0; --i) {
        // j may equal i, so an element can stay where it is, as a uniform shuffle requires.
        const auto j = static_cast<std::size_t>(uniform_below(random, i + 1));
        std::swap(copy[i], copy[j]);
    }
    return copy;
}

}  // namespace vantorell::crypto
