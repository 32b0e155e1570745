#pragma once
// The page's SQL access: connections named by their connection text ("sqlite:" + path),
// statements with "$1"-style values bound by name, rows as JSON objects.
//
// It only connects: a store file that does not exist is an error, never created, and no
// pragma beyond the store's own connection options (foreign keys, busy time-out) is set,
// so the journal mode stays whatever the store was made with.
//
// Thread-safe; the plugin calls it from its worker thread, never from the GTK main thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "sqlite/sqlite.hpp"
#include "result.hpp"

namespace platform::plugins {

struct ExecuteOutcome {
    std::int64_t rows_affected = 0;
    std::int64_t last_insert_id = 0;
};

class SqlConnections {
public:
    // Relative paths in a connection text are taken from base_dir (the application's
    // configuration directory), as the page would expect of its own files.
    explicit SqlConnections(std::filesystem::path base_dir = {}) : base_dir_(std::move(base_dir)) {}

    // Opens (or reuses) the connection for this text; yields the text the page uses to name it.
    vantorell::Result<std::string> load(const std::string& connection_text);
    vantorell::Result<ExecuteOutcome> execute(const std::string& connection_text, const std::string& query,
                                              const nlohmann::json& values);
    // An array of objects, one per row, keyed by column name.
    vantorell::Result<nlohmann::json> select(const std::string& connection_text, const std::string& query,
                                                     const nlohmann::json& values);
    // True when a connection was open under this text and is now closed.
    bool close(const std::string& connection_text);

    // The file path a connection text names, or why it names none.
    vantorell::Result<std::filesystem::path> path_of(const std::string& connection_text) const;

private:
    struct Open {
        std::mutex mutex;  // one statement at a time, so last_insert_id belongs to it
        sqlite::Connection connection;
        explicit Open(sqlite::Connection c) : connection(std::move(c)) {}
    };
    vantorell::Result<std::shared_ptr<Open>> find(const std::string& connection_text);

    std::filesystem::path base_dir_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Open>> open_;
};

// The page's values as SQLite values: null, booleans as 0/1, numbers, texts; arrays and
// objects are bound as their JSON text.
vantorell::Result<std::vector<sqlite::Value>> to_sql_values(const nlohmann::json& values);

}  // namespace platform::plugins
