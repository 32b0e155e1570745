// The remote record calls: the service settings, the session key, the list and terms requests
// with their answer checks, and the bodies of the remote record commands.
#include "remote/rest_api.hpp"

#include <uuid/uuid.h>

#include <climits>
#include <utility>

#include "base/text.hpp"
#include "crypto/cipher.hpp"
#include "json/json_depth.hpp"
#include "json/json_text.hpp"
#include "records/records.hpp"
#include "store/database.hpp"

namespace vantorell::remote {

namespace {

// record_address puts this between the stored service URL and the session key; update and delete
// then add "/" and the numeric id, e.g. base + "/api/records/" + key + "/42".
constexpr std::string_view kRecordsPath = "/api/records/";

// RFC 4122 appendix C: the URL namespace 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
constexpr uuid_t kUrlNamespace = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                  0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// How many bytes at `pos` one U+FFFD stands for when no well-formed sequence starts there: the
// lead byte and the continuation bytes that could still have completed it (Unicode's "maximal
// subpart"), so a truncated character gives one replacement, not one per byte.
std::size_t ill_formed_length(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    // The number of continuation bytes the lead byte calls for. It stays 0 for a byte that can
    // never start a sequence (0x80 to 0xC1, 0xF5 to 0xFF), so such a byte alone gives the length
    // 1.
    std::size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) low = 0xA0;   // overlong below
        if (lead == 0xED) high = 0x9F;  // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) low = 0x90;   // overlong below
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF above
    }
    // The length counts the lead byte. The loop adds at most `needed` continuation bytes and stops
    // at the end of the input.
    std::size_t length = 1;
    // Example: E2 82 followed by 'A'. needed is 2, 0x82 lies in 80 to BF so length becomes 2, then
    // 'A' breaks the loop: both bytes become one U+FFFD and 'A' is decoded next.
    while (length <= needed && pos + length < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[pos + length]);
        if (next < low || next > high) break;
        ++length;
        // Only the first continuation byte has the narrowed range; every later one takes the full
        // 80 to BF range.
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// The answer body as text: each ill-formed UTF-8 sequence becomes one U+FFFD.
std::string as_utf8(std::string_view bytes) {
    std::string out;
    // This is only a starting size: each replacement is three bytes, so one stray byte grows the
    // output by two.
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t start = pos;
        // On success pos has moved past a well-formed sequence, which is copied unchanged. On
        // failure pos is recomputed from start, so whatever next_code_point left in it is
        // discarded.
        if (next_code_point(bytes, pos)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            out.append("\xEF\xBF\xBD");
            // ill_formed_length is at least 1, so the loop advances on every failure and always
            // ends.
            pos = start + ill_formed_length(bytes, start);
        }
    }
    return out;
}

// Checks 2 to 6 of the list and create answers; yields the answer object.
Result<Json> checked_answer_object(const Response& response) {
    // Any status outside 2xx fails before the body is looked at, with a fixed text that carries
    // nothing from the body.
    if (response.status < 200 || response.status > 299) {
        return fail("Remote service returned an error, service may be offline.");
    }
    if (response.body_error) {
        return fail("Failed to retrieve response from the remote service. Cause: " + *response.body_error);
    }
    // Decoding first means a stray byte in the answer can never make the parse fail. The depth is
    // then checked on the text before Json::parse builds a tree from it.
    const std::string body = as_utf8(response.body);
    if (auto depth = json::check_json_depth(body); !depth)
        return fail("Failed to parse response from the remote service. Cause: " + depth.error());
    Json answer;
    try {
        answer = Json::parse(body);
    } catch (const Json::exception& error) {
        return fail(std::string("Failed to parse response from the remote service. Cause: ") + error.what());
    }
    // A valid array or scalar answer is refused as well.
    if (!answer.is_object()) return fail("The response from the remote service is not a valid JSON object.");
    // An object with an `error` member is a failure even under a 2xx status. A non-string error
    // value gives the generic text.
    if (auto it = answer.find("error"); it != answer.end()) {
        return fail(it->is_string() ? it->get<std::string>() : std::string("Unknown error."));
    }
    return answer;
}

// The path carries the salted UUID from get_session_key, not the key text, so one key and salt
// always give the same address.
std::string record_address(const ServiceSettings& settings, std::string_view key_text) {
    return settings.service_url + std::string(kRecordsPath) + get_session_key(key_text, settings.encryption_salt);
}

// The body for create and update: the encrypted data text and the owner id in the clear, in that
// member order, since Json is ordered_json.
std::string record_body(std::string_view data, std::string_view owner_id) {
    Json body = Json::object();
    body["data"] = std::string(data);
    body["owner_id"] = std::string(owner_id);
    return json::dump(body);
}

// The owner id of a correctly formatted record: an object whose `vantorell` member is an object
// whose `ownerId` is a string.
std::optional<std::string> owner_id_of(const Json& record) {
    // Each shape mismatch yields nullopt instead of letting find or get throw. Callers turn
    // nullopt into their own "not correctly formatted" text.
    if (!record.is_object()) return std::nullopt;
    auto owner = record.find("vantorell");
    if (owner == record.end() || !owner->is_object()) return std::nullopt;
    auto id = owner->find("ownerId");
    if (id == owner->end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

// Walks the `records` array of a list answer, calling `visit(id, data, decrypted)` for each
// element that opens under the key. A decrypted text that is not JSON fails the walk.
template <class Visit>
Result<void> for_each_open_record(const RecordsDocument& list, std::string_view key_text, Visit&& visit) {
    auto records = list.document.find("records");
    // An answer without a `records` array counts as an empty list, not an error.
    if (records == list.document.end() || !records->is_array()) return {};
    const std::string& nonce = list.settings.encryption_nonce;
    auto decryptor = crypto::RecordDecryptor::create(key_text, nonce);
    if (!decryptor) return {};  // no element can open under an unusable key or nonce
    // One plaintext buffer is reused for every element, which is why each path out of the loop
    // body wipes it.
    std::string plaintext;
    for (const Json& element : *records) {
        // The id stays 0 when the element is not an object, has no `id`, or its id is not an
        // integer within signed 64 bits.
        std::int64_t id = 0;
        if (element.is_object()) {
            if (auto it = element.find("id"); it != element.end()) id = integer_value(*it).value_or(0);
        }
        std::string data = json::string_member(element, "data");
        // An element that does not open under this key is skipped without error, and nothing is
        // added for it.
        if (!decryptor->open(data, plaintext)) continue;
        // Too deep to handle safely: left out like a record that does not open, so that one
        // such record cannot keep its owner from every other.
        if (!json::check_json_depth(plaintext)) {
            secret::wipe(plaintext);
            continue;
        }
        Json decrypted;
        try {
            decrypted = Json::parse(plaintext);
        } catch (const Json::exception& error) {
            secret::wipe(plaintext);
            return fail(std::string("Failed to parse decrypted record content as a JSON object. Cause: ") +
                        error.what());
        }
        // Wiping is safe here: the parsed value holds its own strings and is moved into visit.
        secret::wipe(plaintext);
        visit(id, data, std::move(decrypted));
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Session key and settings

std::string get_session_key(std::string_view key_text, std::string_view salt_value) {
    // The name is the key text followed directly by the salt. uuid_generate_sha1 hashes it with
    // the namespace, so each pair always maps to the same UUID.
    std::string name;
    name.reserve(key_text.size() + salt_value.size());
    name.append(key_text).append(salt_value);
    uuid_t out;
    uuid_generate_sha1(out, kUrlNamespace, name.data(), name.size());
    // uuid_unparse_lower writes 36 characters and a terminating NUL, hence 37 bytes; the NUL is
    // dropped from the result.
    char text[37];
    uuid_unparse_lower(out, text);
    return std::string(text, 36);
}

Result<ServiceSettings> get_service_settings(const host::AppHandle& handle) {
    // A fresh connection on each call; nothing is cached between operations.
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    ServiceSettings settings;
    // The array fixes the read order. Each target points into settings, so the loop fills the
    // struct in place.
    const std::pair<std::string_view, std::string*> reads[] = {
        {store::keys::kEncryptionNonce, &settings.encryption_nonce},
        {store::keys::kServiceKey, &settings.service_key},
        {store::keys::kServiceUrl, &settings.service_url},
        {store::keys::kEncryptionSalt, &settings.encryption_salt},
    };
    for (const auto& [key, target] : reads) {
        auto row = store::get_setting(*pool, key);
        if (!row) return fail(row.error());
        *target = std::move(row->value);
    }
    return settings;
}

// An unsigned JSON number above INT64_MAX, e.g. 9223372036854775808, yields nullopt instead of
// wrapping to a negative id. Floats and non-numbers also yield nullopt.
std::optional<std::int64_t> integer_value(const Json& value) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Requests

Result<RecordsDocument> remote_records_document(const host::AppHandle& handle, std::string_view key_text) {
    auto settings = get_service_settings(handle);
    if (!settings) return fail(settings.error());
    std::string address = record_address(*settings, key_text);
    auto client = get_request_client();
    if (!client) return fail(client.error());
    // The last argument is true exactly where the answer then goes through checked_answer_object
    // (list and create). It is false for the terms report, update and delete.
    auto response = client->send(Method::get, address, settings->service_key, std::nullopt, true);
    if (!response) return fail(response.error());
    auto document = checked_answer_object(*response);
    if (!document) return fail(document.error());
    return RecordsDocument{std::move(*settings), std::move(*document)};
}

Result<long> send_terms_report(RequestClient& client, const std::string& service_url, std::string_view service_key,
                               std::int64_t timestamp) {
    Json body = Json::object();
    body["timestamp"] = timestamp;
    auto response = client.send(Method::post, service_url + "/api/terms/accept", service_key, json::dump(body), false);
    if (!response) return fail(response.error());
    // A 4xx or 5xx status comes back as a success value for the caller to judge; only a send
    // failure is an error.
    return response->status;
}

// ---------------------------------------------------------------------------------------------
// Remote record commands

Result<std::string> create_remote_record(const host::AppHandle& handle, std::string_view key_text,
                                         std::string_view record_text) {
    // The size check runs before the settings read and the parse, so an oversized text costs no
    // database access.
    if (auto size = records::check_record_size(record_text); !size) return fail(size.error());
    auto settings = get_service_settings(handle);
    if (!settings) return fail(settings.error());
    // Valid JSON that is not an object is refused like a parse failure: the owner member can
    // only be set on an object.
    auto record = records::parse_record_object(record_text);
    if (!record) return fail(record.error());

    // The next line relies on this leaving vantorell.ownerId as a string; otherwise get throws
    // type_error.
    records::set_owner_member(*record);
    std::string owner_id = (*record)["vantorell"]["ownerId"].get<std::string>();
    std::string plaintext = json::dump(*record);
    auto data = crypto::encrypt(key_text, settings->encryption_nonce, plaintext);
    // Wiped right after encryption and before the success check, so the plaintext is cleared on
    // both paths.
    secret::wipe(plaintext);
    if (!data) return fail(data.error());

    std::string address = record_address(*settings, key_text);
    std::string body = record_body(*data, owner_id);
    auto client = get_request_client();
    if (!client) return fail(client.error());
    auto response = client->send(Method::post, address, settings->service_key, body, true);
    if (!response) return fail(response.error());
    auto answer = checked_answer_object(*response);
    if (!answer) return fail(answer.error());
    auto id = answer->find("id");
    // A missing id fails. An id that is present but not a signed 64-bit integer is written as -1.
    if (id == answer->end()) return fail("The response from the remote service does not contain an 'id' key.");
    return records::write_answer(integer_value(*id).value_or(-1), *data, *record, records::Name::text_only);
}

Result<std::string> get_remote_records(const host::AppHandle& handle, std::string_view key_text) {
    auto list = remote_records_document(handle, key_text);
    if (!list) return fail(list.error());
    Json entries = Json::array();
    // Each opened record becomes one list entry, built from its still encrypted data text, its id
    // and the decrypted object.
    auto walked = for_each_open_record(*list, key_text, [&](std::int64_t id, const std::string& data, Json record) {
        entries.push_back(records::list_entry(data, id, record));
    });
    if (!walked) return fail(walked.error());
    return json::dump(entries);
}

Result<std::string> update_remote_record(const host::AppHandle& handle, std::string_view key_text,
                                         std::int64_t record_id, std::string_view record_text) {
    if (auto size = records::check_record_size(record_text); !size) return fail(size.error());
    auto settings = get_service_settings(handle);
    if (!settings) return fail(settings.error());
    auto record = records::parse_record(record_text);
    if (!record) return fail(record.error());
    // Unlike create, the owner id is taken from the record as given, not set anew. Anything but an
    // object with a string vantorell.ownerId is refused here.
    auto owner_id = owner_id_of(*record);
    if (!owner_id) return fail("The record to be updated is not correctly formatted.");

    std::string plaintext = json::dump(*record);
    auto data = crypto::encrypt(key_text, settings->encryption_nonce, plaintext);
    secret::wipe(plaintext);
    if (!data) return fail(data.error());

    // Example: id 42 gives the record address followed by "/42".
    std::string address = record_address(*settings, key_text) + "/" + std::to_string(record_id);
    std::string body = record_body(*data, *owner_id);
    auto client = get_request_client();
    if (!client) return fail(client.error());
    // Only the status is checked; unlike create, the answer body is neither parsed nor searched
    // for an `error` member.
    auto response = client->send(Method::put, address, settings->service_key, body, false);
    if (!response) return fail(response.error());
    if (response->status < 200 || response->status > 299) {
        return fail("Failed to update the record in the remote service.");
    }
    return records::write_answer(record_id, *data, *record, records::Name::text_only);
}

Result<std::int64_t> delete_remote_record(const host::AppHandle& handle, std::string_view key_text,
                                          std::string_view entry_text, std::int64_t record_id) {
    auto settings = get_service_settings(handle);
    if (!settings) return fail(settings.error());
    auto entry = records::parse_record(entry_text);
    if (!entry) return fail(entry.error());
    // The owner id has to come from the decrypted content, so a key that cannot open the entry
    // fails here, before any request is sent.
    auto plaintext = crypto::decrypt(key_text, settings->encryption_nonce, json::string_member(*entry, "data"));
    if (!plaintext) return fail("Failed to decrypt record string.");
    // This is the same depth rule as the list walk, but here a too-deep text ends the command.
    if (auto depth = json::check_json_depth(*plaintext); !depth) {
        secret::wipe(*plaintext);
        return fail("Failed to parse decrypted record string into JSON object. Cause: " + depth.error());
    }
    Json record;
    try {
        record = Json::parse(*plaintext);
    } catch (const Json::exception& error) {
        secret::wipe(*plaintext);
        return fail(std::string("Failed to parse decrypted record string into JSON object. Cause: ") + error.what());
    }
    secret::wipe(*plaintext);
    auto owner_id = owner_id_of(record);
    if (!owner_id) return fail("The record to be deleted is not correctly formatted.");

    std::string address = record_address(*settings, key_text) + "/" + std::to_string(record_id);
    Json body = Json::object();
    // Only the owner id goes in the body; the record id travels in the path.
    body["owner_id"] = *owner_id;
    auto client = get_request_client();
    if (!client) return fail(client.error());
    auto response = client->send(Method::del, address, settings->service_key, json::dump(body), false);
    if (!response) return fail(response.error());
    if (response->status < 200 || response->status > 299) {
        return fail("Failed to delete the record in the remote service.");
    }
    // Yields the id the caller gave, not one read from the answer.
    return record_id;
}

Result<Json> collect_remote_decrypted_records_for_export(const host::AppHandle& handle, std::string_view key_text) {
    auto list = remote_records_document(handle, key_text);
    if (!list) return fail(list.error());
    Json entries = Json::array();
    // The encrypted data text is ignored here. An element whose id could not be read is exported
    // with the id 0.
    auto walked = for_each_open_record(*list, key_text, [&](std::int64_t id, const std::string&, Json record) {
        Json entry = Json::object();
        entry["id"] = id;
        entry["decrypted"] = std::move(record);
        entries.push_back(std::move(entry));
    });
    if (!walked) return fail(walked.error());
    return entries;
}

}  // namespace vantorell::remote
