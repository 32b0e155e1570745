/*
 * Holds the page's one SQLite connection to the store file and runs its statements on it. `load`
 * checks a connection text with `path_of`, opens the file only when it already is a regular file,
 * installs the authorizer and limits, and keeps the result in `open_` under `mutex_`. `execute`
 * and `select` get a share of that `Open`, turn the JSON values into SQLite values and check the
 * statement's shape, then hold the `Open`'s own mutex while its clock runs and `statement_text`
 * shows the statement to the authorizer. `close` takes `open_` away and waits on the dropped
 * `Open`'s mutex, so a running statement finishes before it returns.
 */
#include "platform/plugins/sql_connections.hpp"

#include <sqlite3.h>

#include <system_error>
#include <variant>

namespace platform::plugins {

using vantorell::Result;

namespace {

constexpr std::string_view kScheme = "sqlite:";

// The result is chosen by the value's storage type. A blob becomes an array of byte numbers, and
// the default branch covers text.
nlohmann::json column_json(sqlite3_stmt* stmt, int index) {
    switch (sqlite3_column_type(stmt, index)) {
        case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
        case SQLITE_FLOAT: return sqlite3_column_double(stmt, index);
        case SQLITE_NULL: return nullptr;
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, index));
            int size = sqlite3_column_bytes(stmt, index);
            auto array = nlohmann::json::array();
            for (int i = 0; i < size; ++i) array.push_back(bytes[i]);
            return array;
        }
        default: {
            // The length is read after the text, so it counts the UTF-8 form and keeps embedded
            // NULs. A null text pointer yields an empty string.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
            return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
        }
    }
}

}  // namespace

// Null binds nothing. An unsigned number above INT64_MAX falls through to the double branch, so
// 18446744073709551615 binds as about 1.8e19. An object such as {"a":1} binds as the text {"a":1}.
Result<std::vector<sqlite::Value>> to_sql_values(const nlohmann::json& values) {
    if (values.is_null()) return std::vector<sqlite::Value>{};
    if (!values.is_array()) return std::unexpected("the bound values must be an array");
    std::vector<sqlite::Value> out;
    out.reserve(values.size());
    for (const auto& v : values) {
        if (v.is_null()) out.emplace_back(nullptr);
        else if (v.is_boolean()) out.emplace_back(std::int64_t{v.get<bool>() ? 1 : 0});
        else if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX))
            out.emplace_back(v.get<std::int64_t>());
        else if (v.is_number()) out.emplace_back(v.get<double>());
        else if (v.is_string()) out.emplace_back(v.get<std::string>());
        else out.emplace_back(v.dump());
    }
    return out;
}

// `store_file_` was already normalised in the constructor. Spellings such as
// "sqlite:/v/./store.db" or "sqlite:/v/x/../store.db" match it, but a symlink to the store does
// not, because the comparison is only lexical. The result is always `store_file_`, whatever
// spelling matched.
Result<std::filesystem::path> SqlConnections::path_of(const std::string& connection_text) const {
    if (!connection_text.starts_with(kScheme))
        return std::unexpected("unsupported connection text \"" + connection_text +
                               "\": expected \"sqlite:\" and a path");
    std::filesystem::path path = connection_text.substr(kScheme.size());
    if (path.empty()) return std::unexpected("the connection text names no database file");
    // An absolute path never begins with "file:", so SQLite never reads it as a URI with
    // options of its own (such as a mode that would create the file).
    if (path.is_relative() || path.lexically_normal() != store_file_)
        return std::unexpected("the page may open only the vault's store file, by its absolute path");
    return store_file_;
}

// Once a connection is open, any spelling of the store returns at once with the text it was given.
// The file is not examined again.
Result<std::string> SqlConnections::load(const std::string& connection_text) {
    auto path = path_of(connection_text);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(mutex_);
    if (open_) return connection_text;
    // SQLite would open a directory or a missing file lazily and fail only at the first
    // statement; say so at once instead.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec))
        return std::unexpected("error returned from database: (code: 14) unable to open database file: " +
                               path->string());
    auto connection = sqlite::Connection::open(path->string(), {.create_if_missing = false});
    if (!connection) return std::unexpected(connection.error());
    auto open = std::make_shared<Open>(std::move(*connection));
    sqlite3* db = open->connection.raw();
    // The authorizer receives a pointer into the heap-held `Open`, so the pointer stays valid as
    // long as the connection. On failure `open` is dropped and `open_` stays empty.
    if (int rc = sqlite3_set_authorizer(db, &page_statement_authorizer, &open->statement_text); rc != SQLITE_OK)
        return std::unexpected(sqlite::diagnostic(rc, sqlite3_errstr(rc)));
    apply_page_limits(db);
    open_ = std::move(open);
    return connection_text;
}

// A share of the `Open` is returned, so a concurrent `close` cannot free it under a running
// statement.
Result<std::shared_ptr<SqlConnections::Open>> SqlConnections::find(const std::string& connection_text) {
    std::lock_guard lock(mutex_);
    if (!open_ || !path_of(connection_text)) return std::unexpected("database " + connection_text + " is not loaded");
    return open_;
}

namespace {

// The statement's shape when the page may make it; an insert's values must be short too.
Result<void> check_statement(std::string_view query, const std::vector<sqlite::Value>& values) {
    // Only inserts carry the value cap, and positions are named from 1: a too-long third value is
    // reported as "$3".
    auto shape = page_statement_shape(query);
    if (!shape) return std::unexpected(shape.error());
    if (*shape != PageStatement::insert) return {};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto* text = std::get_if<std::string>(&values[i]);
        if (text && text->size() > kPageInsertValueCap)
            return std::unexpected("the value $" + std::to_string(i + 1) + " is " + std::to_string(text->size()) +
                                   " bytes long: a value the page inserts may have at most " +
                                   std::to_string(kPageInsertValueCap) + " bytes");
    }
    return {};
}

// The driver's failure text, or the clock's when the clock stopped the statement.
std::string statement_failure(const StatementClock& clock, std::string driver_text) {
    return clock.ran_out() ? clock.stopped_text() : std::move(driver_text);
}

}  // namespace

// The outer `mutex_` is held only inside `find`. The `Open`'s mutex keeps statements one at a
// time, so the clock, the statement text and the last rowid all belong to this one. Shape and
// value checks fail before SQLite sees the query.
Result<ExecuteOutcome> SqlConnections::execute(const std::string& connection_text, const std::string& query,
                                               const nlohmann::json& values) {
    auto open = find(connection_text);
    if (!open) return std::unexpected(open.error());
    auto bound = to_sql_values(values);
    if (!bound) return std::unexpected(bound.error());
    if (auto admitted = check_statement(query, *bound); !admitted) return std::unexpected(admitted.error());
    std::lock_guard lock((*open)->mutex);
    auto& connection = (*open)->connection;
    auto& clock = (*open)->clock;
    clock.start();
    (*open)->statement_text = query;
    auto changed = connection.execute(query, *bound);
    (*open)->statement_text = {};
    if (!changed) return std::unexpected(statement_failure(clock, changed.error()));
    // The rowid is read while the lock is still held, so no other statement can change it in
    // between.
    return ExecuteOutcome{*changed, static_cast<std::int64_t>(sqlite3_last_insert_rowid(connection.raw()))};
}

Result<nlohmann::json> SqlConnections::select(const std::string& connection_text, const std::string& query,
                                              const nlohmann::json& values) {
    auto open = find(connection_text);
    if (!open) return std::unexpected(open.error());
    auto bound = to_sql_values(values);
    if (!bound) return std::unexpected(bound.error());
    if (auto admitted = check_statement(query, *bound); !admitted) return std::unexpected(admitted.error());
    std::lock_guard lock((*open)->mutex);
    auto& clock = (*open)->clock;
    clock.start();
    // Kept for the whole statement: SQLite prepares it again when the schema changed meanwhile.
    (*open)->statement_text = query;
    // The guard clears the view on every return path, including each early return below.
    struct Forget {
        std::string_view& text;
        ~Forget() { text = {}; }
    } forget{(*open)->statement_text};
    auto statement = (*open)->connection.prepare(query);
    if (!statement) return std::unexpected(statement_failure(clock, statement.error()));
    if (auto done = statement->bind_all(*bound); !done) return std::unexpected(done.error());
    auto rows = nlohmann::json::array();
    // `size` adds up over every row. For a text column "name" holding 10 bytes, `answer_cost` adds
    // 64 + 4 + 10 = 78.
    std::size_t size = 0;
    while (true) {
        auto more = statement->step();
        if (!more) return std::unexpected(statement_failure(clock, more.error()));
        // A successful step with no row means the statement is done.
        if (!*more) break;
        nlohmann::json row = nlohmann::json::object();
        for (int i = 0, n = statement->column_count(); i < n; ++i) {
            size += answer_cost(statement->raw(), i);
            // Checked before the value is copied, so the answer never grows past the cap.
            if (size > kPageAnswerCap)
                return std::unexpected("the statement's rows are larger than the " +
                                       std::to_string(kPageAnswerCap >> 20) +
                                       " MiB a statement of the page may answer");
            // When two columns share a name, the later value overwrites the earlier one in the row
            // object.
            row[statement->column_name(i)] = column_json(statement->raw(), i);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool SqlConnections::close(const std::string& connection_text) {
    std::shared_ptr<Open> dropped;
    {
        std::lock_guard lock(mutex_);
        if (!open_ || !path_of(connection_text)) return false;
        // Once `open_` is empty, every later `find` fails at once. The wait below runs after
        // `mutex_` is released, so loads and finds are not held up behind the running statement.
        dropped = std::move(open_);
    }
    // A statement still running on it finishes first; the connection closes with the last owner.
    std::lock_guard wait(dropped->mutex);
    // The lock guard is destroyed before `dropped`, so the mutex is unlocked before the `Open`
    // that holds it can be freed.
    return true;
}

}  // namespace platform::plugins
