#pragma once
// The page's SQL access: the store's connection named by a connection text ("sqlite:" + path),
// statements with "$1"-style values bound by name, rows as JSON objects.
//
// It only connects: a store file that does not exist is an error, never created, and no
// pragma beyond the store's own connection options (foreign keys, and a busy wait of the same
// 5 seconds) is set, so the journal mode stays whatever the store was made with.
//
// The page reaches the store file and nothing else: any other path is refused before the file
// system is asked about it (so the page cannot even learn which files exist). Every spelling of
// the store's path (compared after lexical normalisation) names its one connection, so no
// number of loads opens a second. On that connection the statements are held to the rules of
// sql_page_rules.hpp: two shapes of statement (an insert's values short), an allow-list
// authorizer, the connection's limits, a time limit per statement, a cap on the rows a statement
// answers.
//
// Thread-safe; the plugin calls it from its worker thread, never from the GTK main thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/plugins/sql_page_rules.hpp"
#include "sqlite/sqlite.hpp"

namespace platform::plugins {

struct ExecuteOutcome {
    std::int64_t rows_affected = 0;
    std::int64_t last_insert_id = 0;
};

class SqlConnections {
public:
    // `store_file` is the one file a connection text may name, by its absolute path.
    explicit SqlConnections(std::filesystem::path store_file) : store_file_(store_file.lexically_normal()) {}

    // Opens the store's connection, or finds it open; yields the text the page uses to name it.
    vantorell::Result<std::string> load(const std::string& connection_text);
    vantorell::Result<ExecuteOutcome> execute(const std::string& connection_text, const std::string& query,
                                              const nlohmann::json& values);
    // An array of objects, one per row, keyed by column name.
    vantorell::Result<nlohmann::json> select(const std::string& connection_text, const std::string& query,
                                             const nlohmann::json& values);
    // True when the store's connection was open and is now closed.
    bool close(const std::string& connection_text);

    // The file path a connection text names, or why it names none.
    vantorell::Result<std::filesystem::path> path_of(const std::string& connection_text) const;

private:
    struct Open {
        std::mutex mutex;  // one statement at a time, so last_insert_id, the text and the clock belong to it
        sqlite::Connection connection;
        std::string_view statement_text;  // what the authorizer sees of the statement being prepared
        StatementClock clock;
        explicit Open(sqlite::Connection c)
            : connection(std::move(c)), clock(connection.raw(), kPageStatementTimeLimit) {}
    };
    vantorell::Result<std::shared_ptr<Open>> find(const std::string& connection_text);

    std::filesystem::path store_file_;
    std::mutex mutex_;
    std::shared_ptr<Open> open_;  // the store's one connection, while loaded
};

// The page's values as SQLite values: null, booleans as 0/1, numbers, texts; arrays and
// objects are bound as their JSON text.
vantorell::Result<std::vector<sqlite::Value>> to_sql_values(const nlohmann::json& values);

}  // namespace platform::plugins
