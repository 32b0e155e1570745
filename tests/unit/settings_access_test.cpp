// The settings table operations, on real store files.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "store/database.hpp"
#include "store_fixture.hpp"

namespace {

namespace store = vantorell::store;
using store::SettingRecord;
using testing_support::TestApp;

// The cause text the store gives when a single-row query finds nothing; reads that miss a key
// expect it after "Cause: ".
const std::string kNotFound = "no rows returned by a query that expected to return at least one row";

// Each test gets a fresh TestApp whose store is migrated and holds the six base rows, plus one
// connection opened the way the program opens it. The connection sits in an optional so SetUp can
// fill it only after connecting succeeds.
class SettingsAccess : public ::testing::Test {
protected:
    void SetUp() override {
        store_fixture::migrate(app);
        store_fixture::insert_base_settings(app);
        auto pool = store::connect_to_database(app);
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test
        // dereferences an empty conn.
        ASSERT_TRUE(pool) << pool.error();
        conn.emplace(std::move(*pool));
    }
    TestApp app;
    std::optional<sqlite::Connection> conn;
};

TEST_F(SettingsAccess, SingleRowReads) {
    // Ids follow the fixture's insertion order: encryption.nonce is 1, encryption.salt 2,
    // service.key 3 and service.url 4.
    EXPECT_EQ(*store::get_setting(*conn, "service.url"),
              (SettingRecord{4, "service.url", "https://records.vantorell.example"}));
    // Key lookup is case-sensitive: "Service.URL" matches no row, and the error quotes the key
    // exactly as it was asked for.
    EXPECT_EQ(store::get_setting(*conn, "Service.URL").error(),
              "Failed to fetch the 'Service.URL' setting. Cause: " + kNotFound);
    EXPECT_EQ(*store::get_nonce_string(*conn), "00112233445566778899aabb");

    // Present rows win over the default, even an empty value; missing ones give id 0.
    ASSERT_TRUE(store::update_setting_by_name(*conn, "service.url", ""));
    // The row still exists with an empty value, so its id 4 and the empty string come back instead
    // of the default "d".
    EXPECT_EQ(store::get_setting_or_default(*conn, "service.url", "d"), (SettingRecord{4, "service.url", ""}));
    // The base rows have no terms.accepted key, so the default comes back with the placeholder id
    // 0.
    EXPECT_EQ(store::get_setting_or_default(*conn, "terms.accepted", "false"),
              (SettingRecord{0, "terms.accepted", "false"}));

    ASSERT_TRUE(conn->execute("delete from settings where key = 'encryption.nonce'"));
    // With its row gone, the nonce getter fails with the same fetch message as get_setting, naming
    // encryption.nonce.
    EXPECT_EQ(store::get_nonce_string(*conn).error(),
              "Failed to fetch the 'encryption.nonce' setting. Cause: " + kNotFound);
}

TEST_F(SettingsAccess, AValueThatIsNotTextFailsTheReadThatMeetsIt) {
    // x'00ff' is a blob literal, and no sensitive value is given. The row is therefore not text,
    // and the standard list below meets it.
    ASSERT_TRUE(conn->execute("insert into settings(key, value) values ('blob', x'00ff')"));
    auto read = store::get_setting(*conn, "blob");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("Failed to fetch the 'blob' setting. Cause: ")) << read.error();
    // A read that fails is treated like a missing row here: the default "d" comes back instead of
    // an error.
    EXPECT_EQ(store::get_setting_or_default(*conn, "blob", "d").value, "d");
    // One row that is not text fails the whole list. It is not skipped.
    auto list = store::get_all_standard_settings(*conn);
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().starts_with("Error retrieving non-sensitive settings. Cause: ")) << list.error();
}

TEST_F(SettingsAccess, WritesNeverCreateOnUpdateAndKeepTheFirstOnCreate) {
    // Updating a key that has no row still reports success, but it writes nothing.
    ASSERT_TRUE(store::update_setting_by_name(*conn, "terms.accepted", "x"));
    EXPECT_EQ(store_fixture::stored_value(app, "terms.accepted"), "<missing>");

    ASSERT_TRUE(store::create_setting(*conn, "terms.accepted", "first"));
    // The second create also reports success, yet the first value stays. A duplicate key is
    // ignored rather than refused or overwritten.
    ASSERT_TRUE(store::create_setting(*conn, "terms.accepted", "second"));
    EXPECT_EQ(store::get_setting(*conn, "terms.accepted")->value, "first");
    ASSERT_TRUE(store::create_setting(*conn, "service.key", "ignored"));  // existing row, sensitive flag kept
    EXPECT_EQ(store::get_setting(*conn, "service.key")->value, "");

    // Values are bound, never spliced into the statement.
    const std::string hostile = "x'; drop table settings; --";
    ASSERT_TRUE(store::update_setting_by_name(*conn, "password.length", hostile));
    EXPECT_EQ(store::get_setting(*conn, "password.length")->value, hostile);

    // The value is kept byte for byte, with no trimming and no numeric parsing, even for a
    // numeric-looking setting.
    ASSERT_TRUE(store::update_setting_by_name(*conn, "password.length", "  7 "));
    EXPECT_EQ(store::get_setting(*conn, "password.length")->value, "  7 ");
    // Seven rows are the six base rows plus terms.accepted. The duplicate creates added nothing,
    // and the hostile text dropped no table.
    EXPECT_EQ(store_fixture::count_rows(app, store_fixture::Table::settings), 7);
}

TEST_F(SettingsAccess, ListsSplitBySensitiveFlagInIdOrder) {
    ASSERT_TRUE(store::create_setting(*conn, "terms.accepted", "t"));
    // An explicit negative id sorts ahead of every row numbered automatically, which shows the
    // lists are ordered by id.
    ASSERT_TRUE(conn->execute("insert into settings(id, key, value) values (-3, 'negative', 'n')"));
    // A sensitive value of 2 is neither 0 nor 1. The expected lists below leave "odd" out of both,
    // so each list matches one exact flag value.
    ASSERT_TRUE(conn->execute("insert into settings(key, value, sensitive) values ('odd', 'o', 2)"));

    auto keys_of = [](const std::vector<SettingRecord>& rows) {
        std::vector<std::string> keys;
        for (const auto& row : rows) keys.push_back(row.key);
        return keys;
    };
    auto standard = store::get_all_standard_settings(*conn);
    ASSERT_TRUE(standard) << standard.error();
    // The order is negative (-3), then ids 3 to 7, with terms.accepted last. Row 8 ("odd") and the
    // two sensitive rows are absent.
    EXPECT_EQ(keys_of(*standard), (std::vector<std::string>{"negative", "service.key", "service.url", "password.length",
                                                            "password.character_set", "terms.accepted"}));
    EXPECT_EQ(standard->front().id, -3);
    auto sensitive = store::get_all_sensitive_settings(*conn);
    ASSERT_TRUE(sensitive);
    EXPECT_EQ(keys_of(*sensitive), (std::vector<std::string>{"encryption.nonce", "encryption.salt"}));

    // An empty table gives empty lists, not the no-rows error that single reads give.
    ASSERT_TRUE(conn->execute("delete from settings"));
    EXPECT_TRUE(store::get_all_standard_settings(*conn)->empty());
    EXPECT_TRUE(store::get_all_sensitive_settings(*conn)->empty());
}

TEST_F(SettingsAccess, FailuresNameTheOperation) {
    // Dropping the table makes every operation fail. Each message names its own operation and then
    // repeats the store's cause.
    ASSERT_TRUE(conn->execute("drop table settings"));
    // Code 1 is SQLite's generic SQLITE_ERROR, reported here as a missing table.
    const std::string cause = "error returned from database: (code: 1) no such table: settings";
    EXPECT_EQ(store::get_setting(*conn, "k").error(), "Failed to fetch the 'k' setting. Cause: " + cause);
    EXPECT_EQ(store::create_setting(*conn, "k", "v").error(), "Error creating setting. Cause: " + cause);
    // Unlike the fetch message, the update message puts the key in without quotes.
    EXPECT_EQ(store::update_setting_by_name(*conn, "k", "v").error(),
              "Error updating the k setting data. Cause: " + cause);
    EXPECT_EQ(store::get_all_standard_settings(*conn).error(),
              "Error retrieving non-sensitive settings. Cause: " + cause);
    EXPECT_EQ(store::get_all_sensitive_settings(*conn).error(), "Error retrieving sensitive settings. Cause: " + cause);
}

// Many commands on one store at once: SQLite's locking with the busy time-out orders them.
// The only acceptable failure is the lock not coming free in time, and every write that
// answered success must be in the store afterwards.
TEST(SettingsConcurrency, TwentyThreadsWriteAndRead) {
    // This test uses its own TestApp and no fixture connection. Each round opens a connection of
    // its own, as a command would.
    TestApp app;
    store_fixture::migrate(app);
    store_fixture::insert_base_settings(app);

    // That makes 20 threads × 15 rounds = 300 rounds, each doing one create, one update and one
    // list read.
    constexpr int kThreads = 20, kRounds = 15;
    std::mutex mutex;
    // These vectors are shared by all threads and are touched only while the mutex is held.
    std::vector<std::string> created, failures;
    std::vector<std::string> shared_values;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                auto pool = store::connect_to_database(app);
                // A failed connect is recorded as a failure, and the round is skipped so no store
                // call uses a missing pool.
                if (!pool) {
                    std::lock_guard lock(mutex);
                    failures.push_back(pool.error());
                    continue;
                }
                // Each key is unique per thread and round; for example, thread 3 in round 7 gives
                // "thread.3.7". The same text is stored as the value, so a later read can check
                // it.
                std::string key = "thread." + std::to_string(t) + "." + std::to_string(r);
                auto create = store::create_setting(*pool, key, key);
                // Every thread writes the same row, so only the last successful write survives.
                // shared_values collects every value whose write reported success.
                auto update = store::update_setting_by_name(*pool, "password.character_set", key);
                auto read = store::get_all_standard_settings(*pool);
                // The lock is taken only after the three store calls, so those calls really
                // overlap, and the lock covers only the bookkeeping.
                std::lock_guard lock(mutex);
                if (create) created.push_back(key);
                else failures.push_back(create.error());
                if (update) shared_values.push_back(key);
                else failures.push_back(update.error());
                if (!read) failures.push_back(read.error());
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // Any failure of any kind must contain SQLite's lock diagnostic; every other error fails the
    // test.
    for (const auto& failure : failures) EXPECT_NE(failure.find("database is locked"), std::string::npos) << failure;
    auto conn = store_fixture::open_store(app);
    // Each create that reported success must be readable afterwards, with its key as its value.
    for (const auto& key : created) {
        auto record = store::get_setting(conn, key);
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(record->value, key);
    }
    auto last = store::get_setting(conn, "password.character_set");
    ASSERT_TRUE(last);
    // The surviving character set must be one of the values whose update answered success. This
    // rules out a value from a write that reported failure.
    EXPECT_NE(std::find(shared_values.begin(), shared_values.end(), last->value), shared_values.end()) << last->value;
    // The counts are printed for information only; nothing asserts on them.
    std::printf("concurrency: %zu creates, %zu updates succeeded, %zu lock failures\n", created.size(),
                shared_values.size(), failures.size());
}

}  // namespace
