// The record cipher: AES-256-GCM stored record texts of both forms, checked against an
// independent AES-GCM implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "crypto/cipher.hpp"
#include "support/independent_gcm.hpp"

namespace {

namespace crypto = vantorell::crypto;
namespace gcm = testing_support::independent_gcm;
using Kind = gcm::Request::Kind;

// Each key is 64 hex digits, which is 32 bytes for AES-256. They differ throughout, so one cannot
// open the other's texts.
const std::string kKey = "86c02a3b17c5beb7777c3fb50723a7f03113ef1f8ac6298d3b1f51bf2a819ab8";
const std::string kOtherKey = "fda5725b5db2b7a27255c3fa79fcd7debcbeaf44f20e49b8edd3476a52f1afda";
// 24 hex digits give a 12-byte nonce. kOtherNonce differs from kNonce only in its last digit.
const std::string kNonce = "00112233445566778899aabb";
const std::string kOtherNonce = "00112233445566778899aabc";
const std::string kMark(crypto::kRecordFormMark);

// These cover empty input, multi-byte UTF-8, a long text, and lengths just below and above one
// 16-byte block and below three blocks.
const std::string kPlaintexts[] = {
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

// Used to check that hex input is read case-insensitively. Non-letters pass through unchanged.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// True for an empty view. It rejects capitals, so it shows that encrypt writes lowercase hex.
bool lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A text of the current form taken apart: the nonce it carries and ciphertext with tag.
struct Parts {
    std::string nonce, sealed;
};
// After the mark, the first 24 hex digits are the carried nonce. The rest is ciphertext followed
// by the 32-digit tag. EXPECT is used instead of ASSERT because the function must return a value.
Parts parts_of(const std::string& stored) {
    EXPECT_TRUE(stored.starts_with(kMark)) << stored;
    return {stored.substr(kMark.size(), 24), stored.substr(kMark.size() + 24)};
}

TEST(RecordCipher, PublishedAesGcmVectorsOpenInBothForms) {
    // AES-256-GCM with an all-zero key and nonce (McGrew and Viega, test cases 13 and 14).
    const std::string zero_key(64, '0');
    const std::string zero_nonce(24, '0');
    const std::string empty = "530f8afbc74536b9a963b4f1c4cb738b";
    const std::string block = "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919";
    // The first text is 32 digits, a tag with no ciphertext, so it opens to an empty string. The
    // second adds 16 bytes of ciphertext.
    EXPECT_EQ(crypto::decrypt(zero_key, zero_nonce, empty), "");
    EXPECT_EQ(crypto::decrypt(zero_key, zero_nonce, block), std::string(16, '\0'));
    // Carrying its nonce, the text opens whatever the installation nonce is.
    EXPECT_EQ(crypto::decrypt(zero_key, kNonce, kMark + zero_nonce + empty), "");
    EXPECT_EQ(crypto::decrypt(zero_key, kNonce, kMark + zero_nonce + block), std::string(16, '\0'));
}

TEST(RecordCipher, EveryEncryptionCarriesAFreshNonceAndOpensElsewhere) {
    std::vector<gcm::Request> checks;
    std::set<std::string> nonces;
    for (const auto& plaintext : kPlaintexts) {
        SCOPED_TRACE(plaintext.substr(0, 20));
        auto stored = crypto::encrypt(kKey, kNonce, plaintext);
        // Uppercase key and nonce text are accepted. The result still differs from stored because
        // each call picks its own nonce.
        auto again = crypto::encrypt(upper(kKey), upper(kNonce), plaintext);
        ASSERT_TRUE(stored && again) << (stored ? again.error() : stored.error());
        // The size is the mark plus 24 nonce digits, 2n ciphertext digits and 32 tag digits, so
        // the mark is 3 characters. For "a": 2 + 59 = 61.
        EXPECT_EQ(stored->size(), 2 * plaintext.size() + 59);
        EXPECT_TRUE(lower_hex(std::string_view(*stored).substr(kMark.size()))) << *stored;
        EXPECT_NE(*stored, *again);
        const Parts parts = parts_of(*stored);
        nonces.insert(parts.nonce);
        nonces.insert(parts_of(*again).nonce);

        EXPECT_EQ(crypto::decrypt(kKey, kNonce, *stored), plaintext);
        EXPECT_EQ(crypto::decrypt(kKey, kNonce, *again), plaintext);
        // Only the hex after the mark is uppercased. A capitalised mark is rejected, as a case
        // further down shows.
        EXPECT_EQ(crypto::decrypt(upper(kKey), kNonce, kMark + upper(stored->substr(kMark.size()))), plaintext);
        // The installation nonce is not needed to read it.
        EXPECT_EQ(crypto::decrypt(kKey, kOtherNonce, *stored), plaintext);
        // A text of the current form uses its carried nonce, so even an installation nonce that is
        // not hex does not matter.
        EXPECT_EQ(crypto::decrypt(kKey, "not a nonce", *stored), plaintext);
        // The independent implementation gets the carried nonce and the sealed part. The order of
        // checks follows kPlaintexts, so the indices line up at the end.
        checks.push_back({Kind::open, kKey, parts.nonce, parts.sealed});
    }
    // Eight plaintexts, each encrypted twice, must give 16 distinct nonces. None of them may reuse
    // the installation nonce.
    EXPECT_EQ(nonces.size(), 2 * std::size(kPlaintexts));
    EXPECT_FALSE(nonces.contains(kNonce));

    const auto opened = gcm::run(checks);
    for (std::size_t i = 0; i < opened.size(); ++i) EXPECT_EQ(opened[i], kPlaintexts[i]) << i;
}

TEST(RecordCipher, TextsOfTheOlderFormStillOpenUnderTheInstallationNonce) {
    std::vector<gcm::Request> seals;
    // The older form is plain ciphertext and tag sealed under the installation nonce, with no mark
    // and no stored nonce.
    for (const auto& plaintext : kPlaintexts) seals.push_back({Kind::seal, kKey, kNonce, plaintext});
    const auto older = gcm::run(seals);
    for (std::size_t i = 0; i < older.size(); ++i) {
        const std::string& stored = *older[i];
        const std::string& plaintext = kPlaintexts[i];
        SCOPED_TRACE(plaintext.substr(0, 20));
        // 2n ciphertext digits plus 32 tag digits, so "a" gives 34.
        EXPECT_EQ(stored.size(), 2 * plaintext.size() + 32);
        EXPECT_EQ(crypto::decrypt(kKey, kNonce, stored), plaintext);
        EXPECT_EQ(crypto::decrypt(upper(kKey), upper(kNonce), upper(stored)), plaintext);
        // Without a carried nonce, the older form opens only under the nonce it was sealed with.
        EXPECT_EQ(crypto::decrypt(kKey, kOtherNonce, stored), std::nullopt);
        EXPECT_EQ(crypto::decrypt(kOtherKey, kNonce, stored), std::nullopt);
    }
}

TEST(RecordCipher, DecryptYieldsNothingForAnythingButTheRightText) {
    const std::string record = R"({"name":"Mail"})";
    const std::string current = *crypto::encrypt(kKey, kNonce, record);
    const Parts parts = parts_of(current);
    const Parts other = parts_of(*crypto::encrypt(kKey, kNonce, record));
    const std::string older = gcm::seal(kKey, kNonce, record);
    // Sets the character to '0', or to '1' if it already is '0'. The text always changes and stays
    // hex.
    auto with_digit = [](std::string text, std::size_t position) {
        text[position] = text[position] == '0' ? '1' : '0';
        return text;
    };
    struct Case {
        const char* what;
        std::string key, nonce, stored;
    };
    // Byte cuts drop two digits and digit cuts leave an odd length. "Shorter than a tag" keeps 30
    // digits, under the 32 of a tag. Nonces of 11 and 13 bytes are 22 and 26 digits.
    const Case cases[] = {
        // The current form.
        {"a digit of the carried nonce changed", kKey, kNonce, with_digit(current, kMark.size() + 5)},
        {"a ciphertext digit changed", kKey, kNonce, with_digit(current, kMark.size() + 24 + 11)},
        {"last tag digit changed", kKey, kNonce, with_digit(current, current.size() - 1)},
        {"cut by one byte", kKey, kNonce, current.substr(0, current.size() - 2)},
        {"cut by one digit", kKey, kNonce, current.substr(0, current.size() - 1)},
        {"another encryption's nonce", kKey, kNonce, kMark + other.nonce + parts.sealed},
        {"the installation nonce in its place", kKey, kNonce, kMark + kNonce + parts.sealed},
        {"without its nonce", kKey, kNonce, kMark + parts.sealed},
        {"without its mark", kKey, kNonce, parts.nonce + parts.sealed},
        {"another key", kOtherKey, kNonce, current},
        {"the mark alone", kKey, kNonce, kMark},
        {"the mark and a short nonce", kKey, kNonce, kMark + parts.nonce.substr(0, 23)},
        {"the mark and a nonce only", kKey, kNonce, kMark + parts.nonce},
        {"shorter than a tag", kKey, kNonce, kMark + parts.nonce + parts.sealed.substr(0, 30)},
        {"nonce not hex", kKey, kNonce, kMark + "g" + current.substr(kMark.size() + 1)},
        {"ciphertext not hex", kKey, kNonce,
         current.substr(0, current.size() - 3) + "x" + current.substr(current.size() - 2)},
        {"mark in capitals", kKey, kNonce, upper(kMark) + current.substr(kMark.size())},
        {"mark twice", kKey, kNonce, kMark + current},
        {"space before the mark", kKey, kNonce, " " + current},
        {"a high byte inside", kKey, kNonce, current.substr(0, 40) + "\xC1" + current.substr(41)},
        // The older form.
        {"older: first digit changed", kKey, kNonce, with_digit(older, 0)},
        {"older: last tag digit changed", kKey, kNonce, with_digit(older, older.size() - 1)},
        {"older: cut by one byte", kKey, kNonce, older.substr(0, older.size() - 2)},
        {"older: cut by one digit", kKey, kNonce, older.substr(0, older.size() - 1)},
        {"older: shorter than a tag", kKey, kNonce, older.substr(0, 30)},
        {"older: another key", kOtherKey, kNonce, older},
        {"older: another nonce", kKey, kOtherNonce, older},
        {"older: nonce of 11 bytes", kKey, kNonce.substr(0, 22), older},
        {"older: nonce of 13 bytes", kKey, kNonce + "00", older},
        {"older: nonce not hex", kKey, "g" + kNonce.substr(1), older},
        // Characters next to the hex ranges, inside a long text and near its end.
        {"older: '/' inside", kKey, kNonce, older.substr(0, 20) + "/" + older.substr(21)},
        {"older: ':' inside", kKey, kNonce, older.substr(0, 33) + ":" + older.substr(34)},
        {"older: '@' inside", kKey, kNonce, older.substr(0, 40) + "@" + older.substr(41)},
        {"older: 'G' inside", kKey, kNonce, older.substr(0, 45) + "G" + older.substr(46)},
        {"older: '`' inside", kKey, kNonce, older.substr(0, 3) + "`" + older.substr(4)},
        {"empty", kKey, kNonce, ""},
        // Key texts that are no key, for either form.
        {"key of 31 bytes", kKey.substr(0, 62), kNonce, current},
        {"key of 33 bytes", kKey + "00", kNonce, current},
        {"key of odd length", kKey.substr(0, 63), kNonce, current},
        {"older: key of 31 bytes", kKey.substr(0, 62), kNonce, older},
        {"older: key not hex", "q" + kKey.substr(1), kNonce, older},
        // Encrypted correctly, but the plaintext is not UTF-8.
        {"plaintext not UTF-8", kKey, kNonce, *crypto::encrypt(kKey, kNonce, "ok \xFF\xFE")},
        {"older: plaintext not UTF-8", kKey, kNonce, gcm::seal(kKey, kNonce, "ok \xFF\xFE")},
    };
    // Every failure, whether malformed, forged or not UTF-8, comes back as nullopt with no reason
    // given.
    for (const auto& c : cases) EXPECT_EQ(crypto::decrypt(c.key, c.nonce, c.stored), std::nullopt) << c.what;
    // The untouched texts do open: the cases above fail for their change alone.
    EXPECT_EQ(crypto::decrypt(kKey, kNonce, current), record);
    EXPECT_EQ(crypto::decrypt(kKey, kNonce, older), record);
}

// Keys are checked first. An odd-length or non-hex key gives a decode error, a key of the wrong
// byte count gives a length error, and only then is the nonce checked the same way.
TEST(RecordCipher, EncryptReportsKeyFaultsBeforeNonceFaults) {
    struct Case {
        std::string key, nonce;
        std::string prefix;
    };
    const std::string bad_nonce = "xyz";
    // 63 digits is odd and 62 or 66 digits are 31 or 33 bytes. A nonce of 23 digits cannot be
    // decoded, while 22 or 26 digits are 11 or 13 bytes.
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
        auto stored = crypto::encrypt(c.key, c.nonce, "text");
        ASSERT_FALSE(stored) << c.key << " " << c.nonce;
        // Only the prefix is compared, since the cause that follows it is left free.
        EXPECT_TRUE(stored.error().starts_with(c.prefix)) << stored.error();
    }
}

// One decryptor built from the key and installation nonce is reused across current and older
// texts, long and short, in alternating order.
TEST(RecordCipher, OneDecryptorOpensManyRowsOfBothFormsInAnyMix) {
    const std::string longer_text(700, 'b');
    const std::string mine = *crypto::encrypt(kKey, kNonce, R"({"name":"A"})");
    const std::string longer = *crypto::encrypt(kKey, kNonce, longer_text);
    const std::string foreign = *crypto::encrypt(kOtherKey, kNonce, R"({"name":"B"})");
    const auto older = gcm::run({{Kind::seal, kKey, kNonce, R"({"name":"old"})"},
                                 {Kind::seal, kKey, kNonce, longer_text + "c"},
                                 {Kind::seal, kOtherKey, kNonce, R"({"name":"theirs"})"}});
    std::string tampered = mine;
    // The position past the mark plus 30 lies beyond the 24-digit nonce, inside the ciphertext.
    // Swapping to 'a' or 'b' keeps it hex.
    tampered[kMark.size() + 30] = tampered[kMark.size() + 30] == 'a' ? 'b' : 'a';

    auto decryptor = crypto::RecordDecryptor::create(kKey, kNonce);
    ASSERT_TRUE(decryptor);
    std::string out;
    // Three passes over the same mixed sequence check that one open leaves nothing behind that
    // changes a later result.
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(decryptor->open(foreign, out));
        EXPECT_TRUE(out.empty());  // nothing unverified is handed out
        ASSERT_TRUE(decryptor->open(mine, out));
        EXPECT_EQ(out, R"({"name":"A"})");
        ASSERT_TRUE(decryptor->open(*older[1], out));
        EXPECT_EQ(out, longer_text + "c");
        EXPECT_FALSE(decryptor->open(tampered, out));
        EXPECT_FALSE(decryptor->open(*older[2], out));
        ASSERT_TRUE(decryptor->open(longer, out));
        EXPECT_EQ(out, longer_text);
        ASSERT_TRUE(decryptor->open(*older[0], out));
        EXPECT_EQ(out, R"({"name":"old"})");
    }
    // A 62-digit key is 31 bytes, so no decryptor is made.
    EXPECT_FALSE(crypto::RecordDecryptor::create(kKey.substr(2), kNonce));

    // Without a usable installation nonce only the texts that carry their own still open.
    auto without_nonce = crypto::RecordDecryptor::create(kKey, kNonce + "ff");
    ASSERT_TRUE(without_nonce);
    EXPECT_TRUE(without_nonce->open(mine, out));
    EXPECT_FALSE(without_nonce->open(*older[0], out));
}

}  // namespace
