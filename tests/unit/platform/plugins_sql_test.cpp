// The page's SQL access on real SQLite files in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/plugins/sql_connections.hpp"
#include "sqlite/sqlite.hpp"
#include "support/test_app.hpp"

namespace {

using nlohmann::json;
using platform::plugins::SqlConnections;
using testing_support::TempDir;

// A store-like file: a settings table with a unique key, in the given journal mode.
std::string make_store(const TempDir& dir, const std::string& journal_mode = "delete") {
    // The store is created as store.db in the temporary directory, on a raw connection that the
    // page rules do not govern.
    auto path = (dir.path() / "store.db").string();
    auto conn = sqlite::Connection::open(path, {.create_if_missing = true});
    EXPECT_TRUE(conn.has_value());
    // The journal mode is set before any table exists; later tests check that SqlConnections
    // leaves it as set here.
    EXPECT_TRUE(conn->execute("pragma journal_mode = " + journal_mode).has_value());
    // key is unique so that a second insert of one key fails, and the columns cover integer, text,
    // real and blob for the round trip.
    EXPECT_TRUE(conn->execute("create table settings (id integer primary key, key text not null unique, "
                              "value text, sensitive integer not null default 0, score real, raw blob)")
                    .has_value());
    return path;
}

// A failure of the page statement rules at preparation (the authorizer's texts) or when VACUUM
// runs its ATTACH.
bool refused_by_the_rules(const std::string& error) {
    // A plain substring search, so each text may sit anywhere inside a longer driver message.
    for (const char* text : {"not authorized", "authorization denied", "is prohibited"})
        if (error.find(text) != std::string::npos) return true;
    return false;
}

// Opens a connection of its own, so it reads the mode the file keeps after SqlConnections closed
// its connection; ? stands for a missing text.
std::string journal_mode(const std::string& path) {
    auto conn = sqlite::Connection::open(path);
    auto stmt = conn->prepare("pragma journal_mode");
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->get_text("journal_mode").value_or("?");
}

TEST(SqlConnections, ConnectsOnlyToAnExistingFile) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    struct Case {
        std::string text;
        std::string error_part;
    };
    // The driver's own text when the file is missing (it is not created), a scheme other than
    // sqlite:, and sqlite: with no path.
    const Case cases[] = {
        {"sqlite:" + (dir.path() / "missing.db").string(), "unable to open database file"},
        {"postgres://localhost/db", "unsupported connection text"},
        {"sqlite:", "names no database file"},
    };
    // The store path is the missing file itself, so the first case passes the store-path check and
    // fails only when the driver opens it, which is why its error is the driver's text.
    SqlConnections connections(dir.path() / "missing.db");
    for (const auto& c : cases) {
        auto loaded = connections.load(c.text);
        ASSERT_FALSE(loaded.has_value()) << c.text;
        EXPECT_NE(loaded.error().find(c.error_part), std::string::npos) << c.text << ": " << loaded.error();
    }
    // Loading a missing store must not create it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));
    // A store path that names a folder is no database either.
    SqlConnections on_folder(dir.path() / "folder");
    auto loaded = on_folder.load("sqlite:" + (dir.path() / "folder").string());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().find("unable to open database file"), std::string::npos) << loaded.error();
}

// The page's SQL reaches the store file and nothing else: no other path, existing or not, and
// no statement that writes or copies to another file or changes how the store is kept on disk.
TEST(SqlConnections, ReachesNoFileButTheStore) {
    TempDir dir;
    auto path = make_store(dir);
    auto other = (dir.path() / "other.db").string();
    ASSERT_TRUE(sqlite::Connection::open(other, {.create_if_missing = true})->execute("create table t (x)"));
    SqlConnections connections(path);

    // The single refusal text for any connection text that is not the store's absolute path.
    const std::string refused = "the page may open only the vault's store file, by its absolute path";
    // Relative names are refused even when one names the store in its own directory, and so is the
    // sqlite file: URI form of the store's absolute path with a mode query.
    for (const std::string& text :
         std::vector<std::string>{"sqlite:" + other, "sqlite:other.db", "sqlite:store.db", "sqlite:missing.db",
                                  "sqlite:" + (dir.path() / "missing.db").string(), "sqlite:/etc/passwd",
                                  "sqlite:file:" + path + "?mode=rwc"}) {
        auto loaded = connections.load(text);
        ASSERT_FALSE(loaded.has_value()) << text;
        EXPECT_EQ(loaded.error(), refused) << text;
    }
    // None of the refused loads created the missing file.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));

    // The same file by a path with a detour is still the store.
    auto db = connections.load("sqlite:" + (dir.path() / "sub" / ".." / "store.db").string());
    // The folder sub is never made, so this load can only succeed if the .. is removed from the
    // text of the path rather than followed on disk.
    ASSERT_TRUE(db.has_value()) << db.error();
    const auto copy = (dir.path() / "copy.db").string();
    for (const std::string& query : std::vector<std::string>{
             "attach database '" + other + "' as other", "attach '" + copy + "' as c", "detach database main",
             "vacuum into '" + copy + "'", "vacuum", std::string("pragma journal_mode = wal"),
             std::string("pragma main.page_size = 512"), std::string("pragma wal_checkpoint"),
             std::string("pragma user_version = 7"), std::string("pragma writable_schema = on"),
             std::string("pragma temp_store_directory = '/tmp'"), std::string("pragma locking_mode = exclusive")}) {
        // Each must fail, and by the rules rather than for another reason such as a missing table.
        auto done = connections.execute(*db, query, json::array());
        ASSERT_FALSE(done.has_value()) << query;
        EXPECT_TRUE(refused_by_the_rules(done.error())) << query << ": " << done.error();
    }
    // Neither VACUUM INTO's target nor a WAL file appeared, so the refused statements wrote
    // nothing.
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));

    // What the first-run page does still works; the pages read no schema, so no pragma passes,
    // not even one that only reads.
    EXPECT_TRUE(connections.execute(*db, "insert into settings(key, value, sensitive)\nvalues($1, $2, $3)",
                                    json::array({"encryption.nonce", "00", true})));
    for (const char* query : {"pragma journal_mode", "pragma table_info(settings)", "pragma foreign_keys = on",
                              "select name from pragma_table_info('settings')", "pragma user_version"}) {
        auto rows = connections.select(*db, query, json::array());
        ASSERT_FALSE(rows.has_value()) << query;
        EXPECT_TRUE(refused_by_the_rules(rows.error())) << query << ": " << rows.error();
    }
    // close answers true for a loaded connection; afterwards the file is read on a connection of
    // its own.
    EXPECT_TRUE(connections.close(*db));
    // The refused journal_mode = wal left the mode as make_store set it.
    EXPECT_EQ(journal_mode(path), "delete");
}

TEST(SqlConnections, RoundTripBindsValuesByNameAndKeepsTheJournalMode) {
    // Once for each journal mode, each on a fresh directory and store.
    for (std::string mode : {"delete", "wal"}) {
        TempDir dir;
        auto path = make_store(dir, mode);
        SqlConnections connections(path);
        auto db = connections.load("sqlite:" + path);
        ASSERT_TRUE(db.has_value()) << db.error();
        // A loaded connection is named by the connection text it was loaded with.
        EXPECT_EQ(*db, "sqlite:" + path);

        // "$2" before "$1": binding by position would swap key and value.
        auto done = connections.execute(*db, "insert into settings (value, key, sensitive) values ($2, $1, $3)",
                                        json::array({"password.length", "24", true}));
        ASSERT_TRUE(done.has_value()) << done.error();
        // The first insert into an empty table: one row, id 1.
        EXPECT_EQ(done->rows_affected, 1);
        EXPECT_EQ(done->last_insert_id, 1);
        // nullptr binds SQL NULL and 1.5 a real; the blob comes from the statement's own literal.
        done = connections.execute(*db, "insert into settings (key, value, score, raw) values ($1, $2, $3, x'00ff')",
                                   json::array({"service.key", nullptr, 1.5}));
        ASSERT_TRUE(done.has_value()) << done.error();
        EXPECT_EQ(done->last_insert_id, 2);

        auto rows = connections.select(*db,
                                       "select id, key, value, sensitive, score, raw from settings "
                                       "where id >= $1 order by id",
                                       json::array({1}));
        ASSERT_TRUE(rows.has_value()) << rows.error();
        // JSON true is stored in the integer column as 1, an unset sensitive takes its default 0,
        // NULL reads as null and the blob reads as an array of its byte values.
        EXPECT_EQ(*rows, json::parse(R"([
            {"id": 1, "key": "password.length", "value": "24", "sensitive": 1, "score": null, "raw": null},
            {"id": 2, "key": "service.key", "value": null, "sensitive": 0, "score": 1.5, "raw": [0, 255]}
        ])"));

        // One value used twice is one parameter.
        rows = connections.select(*db, "select $1 as a, $1 || 'x' as b", json::array({"v"}));
        ASSERT_TRUE(rows.has_value()) << rows.error();
        EXPECT_EQ(*rows, json::parse(R"([{"a": "v", "b": "vx"}])"));

        EXPECT_TRUE(connections.close(*db));
        // After closing, the file still has the mode it was made with.
        EXPECT_EQ(journal_mode(path), mode);
    }
}

TEST(SqlConnections, FailuresCarryTheDriverTextAndChangeNothing) {
    TempDir dir;
    auto path = make_store(dir);
    SqlConnections connections(path);
    // The load is not checked here; the asserted insert below fails if it did not work.
    auto db = *connections.load("sqlite:" + path);
    ASSERT_TRUE(connections.execute(db, "insert into settings (key, value) values ($1, $2)", json::array({"k", "1"})));

    struct Case {
        std::string query;
        json values;
        std::string error_part;
    };
    // A value shaped to end the statement and drop the table if it were pasted into the SQL text.
    const std::string evil = "x'); drop table settings; --";
    // A duplicate key gives the driver's text with its extended result code; a short value array
    // is refused by count; two statements in one text are refused; an unknown column gives the
    // driver's message; values given as an object are refused.
    const Case cases[] = {
        {"insert into settings (key, value) values ($1, $2)", json::array({"k", "2"}),
         "error returned from database: (code: 2067) UNIQUE constraint failed: settings.key"},
        {"insert into settings (key, value) values ($1, $2)", json::array({"only one"}), "takes 2 values, 1 given"},
        {"insert into settings (key) values ($1); drop table settings", json::array({"z"}), "more than one statement"},
        {"insert into settings (nowhere) values ($1)", json::array({1}), "table settings has no column named nowhere"},
        {"insert into settings (key) values ($1)", json::object({{"0", "a"}}), "must be an array"},
    };
    for (const auto& c : cases) {
        auto done = connections.execute(db, c.query, c.values);
        ASSERT_FALSE(done.has_value()) << c.query;
        EXPECT_NE(done.error().find(c.error_part), std::string::npos) << done.error();
    }
    // A value that looks like SQL is stored as text and runs nothing.
    ASSERT_TRUE(connections.execute(db, "insert into settings (key, value) values ($1, $2)", json::array({evil, "v"})));
    // Only k and the evil text are there: no failed insert left a row, and the settings table
    // still exists.
    auto rows = connections.select(db, "select key from settings order by id", json::array());
    ASSERT_TRUE(rows.has_value()) << rows.error();
    EXPECT_EQ(*rows, (json::array({{{"key", "k"}}, {{"key", evil}}})));
}

TEST(SqlConnections, StatementsNeedALoadedConnection) {
    TempDir dir;
    auto path = make_store(dir);
    SqlConnections connections(path);
    const std::string db = "sqlite:" + path;
    // A statement on a connection text that was never loaded fails.
    EXPECT_FALSE(connections.execute(db, "select 1", json::array()).has_value());
    ASSERT_TRUE(connections.load(db).has_value());
    ASSERT_TRUE(connections.load(db).has_value());  // a second load reuses the connection
    EXPECT_TRUE(connections.select(db, "select 1 as one", json::array()).has_value());
    EXPECT_TRUE(connections.close(db));
    // Closing a second time answers false, and a statement after it fails with a text saying the
    // connection is not loaded.
    EXPECT_FALSE(connections.close(db));
    auto after = connections.select(db, "select 1", json::array());
    ASSERT_FALSE(after.has_value());
    EXPECT_NE(after.error().find("is not loaded"), std::string::npos);
}

}  // namespace
