// The page's SQL against a real store that the backend made, with the backend's commands
// running beside it: what the page's statements may do, how long and how much.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "platform/plugins/sql_connections.hpp"
#include "sqlite/sqlite.hpp"
#include "unit/platform/child_cost.hpp"
#include "unit/records_fixture.hpp"

namespace {

namespace cmd = vantorell::commands;
using nlohmann::json;
using platform::plugins::SqlConnections;
using testing_support::TestApp;

// The key text of "correct horse battery" under the fixture's salt (see keys_test.cpp).
const std::string kPassword = "correct horse battery";
const std::string kKey = "86c02a3b17c5beb7777c3fb50723a7f03113ef1f8ac6298d3b1f51bf2a819ab8";
const std::string kFirstRunInsert = "insert into settings(key, value, sensitive)\nvalues($1, $2, $3)";

bool refused_by_the_rules(const std::string& error) {
    for (const char* text : {"not authorized", "authorization denied", "is prohibited"})
        if (error.find(text) != std::string::npos) return true;
    return false;
}

std::string record(const std::string& name) {
    return json{{"name", name},
                {"url", ""},
                {"userName", "u"},
                {"password", "p"},
                {"notes", ""},
                {"tags", ""},
                {"passwordHistory", json::array()}}
        .dump();
}

// The names of the records that the key opens, in list order.
std::vector<std::string> listed_names(TestApp& app) {
    auto listed = cmd::get_local_records_for_password(app, kKey);
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> names;
    if (!listed) return names;
    const json answer = json::parse(*listed);
    for (const auto& entry : answer.at("records")) names.push_back(entry.at("name").get<std::string>());
    return names;
}

// True while another connection holds a lock on the store: this one cannot take the write lock
// at once.
bool store_is_held(TestApp& app) {
    auto probe = store_fixture::open_store(app);
    if (!probe.execute("pragma busy_timeout = 0")) return false;
    if (!probe.execute("begin exclusive")) return true;
    probe.execute("rollback");
    return false;
}

std::string schema(TestApp& app) {
    auto conn = store_fixture::open_store(app);
    auto stmt = conn.prepare("select type, name, tbl_name, coalesce(sql, '') as sql from sqlite_master order by name");
    std::string text;
    while (*stmt->step())
        text += *stmt->get_text("type") + " " + *stmt->get_text("name") + " " + *stmt->get_text("sql") + "\n";
    return text;
}

class PageSql : public ::testing::Test {
protected:
    void SetUp() override {
        records_fixture::prepare_store(app);
        auto loaded = page.load(db);
        ASSERT_TRUE(loaded) << loaded.error();
    }

    // The statement through the page's select, or its failure text.
    std::string refusal_of(const std::string& sql, const json& values = json::array()) {
        auto rows = page.select(db, sql, values);
        return rows ? std::string("<answered>") : rows.error();
    }

    TestApp app;
    SqlConnections page{app.store_path()};
    const std::string db = "sqlite:" + app.store_path().string();
};

// The FTS3 tokenizer function hands out the address of a tokenizer and takes a pointer to call;
// from the page it answers nothing and the program lives on.
TEST_F(PageSql, TheFts3TokenizerIsOutOfReach) {
    for (const std::string sql :
         {"select fts3_tokenizer('simple')", "select fts3_tokenizer('evil', x'4141414141414141')",
          "select fts3_tokenizer('evil', $1)", "create virtual table temp.boom using fts3(tokenize=evil)",
          "create virtual table boom using fts4(body)"}) {
        const json values = sql.find("$1") != std::string::npos ? json::array({"AAAAAAAA"}) : json::array();
        auto as_select = page.select(db, sql, values);
        ASSERT_FALSE(as_select) << sql;
        EXPECT_TRUE(refused_by_the_rules(as_select.error())) << sql << ": " << as_select.error();
        auto as_execute = page.execute(db, sql, values);
        ASSERT_FALSE(as_execute) << sql;
        EXPECT_TRUE(refused_by_the_rules(as_execute.error())) << sql << ": " << as_execute.error();
    }
    EXPECT_TRUE(page.execute(db, kFirstRunInsert, json::array({"probe.after", "v", 0})));
}

// Traps a page could leave in the store for every password: each is refused when it is made, and
// the backend's writes then do what they say.
TEST_F(PageSql, NoTrapCanBeLeftInTheStore) {
    const std::string before = schema(app);
    const std::string traps[] = {
        // The next creation would wipe the other passwords' records.
        "create trigger wipe after insert on data_records begin delete from data_records where id <> new.id; end",
        // delete_record would report success and the row stay.
        "create trigger keep before delete on data_records begin select raise(ignore); end",
        // The next log-in would open nothing.
        "create trigger salt after insert on data_records begin "
        "update settings set value = '00' where key = 'encryption.salt'; end",
        // Every record hidden.
        "alter table data_records rename to hidden",
        // The same, on this connection only, and by other spellings.
        "create temp trigger wipe after insert on main.data_records begin delete from data_records; end",
        "CREATE TRIGGER Wipe AFTER INSERT ON Data_Records BEGIN DELETE FROM data_records; END",
        "create view data as select * from data_records",
        "alter table settings rename column value to v",
        "drop table data_records",
        "create table data_records_new (id integer primary key, data text)",
        "create index by_data on data_records(data)",
    };
    for (const auto& trap : traps) {
        auto done = page.execute(db, trap, json::array());
        ASSERT_FALSE(done) << trap;
        EXPECT_TRUE(refused_by_the_rules(done.error())) << trap << ": " << done.error();
    }
    EXPECT_EQ(schema(app), before);

    auto key = cmd::hash_password(app, kPassword);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, kKey);
    auto first = cmd::store_record(app, kKey, record("first"));
    ASSERT_TRUE(first) << first.error();
    auto second = cmd::store_record(app, kKey, record("second"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(listed_names(app), (std::vector<std::string>{"first", "second"}));
    const auto first_id = json::parse(*first).at("id").get<std::int64_t>();
    auto deleted = cmd::delete_record(app, first_id);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, first_id);
    EXPECT_EQ(listed_names(app), (std::vector<std::string>{"second"}));
    EXPECT_EQ(*cmd::hash_password(app, kPassword), kKey);
}

// The page's connection does what the first-run page does with it, and reads the store back;
// nothing else passes, whatever the letter case.
TEST_F(PageSql, OnlyWhatThePagesDoPasses) {
    struct Case {
        std::string sql;
        json values;
    };
    const Case allowed[] = {
        {kFirstRunInsert, json::array({"probe.one", "value", 1})},
        {"INSERT INTO Settings (Value, KEY, sensitive) VALUES ($2, $1, $3);", json::array({"probe.two", "v", 0})},
        {"-- a note first\n/* and another */ insert into settings(key, value) values ($1, $2)",
         json::array({"probe.three", "value"})},
        {"insert into settings(key, value, sensitive) values ('probe.four', x'00ff', -1)", json::array()},
        {"select key, value, sensitive from settings where key like $1 order by key", json::array({"probe.%"})},
        {"select count(*) as n, max(id) as top, min(length(value)) as shortest from settings", json::array()},
        {"select id, data from data_records where id > $1", json::array({0})},
        {"select version_number from db_version", json::array()},
        {"select $1 || 'x' as v, coalesce(null, $1) as w, typeof($1) as t", json::array({"v"})},
    };
    for (const auto& [sql, values] : allowed) {
        auto rows = page.select(db, sql, values);
        EXPECT_TRUE(rows) << sql << ": " << rows.error();
    }

    const Case refused[] = {
        {"begin exclusive", {}},
        {"begin", {}},
        {"savepoint hold", {}},
        {"commit", {}},
        {"update settings set value = 'x' where key = 'encryption.salt'", {}},
        {"delete from settings", {}},
        {"delete from data_records", {}},
        {"insert into data_records(data) values ('00')", {}},
        {"insert into db_version(version_number) values (9)", {}},
        {"insert into settings(key, value) values ('k', 'v') on conflict(key) do update set value = 'w'", {}},
        {"insert into settings(key, value) values ('k', 'v') on conflict do nothing", {}},
        {"insert into settings(key, value) values ('k', 'v') returning *", {}},
        {"insert into settings(key, value) values ('k', 'v'), ('l', 'w')", {}},
        {"insert into settings(key, value) values ('k', upper('v'))", {}},
        {"insert into settings(key, value) values ('k', (select value from settings limit 1))", {}},
        {"insert into settings(key, value) select key || '.copy', value from settings", {}},
        {"insert into settings values (99, 'k', 'v', 0)", {}},
        {"insert into main.settings(key, value) values ('k', 'v')", {}},
        // Each would delete the row it collides with, the salt's here.
        {"insert or replace into settings(key, value, sensitive) values ('encryption.salt', '00', 1)", {}},
        {"replace into settings(key, value, sensitive) values ('encryption.salt', '00', 1)", {}},
        {"/* insert into */ INSERT OR REPLACE INTO settings(id, key, value) values (2, 'encryption.salt', '00')", {}},
        {"with s as (select 1) insert or replace into settings(key, value) values ('encryption.salt', '00')", {}},
        {"PRAGMA Journal_Mode = WAL", {}},
        {"Pragma USER_VERSION", {}},
        {"pragma trusted_schema = on", {}},
        {"select * from sqlite_master", {}},
        {"select * from SQLITE_SCHEMA", {}},
        {"select * from pragma_table_info('settings')", {}},
        {"select * from temp.sqlite_master", {}},
        {"with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c", {}},
        {"with keys as (select key from settings) select key from keys", {}},
        {"select key from settings where key in (select key from settings)", {}},
        {"select key from settings union select key from settings", {}},
        {"select count(*) over () from settings", {}},
        {"explain select key from settings", {}},
        {"select zeroblob(50000000)", {}},
        {"select ZeroBlob(5)", {}},
        {"select randomblob(16)", {}},
        {"select printf('%.*c', 100000000, 'x')", {}},
        {"select replace(value, 'a', value) from settings", {}},
        {"select group_concat(value) from settings", {}},
        {"select hex(value) from settings", {}},
        {"select load_extension('/nowhere/evil.so')", {}},
        {"select sqlite_version()", {}},
        {"select json_object('a', 1)", {}},
        {"select trim(value, 'ab') from settings", {}},
        {"select ltrim(value, key), rtrim(value, key) from settings", {}},
        {"select instr(value, key) from settings", {}},
        {"select value glob key from settings", {}},
        {"select upper(key), substr(value, 2) from settings", {}},
        {"analyze", {}},
        {"reindex", {}},
        {"vacuum", {}},
    };
    for (const auto& [sql, values] : refused) {
        const std::string error = refusal_of(sql, values.is_null() ? json::array() : values);
        EXPECT_TRUE(refused_by_the_rules(error)) << sql << ": " << error;
    }
    EXPECT_EQ(store_fixture::stored_value(app, "encryption.salt"),
              vantorell::crypto::hex_encode(std::string_view(records_fixture::kSaltText)));
    EXPECT_EQ(store_fixture::count_rows(app, store_fixture::Table::settings), 10);
}

// A page statement that would hold the store, at once or for long, leaves the backend's log-in
// and record creation working while it runs.
TEST_F(PageSql, ALongStatementDoesNotStarveTheBackend) {
    struct Case {
        std::string sql;
        bool refused_at_once;
    };
    const Case cases[] = {
        {"begin exclusive", true},
        {"with recursive c(x) as (select 1 union all select x + 1 from c limit 100000000) select count(*) from c",
         true},
        // Six rows to the twelfth power: a minute of work or more, and a read lock held all along.
        {"select count(*) as n from settings a, settings b, settings c, settings d, settings e, settings f, "
         "settings g, settings h, settings i, settings j, settings k, settings l",
         false},
    };
    int created = 0;
    for (const auto& [sql, refused_at_once] : cases) {
        std::promise<void> started;
        auto page_call = std::async(std::launch::async, [&, sql = sql] {
            started.set_value();
            return page.execute(db, sql, json::array());
        });
        started.get_future().wait();
        // The statement has been turned down, or it holds the store.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (page_call.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && !store_is_held(app))
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << sql << ": the statement never took the store";

        auto key = cmd::hash_password(app, kPassword);
        EXPECT_TRUE(key) << sql << ": " << key.error();
        auto stored = cmd::store_record(app, kKey, record("during " + std::to_string(created)));
        EXPECT_TRUE(stored) << sql << ": " << stored.error();
        if (stored) ++created;

        auto answer = page_call.get();
        ASSERT_FALSE(answer) << sql;
        if (refused_at_once) EXPECT_TRUE(refused_by_the_rules(answer.error())) << sql << ": " << answer.error();
        else EXPECT_NE(answer.error().find("the statement was stopped"), std::string::npos) << answer.error();
    }
    EXPECT_EQ(listed_names(app).size(), static_cast<std::size_t>(created));
    // The connection is still the page's to use.
    EXPECT_TRUE(page.execute(db, kFirstRunInsert, json::array({"probe.after", "v", 0})));
}

// A chain of `depth` steps, each doubling the text of the one before, as common table expressions
// or as nested subqueries.
std::string doubling_chain(int depth, bool as_subqueries) {
    if (as_subqueries) {
        std::string sql = "select 'x' as s";
        for (int i = 0; i < depth; ++i) sql = "select s || s as s from (" + sql + ")";
        return "select length(s) as n from (" + sql + ")";
    }
    std::string sql = "with s0(s) as (select 'x')";
    for (int i = 1; i <= depth; ++i)
        sql += ", s" + std::to_string(i) + "(s) as (select s||s from s" + std::to_string(i - 1) + ")";
    return sql + " select length(s) from s" + std::to_string(depth);
}

// Statements that would run for long in one step or grow while they are compiled, each run in a
// child process of its own: every one is answered (rows, a refusal or the clock's stop) within the
// time bound and 64 MiB of the child's peak. The store holds eight settings values of the longest
// length besides its own rows, so that every statement has long texts to work on.
TEST_F(PageSql, EveryStatementIsAnsweredWithinTheBounds) {
    using platform::plugins::kPageStatementTimeLimit;
    using platform::plugins::kPageValueLength;
    {
        auto conn = store_fixture::open_store(app);
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(conn.execute("insert into settings(key, value) values (?, ?)",
                                     {"long." + std::to_string(i), std::string(kPageValueLength, 'a')}));
    }
    const std::string a_run(kPageValueLength - 1, 'a');
    const std::string half_run(kPageValueLength / 2, 'a');
    // The costliest pattern for a run of one letter within the pattern bound: every start matches
    // all but its last character.
    const std::string worst_like = "%" + std::string(platform::plugins::kPageLikePatternLength - 2, 'a') + "b";
    std::string many_likes = "select count(*) as n from settings a, settings b where 1 in (a.value like $1";
    for (int i = 0; i < 20; ++i) many_likes += ", a.value like $1, b.value like $1";
    many_likes += ")";
    std::string flat_likes = "select ";
    for (int i = 0; i < 15; ++i) flat_likes += "a.value like $1 as l" + std::to_string(i) + ", ";
    flat_likes += "a.key from settings a, settings b, settings c";
    std::string deep = "select 1";
    for (int i = 0; i < 30; ++i) deep += " + 1";
    std::string wide = "select 1";
    for (int i = 0; i < 100; ++i) wide += ", 1";
    struct Case {
        std::string sql;
        json values;
        std::string answer;  // a part of the answer: "rows" when rows came, else of the failure
    };
    const Case cases[] = {
        // Work that grows with the product of two lengths, in one function call.
        {"select length(trim($1, $2 || 'a')) as n from settings limit 1",
         json::array({std::string(std::size_t{512} << 10, 'a'), std::string(std::size_t{256} << 10, 'b')}),
         "not authorized"},
        {"select length(trim(value, $1 || 'b')) as n from settings", json::array({a_run.substr(1)}), "not authorized"},
        {"select length(ltrim(value, $1)) as n from settings", json::array({half_run}), "not authorized"},
        {"select length(rtrim(value, $1)) as n from settings", json::array({half_run}), "not authorized"},
        {"select instr(value, $1) as n from settings", json::array({half_run + "b"}), "not authorized"},
        {"select value glob $1 as n from settings", json::array({"*" + half_run + "b"}), "not authorized"},
        {"select replace(value, 'a', value) as n from settings", json::array(), "not authorized"},
        {"select count(*) as n from settings where value like $1", json::array({"%" + half_run + "b"}),
         "LIKE or GLOB pattern too complex"},
        {"select count(*) as n from settings a, settings b where a.value like $1", json::array({worst_like}), "rows"},
        {many_likes, json::array({worst_like}), "the statement was stopped"},
        {flat_likes, json::array({worst_like}), "the statement was stopped"},
        {"select (a.value like $1) + (b.value like $1) + (c.value like $1) + (a.value like $1) as x "
         "from settings a, settings b, settings c where x + x + x + x + x + x",
         json::array({worst_like}), "the statement was stopped"},
        {"select $1 || $1 as v", json::array({half_run + "a"}), "string or blob too big"},
        // Growth while the statement is compiled, and what bounds the rest.
        {doubling_chain(23, false), json::array(), "without with"},
        {doubling_chain(23, true), json::array(), "without select"},
        {"select 1 as n union all select 2 union all select 3", json::array(), "without union"},
        {"select count(*) over () as n from settings", json::array(), "without over"},
        {"select " + std::string(200, '(') + "1" + std::string(200, ')') + " as n", json::array(),
         "parser stack overflow"},
        {deep, json::array(), "Expression tree is too large (maximum depth 16)"},
        {"select '" + std::string(2000, 'x') + "' as n", json::array(), "longer than the 1024 bytes"},
        {wide, json::array(), "too many columns in result set"},
        {"select ?99 as n", json::array(), "variable number must be between ?1 and ?8"},
        {"select count(*) as n from settings a, settings b, settings c, settings d, settings e, settings f, "
         "settings g, settings h",
         json::array(), "the statement was stopped"},
        {"select a.value as v from settings a, settings b order by b.key, v", json::array(), "string or blob too big"},
        {"select a.key || b.key || c.key as v from settings a, settings b, settings c, settings d, settings e "
         "order by d.key, e.key, v",
         json::array(), "larger than the 4 MiB"},
        {"select count(distinct a.key || b.key || c.key || d.key || e.key || f.key) as n "
         "from settings a, settings b, settings c, settings d, settings e, settings f",
         json::array(), "the statement was stopped"},
        // Inserts: the first run's, then what else an insert might carry.
        {kFirstRunInsert, json::array({"probe.first", "v", 0}), "rows"},
        {kFirstRunInsert, json::array({"probe.huge", std::string(std::size_t{31} << 20, 'x'), 0}),
         "at most 1024 bytes"},
        {"insert into settings(key, value, sensitive) values ($1, zeroblob(1000000000), 0)", json::array({"z"}),
         "not authorized"},
        {"insert into settings(key, value, sensitive) values ($1, (select group_concat(value) from settings), 0)",
         json::array({"g"}), "not authorized"},
        {"insert into settings(key, value) select key || '.copy', value || value from settings", json::array(),
         "not authorized"},
        {doubling_chain(25, false), json::array(), "without with"},
    };
    const auto path = app.store_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql.substr(0, 160));
        const bool insert = c.sql.starts_with("insert");
        auto cost = child_cost::run(
            [&] {
                SqlConnections connections(path);
                const std::string name = "sqlite:" + path.string();
                if (auto loaded = connections.load(name); !loaded) return "load: " + loaded.error();
                if (insert) {
                    auto done = connections.execute(name, c.sql, c.values);
                    return done ? std::string("rows") : done.error();
                }
                auto rows = connections.select(name, c.sql, c.values);
                return rows ? std::string("rows") : rows.error();
            },
            std::chrono::seconds(60));
        std::printf("%6.2f s %6.1f MiB  %s\n", cost.seconds, static_cast<double>(cost.peak_growth) / (1 << 20),
                    c.sql.substr(0, 90).c_str());
        ASSERT_TRUE(cost.answered) << "no answer within 60 s";
        EXPECT_NE(cost.answer.find(c.answer), std::string::npos) << cost.answer.substr(0, 300);
        EXPECT_LT(cost.seconds, std::chrono::duration<double>(kPageStatementTimeLimit).count() + 1.0);
        EXPECT_LT(cost.peak_growth, std::size_t{64} << 20);
    }
}

// The time limit counts the statement's own work, not its wait for another connection's lock: a
// page statement that waited longer than the limit behind a backend write still runs.
TEST_F(PageSql, WaitingForTheStoreIsNotRunning) {
    auto holder = store_fixture::open_store(app);
    ASSERT_TRUE(holder.execute("begin exclusive"));
    std::promise<void> started;
    auto page_call = std::async(std::launch::async, [&] {
        started.set_value();
        // Over a thousand rows to count, so the clock is asked after the wait.
        return page.select(db, "select count(*) as n from settings a, settings b, settings c, settings d",
                           json::array());
    });
    started.get_future().wait();
    // The wait itself is what is measured: longer than the limit, with the statement still queued.
    std::this_thread::sleep_for(platform::plugins::kPageStatementTimeLimit + std::chrono::milliseconds(1000));
    ASSERT_NE(page_call.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the statement did not wait";
    ASSERT_TRUE(holder.execute("commit"));
    auto rows = page_call.get();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, json::parse(R"([{"n": 1296}])"));
}

// What a statement answers is bounded: a single value by the connection's length limit, a value
// the page inserts by its own bound, the rows together by the answer cap; all far above what the
// pages read and write.
TEST_F(PageSql, AnswersAreBounded) {
    using platform::plugins::kPageInsertValueCap;
    using platform::plugins::kPageValueLength;
    const std::string longest(kPageValueLength, 'm');
    ASSERT_TRUE(
        store_fixture::open_store(app).execute("insert into settings(key, value) values ('long', ?)", {longest}));
    ASSERT_TRUE(store_fixture::open_store(app).execute("insert into settings(key, value) values ('longer', ?)",
                                                       {longest + "m"}));

    // Of the 7 * 7 * 7 rows below, 49 carry the longest value: 196 KiB. The second statement's
    // rows carry it thousands of times.
    auto few = page.select(db,
                           "select a.value as v from settings a, settings b, settings c "
                           "where a.key <> 'longer' and b.key <> 'longer' and c.key <> 'longer'",
                           json::array());
    ASSERT_TRUE(few) << few.error();
    EXPECT_EQ(few->size(), 343u);
    auto many = page.select(db,
                            "select a.value as v, b.value as w from settings a, settings b, settings c, settings d, "
                            "settings e where a.key <> 'longer' and b.key <> 'longer'",
                            json::array());
    ASSERT_FALSE(many);
    EXPECT_NE(many.error().find("larger than the 4 MiB"), std::string::npos) << many.error();

    // A value one byte over the length, stored, bound or made.
    auto stored = page.select(db, "select value from settings where key = 'longer'", json::array());
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error().find("string or blob too big"), std::string::npos) << stored.error();
    const std::string half(kPageValueLength / 2 + 1, 'h');
    for (const auto& [sql, value] :
         {std::pair{"select $1 as v", longest + "m"}, std::pair{"select $1 || $1 as v", half}}) {
        auto made = page.select(db, sql, json::array({value}));
        ASSERT_FALSE(made) << sql;
        EXPECT_NE(made.error().find("string or blob too big"), std::string::npos) << sql << ": " << made.error();
    }
    auto single = page.select(db, "select $1 as v", json::array({longest}));
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(single->at(0).at("v").get<std::string>(), longest);

    // What the page inserts: every value at most the insert bound.
    const std::string at_bound(kPageInsertValueCap, 'i');
    auto inserted = page.execute(db, kFirstRunInsert, json::array({"probe.at", at_bound, 0}));
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_EQ(store_fixture::stored_value(app, "probe.at"), at_bound);
    for (const auto& values : {json::array({"probe.over", at_bound + "i", 0}), json::array({at_bound + "k", "v", 0}),
                               json::array({"probe.huge", std::string(std::size_t{31} << 20, 'x'), 0})}) {
        auto over = page.execute(db, kFirstRunInsert, values);
        ASSERT_FALSE(over);
        EXPECT_NE(over.error().find("a value the page inserts may have at most 1024 bytes"), std::string::npos)
            << over.error();
    }
    EXPECT_EQ(store_fixture::count_rows(app, store_fixture::Table::settings), 9);
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Every spelling of the store's path names one connection: loads by 999 spellings open one,
// statements and close by any spelling reach it, and no other path is let in.
TEST_F(PageSql, EverySpellingOfTheStoreIsItsOneConnection) {
    ASSERT_TRUE(page.close(db));
    const auto dir = app.store_path().parent_path().string();
    const auto file = app.store_path().filename().string();
    std::vector<std::string> spellings;
    for (int i = 0; spellings.size() < 999; ++i) {
        const int n = i / 3 + 1;
        switch (i % 3) {
            case 0: spellings.push_back(dir + "/sub" + std::to_string(n) + "/../" + file); break;
            case 1: spellings.push_back(dir + std::string(n + 1, '/') + file); break;
            default: {
                std::string detour = "/";
                for (int k = 0; k < n; ++k) detour += "./";
                spellings.push_back(dir + detour + file);
            }
        }
    }
    const std::size_t before = open_descriptors();
    for (const auto& spelling : spellings) {
        auto loaded = page.load("sqlite:" + spelling);
        ASSERT_TRUE(loaded) << spelling << ": " << loaded.error();
        EXPECT_EQ(*loaded, "sqlite:" + spelling);
    }
    // The store file itself, and SQLite's own descriptors beside it.
    EXPECT_LE(open_descriptors(), before + 2);

    EXPECT_TRUE(page.execute("sqlite:" + spellings[7], kFirstRunInsert, json::array({"probe.spelled", "v", 0})));
    auto rows = page.select("sqlite:" + spellings[500], "select value from settings where key = 'probe.spelled'",
                            json::array());
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->size(), 1u);
    EXPECT_TRUE(page.close("sqlite:" + spellings[998]));
    EXPECT_FALSE(page.close(db));
    EXPECT_FALSE(page.select(db, "select 1 as one", json::array()));

    const auto link = app.root() / "store-link.db";
    std::filesystem::create_symlink(app.store_path(), link);
    for (const std::string& other : {link.string(), dir + "/" + file + "/", dir + "/../db/x/../" + file + ".copy"}) {
        auto loaded = page.load("sqlite:" + other);
        ASSERT_FALSE(loaded) << other;
        EXPECT_EQ(loaded.error(), "the page may open only the vault's store file, by its absolute path") << other;
    }
}

}  // namespace
