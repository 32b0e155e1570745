// The settings commands and the setting getters.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/text.hpp"
#include "commands/commands.hpp"
#include "commands/utilities/settings.hpp"
#include "store_fixture.hpp"

namespace {

namespace cmd = vantorell::commands;
namespace utilities = vantorell::commands::utilities;
using store_fixture::stored_value;
using testing_support::TestApp;

// Each test starts from a migrated store with the six base rows. The commands take only the app
// and open their own connections.
class SettingsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        store_fixture::migrate(app);
        store_fixture::insert_base_settings(app);
    }
    // Each call opens a fresh direct connection and asserts that the statement succeeds, so a
    // setup statement that fails stops the test.
    void run(const std::string& sql) { ASSERT_TRUE(store_fixture::open_store(app).execute(sql)); }
    TestApp app;
};

TEST_F(SettingsCommands, ListsAreCompactJsonInRowOrder) {
    // The JSON is compact, with keys in the order id, key, value, and rows in id order. Sensitive
    // rows are left out.
    EXPECT_EQ(
        *cmd::get_standard_settings(app),
        R"([{"id":3,"key":"service.key","value":""},{"id":4,"key":"service.url","value":"https://records.vantorell.example"},)"
        R"({"id":5,"key":"password.length","value":"12"},{"id":6,"key":"password.character_set","value":"alphanumeric_mixed"}])");
    EXPECT_EQ(*cmd::get_sensitive_settings(app),
              R"([{"id":1,"key":"encryption.nonce","value":"00112233445566778899aabb"},)"
              R"({"id":2,"key":"encryption.salt","value":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}])");

    run("insert into settings(id, key, value) values (-9223372036854775808, 'q\"\\', 'line\nbreak')");
    // Parsing the answer checks that quotes, backslashes and newlines are escaped so they
    // round-trip. The smallest id sorts first.
    auto list = nlohmann::json::parse(*cmd::get_standard_settings(app));
    EXPECT_EQ(list[0]["id"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(list[0]["key"], "q\"\\");
    EXPECT_EQ(list[0]["value"], "line\nbreak");

    run("delete from settings");
    EXPECT_EQ(*cmd::get_standard_settings(app), "[]");
    EXPECT_EQ(*cmd::get_sensitive_settings(app), "[]");
    // With the table empty the lists still succeed, but the application settings need the
    // service.key row, so that command fails with its fetch error.
    EXPECT_EQ(
        cmd::get_application_settings(app).error(),
        "Failed to fetch the 'service.key' setting. Cause: no rows returned by a query that expected to return at "
        "least one row");
}

TEST_F(SettingsCommands, ValuesThatAreNotUtf8DoNotBreakTheAnswer) {
    // The cast stores text whose middle byte is not valid UTF-8, between 'a' and 'b'.
    run("update settings set value = cast(x'61ff62' as text) where key = 'service.url'");
    auto list = cmd::get_standard_settings(app);
    ASSERT_TRUE(list);
    // The answer carries U+FFFD, encoded EF BF BD, in place of the bad byte instead of failing the
    // whole list.
    EXPECT_NE(list->find("a\xef\xbf\xbd"
                         "b"),
              std::string::npos);  // replacement character
}

TEST_F(SettingsCommands, PasswordGeneratorSettingsStoreDecimalTextUnchecked) {
    struct Case {
        std::int64_t length;
        std::string set;
        std::string stored_length;
    };
    // The length is written as its decimal text with no range check. Zero, negatives and both
    // int64 limits are accepted, and so are an empty or unknown character set.
    const Case cases[] = {
        {0, "numeric", "0"},
        {-5, "", "-5"},
        {std::numeric_limits<std::int64_t>::max(), "x", "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "not_a_set", "-9223372036854775808"},
        {16, "alphanumeric_mixed", "16"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(cmd::update_password_generator_settings(app, c.length, c.set));
        EXPECT_EQ(stored_value(app, "password.length"), c.stored_length);
        EXPECT_EQ(stored_value(app, "password.character_set"), c.set);
    }

    run("delete from settings where key = 'password.length'");
    // With the length row gone the command still succeeds, because updates never create rows. Only
    // the character set changes.
    ASSERT_TRUE(cmd::update_password_generator_settings(app, 30, "numeric"));
    EXPECT_EQ(stored_value(app, "password.length"), "<missing>");
    EXPECT_EQ(stored_value(app, "password.character_set"), "numeric");
    // The deleted row does not come back in the list either.
    EXPECT_EQ(cmd::get_standard_settings(app)->find("password.length"), std::string::npos);
}

TEST_F(SettingsCommands, SensitiveSettingsNeedExactlyOneColon) {
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, std::string>> stored;  // nothing: refused
    };
    // Text before the single colon becomes the salt and text after it becomes the nonce, neither
    // trimmed. Either side may be empty. No colon or more than one is refused.
    const Case cases[] = {
        {"salt:nonce", std::pair{"salt", "nonce"}},
        {":", std::pair{"", ""}},
        {"only-salt:", std::pair{"only-salt", ""}},
        {":only-nonce", std::pair{"", "only-nonce"}},
        {" s : n ", std::pair{" s ", " n "}},
        {"", std::nullopt},
        {"no colon", std::nullopt},
        {"a:b:c", std::nullopt},
        {"::", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both rows are reset to 'old' for every case, so a refused case can show that nothing was
        // written.
        run("update settings set value = 'old' where key in ('encryption.salt', 'encryption.nonce')");
        auto result = cmd::update_sensitive_settings(app, c.text);
        if (c.stored) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(stored_value(app, "encryption.salt"), c.stored->first);
            EXPECT_EQ(stored_value(app, "encryption.nonce"), c.stored->second);
        } else {
            ASSERT_FALSE(result);
            // The format check comes before any write, so a refused text leaves both rows
            // untouched.
            EXPECT_EQ(result.error(), "Invalid encryption settings format.");
            EXPECT_EQ(stored_value(app, "encryption.salt"), "old");
            EXPECT_EQ(stored_value(app, "encryption.nonce"), "old");
        }
    }
}

TEST_F(SettingsCommands, FailedSecondWriteKeepsTheFirst) {
    // A trigger makes the second write of each command fail.
    run("create trigger refuse_nonce before update on settings when new.key = 'encryption.nonce' "
        "begin select raise(abort, 'nonce refused'); end");
    // The salt is written first and kept when the nonce write aborts. No transaction wraps the two
    // writes.
    auto result = cmd::update_sensitive_settings(app, "new-salt:new-nonce");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Error updating the encryption.nonce setting data. Cause: error returned from database: "
              "(code: 1811) nonce refused");
    EXPECT_EQ(stored_value(app, "encryption.salt"), "new-salt");
    EXPECT_EQ(stored_value(app, "encryption.nonce"), "00112233445566778899aabb");

    // A failed first write skips the second.
    run("create trigger refuse_length before update on settings when new.key = 'password.length' "
        "begin select raise(abort, 'length refused'); end");
    // The length is written first. Its failure returns at once, so the character set keeps its
    // base value.
    auto generator = cmd::update_password_generator_settings(app, 40, "numeric");
    ASSERT_FALSE(generator);
    EXPECT_TRUE(generator.error().starts_with("Error updating the password.length setting data. Cause: "));
    EXPECT_EQ(stored_value(app, "password.character_set"), "alphanumeric_mixed");
}

TEST(OperationMode, OnlyUnicodeWhiteSpaceCountsAsBlank) {
    struct Case {
        std::string key;
        const char* mode;
    };
    // A key that is empty or made only of Unicode White_Space gives "local", and anything else
    // gives "remote". BOM, zero-width space and U+001C count as content. So does a cut-off UTF-8
    // lead byte.
    const Case cases[] = {
        {"", "local"},
        {" \t\n\v\f\r", "local"},
        {"\xc2\x85\xc2\xa0\xe1\x9a\x80", "local"},                      // U+0085 U+00A0 U+1680
        {"\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9", "local"},  // U+2000 U+200A U+2028 U+2029
        {"\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80", "local"},              // U+202F U+205F U+3000
        {"\xef\xbb\xbf", "remote"},                                     // U+FEFF
        {"\xe2\x80\x8b", "remote"},                                     // U+200B zero width space
        {"\x1c", "remote"},                                             // a separator control that is not White_Space
        {"  key  ", "remote"},
        {"\xe3\x80\x80k\xe3\x80\x80", "remote"},
        {"\xc2", "remote"},  // a cut-off sequence is content
    };
    // PrintToString shows the key's bytes on failure, since many of them do not print.
    for (const auto& c : cases) EXPECT_EQ(utilities::operation_mode_of(c.key), c.mode) << testing::PrintToString(c.key);
}

// Encodes a code point below 0x10000 as UTF-8, which covers every value these tests pass. For
// example, 0x3000 gives 0xE0|3 = 0xE3, then 0x80|0 = 0x80 twice.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Each edge of the White_Space set, and the code point just outside it, as the whole key.
TEST(OperationMode, WhiteSpaceSetEndsExactlyAtItsEdges) {
    // These are the ends of each White_Space range: 0x09–0x0D, 0x20, 0x85, 0xA0, 0x1680,
    // 0x2000–0x200A, 0x2028, 0x2029, 0x202F, 0x205F and 0x3000. The content list holds the code
    // points just outside them.
    const char32_t blank[] = {0x09,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000,
                              0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const char32_t content[] = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,   0x167F, 0x1681, 0x1FFF,
                                0x200B, 0x2027, 0x202A, 0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF};
    for (char32_t c : blank) {
        EXPECT_TRUE(vantorell::is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
        // Two blanks around an ASCII space are still wholly blank, so the key gives "local".
        EXPECT_EQ(utilities::operation_mode_of(utf8(c) + " " + utf8(c)), "local")
            << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c : content) {
        EXPECT_FALSE(vantorell::is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
        // A single content code point wrapped in ASCII white space must still count, so stripping
        // the edges must not discard it.
        EXPECT_EQ(utilities::operation_mode_of(" " + utf8(c) + "\t"), "remote") << std::hex << static_cast<unsigned>(c);
    }
}

// The getter reads the stored key through the store, not a cached or page-side copy.
TEST_F(SettingsCommands, OperationModeFollowsTheStoredServiceKey) {
    struct Case {
        std::string key;
        const char* mode;
    };
    const Case cases[] = {
        {"\xe3\x80\x80\xc2\xa0\r\n", "local"},
        {"\xef\xbb\xbf", "remote"},
        {"\xc2\x85k", "remote"},
        {"", "local"},
    };
    for (const auto& c : cases) {
        auto conn = store_fixture::open_store(app);
        // The key is bound, so its exact bytes reach the row, including CR, LF and the cut-off
        // sequence.
        ASSERT_TRUE(conn.execute("update settings set value = ? where key = 'service.key'", {c.key}));
        EXPECT_EQ(*utilities::get_operation_mode(app), c.mode) << testing::PrintToString(c.key);
    }
    // With no service.key row the getter reports the fetch error. It does not fall back to a mode.
    run("delete from settings where key = 'service.key'");
    EXPECT_EQ(
        utilities::get_operation_mode(app).error(),
        "Failed to fetch the 'service.key' setting. Cause: no rows returned by a query that expected to return at "
        "least one row");
}

TEST_F(SettingsCommands, ApplicationSettingsFollowRowsAndDefaults) {
    // The base rows have no terms.accepted or terms.remoted key, so both show the default "false".
    // An empty service.key gives "local".
    EXPECT_EQ(
        *cmd::get_application_settings(app),
        R"({"operationMode":"local","serviceURL":"https://records.vantorell.example","termsAccepted":"false","termsRemoted":"false"})");

    // A key with surrounding spaces but real content switches the mode to "remote".
    run("update settings set value = ' key ' where key = 'service.key'");
    // An empty stored URL is passed through as is, not replaced by the default.
    run("update settings set value = '' where key = 'service.url'");
    run("insert into settings(key, value) values ('terms.accepted', '2026-01-01T00:00:00Z'), ('terms.remoted', "
        "'true')");
    EXPECT_EQ(
        *cmd::get_application_settings(app),
        R"({"operationMode":"remote","serviceURL":"","termsAccepted":"2026-01-01T00:00:00Z","termsRemoted":"true"})");

    // Only a missing row brings in kDefaultServiceUrl, which matches the base row's URL, as the
    // next check shows.
    run("delete from settings where key = 'service.url'");
    EXPECT_EQ(*utilities::get_service_url(app), utilities::kDefaultServiceUrl);
    EXPECT_EQ(nlohmann::json::parse(*cmd::get_application_settings(app))["serviceURL"],
              "https://records.vantorell.example");
}

// No migrate runs here, so no store file exists. Each command fails to connect, and the message
// names the store path.
TEST(SettingsWithoutStore, EveryCommandReportsTheConnection) {
    TestApp app;
    const std::string text = "Failed to connect to the '" + app.store_path().string() + "' database.";
    EXPECT_EQ(cmd::get_standard_settings(app).error(), text);
    EXPECT_EQ(cmd::get_sensitive_settings(app).error(), text);
    EXPECT_EQ(cmd::get_application_settings(app).error(), text);
    EXPECT_EQ(cmd::update_password_generator_settings(app, 1, "x").error(), text);
    EXPECT_EQ(cmd::update_sensitive_settings(app, "a:b").error(), text);
    // "ab" has no colon and is refused before any connection is tried, so the format error wins
    // over the connection error.
    EXPECT_EQ(cmd::update_sensitive_settings(app, "ab").error(), "Invalid encryption settings format.");
    EXPECT_EQ(utilities::get_terms_accepted(app).error(), text);
}

// Another connection holds the write lock longer than the busy time-out: the command gives up
// with the lock's diagnostic and nothing changes.
TEST_F(SettingsCommands, LockedStoreFailsAfterTheBusyTimeOut) {
    auto holder = store_fixture::open_store(app);
    // An exclusive transaction blocks readers as well as writers on other connections for as long
    // as it lasts.
    ASSERT_TRUE(holder.execute("begin exclusive"));
    vantorell::Result<void> update;
    vantorell::Result<std::string> list;
    // Both threads are joined before the rollback, so the lock stays held through each command's
    // whole busy time-out.
    std::thread writer([&] { update = cmd::update_password_generator_settings(app, 99, "numeric"); });
    std::thread reader([&] { list = cmd::get_standard_settings(app); });
    writer.join();
    reader.join();
    ASSERT_TRUE(holder.execute("rollback"));

    ASSERT_FALSE(update);
    EXPECT_EQ(
        update.error(),
        "Error updating the password.length setting data. Cause: error returned from database: (code: 5) database "
        "is locked");
    ASSERT_FALSE(list);
    EXPECT_EQ(
        list.error(),
        "Error retrieving non-sensitive settings. Cause: error returned from database: (code: 5) database is locked");
    // The write that failed on the lock changed neither row, and the character set write never
    // ran.
    EXPECT_EQ(stored_value(app, "password.length"), "12");
    EXPECT_EQ(stored_value(app, "password.character_set"), "alphanumeric_mixed");
}

}  // namespace
