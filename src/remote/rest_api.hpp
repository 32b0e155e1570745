#pragma once
// The remote record calls: the service settings, the session key that names the user's
// collection, the requests with their answer checks, and the bodies of the remote record
// commands. The HTTP client they send through is request_client.hpp.
//
// The service only ever sees encrypted records; the service key travels in one header and
// never appears in an error text, a log line or standard output.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "host/app_handle.hpp"
#include "remote/request_client.hpp"

namespace vantorell::remote {

using Json = nlohmann::ordered_json;

// The four settings one remote operation needs, exactly as stored. Read afresh per operation.
struct ServiceSettings {
    std::string service_key;
    std::string service_url;
    std::string encryption_salt;
    std::string encryption_nonce;
};

// Name-based UUID v5 (URL namespace) over key text + salt value, hyphenated lower case.
std::string get_session_key(std::string_view key_text, std::string_view salt_value);

// Reads `encryption.nonce`, `service.key`, `service.url`, `encryption.salt` in that order; the
// first that cannot be read ends it with get_setting's text.
Result<ServiceSettings> get_service_settings(const host::AppHandle& handle);

// The integer rule for the service's `id` members: a JSON integer within signed 64 bits.
std::optional<std::int64_t> integer_value(const Json& value);

// The list answer of the service with the settings read in the same pass, so that the caller
// decrypts with that pass's nonce.
struct RecordsDocument {
    ServiceSettings settings;
    Json document;
};
Result<RecordsDocument> remote_records_document(const host::AppHandle& handle, std::string_view key_text);

// The terms report: POST base + "/api/terms/accept" with {"timestamp": now}. Yields the status;
// the body is never read. Fails only when the request cannot be sent.
Result<long> send_terms_report(RequestClient& client, const std::string& service_url, std::string_view service_key,
                               std::int64_t timestamp);

// Bodies of the remote record commands.
Result<std::string> create_remote_record(const host::AppHandle& handle, std::string_view key_text,
                                         std::string_view record);
Result<std::string> get_remote_records(const host::AppHandle& handle, std::string_view key_text);
Result<std::string> update_remote_record(const host::AppHandle& handle, std::string_view key_text,
                                         std::int64_t record_id, std::string_view record);
Result<std::int64_t> delete_remote_record(const host::AppHandle& handle, std::string_view key_text,
                                          std::string_view record, std::int64_t record_id);

// Every remote record that opens under the key text: [{"id", "decrypted"}] in the service's
// order. A record that opens but is not JSON fails the whole collection.
Result<Json> collect_remote_decrypted_records_for_export(const host::AppHandle& handle, std::string_view key_text);

}  // namespace vantorell::remote
