#pragma once
// Stores in the states the page leaves them in, for the store and settings tests.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "commands/commands.hpp"
#include "sqlite/sqlite.hpp"
#include "support/test_app.hpp"

namespace store_fixture {

// A migrated store, as initialize_application leaves it (its progress lines swallowed).
inline void migrate(testing_support::TestApp& app) {
    testing_support::StdoutCapture quiet;
    auto answer = vantorell::commands::initialize_application(app, "");
    ASSERT_TRUE(answer) << answer.error();
}

// A direct connection on the store file, for arranging rows and checking what was written.
inline sqlite::Connection open_store(const testing_support::TestApp& app) {
    auto conn = sqlite::Connection::open(app.store_path().string());
    if (!conn) throw std::runtime_error("cannot open the test store: " + conn.error());
    return std::move(*conn);
}

// The six rows the first-run page writes, in its order.
inline void insert_base_settings(testing_support::TestApp& app, const std::string& service_key = "") {
    auto conn = open_store(app);
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> rows = {
        {"encryption.nonce", "00112233445566778899aabb", 1},
        {"encryption.salt", std::string(44, 'a'), 1},
        {"service.key", service_key, 0},
        {"service.url", "https://records.vantorell.example", 0},
        {"password.length", "12", 0},
        {"password.character_set", "alphanumeric_mixed", 0},
    };
    for (const auto& [key, value, sensitive] : rows)
        ASSERT_TRUE(
            conn.execute("insert into settings(key, value, sensitive) values (?, ?, ?)", {key, value, sensitive}));
}

// The value of a settings row, or "<missing>".
inline std::string stored_value(const testing_support::TestApp& app, const std::string& key) {
    auto conn = open_store(app);
    auto stmt = conn.prepare("select value from settings where key = ?");
    EXPECT_TRUE(stmt->bind(1, key));
    auto row = stmt->step();
    if (!row || !*row) return "<missing>";
    return *stmt->get_text("value");
}

enum class Table { db_version, settings, data_records };

inline std::int64_t count_rows(const testing_support::TestApp& app, Table table) {
    auto conn = open_store(app);
    const char* sql = table == Table::db_version ? "select count(*) as n from db_version"
                      : table == Table::settings ? "select count(*) as n from settings"
                                                 : "select count(*) as n from data_records";
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error();
    EXPECT_TRUE(*stmt->step());
    return *stmt->get_int64("n");
}

}  // namespace store_fixture
