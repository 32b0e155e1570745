/*
 * Turns record texts into JSON values and builds the answers that describe them. Parsing checks
 * nesting depth first, then parses, and folds both kinds of error into one failure text;
 * parse_record_object adds an object check. member_or_null lets has_url, write_answer and
 * list_entry read members of any JSON value, and yields null when the value is not an object or
 * lacks the key.
 */
#include "records/records.hpp"

#include <uuid/uuid.h>

#include "base/text.hpp"
#include "json/json_depth.hpp"
#include "json/json_text.hpp"

namespace vantorell::records {
namespace {

constexpr std::string_view kParseFailure = "Failed to parse record value into JSON object. Cause: ";

// One shared null that member_or_null can return by reference.
const Json kNull = nullptr;

const Json& member_or_null(const Json& record, std::string_view key) {
    if (!record.is_object()) return kNull;
    auto found = record.find(key);
    return found == record.end() ? kNull : *found;
}

}  // namespace

Result<void> check_record_size(std::string_view text) {
    if (text.size() > kRecordTextLimit) return fail(std::string(kRecordTooLarge));
    return {};
}

Result<Json> parse_record(std::string_view text) {
    // Depth is checked first, so overly nested text fails here before the parser runs on it.
    if (auto depth = json::check_json_depth(text); !depth) return fail(std::string(kParseFailure) + depth.error());
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        return fail(std::string(kParseFailure) + error.what());
    }
}

Result<Json> parse_record_object(std::string_view text) {
    auto record = parse_record(text);
    if (record && !record->is_object())
        return fail(std::string(kParseFailure) + "expected a JSON object, found " + record->type_name());
    return record;
}

std::string new_owner_id() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters of hyphenated UUID plus the terminating NUL.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

void set_owner_member(Json& record) {
    // ordered_json keeps an existing member where it stands on assignment and appends a new one.
    record["vantorell"] = Json{{"ownerId", new_owner_id()}};
}

bool url_has_content(std::string_view url) {
    std::size_t pos = 0;
    while (pos < url.size()) {
        // Once both ends are trimmed, something is left exactly when some character is not
        // white space; a byte that is not UTF-8 counts as content.
        auto cp = next_code_point(url, pos);
        // A failed decode counts as content, so " \xff " yields true, while " \t " runs to the end
        // and yields false.
        if (!cp || !is_unicode_white_space(*cp)) return true;
    }
    return false;
}

bool has_url(const Json& record) {
    const Json& url = member_or_null(record, "url");
    return url.is_string() && url_has_content(url.get_ref<const std::string&>());
}

std::string write_answer(std::int64_t id, std::string_view data, const Json& record, Name name) {
    Json answer;
    answer["id"] = id;
    answer["data"] = data;
    answer["hasURL"] = has_url(record);
    // text_only goes through string_member, which the header says gives "" for a non-string.
    // as_held copies the member as it is, or null.
    if (name == Name::text_only) answer["name"] = json::string_member(record, "name");
    else answer["name"] = member_or_null(record, "name");
    return json::dump(answer);
}

Json list_entry(std::string_view data, std::int64_t id, const Json& record) {
    Json entry;
    entry["data"] = data;
    entry["id"] = id;
    entry["tags"] = member_or_null(record, "tags");
    entry["hasURL"] = has_url(record);
    entry["name"] = member_or_null(record, "name");
    return entry;
}

}  // namespace vantorell::records
