#pragma once
// A thin RAII layer over the SQLite C API: connections opened from a file path with the
// store's connection options, prepared statements with bound values ("?" and "$1" styles),
// typed reads by column name, and transactions that roll back unless committed.
//
// A store access opens one Connection and drops it when done; nothing is cached.
#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace sqlite {

using vantorell::Result;

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct OpenOptions {
    bool create_if_missing = false;
    bool read_only = false;
};

class Statement;
class Transaction;

class Connection {
public:
    // Read-write (or read-only) on the path, foreign keys on, 5-second busy time-out,
    // URI file names. No journal mode or other pragma is set. Every connection is defensive: no
    // FTS3 tokenizer registration from SQL, no extension loading, no hand edits of the schema,
    // and an untrusted schema (triggers and views may use only harmless functions).
    static Result<Connection> open(const std::string& path, OpenOptions options = {});

    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    ~Connection() = default;

    // Prepares one statement. Trailing text after the first statement is an error.
    Result<Statement> prepare(std::string_view sql);
    // Runs one statement with bound values; yields the number of rows it changed.
    Result<std::int64_t> execute(std::string_view sql, std::initializer_list<Value> params = {});
    Result<std::int64_t> execute(std::string_view sql, const std::vector<Value>& params);
    // Begins an immediate transaction (the write lock is taken at once, waiting on the busy
    // time-out, so that a writer never has to upgrade a read lock that another writer blocks);
    // it rolls back when dropped uncommitted.
    Result<Transaction> begin();

    sqlite3* raw() const { return db_.get(); }
    // "error returned from database: (code: N) message" for the connection's last failure.
    std::string diagnostic() const;

private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    explicit Connection(sqlite3* db) : db_(db) {}
    std::unique_ptr<sqlite3, Closer> db_;
};

class Statement {
public:
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // Binds values to parameters 1..n: "$N" is looked up by name, "?" by position.
    Result<void> bind_all(const std::vector<Value>& params);
    Result<void> bind(int position, const Value& value);
    Result<void> bind(std::string_view name, const Value& value);

    // Advances; true while a row is available.
    Result<bool> step();
    Result<void> reset();

    int column_count() const;
    std::string column_name(int index) const;
    std::optional<int> column_index(std::string_view name) const;
    bool is_null(int index) const;
    Value column_value(int index) const;

    // Typed reads of the current row by column name. A missing column or a value of
    // another storage class is an error (integers are not read as texts and back).
    Result<std::int64_t> get_int64(std::string_view name) const;
    Result<std::int32_t> get_int32(std::string_view name) const;
    Result<std::string> get_text(std::string_view name) const;
    Result<bool> get_bool(std::string_view name) const;

    sqlite3_stmt* raw() const { return stmt_.get(); }

private:
    friend class Connection;
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    std::string diagnostic() const;
    Result<int> require_column(std::string_view name) const;

    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
    sqlite3* db_;
};

class Transaction {
public:
    Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Result<void> commit();
    Result<void> rollback();

private:
    friend class Connection;
    explicit Transaction(Connection* conn) : conn_(conn) {}
    Connection* conn_;
};

// Diagnostic text for an SQLite result code and message.
std::string diagnostic(int code, std::string_view message);

}  // namespace sqlite
