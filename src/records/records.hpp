#pragma once
// The record-object helpers that the local and the remote record commands share (parse, owner
// member, list entry, write answer). The rows of `data_records` are in database_records.hpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace vantorell::records {

using Json = nlohmann::ordered_json;

// The longest record text a write command stores: 1 MiB. A real record is a few hundred bytes
// and long notes a few tens of KiB; every write turns the text into several copies (the parsed
// value, the ciphertext, its hex form, up to five decoys of the same size and their hex) and
// every later listing decrypts and parses it again, so a record far past any use would cost the
// program a large multiple of its size each time.
inline constexpr std::size_t kRecordTextLimit = std::size_t{1} << 20;
inline constexpr std::string_view kRecordTooLarge =
    "The record is too large to be stored: its text may hold at most 1 MiB (1,048,576 bytes).";

// Refuses a record text longer than kRecordTextLimit with kRecordTooLarge. Every command that
// writes a record calls it before anything else is done with the text.
Result<void> check_record_size(std::string_view text);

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

// How a write answer gives the record's `name`: the local commands as the record holds it (null
// when it has none), the remote ones as a text ("" when it is not one).
enum class Name { as_held, text_only };

// {"id","data","hasURL","name"} compact, for a record as sent (any JSON value).
std::string write_answer(std::int64_t id, std::string_view data, const Json& record, Name name = Name::as_held);
// {"data","id","tags","hasURL","name"} for a record value (any JSON value).
Json list_entry(std::string_view data, std::int64_t id, const Json& record);

}  // namespace vantorell::records
