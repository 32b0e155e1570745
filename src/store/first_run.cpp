#include "store/first_run.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "store/database.hpp"
#include "store/migrations.hpp"
#include "store/store_write_turn.hpp"

namespace vantorell::store {
namespace {

// The rows the first-run page writes, and the schema objects the migration makes.
constexpr std::array<std::string_view, 6> kBaseKeys = {keys::kEncryptionNonce, keys::kEncryptionSalt,
                                                       keys::kServiceKey,      keys::kServiceUrl,
                                                       keys::kPasswordLength,  keys::kPasswordCharacterSet};
constexpr std::array<std::string_view, 4> kOwnObjects = {"db_version", "settings", "data_records", "idx_settings_key"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Runs a query and hands each row to `visit`; stops at the first failure or when `visit` says so.
template <class Visit>
Result<void> for_each_row(sqlite::Connection& pool, std::string_view sql, Visit&& visit) {
    auto statement = pool.prepare(sql);
    if (!statement) return fail(statement.error());
    while (true) {
        auto more = statement->step();
        if (!more) return fail(more.error());
        if (!*more || !visit(*statement)) return {};
    }
}

constexpr std::string_view kClearFailure = "Failed to clear the settings of an unfinished first run. Cause: ";

// How many base rows an unfinished first run left; nothing when the store is not one.
Result<std::optional<std::size_t>> unfinished_base_rows(sqlite::Connection& pool) {
    constexpr std::optional<std::size_t> kNotUnfinished;
    bool foreign = false;
    std::set<std::string> tables;
    auto schema = for_each_row(pool, "select name from sqlite_schema", [&](const sqlite::Statement& row) {
        auto name = row.get_text("name");
        if (!name || !is_one_of(kOwnObjects, *name)) foreign = true;
        else tables.insert(*name);
        return !foreign;
    });
    if (!schema) return fail(schema.error());
    if (foreign) return kNotUnfinished;

    if (tables.contains("data_records")) {
        bool any_record = false;
        auto records =
            for_each_row(pool, "select exists(select 1 from data_records) as found", [&](const sqlite::Statement& row) {
                any_record = row.get_int64("found").value_or(1) != 0;
                return false;
            });
        if (!records) return fail(records.error());
        if (any_record) return kNotUnfinished;
    }

    std::set<std::string> base_rows;
    if (tables.contains("settings")) {
        // A few rows tell: more than six cannot all be distinct base rows. Values are compared in
        // the statement, so that no long value is read.
        bool more_than_base = false;
        auto rows = for_each_row(
            pool, "select key, key = 'service.key' and value <> '' as key_set from settings limit 7",
            [&](const sqlite::Statement& row) {
                auto key = row.get_text("key");
                auto key_set = row.get_int64("key_set");
                if (!key || !key_set || *key_set != 0 || !is_one_of(kBaseKeys, *key) || !base_rows.insert(*key).second)
                    more_than_base = true;
                return !more_than_base;
            });
        if (!rows) return fail(rows.error());
        if (more_than_base || base_rows.size() == kBaseKeys.size()) return kNotUnfinished;
    }
    return base_rows.size();
}

}  // namespace

Result<bool> is_unfinished_first_run(sqlite::Connection& pool) {
    auto rows = unfinished_base_rows(pool);
    if (!rows) return fail(rows.error());
    return rows->has_value();
}

Result<void> clear_unfinished_first_run(const host::AppHandle& handle) {
    auto pool = open_store(handle);
    if (!pool) return {};
    // Looked at first without the write turn: a store that is not unfinished is never written to.
    if (auto rows = unfinished_base_rows(*pool); !rows || !*rows || **rows == 0) return {};

    StoreWriteTurn write_turn;
    auto transaction = pool->begin();
    if (!transaction) return fail(std::string(kClearFailure) + transaction.error());
    // Again inside the transaction, so that nothing written meanwhile is removed.
    auto rows = unfinished_base_rows(*pool);
    if (!rows) return fail(std::string(kClearFailure) + rows.error());
    if (!*rows || **rows == 0) return {};
    if (auto done = pool->execute("delete from settings"); !done)
        return fail(std::string(kClearFailure) + done.error());
    if (auto committed = transaction->commit(); !committed) return fail(std::string(kClearFailure) + committed.error());
    return {};
}

}  // namespace vantorell::store
