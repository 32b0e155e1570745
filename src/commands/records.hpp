#pragma once
// Local records in `data_records`, and the record-object helpers that the local and the remote
// record commands share (parse, owner member, list entry, write answer).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.hpp"
#include "platform/app_handle.hpp"
#include "result.hpp"

namespace vantorell::records {

using Json = nlohmann::ordered_json;

// Parses a record text. Failure: "Failed to parse record value into JSON object. Cause: <reader>".
Result<Json> parse_record(std::string_view text);
// As parse_record, and also refuses valid JSON that is not an object (same leading text):
// the owner member can only be set on an object.
Result<Json> parse_record_object(std::string_view text);

// A new version 4 UUID, hyphenated lower case.
std::string new_owner_id();
// Sets `vantorell` = {"ownerId": <new UUID v4>}: replaced where it stands, else appended last.
// The record must be an object.
void set_owner_member(Json& record);

// True when the text still holds a character once Unicode White_Space is cut from both ends.
bool url_has_content(std::string_view url);
// `hasURL` of a record value: its `url` member is a string with content.
bool has_url(const Json& record);

// {"id","data","hasURL","name"} compact, for a record as sent (any JSON value).
std::string write_answer(std::int64_t id, std::string_view data, const Json& record);
// {"data","id","tags","hasURL","name"} for a record value (any JSON value).
Json list_entry(std::string_view data, std::int64_t id, const Json& record);

}  // namespace vantorell::records

namespace vantorell::database {

struct DataRecord {
    std::int64_t id = 0;
    std::string data;
};

// The operations on `data_records`. Failures carry the database access layer's diagnostic only;
// the callers put their own sentence in front.
// Whether `data_records` holds any row: all that the decoy count needs to know. Asks for one row
// rather than a count, so it costs the same at any size of the store.
Result<bool> has_any_record(db::Connection& pool);
// Inside the caller's open transaction. Errors: the diagnostic, or
// "Insert did not return record details." when the statement yields no row.
struct InsertError {
    bool no_row = false;
    std::string diagnostic;
};
std::expected<std::int64_t, InsertError> write_record_in_transaction(db::Connection& pool, std::string_view data);
Result<std::vector<DataRecord>> get_local_records(db::Connection& pool);
Result<void> update_record_by_id(db::Connection& pool, std::string_view data, std::int64_t id);
Result<void> delete_record_by_id(db::Connection& pool, std::int64_t id);

// The list answer {"records":[list entries]} for the rows that open under the key text and
// parse as JSON, in scan order. Errors are complete texts ("Error retrieving record data. ..."
// or "Failed to locate the application nonce setting. ...").
Result<std::string> list_local_records(db::Connection& pool, std::string_view key_text);

// Every local record that opens under the key text and parses: [{"id": row id, "decrypted": value}]
// in scan order. Opens its own connection. Errors are complete texts, as for the listing.
Result<nlohmann::ordered_json> collect_local_decrypted_records_for_export(const platform::AppHandle& handle,
                                                                         std::string_view key_text);

}  // namespace vantorell::database
