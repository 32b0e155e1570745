#pragma once
// The HTTP client of the remote record service, one per command.
//
// The service key travels in one header and never appears in an error text, a log line or
// standard output.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantorell::remote {

// How long a request goes on while the service sends nothing, the connection set-up included.
inline constexpr std::chrono::seconds kSilenceLimit{120};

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
// sent nothing for the client's silence limit (connecting included).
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
    friend Result<RequestClient> get_request_client(std::chrono::seconds silence_limit);
    explicit RequestClient(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The schemes a redirect of a request to `scheme` may lead to, as libcurl's protocol list: an
// https request never follows a redirect to plain http, which would carry the service key in
// the clear.
const char* redirect_protocols(std::string_view scheme);

// A new client that gives a request up once the service has sent nothing for `silence_limit`.
// Failure: "Failed to build request client. Cause: <diagnostic>".
Result<RequestClient> get_request_client(std::chrono::seconds silence_limit = kSilenceLimit);

}  // namespace vantorell::remote
