// The record cipher: AES-256-GCM stored record texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "commands/utilities/cipher.hpp"

namespace {

namespace utilities = vantorell::utilities;

const std::string kKey = "86c02a3b17c5beb7777c3fb50723a7f03113ef1f8ac6298d3b1f51bf2a819ab8";
const std::string kOtherKey = "fda5725b5db2b7a27255c3fa79fcd7debcbeaf44f20e49b8edd3476a52f1afda";
const std::string kNonce = "00112233445566778899aabb";
const std::string kOtherNonce = "00112233445566778899aabc";

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST(RecordCipher, MatchesPublishedAesGcmVectors) {
    // AES-256-GCM with an all-zero key and nonce (McGrew and Viega, test cases 13 and 14).
    const std::string zero_key(64, '0');
    const std::string zero_nonce(24, '0');
    EXPECT_EQ(*utilities::encrypt(zero_key, zero_nonce, ""), "530f8afbc74536b9a963b4f1c4cb738b");
    EXPECT_EQ(*utilities::encrypt(zero_key, zero_nonce, std::string(16, '\0')),
              "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(RecordCipher, RoundTripsAndKeepsTheStoredForm) {
    const std::string plaintexts[] = {
        "",
        "a",
        R"({"name":"Bank","url":"https://bank.example","tags":["money"],"vantorell":{"ownerId":"x"}})",
        "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x94\x91",
        std::string(5000, 'r'),
        // Lengths around the 16-byte steps of the decoder.
        std::string(15, 'x'),
        std::string(17, 'y'),
        std::string(47, 'z'),
    };
    for (const auto& plaintext : plaintexts) {
        auto stored = utilities::encrypt(kKey, kNonce, plaintext);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(stored->size(), 2 * plaintext.size() + 32);
        EXPECT_TRUE(std::all_of(stored->begin(), stored->end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) << *stored;
        // Same key and nonce: the same text again, and keys and texts of either case open it.
        EXPECT_EQ(*utilities::encrypt(upper(kKey), upper(kNonce), plaintext), *stored);
        EXPECT_EQ(utilities::decrypt(kKey, kNonce, *stored), plaintext);
        EXPECT_EQ(utilities::decrypt(upper(kKey), upper(kNonce), upper(*stored)), plaintext);
    }
}

TEST(RecordCipher, DecryptYieldsNothingForAnythingButTheRightText) {
    const std::string stored = *utilities::encrypt(kKey, kNonce, R"({"name":"Mail"})");
    auto with_digit = [&](std::size_t position) {
        std::string changed = stored;
        changed[position] = changed[position] == '0' ? '1' : '0';
        return changed;
    };
    struct Case {
        const char* what;
        std::string key, nonce, stored;
    };
    const Case cases[] = {
        {"first digit changed", kKey, kNonce, with_digit(0)},
        {"a ciphertext digit changed", kKey, kNonce, with_digit(11)},
        {"last tag digit changed", kKey, kNonce, with_digit(stored.size() - 1)},
        {"cut by one byte", kKey, kNonce, stored.substr(0, stored.size() - 2)},
        {"cut by one digit", kKey, kNonce, stored.substr(0, stored.size() - 1)},
        {"shorter than a tag", kKey, kNonce, stored.substr(0, 30)},
        {"empty", kKey, kNonce, ""},
        {"not hex", kKey, kNonce, "zz" + stored.substr(2)},
        // Characters next to the hex ranges, inside a long text and near its end.
        {"'/' inside", kKey, kNonce, stored.substr(0, 20) + "/" + stored.substr(21)},
        {"':' inside", kKey, kNonce, stored.substr(0, 33) + ":" + stored.substr(34)},
        {"'@' inside", kKey, kNonce, stored.substr(0, 40) + "@" + stored.substr(41)},
        {"'G' inside", kKey, kNonce, stored.substr(0, 45) + "G" + stored.substr(46)},
        {"'`' inside", kKey, kNonce, stored.substr(0, 3) + "`" + stored.substr(4)},
        {"'g' near the end", kKey, kNonce, stored.substr(0, stored.size() - 3) + "g" + stored.substr(stored.size() - 2)},
        {"a high byte inside", kKey, kNonce, stored.substr(0, 10) + "\xC1" + stored.substr(11)},
        {"another key", kOtherKey, kNonce, stored},
        {"another nonce", kKey, kOtherNonce, stored},
        {"key of 31 bytes", kKey.substr(0, 62), kNonce, stored},
        {"key of 33 bytes", kKey + "00", kNonce, stored},
        {"key of odd length", kKey.substr(0, 63), kNonce, stored},
        {"nonce of 11 bytes", kKey, kNonce.substr(0, 22), stored},
        {"nonce of 13 bytes", kKey, kNonce + "00", stored},
        {"nonce not hex", kKey, "g" + kNonce.substr(1), stored},
        // Encrypted correctly, but the plaintext is not UTF-8.
        {"plaintext not UTF-8", kKey, kNonce, *utilities::encrypt(kKey, kNonce, "ok \xFF\xFE")},
    };
    for (const auto& c : cases) EXPECT_EQ(utilities::decrypt(c.key, c.nonce, c.stored), std::nullopt) << c.what;
}

TEST(RecordCipher, EncryptReportsKeyFaultsBeforeNonceFaults) {
    struct Case {
        std::string key, nonce;
        std::string prefix;
    };
    const std::string bad_nonce = "xyz";
    const Case cases[] = {
        {kKey.substr(0, 63), kNonce, "Error decoding password hash. Cause: "},
        {"q" + kKey.substr(1), kNonce, "Error decoding password hash. Cause: "},
        {kKey.substr(0, 63), bad_nonce, "Error decoding password hash. Cause: "},
        {kKey.substr(0, 62), kNonce, "Invalid password hash length"},
        {kKey + "00", bad_nonce, "Invalid password hash length"},
        {kKey, kNonce.substr(0, 23), "Failed to convert nonce to bytes. Cause: "},
        {kKey, "!" + kNonce.substr(1), "Failed to convert nonce to bytes. Cause: "},
        {kKey, kNonce.substr(0, 22), "Invalid nonce length"},
        {kKey, kNonce + "00", "Invalid nonce length"},
    };
    for (const auto& c : cases) {
        auto stored = utilities::encrypt(c.key, c.nonce, "text");
        ASSERT_FALSE(stored) << c.key << " " << c.nonce;
        EXPECT_TRUE(stored.error().starts_with(c.prefix)) << stored.error();
    }
}

TEST(RecordCipher, OneDecryptorOpensManyRowsInAnyMix) {
    auto decryptor = utilities::RecordDecryptor::create(kKey, kNonce);
    ASSERT_TRUE(decryptor);
    const std::string mine = *utilities::encrypt(kKey, kNonce, R"({"name":"A"})");
    const std::string longer = *utilities::encrypt(kKey, kNonce, std::string(700, 'b'));
    const std::string foreign = *utilities::encrypt(kOtherKey, kNonce, R"({"name":"B"})");
    std::string tampered = mine;
    tampered[4] = tampered[4] == 'a' ? 'b' : 'a';

    std::string out;
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(decryptor->open(foreign, out));
        EXPECT_TRUE(out.empty());  // nothing unverified is handed out
        ASSERT_TRUE(decryptor->open(mine, out));
        EXPECT_EQ(out, R"({"name":"A"})");
        EXPECT_FALSE(decryptor->open(tampered, out));
        ASSERT_TRUE(decryptor->open(longer, out));
        EXPECT_EQ(out, std::string(700, 'b'));
    }
    EXPECT_FALSE(utilities::RecordDecryptor::create(kKey.substr(2), kNonce));
    EXPECT_FALSE(utilities::RecordDecryptor::create(kKey, kNonce + "ff"));
}

}  // namespace
