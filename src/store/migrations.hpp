#pragma once
// Where the store file lies, how it is created and how it is brought to the current schema.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "host/app_handle.hpp"
#include "sqlite/sqlite.hpp"

namespace vantorell::store {

struct Migration {
    std::int32_t target_version = 0;
    std::vector<std::string> statements;
};

// The store rule: `db/vantorell.db` under the application configuration directory, as UTF-8.
// Failure: "Failed to get the database path. Cause: <diagnostic>".
Result<std::string> get_database_path(const host::AppHandle& handle);

// A new read-write connection on the existing store file (never creates it).
// Failure: "Failed to connect to the '<store path>' database."
Result<sqlite::Connection> open_store(const host::AppHandle& handle);

// Makes the `db` directory and an empty database file when they are missing.
Result<void> create_database_file(const host::AppHandle& handle);

// The first `db_version` row; 0 when the table is missing, empty or unreadable.
// Only a failed connection is an error.
Result<std::int32_t> database_version(const host::AppHandle& handle);

// Runs one migration's statements one by one (each commits by itself), printing progress lines.
Result<void> run_migration(const host::AppHandle& handle, const Migration& migration);

// Creates the store when missing and runs every migration above its version.
Result<void> run_migrations(const host::AppHandle& handle);

// Builds the migration list; MIGRATIONS() calls it once per process.
std::vector<Migration> initialize_migrations();
const std::vector<Migration>& MIGRATIONS();

}  // namespace vantorell::store
