// Key derivation: the Argon2id key text from the stored salt and a password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "crypto/keys.hpp"
#include "records_fixture.hpp"

namespace {

namespace cmd = vantorell::commands;
namespace crypto = vantorell::crypto;
using records_fixture::set_setting;
using testing_support::TestApp;

// Reference keys from the argon2 command-line tool, computed once:
//   echo -n "<salt>-<password>" | argon2 "<salt>" -id -t 2 -k 19456 -p 1 -l 32 -r
struct KnownKey {
    // salt_text serves both as the Argon2 salt and as the start of the hashed input, as the
    // command above shows; key_text is the 32-byte key written as 64 lowercase hex characters.
    std::string salt_text;
    std::string password;
    std::string key_text;
};
// The table covers an empty password, a password of multi-byte characters and the shortest
// accepted salt, all under the same parameters.
const KnownKey kKnownKeys[] = {
    {"Q2hvb3NlIGEgc2FsdCB0ZQ", "correct horse battery",
     "86c02a3b17c5beb7777c3fb50723a7f03113ef1f8ac6298d3b1f51bf2a819ab8"},
    {"Q2hvb3NlIGEgc2FsdCB0ZQ", "", "fda5725b5db2b7a27255c3fa79fcd7debcbeaf44f20e49b8edd3476a52f1afda"},
    {"zX9+/0aBcDeFgHiJkLmNoP", "p\xC3\xA4sswörd \xE2\x98\x83 long enough",
     "145a6744073ef475fa02c48d14c823d5c84e829af12f2f9a2bb2afa0e2402630"},
    // The shortest salt Argon2 takes.
    {"abcdefgh", "x", "798216b29630e898a7acf6cabba7bf2f001fb7bb421f098db6808283fdfb6584"},
};

// Uppercase hex is refused, so the check also pins down the case that key_text writes.
bool is_key_text(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

TEST(KeyDerivation, MatchesTheReferenceTool) {
    for (const auto& known : kKnownKeys) {
        // Without a build argument the chosen build does the derivation.
        auto key = crypto::generate_password_hash(known.salt_text, known.password);
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(crypto::key_text(*key), known.key_text) << known.salt_text << " / " << known.password;
    }
}

// Every build of the memory filler that this machine can run, not only the one derivations pick.
TEST(KeyDerivation, EveryBuildThatRunsHereGivesTheSameKeys) {
    const auto builds = crypto::runnable_argon2_builds();
    ASSERT_FALSE(builds.empty());
    // Derivations use the first runnable build, so the list must start with the chosen one.
    EXPECT_EQ(builds.front(), crypto::chosen_argon2_build());
    EXPECT_TRUE(crypto::argon2_build_runs_here(crypto::Argon2Build::reference));
    for (auto build : builds) {
        for (const auto& known : kKnownKeys) {
            auto key = crypto::generate_password_hash(known.salt_text, known.password, build);
            ASSERT_TRUE(key) << key.error();
            EXPECT_EQ(crypto::key_text(*key), known.key_text)
                << crypto::argon2_build_name(build) << ": " << known.salt_text << " / " << known.password;
        }
        // A seven-byte salt must fail in every build with the same prefix as the default
        // derivation.
        auto short_salt = crypto::generate_password_hash("abcdefg", "password", build);
        ASSERT_FALSE(short_salt);
        EXPECT_TRUE(short_salt.error().starts_with("Failed to generate password hash. Cause: "));
    }
}

// What the argon2 command-line tool derives for the input "<salt>-<password>" under the salt.
std::string reference_tool_key(const std::string& salt_text, const std::string& password) {
    // The process id in the name keeps test processes that run at the same time from sharing one
    // input file.
    const auto input_file =
        std::filesystem::temp_directory_path() / ("vantorell-argon2-input-" + std::to_string(::getpid()));
    {
        // The inner scope closes the file, so the tool reads everything written before it starts.
        std::ofstream input(input_file, std::ios::binary);
        input << salt_text << '-' << password;
    }
    // The salt texts below are base64 characters only: single quotes keep them whole.
    const std::string command =
        "argon2 '" + salt_text + "' -id -t 2 -k 19456 -p 1 -l 32 -r < '" + input_file.string() + "' 2>&1";
    std::string output;
    // If popen fails the output stays empty and the size check on the caller's side fails.
    if (FILE* tool = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, tool)) output += buffer;
        // A non-zero exit puts a prefix in front of the output, so it can never pass as a
        // 64-character key.
        if (pclose(tool) != 0) output = "argon2 failed: " + output;
    }
    std::filesystem::remove(input_file);
    while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) output.pop_back();
    return output;
}

// Inputs the table above does not hold: salts and passwords drawn at random, with password inputs
// on both sides of BLAKE2b's 64-byte block (the tool takes at most 127 bytes), each derived by
// every build at the same time on threads of its own, against the tool run now.
TEST(KeyDerivation, EveryBuildAgreesWithTheArgon2Tool) {
    // A missing tool makes the test fail rather than skip.
    ASSERT_EQ(std::system("command -v argon2 > /dev/null"), 0)
        << "the argon2 tool (Debian package argon2) is missing: scripts/setup.sh installs it";
    static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A fixed seed draws the same salts and passwords on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    auto draw = [&](std::size_t length, bool any_byte) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += any_byte ? static_cast<char>(1 + random() % 255) : kBase64[random() % 64];
        return text;
    };
    const auto builds = crypto::runnable_argon2_builds();
    // The tool's input is salt, '-' and password: 41 bytes with a 22-byte salt make exactly 64,
    // and 104 with a 10-byte salt make 115, within the tool's limit.
    for (const std::size_t password_length : {0, 1, 40, 41, 63, 64, 104}) {
        // Odd lengths take a 22-character salt, even ones 8 + length % 17 characters, for example
        // 64 gives 8 + 13 = 21.
        const std::string salt_text = draw(password_length % 2 ? 22 : 8 + password_length % 17, false);
        const std::string password = draw(password_length, true);
        const std::string expected = reference_tool_key(salt_text, password);
        ASSERT_EQ(expected.size(), 64u) << expected;
        // Each thread writes only its own slot, and the slots are read after every join, so no
        // lock is needed.
        std::vector<std::string> keys(builds.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < builds.size(); ++i)
            threads.emplace_back([&, i] {
                auto key = crypto::generate_password_hash(salt_text, password, builds[i]);
                // A failed derivation stores its error text, which then shows in the mismatch
                // message.
                keys[i] = key ? crypto::key_text(*key) : key.error();
            });
        for (auto& thread : threads) thread.join();
        for (std::size_t i = 0; i < builds.size(); ++i)
            EXPECT_EQ(keys[i], expected) << crypto::argon2_build_name(builds[i]) << ", salt " << salt_text
                                         << ", password of " << password_length << " bytes";
    }
}

TEST(KeyDerivation, RefusesASaltShorterThanEightBytes) {
    // Seven bytes, one below the eight-byte minimum.
    auto key = crypto::generate_password_hash("abcdefg", "password");
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().starts_with("Failed to generate password hash. Cause: ")) << key.error();
    EXPECT_NE(key.error().find("short"), std::string::npos) << key.error();
}

class HashPassword : public ::testing::Test {
protected:
    // Each test starts from a store prepared anew by the fixture.
    void SetUp() override { records_fixture::prepare_store(app); }
    TestApp app;
};

TEST_F(HashPassword, DerivesFromTheStoredSaltInEitherCase) {
    for (const auto& known : kKnownKeys) {
        // The setting holds the hex of the salt text, which hash_password decodes before deriving.
        std::string stored = crypto::hex_encode(std::string_view(known.salt_text));
        std::string upper = stored;
        // The same salt in uppercase hex must give the same key.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        for (const auto& value : {stored, upper}) {
            set_setting(app, "encryption.salt", value);
            auto key = cmd::hash_password(app, known.password);
            ASSERT_TRUE(key) << key.error();
            EXPECT_EQ(*key, known.key_text) << value;
            EXPECT_TRUE(is_key_text(*key));
        }
    }
    // A different password gives a different key under the same salt.
    EXPECT_NE(*cmd::hash_password(app, "correct horse battery!"), kKnownKeys[0].key_text);
}

TEST_F(HashPassword, CallsAtTheSameTimeAgree) {
    // Threads alternate between the first two entries, which share a salt, so one stored salt
    // serves all four calls.
    std::vector<std::string> keys(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < keys.size(); ++i)
        threads.emplace_back(
            [&, i] { keys[i] = cmd::hash_password(app, kKnownKeys[i % 2].password).value_or("failed"); });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], kKnownKeys[i % 2].key_text) << i;
}

// More derivations at once than the derivation memory kept for reuse: each still gets a block of
// its own, and reused blocks carry nothing of the derivation before.
TEST(KeyDerivation, ManyAtOnceAndOneAfterAnotherAgree) {
    std::vector<std::string> keys(9);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < keys.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 2; ++round) {
                // Each thread uses two different entries across its rounds, (i + round) % 4, so a
                // reused block meets another input.
                const auto& known = kKnownKeys[(i + round) % std::size(kKnownKeys)];
                auto key = crypto::generate_password_hash(known.salt_text, known.password);
                // Faults are collected as text; an empty string means both rounds were right.
                if (!key || crypto::key_text(*key) != known.key_text)
                    keys[i] += "wrong in round " + std::to_string(round);
            }
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], "") << i;
}

TEST_F(HashPassword, ReportsEachFaultOfTheStoredSalt) {
    struct Case {
        std::string stored_salt;
        std::string prefix;
        std::string detail;  // a piece of the diagnostic that names the fault
    };
    // The cases reach each stage in turn: hex decoding (odd length, a non-hex character), UTF-8
    // conversion (0xFF is never valid UTF-8), then Argon2 (seven bytes, or none from an empty
    // setting).
    const Case cases[] = {
        {"5132687", "Failed to decode salt hex value. Cause: ", "Odd"},
        {"51326876zz", "Failed to decode salt hex value. Cause: ", "'z' at position 8"},
        {"fffe", "Failed to convert application salt to string. Cause: ", "after 0 valid bytes"},
        {"6162fffe", "Failed to convert application salt to string. Cause: ", "after 2 valid bytes"},
        {"61626364656667", "Failed to generate password hash. Cause: ", "short"},
        {"", "Failed to generate password hash. Cause: ", "short"},
    };
    for (const auto& c : cases) {
        set_setting(app, "encryption.salt", c.stored_salt);
        // The password is fixed, so only the stored salt decides the failure.
        auto key = cmd::hash_password(app, "a long enough password");
        ASSERT_FALSE(key) << c.stored_salt;
        EXPECT_TRUE(key.error().starts_with(c.prefix)) << key.error();
        EXPECT_NE(key.error().find(c.detail), std::string::npos) << key.error();
    }
}

TEST_F(HashPassword, PassesOnStoreFailures) {
    // With the salt row gone, fetching the setting fails before any decoding.
    ASSERT_TRUE(store_fixture::open_store(app).execute("delete from settings where key = 'encryption.salt'"));
    auto missing = cmd::hash_password(app, "password");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to fetch the 'encryption.salt' setting. Cause: "))
        << missing.error();

    // This app's store was never prepared, and the expected text names its path.
    TestApp no_store;
    auto unopened = cmd::hash_password(no_store, "password");
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error(), "Failed to connect to the '" + no_store.store_path().string() + "' database.");
}

}  // namespace
