// The database access layer on a real file.
#include <gtest/gtest.h>

#include "sqlite/sqlite.hpp"
#include "support/test_app.hpp"

namespace {

// Without create_if_missing, opening a path that does not exist fails and leaves no file behind.
TEST(SqliteLayer, OpenNeverCreatesUnlessAsked) {
    testing_support::TempDir dir;
    auto path = (dir.path() / "x.db").string();
    EXPECT_FALSE(sqlite::Connection::open(path).has_value());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(sqlite::Connection::open(path, {.create_if_missing = true}).has_value());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(SqliteLayer, BindsDollarAndQuestionStylesAndReadsByName) {
    testing_support::TempDir dir;
    auto conn = sqlite::Connection::open((dir.path() / "x.db").string(), {.create_if_missing = true});
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute("create table t (id integer primary key, a text, b integer)"));
    ASSERT_TRUE(
        conn->execute("insert into t(a, b) values ($1, $2)", {std::string("x'); drop table t; --"), std::int64_t{7}}));
    ASSERT_TRUE(conn->execute("insert into t(a, b) values (?, ?)", {std::string("y"), std::int64_t{-9}}));
    // "$2" before "$1": binding goes by name, not by position.
    ASSERT_TRUE(conn->execute("insert into t(b, a) values ($2, $1)", {std::string("z"), std::int64_t{3}}));

    auto stmt = conn->prepare("select a, b from t order by id");
    ASSERT_TRUE(stmt);
    std::vector<std::pair<std::string, std::int64_t>> rows;
    while (*stmt->step()) rows.emplace_back(*stmt->get_text("a"), *stmt->get_int64("b"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first, "x'); drop table t; --");
    EXPECT_EQ(rows[1].second, -9);
    EXPECT_EQ(rows[2], (std::pair<std::string, std::int64_t>{"z", 3}));
    // An unknown column name gives no value.
    EXPECT_FALSE(stmt->get_text("missing").has_value());
    // Column b holds an integer, so reading it as text gives no value. The read checks the stored
    // type and does not convert it.
    EXPECT_FALSE(stmt->get_text("b").has_value());
}

TEST(SqliteLayer, TransactionRollsBackUnlessCommitted) {
    testing_support::TempDir dir;
    auto conn = sqlite::Connection::open((dir.path() / "x.db").string(), {.create_if_missing = true});
    ASSERT_TRUE(conn->execute("create table t (v integer)"));
    {
        // The transaction is destroyed without commit, so its insert is rolled back at the end of
        // the block.
        auto tx = conn->begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn->execute("insert into t values (1)"));
    }
    {
        auto tx = conn->begin();
        ASSERT_TRUE(conn->execute("insert into t values (2)"));
        ASSERT_TRUE(tx->commit());
    }
    auto stmt = conn->prepare("select count(*) as n, sum(v) as s from t");
    ASSERT_TRUE(*stmt->step());
    // Only the committed row remains: one row, summing to 2.
    EXPECT_EQ(*stmt->get_int64("n"), 1);
    EXPECT_EQ(*stmt->get_int64("s"), 2);
    // Text holding more than one statement is refused at prepare.
    EXPECT_FALSE(conn->prepare("select 1; select 2").has_value());
}

// Every connection the program opens, the backend's included, refuses what would let SQL or the
// file's own schema run code of its choosing: registering an FTS3 tokenizer pointer, loading an
// extension, hand edits of the schema, and triggers or views reaching virtual tables.
TEST(SqliteLayer, EveryConnectionIsDefensive) {
    testing_support::TempDir dir;
    auto path = (dir.path() / "x.db").string();
    {
        // Arranged with SQLite's own defaults, as a file made elsewhere could be.
        sqlite3* raw = nullptr;
        // The raw SQLite API with its own defaults sets up a table, an FTS3 virtual table and a
        // view over it. These are the things the program's connections must then refuse to use
        // unsafely.
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        for (const char* sql : {"create table t (x)", "create virtual table words using fts3(body)",
                                "create view word_count as select count(*) as n from words"})
            EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        sqlite3_close(raw);
    }
    // Each of the three option sets must produce the same defensive settings.
    for (sqlite::OpenOptions options : {sqlite::OpenOptions{}, sqlite::OpenOptions{.create_if_missing = true},
                                        sqlite::OpenOptions{.read_only = true}}) {
        auto conn = sqlite::Connection::open(path, options);
        ASSERT_TRUE(conn) << conn.error();
        struct Flag {
            int option;
            const char* name;
            int expected;
        };
        for (auto [option, name, expected] : {Flag{SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, "fts3 tokenizer", 0},
                                              Flag{SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, "load extension", 0},
                                              Flag{SQLITE_DBCONFIG_DEFENSIVE, "defensive", 1},
                                              Flag{SQLITE_DBCONFIG_TRUSTED_SCHEMA, "trusted schema", 0}}) {
            int value = -1;
            // Passing -1 as the new value only queries the setting; SQLite writes the current
            // state into value.
            ASSERT_EQ(sqlite3_db_config(conn->raw(), option, -1, &value), SQLITE_OK) << name;
            EXPECT_EQ(value, expected) << name;
        }
        struct Refused {
            std::string sql;
            std::string error_part;
        };
        // Each statement must fail, and its error must contain the given part. The view fails
        // because schema objects may not reach virtual tables when the schema is untrusted.
        const Refused refused[] = {
            {"select fts3_tokenizer('evil', x'4141414141414141')", "fts3tokenize disabled"},
            {"select load_extension('/nowhere/evil.so')", "not authorized"},
            {"select n from word_count", "unsafe use of virtual table \"words\""},
        };
        for (const auto& [sql, error_part] : refused) {
            auto done = conn->execute(sql);
            ASSERT_FALSE(done.has_value()) << sql;
            EXPECT_NE(done.error().find(error_part), std::string::npos) << sql << ": " << done.error();
        }
        // A read-only connection cannot write at all, so the schema edit check runs only on
        // writable connections.
        if (options.read_only) continue;
        // The schema pragma is a no-op on a defensive connection, so the table stays unwritable.
        ASSERT_TRUE(conn->execute("pragma writable_schema = on"));
        auto edited = conn->execute("update sqlite_master set sql = 'create table t (x, y)' where name = 't'");
        ASSERT_FALSE(edited.has_value());
        EXPECT_NE(edited.error().find("may not be modified"), std::string::npos) << edited.error();
    }
}

}  // namespace
