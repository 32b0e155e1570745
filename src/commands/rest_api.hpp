#pragma once
// The client of the remote record service: the HTTP client, the service settings, the session
// key that names the user's collection, the five requests with their answer checks, and the
// bodies of the remote record commands.
//
// The service only ever sees encrypted records; the service key travels in one header and
// never appears in an error text, a log line or standard output.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "result.hpp"

namespace vantorell::rest_api {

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
Result<ServiceSettings> get_service_settings(const platform::AppHandle& handle);

enum class Method { get, post, put, del };

// What came back for one request. `body_error` is set when the head arrived but the body could
// not be read; the body is read only when the caller asked for it and the status is 2xx.
struct Response {
    long status = 0;
    std::string body;
    std::optional<std::string> body_error;
};

// One HTTP/1.1 client for one command: TLS 1.2/1.3 verified against the built-in roots only,
// http and https only, at most 10 redirects (never from https to http), proxies from the
// environment, no time-out for a transfer that makes progress, but a failure once the service has
// sent nothing for 120 seconds (connecting included).
class RequestClient {
public:
    RequestClient(RequestClient&&) noexcept;
    RequestClient& operator=(RequestClient&&) noexcept;
    ~RequestClient();

    // Sends one request with the service-key and content-type headers (and the compact body
    // when given) and waits for the answer. Failure: "Failed to send request to the remote
    // service. Cause: <diagnostic>".
    Result<Response> send(Method method, const std::string& url, std::string_view service_key,
                          const std::optional<std::string>& body, bool read_body);

    // What the transfer callbacks see; defined with the client.
    struct State;

private:
    friend Result<RequestClient> get_request_client();
    explicit RequestClient(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The schemes a redirect of a request to `scheme` may lead to, as libcurl's protocol list: an
// https request never follows a redirect to plain http, which would carry the service key in
// the clear.
const char* redirect_protocols(std::string_view scheme);

// A new client. Failure: "Failed to build request client. Cause: <diagnostic>".
Result<RequestClient> get_request_client();

// The integer rule for the service's `id` members: a JSON integer within signed 64 bits.
std::optional<std::int64_t> integer_value(const Json& value);

// The list answer of the service with the settings read in the same pass, so that the caller
// decrypts with that pass's nonce.
struct RecordsDocument {
    ServiceSettings settings;
    Json document;
};
Result<RecordsDocument> remote_records_document(const platform::AppHandle& handle, std::string_view key_text);

// The terms report: POST base + "/api/terms/accept" with {"timestamp": now}. Yields the status;
// the body is never read. Fails only when the request cannot be sent.
Result<long> send_terms_report(RequestClient& client, const std::string& service_url, std::string_view service_key,
                               std::int64_t timestamp);

// Bodies of the remote record commands.
Result<std::string> create_remote_record(const platform::AppHandle& handle, std::string_view key_text,
                                         std::string_view record);
Result<std::string> get_remote_records(const platform::AppHandle& handle, std::string_view key_text);
Result<std::string> update_remote_record(const platform::AppHandle& handle, std::string_view key_text,
                                         std::int64_t record_id, std::string_view record);
Result<std::int64_t> delete_remote_record(const platform::AppHandle& handle, std::string_view key_text,
                                          std::string_view record, std::int64_t record_id);

// Every remote record that opens under the key text: [{"id", "decrypted"}] in the service's
// order. A record that opens but is not JSON fails the whole collection.
Result<Json> collect_remote_decrypted_records_for_export(const platform::AppHandle& handle, std::string_view key_text);

}  // namespace vantorell::rest_api
