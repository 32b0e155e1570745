// The database access layer on a real file.
#include <gtest/gtest.h>

#include "sqlite/sqlite.hpp"
#include "support/test_app.hpp"

namespace {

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
    ASSERT_TRUE(conn->execute("insert into t(a, b) values ($1, $2)", {std::string("x'); drop table t; --"), std::int64_t{7}}));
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
    EXPECT_FALSE(stmt->get_text("missing").has_value());
    EXPECT_FALSE(stmt->get_text("b").has_value());
}

TEST(SqliteLayer, TransactionRollsBackUnlessCommitted) {
    testing_support::TempDir dir;
    auto conn = sqlite::Connection::open((dir.path() / "x.db").string(), {.create_if_missing = true});
    ASSERT_TRUE(conn->execute("create table t (v integer)"));
    {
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
    EXPECT_EQ(*stmt->get_int64("n"), 1);
    EXPECT_EQ(*stmt->get_int64("s"), 2);
    EXPECT_FALSE(conn->prepare("select 1; select 2").has_value());
}

}  // namespace
