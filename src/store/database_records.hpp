#pragma once
// The `database` module's operations on the `data_records` table: the plain row reads and writes
// of the record commands, and the two decrypting scans (the listing and the export's collector).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "host/app_handle.hpp"
#include "sqlite/sqlite.hpp"

namespace vantorell::store {

struct DataRecord {
    std::int64_t id = 0;
    std::string data;
};

// The operations on `data_records`. Failures carry the database access layer's diagnostic only;
// the callers put their own sentence in front.
// Whether `data_records` holds any row: all that the decoy count needs to know. Asks for one row
// rather than a count, so it costs the same at any size of the store.
Result<bool> has_any_record(sqlite::Connection& pool);
// Inside the caller's open transaction. Errors: the diagnostic, or
// "Insert did not return record details." when the statement yields no row.
struct InsertError {
    bool no_row = false;
    std::string diagnostic;
};
std::expected<std::int64_t, InsertError> write_record_in_transaction(sqlite::Connection& pool, std::string_view data);
Result<std::vector<DataRecord>> get_local_records(sqlite::Connection& pool);
Result<void> update_record_by_id(sqlite::Connection& pool, std::string_view data, std::int64_t id);
Result<void> delete_record_by_id(sqlite::Connection& pool, std::int64_t id);

// The list answer {"records":[list entries]} for the rows that open under the key text and
// parse as JSON, in scan order. Errors are complete texts ("Error retrieving record data. ..."
// or "Failed to locate the application nonce setting. ...").
Result<std::string> list_local_records(sqlite::Connection& pool, std::string_view key_text);

// Every local record that opens under the key text and parses: [{"id": row id, "decrypted": value}]
// in scan order. Opens its own connection. Errors are complete texts, as for the listing.
Result<nlohmann::ordered_json> collect_local_decrypted_records_for_export(const host::AppHandle& handle,
                                                                          std::string_view key_text);

}  // namespace vantorell::store
