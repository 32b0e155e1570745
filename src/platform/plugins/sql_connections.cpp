#include "platform/plugins/sql_connections.hpp"

#include <sqlite3.h>

#include <system_error>

namespace platform::plugins {

using vantorell::Result;

namespace {

constexpr std::string_view kScheme = "sqlite:";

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
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
            return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
        }
    }
}

}  // namespace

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

Result<std::filesystem::path> SqlConnections::path_of(const std::string& connection_text) const {
    if (!connection_text.starts_with(kScheme))
        return std::unexpected("unsupported connection text \"" + connection_text + "\": expected \"sqlite:\" and a path");
    std::filesystem::path path = connection_text.substr(kScheme.size());
    if (path.empty()) return std::unexpected("the connection text names no database file");
    if (path.is_relative()) path = base_dir_ / path;
    // An absolute path never begins with "file:", so SQLite never reads it as a URI with
    // options of its own (such as a mode that would create the file).
    if (path.is_relative()) return std::unexpected("the database path must be absolute: " + path.string());
    return path.lexically_normal();
}

Result<std::string> SqlConnections::load(const std::string& connection_text) {
    auto path = path_of(connection_text);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(mutex_);
    if (open_.contains(connection_text)) return connection_text;
    // SQLite would open a directory or a missing file lazily and fail only at the first
    // statement; say so at once instead.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec))
        return std::unexpected("error returned from database: (code: 14) unable to open database file: " +
                               path->string());
    auto connection = sqlite::Connection::open(path->string(), {.create_if_missing = false});
    if (!connection) return std::unexpected(connection.error());
    open_.emplace(connection_text, std::make_shared<Open>(std::move(*connection)));
    return connection_text;
}

Result<std::shared_ptr<SqlConnections::Open>> SqlConnections::find(const std::string& connection_text) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(connection_text);
    if (it == open_.end()) return std::unexpected("database " + connection_text + " is not loaded");
    return it->second;
}

Result<ExecuteOutcome> SqlConnections::execute(const std::string& connection_text, const std::string& query,
                                               const nlohmann::json& values) {
    auto open = find(connection_text);
    if (!open) return std::unexpected(open.error());
    auto bound = to_sql_values(values);
    if (!bound) return std::unexpected(bound.error());
    std::lock_guard lock((*open)->mutex);
    auto& connection = (*open)->connection;
    auto changed = connection.execute(query, *bound);
    if (!changed) return std::unexpected(changed.error());
    return ExecuteOutcome{*changed, static_cast<std::int64_t>(sqlite3_last_insert_rowid(connection.raw()))};
}

Result<nlohmann::json> SqlConnections::select(const std::string& connection_text, const std::string& query,
                                                      const nlohmann::json& values) {
    auto open = find(connection_text);
    if (!open) return std::unexpected(open.error());
    auto bound = to_sql_values(values);
    if (!bound) return std::unexpected(bound.error());
    std::lock_guard lock((*open)->mutex);
    auto statement = (*open)->connection.prepare(query);
    if (!statement) return std::unexpected(statement.error());
    if (auto done = statement->bind_all(*bound); !done) return std::unexpected(done.error());
    auto rows = nlohmann::json::array();
    while (true) {
        auto more = statement->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        nlohmann::json row = nlohmann::json::object();
        for (int i = 0, n = statement->column_count(); i < n; ++i)
            row[statement->column_name(i)] = column_json(statement->raw(), i);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool SqlConnections::close(const std::string& connection_text) {
    std::shared_ptr<Open> dropped;
    {
        std::lock_guard lock(mutex_);
        auto it = open_.find(connection_text);
        if (it == open_.end()) return false;
        dropped = std::move(it->second);
        open_.erase(it);
    }
    // A statement still running on it finishes first; the connection closes with the last owner.
    std::lock_guard wait(dropped->mutex);
    return true;
}

}  // namespace platform::plugins
