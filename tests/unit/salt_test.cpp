// Salt and nonce texts, hex text and the random source.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>
#include <set>
#include <string>

#include "base/text.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "crypto/salt.hpp"

namespace {

using namespace vantorell::crypto;
using vantorell::is_valid_utf8;
using vantorell::quoted;

// Exact error texts validate_salt returns for a wrong length and for non-hex content.
const std::string kLengthError = "Invalid salt value. The value provided is not the correct length.";
const std::string kHexError = "Invalid salt value. The salt must be a valid hexidecimal string.";

// Accepts only the digits 0 to 9 and the letters a to f. An empty text passes.
bool is_lower_hex(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Empty input makes validate_salt generate a salt. The result is 44 lower-case hex digits encoding
// 22 characters, and fifty draws are all distinct.
TEST(Salt, EmptyInputGivesNewStoredSaltOfBase64Characters) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto salt = validate_salt("");
        ASSERT_TRUE(salt) << salt.error();
        ASSERT_EQ(salt->size(), 44u);
        EXPECT_TRUE(is_lower_hex(*salt)) << *salt;
        auto chars = hex_decode(*salt);
        ASSERT_TRUE(chars);
        ASSERT_EQ(chars->size(), 22u);
        // Only the base64 alphabet appears, with no '=' padding.
        for (auto c : *chars) EXPECT_TRUE(std::isalnum(c) || c == '+' || c == '/') << int(c);
        // 16 bytes fill 128 of the 132 bits of 22 characters: the last one has its low four bits clear.
        EXPECT_NE(std::string_view("AQgw").find(static_cast<char>(chars->back())), std::string_view::npos)
            << int(chars->back());
        seen.insert(*salt);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// The length check runs first. "a" and 43 or 45 digits fail on length, while 44 characters ending
// in 'g' pass length and fail the hex check.
TEST(Salt, SuppliedValueIsCheckedForLengthThenHexDigits) {
    struct Case {
        std::string input;
        std::string expected;  // the value itself, or the error text
        bool ok;
    };
    const std::string upper(44, 'F');
    const std::string mixed = "0123456789abcdefABCDEF0123456789abcdefABCDEF";
    // Valid upper-case and mixed-case salts are returned unchanged, not lower-cased.
    const Case cases[] = {
        {std::string(43, 'a'), kLengthError, false},
        {std::string(45, 'a'), kLengthError, false},
        {"a", kLengthError, false},
        {std::string(43, 'a') + "g", kHexError, false},
        {std::string(42, 'a') + " a", kHexError, false},
        // The length counts bytes: 22 two-byte characters pass it and fail the hex check,
        {[] {
             std::string s;
             for (int i = 0; i < 22; ++i) s += "\xc3\xa9";
             return s;
         }(),
         kHexError, false},
        // 23 of them (46 bytes) fail the length.
        {[] {
             std::string s;
             for (int i = 0; i < 23; ++i) s += "\xc3\xa9";
             return s;
         }(),
         kLengthError, false},
        {upper, upper, true},
        {mixed, mixed, true},
    };
    for (const auto& c : cases) {
        auto result = validate_salt(c.input);
        ASSERT_EQ(result.has_value(), c.ok) << c.input;
        EXPECT_EQ(c.ok ? *result : result.error(), c.expected) << c.input;
    }
}

// 24 hex digits are 12 bytes. Two draws in a row differ.
TEST(Salt, NonceTextsAreTwelveRandomBytesInLowerHex) {
    auto a = new_nonce_text();
    auto b = new_nonce_text();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 24u);
    EXPECT_TRUE(is_lower_hex(*a)) << *a;
    EXPECT_NE(*a, *b);
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff, 0x10};
    EXPECT_EQ(hex_encode(bytes), "000fa5ff10");
    EXPECT_EQ(hex_encode(std::string_view("AZ")), "415a");
    EXPECT_EQ(*hex_decode("000FA5ff10"), bytes);
    EXPECT_TRUE(hex_decode("")->empty());

    // Decode errors name the first bad character and its zero-based position. An odd digit count
    // is reported on its own.
    EXPECT_EQ(hex_decode("abc").error(), "Odd number of digits");
    EXPECT_EQ(hex_decode("0g").error(), "Invalid character 'g' at position 1");
    EXPECT_EQ(hex_decode("zz00").error(), "Invalid character 'z' at position 0");

    // hex_decode_into replaces the vector's contents: 100 sevens become the single byte 0xa5. A
    // trailing space fails.
    std::vector<std::uint8_t> reused(100, 7);
    EXPECT_TRUE(hex_decode_into("A5", reused));
    EXPECT_EQ(reused, std::vector<std::uint8_t>{0xa5});
    EXPECT_FALSE(hex_decode_into("a5 ", reused));

    // hex_decode_to needs exactly twice the array's size in digits, so six digits into two bytes
    // fail.
    std::array<std::uint8_t, 2> fixed{};
    EXPECT_TRUE(hex_decode_to("beEF", fixed));
    EXPECT_EQ(fixed, (std::array<std::uint8_t, 2>{0xbe, 0xef}));
    EXPECT_FALSE(hex_decode_to("beef00", fixed));

    // is_hex rejects an odd count ("0") and an embedded NUL byte.
    EXPECT_TRUE(is_hex("09afAF"));
    EXPECT_FALSE(is_hex("0"));
    EXPECT_FALSE(is_hex(std::string("0\0", 2)));
}

// All 256 byte values survive encoding, and decoding also works from the upper-cased text.
TEST(Hex, EveryByteRoundTrips) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    auto text = hex_encode(all);
    EXPECT_EQ(*hex_decode(text), all);
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(*hex_decode(upper), all);
}

TEST(Random, FillsAndDrawsSpreadValues) {
    auto bytes = random_bytes(64);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 64u);
    EXPECT_FALSE(std::all_of(bytes->begin(), bytes->end(), [](auto b) { return b == 0; }));

    // SecureRandom serves as the bit source for a standard distribution. 600 rolls of a six-sided
    // die must show every face.
    SecureRandom random;
    std::set<std::uint64_t> values;
    for (int i = 0; i < 100; ++i) values.insert(random());  // crosses the buffer refill
    EXPECT_EQ(values.size(), 100u);
    std::uniform_int_distribution<int> die(0, 5);
    std::set<int> faces;
    for (int i = 0; i < 600; ++i) faces.insert(die(random));
    EXPECT_EQ(faces.size(), 6u);
}

TEST(Text, QuotesEscapesAndUtf8Checks) {
    EXPECT_EQ(quoted("plain"), "\"plain\"");
    EXPECT_EQ(quoted("a \"b\" \\ c\nd\te\x01"), "\"a \\\"b\\\" \\\\ c\\nd\\te\\u{1}\"");
    // Valid UTF-8 is kept as raw bytes, while an invalid byte is written as \x followed by its
    // hex.
    EXPECT_EQ(quoted("caf\xc3\xa9 \xff"), "\"caf\xc3\xa9 \\xff\"");
    EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xe3\x80\x80"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xe3\x80"));      // cut short
}

}  // namespace
