/*
 * Wraps SQLite handles in owning objects. Connection::open sets the open flags and the hardening
 * options, then turns foreign keys on. prepare gives a Statement that keeps the connection's raw
 * handle, execute prepares, binds and steps one statement to its end, and begin gives a
 * Transaction that keeps the Connection's address. Because of this, the Connection must outlive
 * its Statements and Transactions, and it must not move while a Transaction is open. Every failure
 * comes back as a text from diagnostic that carries SQLite's code and message.
 */
#include "sqlite/sqlite.hpp"

#include <limits>
#include <utility>

namespace sqlite {

using vantorell::fail;

// Example: diagnostic(19, "x") gives "error returned from database: (code: 19) x".
std::string diagnostic(int code, std::string_view message) {
    return "error returned from database: (code: " + std::to_string(code) + ") " + std::string(message);
}

Result<Connection> Connection::open(const std::string& path, OpenOptions options) {
    // FULLMUTEX opens the handle in serialized mode. URI lets the path be a "file:" URI with query
    // parameters.
    int flags = SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;
    flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // create_if_missing has effect only for read-write opens; a read-only open never creates the
    // file.
    if (options.create_if_missing && !options.read_only) flags |= SQLITE_OPEN_CREATE;

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // The handle is wrapped before rc is checked because sqlite3_open_v2 can hand back a handle
    // even on failure; the Closer then frees it on every early return.
    Connection conn(raw);
    if (rc != SQLITE_OK) {
        // raw is null only when SQLite could not allocate a handle, so the message then comes from
        // the code alone.
        std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return fail(sqlite::diagnostic(rc, message));
    }
    // With extended codes on, diagnostic reports the extended code, not only the primary one.
    sqlite3_extended_result_codes(raw, 1);
    // Neither a statement nor what a file holds may run code of its choosing in the program that
    // holds the keys: no FTS3 tokenizer pointer can be registered from SQL, no extension loaded,
    // the schema cannot be edited by hand, and triggers and views may use only harmless functions
    // and virtual tables.
    for (auto [option, value] :
         {std::pair{SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0}, std::pair{SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
          std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0}}) {
        // Any option that cannot be set fails the whole open; conn closes the handle as it goes
        // out of scope.
        if (int set = sqlite3_db_config(raw, option, value, static_cast<int*>(nullptr)); set != SQLITE_OK)
            return fail(sqlite::diagnostic(set, sqlite3_errstr(set)));
    }
    // The value is in milliseconds: a locked database is retried for up to five seconds before a
    // busy error.
    sqlite3_busy_timeout(raw, 5000);
    // SQLite keeps foreign-key enforcement per connection, so every open has to turn it on again.
    if (auto done = conn.execute("pragma foreign_keys = on"); !done) return fail(done.error());
    return conn;
}

std::string Connection::diagnostic() const {
    return sqlite::diagnostic(sqlite3_extended_errcode(db_.get()), sqlite3_errmsg(db_.get()));
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // The length is passed, so sql need not be NUL-terminated; tail points just past the first
    // statement.
    int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK) {
        // Finalizing a null statement is a no-op in SQLite, so this is harmless when raw was never
        // set.
        sqlite3_finalize(raw);
        return fail(diagnostic());
    }
    // raw is null with SQLITE_OK when the text holds only whitespace or comments.
    if (!raw) return fail(sqlite::diagnostic(SQLITE_MISUSE, "empty statement"));
    // The Statement is built before the tail check so that its Finalizer frees the handle on the
    // early return.
    Statement stmt(raw, db_.get());
    // Refuse a second statement hidden after the first.
    for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';')
            return fail(sqlite::diagnostic(SQLITE_MISUSE, "more than one statement"));
    }
    return stmt;
}

Result<std::int64_t> Connection::execute(std::string_view sql, const std::vector<Value>& params) {
    auto stmt = prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound) return fail(bound.error());
    // Steps until SQLITE_DONE; any rows produced are discarded.
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
    }
    // sqlite3_changes64 counts the last completed INSERT, UPDATE or DELETE, so for other
    // statements it reports the earlier count.
    return static_cast<std::int64_t>(sqlite3_changes64(db_.get()));
}

Result<std::int64_t> Connection::execute(std::string_view sql, std::initializer_list<Value> params) {
    return execute(sql, std::vector<Value>(params));
}

Result<Transaction> Connection::begin() {
    if (auto done = execute("begin immediate"); !done) return fail(done.error());
    return Transaction(this);
}

Transaction::~Transaction() {
    // Errors from the rollback are dropped, since a destructor cannot return them.
    if (conn_) (void)rollback();
}

Result<void> Transaction::commit() {
    Connection* conn = conn_;
    if (!conn) return fail(diagnostic(SQLITE_MISUSE, "transaction already finished"));
    auto done = conn->execute("commit");
    if (!done) return fail(done.error());  // still open: the destructor rolls back
    conn_ = nullptr;
    return {};
}

Result<void> Transaction::rollback() {
    Connection* conn = conn_;
    // conn_ is cleared first, so the rollback is tried at most once, even when it fails, and the
    // destructor then does nothing.
    conn_ = nullptr;
    if (!conn) return {};
    if (sqlite3_get_autocommit(conn->raw())) return {};  // SQLite already rolled back
    auto done = conn->execute("rollback");
    if (!done) return fail(done.error());
    return {};
}

std::string Statement::diagnostic() const {
    return sqlite::diagnostic(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Result<void> Statement::bind(int position, const Value& value) {
    sqlite3_stmt* s = stmt_.get();
    // Strings are bound with SQLITE_TRANSIENT, so SQLite takes its own copy and the Value may be
    // destroyed after binding.
    int rc = std::visit(
        [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(s, position);
            else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(s, position, v);
            else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(s, position, v);
            else return sqlite3_bind_text64(s, position, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        },
        value);
    if (rc != SQLITE_OK) return fail(sqlite::diagnostic(rc, sqlite3_errstr(rc)));
    return {};
}

Result<void> Statement::bind(std::string_view name, const Value& value) {
    int index = sqlite3_bind_parameter_index(stmt_.get(), std::string(name).c_str());
    // The name must include its prefix character, e.g. "$1" or ":id"; index 0 means the statement
    // has no such parameter.
    if (index == 0) return fail(sqlite::diagnostic(SQLITE_RANGE, "no parameter named " + std::string(name)));
    return bind(index, value);
}

Result<void> Statement::bind_all(const std::vector<Value>& params) {
    // The count is the largest parameter index. For example, "where a = $1 and b = $2" takes
    // exactly two values.
    int expected = sqlite3_bind_parameter_count(stmt_.get());
    if (static_cast<int>(params.size()) != expected)
        return fail(sqlite::diagnostic(SQLITE_RANGE, "the statement takes " + std::to_string(expected) + " values, " +
                                                         std::to_string(params.size()) + " given"));
    for (std::size_t i = 0; i < params.size(); ++i) {
        int n = static_cast<int>(i) + 1;
        // SQLite reads "$1" as a named parameter: find it by name, else by position.
        int index = sqlite3_bind_parameter_index(stmt_.get(), ("$" + std::to_string(n)).c_str());
        if (index == 0) index = n;
        if (auto done = bind(index, params[i]); !done) return done;
    }
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other result, including a busy database after the time-out, is a failure carrying the
    // connection's last error.
    return fail(diagnostic());
}

Result<void> Statement::reset() {
    // The results of both calls are not checked. Bindings are cleared too, so the next run must
    // bind its values again.
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }

std::string Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_.get(), index);
    // A null name, which SQLite gives on allocation failure, becomes the empty text.
    return name ? name : "";
}

std::optional<int> Statement::column_index(std::string_view name) const {
    // The first column with the name wins when a result has duplicate names, as a join can.
    for (int i = 0, n = column_count(); i < n; ++i)
        if (column_name(i) == name) return i;
    return std::nullopt;
}

bool Statement::is_null(int index) const { return sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL; }

Value Statement::column_value(int index) const {
    sqlite3_stmt* s = stmt_.get();
    // A BLOB column falls to the default case and is read back as a text of its bytes.
    switch (sqlite3_column_type(s, index)) {
        case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(s, index));
        case SQLITE_FLOAT: return sqlite3_column_double(s, index);
        case SQLITE_NULL: return nullptr;
        default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
            // The length is read after sqlite3_column_text, so it counts the bytes of that text,
            // and embedded NUL bytes are kept.
            return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, index)));
        }
    }
}

Result<int> Statement::require_column(std::string_view name) const {
    auto index = column_index(name);
    if (!index) return fail("no column found for name: " + std::string(name));
    return *index;
}

Result<std::int64_t> Statement::get_int64(std::string_view name) const {
    auto index = require_column(name);
    if (!index) return fail(index.error());
    // There is no conversion: a column that holds the text "5" fails here.
    if (sqlite3_column_type(stmt_.get(), *index) != SQLITE_INTEGER)
        return fail("column \"" + std::string(name) + "\" does not hold an integer");
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), *index));
}

Result<std::int32_t> Statement::get_int32(std::string_view name) const {
    auto value = get_int64(name);
    if (!value) return fail(value.error());
    // Example: a stored 3000000000 exceeds 2147483647, so the read fails instead of truncating.
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
        return fail("column \"" + std::string(name) + "\" is out of range for a 32-bit integer");
    return static_cast<std::int32_t>(*value);
}

Result<std::string> Statement::get_text(std::string_view name) const {
    auto index = require_column(name);
    if (!index) return fail(index.error());
    int type = sqlite3_column_type(stmt_.get(), *index);
    // A NULL or integer column fails as well; there is no conversion to text.
    if (type != SQLITE_TEXT) return fail("column \"" + std::string(name) + "\" does not hold a text");
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), *index));
    return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), *index)));
}

Result<bool> Statement::get_bool(std::string_view name) const {
    auto value = get_int64(name);
    if (!value) return fail(value.error());
    // Any nonzero integer reads as true, e.g. 2; only 0 is false.
    return *value != 0;
}

}  // namespace sqlite
