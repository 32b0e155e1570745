// Random draws: the password generator command, decoy records and the shuffle.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <set>

#include "commands/commands.hpp"
#include "crypto/decoys.hpp"
#include "crypto/hex.hpp"

namespace {

namespace cmd = vantorell::commands;
namespace crypto = vantorell::crypto;

// Splits UTF-8 text into its characters.
std::vector<std::string> characters(const std::string& text) {
    // The width comes from the lead byte alone and continuation bytes are never checked, so only
    // well-formed UTF-8 such as the generator's output splits correctly: a lead below 0x80 is one
    // byte, below 0xE0 two, below 0xF0 three, else four.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // substr stops at the end of the text, so a cut-off last character comes out shorter
        // instead of reading past the end.
        out.push_back(text.substr(i, width));
        i += width;
    }
    return out;
}

TEST(SelectRandomCharacters, NonPositiveLengthsGiveTheEmptyText) {
    // The cases include an empty set and INT32_MIN: a non-positive length gives the empty text
    // even where a positive one would be refused for the empty set.
    const std::pair<std::string, std::int32_t> cases[] = {{"abc", 0}, {"", 0}, {"abc", -5}, {"", INT32_MIN}};
    for (const auto& [text, length] : cases) EXPECT_EQ(cmd::select_random_characters(text, length), "") << length;
}

TEST(SelectRandomCharacters, DrawsWholeCharactersOfTheSet) {
    // A set of one character has a single outcome, so the whole text can be compared exactly.
    EXPECT_EQ(cmd::select_random_characters("x", 5), "xxxxx");

    const std::string accented = "\xC3\xA9\xC3\xA0\xC3\xBC";  // é à ü
    auto three = cmd::select_random_characters(accented, 3);
    ASSERT_TRUE(three) << three.error();
    // Three two-byte characters take six bytes, so the size shows that each draw is a whole
    // character and not a single byte.
    EXPECT_EQ(three->size(), 6u);
    for (const auto& c : characters(*three)) EXPECT_NE(accented.find(c), std::string::npos) << c;

    // The set mixes characters of one, three and four bytes; characters() splits the result back
    // into them.
    auto mixed = cmd::select_random_characters("a\xE2\x98\x83\xF0\x9F\x94\x91", 200);  // a ☃ 🔑
    ASSERT_TRUE(mixed);
    const auto drawn = characters(*mixed);
    EXPECT_EQ(drawn.size(), 200u);
    // Each of the three characters is missed by all 200 draws with probability (2/3)^200, below
    // 1e-35, so all three must appear.
    EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.end()),
              (std::set<std::string>{"a", "\xE2\x98\x83", "\xF0\x9F\x94\x91"}));
}

TEST(SelectRandomCharacters, ChoosesEachPositionEquallyOften) {
    // n draws of probability p: the share stays within 5 standard deviations.
    struct Case {
        std::string text;
        char counted;
        double share;
    };
    // In "aab" the letter 'a' holds two of three positions, so drawing by position gives it a
    // share of 2/3, not the 1/2 that drawing by distinct character would give.
    const Case cases[] = {{"ab", 'a', 0.5}, {"aab", 'a', 2.0 / 3.0}, {"abcdefghij", 'j', 0.1}};
    // One call draws at most 4096 characters: the sample is made of several calls.
    constexpr int kCalls = 15;
    // 15 calls of 4000 draws make 60,000, each call below the per-call bound.
    constexpr int kDraws = kCalls * 4000;
    for (const auto& c : cases) {
        std::string drawn;
        for (int call = 0; call < kCalls; ++call) {
            auto part = cmd::select_random_characters(c.text, kDraws / kCalls);
            ASSERT_TRUE(part) << part.error();
            drawn += *part;
        }
        ASSERT_EQ(drawn.size(), static_cast<std::size_t>(kDraws));
        // All sets here are of one-byte characters, so each byte of the result can be looked up in
        // the set.
        EXPECT_TRUE(
            std::all_of(drawn.begin(), drawn.end(), [&](char ch) { return c.text.find(ch) != std::string::npos; }));
        const double share = static_cast<double>(std::count(drawn.begin(), drawn.end(), c.counted)) / kDraws;
        // For "abcdefghij" with share 0.1: sigma = sqrt(0.1 * 0.9 / 60000) ≈ 0.00122, so the
        // counted share must lie within about 0.0939 to 0.1061.
        const double sigma = std::sqrt(c.share * (1 - c.share) / kDraws);
        EXPECT_NEAR(share, c.share, 5 * sigma) << c.text;
    }
}

TEST(SelectRandomCharacters, RejectsWhatItCannotAnswer) {
    // An empty set with a positive length has nothing to draw from, so the answer is an error text
    // and not an empty result.
    auto empty = cmd::select_random_characters("", 8);
    ASSERT_FALSE(empty);
    EXPECT_FALSE(empty.error().empty());

    // The bound: 4096 characters, whole ones also for characters of several bytes.
    auto largest = cmd::select_random_characters("ab", 4096);
    ASSERT_TRUE(largest);
    // The set has only one-byte characters, so 4096 bytes are 4096 characters.
    EXPECT_EQ(largest->size(), 4096u);
    auto widest = cmd::select_random_characters("\xF0\x9F\x94\x91", 4096);  // 🔑
    ASSERT_TRUE(widest);
    // 4096 four-byte characters make 16,384 bytes and are still accepted: the bound counts
    // characters, not bytes.
    EXPECT_EQ(characters(*widest).size(), 4096u);
    // Above it: a clear text naming the bound and the length asked for, for every length up to
    // the largest the bridge lets through (the web view's renderer failed on a 999,999 one).
    for (std::int32_t length : {4097, 999999, 1 << 20, INT32_MAX}) {
        // Each length gives the same text with the length written in decimal, for example "...;
        // 4097 were asked for." for 4097.
        auto too_long = cmd::select_random_characters("ab", length);
        ASSERT_FALSE(too_long) << length;
        EXPECT_EQ(too_long.error(), "A generated password can have at most 4096 characters; " + std::to_string(length) +
                                        " were asked for.");
    }
}

TEST(FakeRecords, CountsLengthsAndFormsFollowTheirRules) {
    constexpr std::size_t kRealLength = 400;
    std::map<std::size_t, int> counts;
    std::map<char, long> letters;
    std::set<std::string> passwords;
    long total_letters = 0;
    for (int call = 0; call < 360; ++call) {
        // The last two arguments bound the number of decoys, both ends included, as the counts
        // checked below show.
        auto decoys = crypto::generate_fake_records(kRealLength, 0, 5);
        ASSERT_TRUE(decoys) << decoys.error();
        ++counts[decoys->size()];
        for (const auto& decoy : *decoys) {
            // (1 + u) * n truncated with u in [-0.1, 0.1].
            EXPECT_GE(decoy.fake_text.size(), 360u);
            EXPECT_LE(decoy.fake_text.size(), 440u);
            for (char c : decoy.fake_text) ++letters[c];
            total_letters += static_cast<long>(decoy.fake_text.size());

            // The nonce is 24 lowercase hex characters.
            EXPECT_EQ(decoy.fake_nonce.size(), 24u);
            EXPECT_TRUE(std::all_of(decoy.fake_nonce.begin(), decoy.fake_nonce.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
            }));
            // The password is the hex of 22 base64 characters.
            auto password = crypto::hex_decode(decoy.fake_password);
            ASSERT_TRUE(password) << decoy.fake_password;
            // 22 bytes after decoding, each a base64 character.
            ASSERT_EQ(password->size(), 22u);
            EXPECT_TRUE(std::all_of(password->begin(), password->end(),
                                    [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '/'; }));
            passwords.insert(decoy.fake_password);
        }
    }
    // Every count from 0 to 5 must appear over the 360 calls, and the map size check below rules
    // out any count outside that range.
    for (std::size_t n = 0; n <= 5; ++n) EXPECT_GT(counts[n], 0) << n << " decoys never drawn";
    EXPECT_EQ(counts.size(), 6u);
    int total_decoys = 0;
    // Each count is weighted by how often it was drawn, for example 60 calls with 5 decoys add
    // 300.
    for (const auto& [n, times] : counts) total_decoys += static_cast<int>(n) * times;
    // The number of distinct passwords equals the number of decoys only if no password repeated
    // across all calls.
    EXPECT_EQ(passwords.size(), static_cast<std::size_t>(total_decoys)) << "a decoy password repeated";

    // Only the 62 letters and digits, each about equally often (a modulo bias would favour some by 25 %).
    ASSERT_EQ(letters.size(), 62u);
    // The number each of the 62 letters and digits would have under an even draw.
    const double expected = static_cast<double>(total_letters) / 62;
    for (const auto& [c, seen] : letters) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
        // Each letter's count must be within 12 % of the even share, which a 25 % bias would
        // exceed.
        EXPECT_NEAR(seen / expected, 1.0, 0.12) << c;
    }
}

TEST(FakeRecords, FixedRangesAndSmallLengths) {
    for (int call = 0; call < 20; ++call) {
        // Min and max of 5 fix the count; a real length of 3 gives 0.9 * 3 = 2.7 and 1.1 * 3 =
        // 3.3, truncated to 2 or 3.
        auto five = crypto::generate_fake_records(3, 5, 5);
        ASSERT_TRUE(five);
        ASSERT_EQ(five->size(), 5u);
        for (const auto& decoy : *five) EXPECT_TRUE(decoy.fake_text.size() == 2 || decoy.fake_text.size() == 3);
        // A range of zero to zero gives no decoys at all.
        auto none = crypto::generate_fake_records(100, 0, 0);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }
    // A real length of 0 gives (1 + u) * 0 = 0, so every fake text is empty.
    auto empty_texts = crypto::generate_fake_records(0, 2, 2);
    ASSERT_TRUE(empty_texts);
    for (const auto& decoy : *empty_texts) EXPECT_EQ(decoy.fake_text, "");
    // A length of 10 gives 9 or 10 (11 only for a factor of exactly 1.1).
    std::set<std::size_t> lengths;
    for (int call = 0; call < 200; ++call) {
        auto decoys = crypto::generate_fake_records(10, 5, 5);
        ASSERT_TRUE(decoys);
        for (const auto& decoy : *decoys) lengths.insert(decoy.fake_text.size());
    }
    for (std::size_t length : lengths) EXPECT_TRUE(length >= 9 && length <= 11) << length;
    // Over 1000 decoys both 9 and 10 must appear, so the factor is drawn on both sides of 1.
    EXPECT_TRUE(lengths.contains(9) && lengths.contains(10));
}

TEST(ShuffleVec, KeepsTheTextsInEveryOrder) {
    // Three distinct texts have 3! = 6 possible orders.
    const std::vector<std::string> texts = {"real", "d1", "d2"};
    std::set<std::vector<std::string>> orders;
    for (int call = 0; call < 300; ++call) {
        auto shuffled = crypto::shuffle_vec(texts);
        auto sorted = shuffled;
        // After sorting, the result must equal the input's texts, so none is lost, repeated or
        // changed.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::string>{"d1", "d2", "real"}));
        orders.insert(shuffled);
    }
    // All six orders must appear over 300 shuffles.
    EXPECT_EQ(orders.size(), 6u);
    // An empty list and a list of one come back as they went in.
    EXPECT_EQ(crypto::shuffle_vec({}), std::vector<std::string>{});
    EXPECT_EQ(crypto::shuffle_vec({"one"}), std::vector<std::string>{"one"});
}

}  // namespace
