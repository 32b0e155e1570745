/*
 * Reads and writes the `settings` table through three local helpers. read_record maps one row's
 * id, key and value columns. read_all steps a query to its end, collecting rows. fetch_one binds a
 * key and reads the first matching row. The public functions wrap these and put their own sentence
 * before the cause. The writers keep a StoreWriteTurn alive while their single statement runs.
 */
#include "store/database.hpp"

#include "base/text.hpp"
#include "store/migrations.hpp"
#include "store/store_write_turn.hpp"

namespace vantorell::store {
namespace {

// fetch_one's error when the key has no row; get_setting prefixes it, and get_setting_or_default
// turns it into the default.
constexpr std::string_view kRowNotFound = "no rows returned by a query that expected to return at least one row";

// Columns are read by name; the first one that fails ends the read with its error, so a
// half-filled record is never returned.
Result<SettingRecord> read_record(const sqlite::Statement& row) {
    auto id = row.get_int64("id");
    if (!id) return fail(id.error());
    auto key = row.get_text("key");
    if (!key) return fail(key.error());
    auto value = row.get_text("value");
    if (!value) return fail(value.error());
    return SettingRecord{*id, std::move(*key), std::move(*value)};
}

Result<std::vector<SettingRecord>> read_all(sqlite::Connection& pool, std::string_view sql) {
    auto stmt = pool.prepare(sql);
    if (!stmt) return fail(stmt.error());
    std::vector<SettingRecord> records;
    // step gives true while a row is ready and false at the end; any error drops the rows already
    // collected.
    while (true) {
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        auto record = read_record(*stmt);
        if (!record) return fail(record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

Result<SettingRecord> fetch_one(sqlite::Connection& pool, std::string_view key) {
    auto stmt = pool.prepare("select id, key, value from settings where key = ?");
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind(1, std::string(key)); !bound) return fail(bound.error());
    auto found = stmt->step();
    if (!found) return fail(found.error());
    // Only the first matching row is read; any further rows with the same key are ignored.
    if (!*found) return fail(std::string(kRowNotFound));
    return read_record(*stmt);
}

}  // namespace

Result<sqlite::Connection> connect_to_database(const host::AppHandle& handle) { return store::open_store(handle); }

std::optional<std::string> get_existing_database_path(const host::AppHandle& handle) {
    auto dir = handle.data_dir();
    if (!dir) return std::nullopt;
    std::string path = (*dir / "vantorell" / "vantorell.db").string();
    // The page gets the path as a JSON string, which cannot carry bytes that are not UTF-8.
    if (!is_valid_utf8(path)) return std::nullopt;
    return path;
}

Result<SettingRecord> get_setting(sqlite::Connection& pool, std::string_view key) {
    auto record = fetch_one(pool, key);
    if (!record) return fail("Failed to fetch the '" + std::string(key) + "' setting. Cause: " + record.error());
    return record;
}

SettingRecord get_setting_or_default(sqlite::Connection& pool, std::string_view key, std::string_view default_value) {
    // Any failure falls back, not only a missing row, so a broken query is indistinguishable from
    // an absent key; the fallback carries id 0.
    if (auto record = fetch_one(pool, key)) return std::move(*record);
    return SettingRecord{0, std::string(key), std::string(default_value)};
}

Result<void> create_setting(sqlite::Connection& pool, std::string_view key, std::string_view value) {
    // The write turn object lives until the function returns, so it spans the execute call.
    store::StoreWriteTurn write_turn;
    // On a conflict nothing is inserted and the call still succeeds, so an existing value is kept.
    auto done = pool.execute("insert into settings(key, value) values ($1, $2) on conflict do nothing",
                             {std::string(key), std::string(value)});
    if (!done) return fail("Error creating setting. Cause: " + done.error());
    return {};
}

Result<void> update_setting_by_name(sqlite::Connection& pool, std::string_view key, std::string_view value) {
    store::StoreWriteTurn write_turn;
    // Placeholders bind in order: value first, then key.
    auto done = pool.execute("update settings set value = ? where key = ?", {std::string(value), std::string(key)});
    if (!done) return fail("Error updating the " + std::string(key) + " setting data. Cause: " + done.error());
    return {};
}

Result<std::vector<SettingRecord>> get_all_standard_settings(sqlite::Connection& pool) {
    // Only rows with sensitive exactly 0 or 1 appear in the two lists; any other value is in
    // neither.
    auto records = read_all(pool, "select id, key, value from settings where sensitive = 0");
    if (!records) return fail("Error retrieving non-sensitive settings. Cause: " + records.error());
    return records;
}

Result<std::vector<SettingRecord>> get_all_sensitive_settings(sqlite::Connection& pool) {
    auto records = read_all(pool, "select id, key, value from settings where sensitive = 1");
    if (!records) return fail("Error retrieving sensitive settings. Cause: " + records.error());
    return records;
}

Result<std::string> get_nonce_string(sqlite::Connection& pool) {
    // A missing nonce row fails with get_setting's text rather than yielding an empty string.
    auto record = get_setting(pool, keys::kEncryptionNonce);
    if (!record) return fail(record.error());
    return std::move(record->value);
}

}  // namespace vantorell::store
