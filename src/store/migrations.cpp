/*
 * Locates the store file under the application configuration directory, creates it and its
 * directory when missing, reads its schema version, and applies every listed migration above that
 * version. run_migrations drives this path: it checks whether the file exists, creates it when
 * absent (leaving the version at 0) or reads its version otherwise, then runs the remaining
 * migrations in list order. Each step opens its own connection through open_store, so no
 * connection is shared between calls. The migration list is built once per process and held by
 * MIGRATIONS().
 */
#include "store/migrations.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/text.hpp"

namespace vantorell::store {
namespace {

constexpr std::string_view kPathFailure = "Failed to get the database path. Cause: ";

// Codes from the generic or system category are errno-style values, so they go through
// os_error_text and read like the other OS errors; any other category falls back to its own
// message.
std::string fs_error_text(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return os_error_text(ec.value());
    return ec.message();
}

// A path under the application configuration directory, as UTF-8 text.
Result<std::string> config_path(const host::AppHandle& handle, const std::filesystem::path& relative) {
    auto dir = handle.app_config_dir();
    if (!dir) return fail(std::string(kPathFailure) + dir.error());
    std::string path = (*dir / relative).string();
    // A path that is not valid UTF-8 is refused rather than passed on, with the quoted path as the
    // cause.
    if (!is_valid_utf8(path)) return fail(std::string(kPathFailure) + vantorell::quoted(path));
    return path;
}

// The whole line is assembled first and written with one fwrite, then flushed, so each progress
// line reaches stdout at once, even when a later statement fails.
void print_line(std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

Result<std::string> get_database_path(const host::AppHandle& handle) {
    return config_path(handle, std::filesystem::path("db") / "vantorell.db");
}

Result<sqlite::Connection> open_store(const host::AppHandle& handle) {
    auto path = get_database_path(handle);
    if (!path) return fail(path.error());
    auto conn = sqlite::Connection::open(*path);
    if (!conn) return fail("Failed to connect to the '" + *path + "' database.");
    return conn;
}

Result<void> create_database_file(const host::AppHandle& handle) {
    auto path = get_database_path(handle);
    if (!path) return fail(path.error());
    auto dir = config_path(handle, "db");
    if (!dir) return fail(dir.error());

    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail("Failed to create the database directory. Cause: " + fs_error_text(ec));

    // The connection is only used to make the file exist and is dropped on return; later steps
    // open their own through open_store.
    auto created = sqlite::Connection::open(*path, {.create_if_missing = true});
    if (!created) return fail("Failed to create the database file. Cause: " + created.error());
    return {};
}

Result<std::int32_t> database_version(const host::AppHandle& handle) {
    auto pool = open_store(handle);
    if (!pool) return fail("Failed to get the database version. Cause: " + vantorell::quoted(pool.error()));
    // A store without a readable version row is an unversioned one.
    auto stmt = pool->prepare("select version_number from db_version");
    // A failed prepare, such as when db_version is missing, counts as version 0, so every
    // migration runs; the create statements of migration 1 use "if not exists".
    if (!stmt) return 0;
    auto row = stmt->step();
    // A failed step and an empty table both give 0.
    if (!row || !*row) return 0;
    auto version = stmt->get_int32("version_number");
    return version ? *version : 0;
}

Result<void> run_migration(const host::AppHandle& handle, const Migration& migration) {
    auto pool = open_store(handle);
    if (!pool) return fail(pool.error());
    print_line("Running migration to version number: ", std::to_string(migration.target_version));
    for (const auto& sql : migration.statements) {
        print_line("Running SQL: ", sql);
        // Each statement runs on its own, so a failure stops the loop with the earlier statements
        // of this migration already applied.
        if (auto done = pool->execute(sql); !done)
            return fail("Failed to run migration. SQL: " + sql + ", Cause: " + done.error());
    }
    return {};
}

Result<void> run_migrations(const host::AppHandle& handle) {
    std::int32_t current = 0;
    auto path = get_database_path(handle);
    if (!path) return fail(path.error());

    struct stat info {};
    bool exists = ::stat(path->c_str(), &info) == 0;
    // A stat failure other than ENOENT is an error; errno is read right after stat, before another
    // call can change it.
    if (!exists && errno != ENOENT)
        return fail("Failed to check if the database exists. Cause: " + os_error_text(errno));

    if (!exists) {
        if (auto created = create_database_file(handle); !created) return created;
    } else {
        auto version = database_version(handle);
        if (!version) return fail(version.error());
        current = *version;
    }

    for (const auto& migration : MIGRATIONS()) {
        // Example: a store at version 1 skips the migration with target 1 and runs only those with
        // higher targets.
        if (migration.target_version <= current) continue;
        if (auto done = run_migration(handle, migration); !done) return done;
    }
    return {};
}

std::vector<Migration> initialize_migrations() {
    return {
        Migration{
            .target_version = 1,
            .statements =
                {
                    "create table if not exists db_version (version_number integer not null)",
                    "create table if not exists settings (id integer primary key, key text not null, "
                    "value text not null, sensitive boolean not null default false)",
                    "create table if not exists data_records (id integer primary key, data text not null)",
                    "create unique index if not exists idx_settings_key on settings(key)",
                    "insert into db_version(version_number) values(1)",
                },
        },
    };
}

const std::vector<Migration>& MIGRATIONS() {
    // Filled on first use; concurrent first callers wait for the one initialisation.
    static const std::vector<Migration> list = initialize_migrations();
    return list;
}

}  // namespace vantorell::store
