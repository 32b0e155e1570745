// The HTTP client of the remote record service, over libcurl.
//
// libcurl's defaults differ from what this client must do in several places, so each of these
// is set explicitly: only http and https (no scheme guessing), the built-in roots only (Debian's
// libcurl otherwise reads its compiled-in CA file and path), proxies read here in upper-then-lower
// case order (libcurl reads lower case first and ignores HTTP_PROXY), no "Expect: 100-continue",
// and header values checked for characters that would split the header.
#include "remote/request_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <utility>

namespace vantorell::remote {

extern const char kRootCertificates[];
extern const std::size_t kRootCertificatesSize;

namespace {

constexpr std::string_view kSendFailure = "Failed to send request to the remote service. Cause: ";
constexpr std::string_view kBuildFailure = "Failed to build request client. Cause: ";

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The first of the names that is set to a non-empty value.
std::optional<std::string> first_env(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return std::string(value);
    }
    return std::nullopt;
}

// An HTTP field value may hold visible characters, spaces and tabs; anything else (CR and LF in
// particular) would let a setting add header lines of its own.
bool is_header_safe(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

// Lower-case scheme of an absolute URL, or the parser's complaint.
Result<std::string> url_scheme(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return fail("out of memory");
    if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        return fail(std::string("invalid address: ") + curl_url_strerror(rc));
    }
    char* raw = nullptr;
    if (CURLUcode rc = curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0); rc != CURLUE_OK) {
        return fail(std::string("invalid address: ") + curl_url_strerror(rc));
    }
    std::unique_ptr<char, CurlFree> scheme(raw);
    std::string text(scheme.get());
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The largest answer body read from the service: 256 MiB. The list of 100,000 records of a few
// hundred bytes is about 100 MB (each record travels as hex, twice its size); beyond the cap the
// service is broken or hostile, and the body, its text form and the parsed document would each
// cost that much again.
constexpr std::size_t kRemoteAnswerLimit = std::size_t{256} << 20;
constexpr std::string_view kRemoteAnswerTooLarge = "the answer is larger than 256 MiB";

struct RequestClient::State {
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::array<char, CURL_ERROR_SIZE> error{};

    // Per request, filled by the callbacks.
    bool read_body = false;
    bool location_seen = false;
    bool final_head = false;  // the head of the answer that is not followed further has arrived
    bool body_refused = false;
    bool body_too_large = false;
    long status = 0;
    std::string body;
};

namespace {

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<RequestClient::State*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        state->location_seen = false;
        state->final_head = false;
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(state->curl.get(), CURLINFO_RESPONSE_CODE, &code);
        bool followed = code >= 300 && code < 400 && state->location_seen;
        if (code >= 200 && !followed) {
            state->final_head = true;
            state->status = code;
        }
    } else if (line.size() >= 9 && curl_strnequal(line.data(), "location:", 9)) {
        state->location_seen = true;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<RequestClient::State*>(user);
    // A body that will not be used is not read: stop the transfer at its first bytes.
    if (!state->read_body || state->status < 200 || state->status > 299) {
        state->body_refused = true;
        return 0;
    }
    if (size * count > kRemoteAnswerLimit - state->body.size()) {
        state->body_too_large = true;
        return 0;  // the transfer ends here; nothing more of it is kept
    }
    // Grown by doubling as append would, but never past the cap.
    const std::size_t needed = state->body.size() + size * count;
    if (needed > state->body.capacity())
        state->body.reserve(std::min(std::max(needed, 2 * state->body.capacity()), kRemoteAnswerLimit));
    state->body.append(data, size * count);
    return size * count;
}

}  // namespace

RequestClient::RequestClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
RequestClient::RequestClient(RequestClient&&) noexcept = default;
RequestClient& RequestClient::operator=(RequestClient&&) noexcept = default;
RequestClient::~RequestClient() = default;

Result<RequestClient> get_request_client(std::chrono::seconds silence_limit) {
    global_init_once();
    auto state = std::make_unique<RequestClient::State>();
    state->curl.reset(curl_easy_init());
    if (!state->curl) return fail(std::string(kBuildFailure) + "the HTTP library could not be initialised");
    CURL* curl = state->curl.get();

    curl_blob roots{};
    roots.data = const_cast<char*>(kRootCertificates);
    roots.len = kRootCertificatesSize;
    roots.flags = CURL_BLOB_NOCOPY;

    // No limit on a transfer that makes progress, however long it takes; but a service that has
    // sent nothing for the silence limit, the connection set-up included, has stopped answering,
    // and the call must not wait for it for ever.
    const long silence_seconds = std::max<long>(1, static_cast<long>(silence_limit.count()));

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, state->error.data());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_SSLVERSION,
        static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
    set(CURLOPT_CONNECTTIMEOUT, silence_seconds);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, silence_seconds);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, state.get());
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, state.get());
    if (rc != CURLE_OK) {
        std::string cause = state->error[0] != '\0' ? std::string(state->error.data()) : curl_easy_strerror(rc);
        return fail(std::string(kBuildFailure) + cause);
    }
    return RequestClient(std::move(state));
}

const char* redirect_protocols(std::string_view scheme) { return scheme == "https" ? "https" : "http,https"; }

Result<Response> RequestClient::send(Method method, const std::string& url, std::string_view service_key,
                                     const std::optional<std::string>& body, bool read_body) {
    auto send_failure = [](std::string_view cause) { return fail(std::string(kSendFailure) + std::string(cause)); };
    if (!is_header_safe(service_key)) {
        return send_failure("the service key holds a character that an HTTP header cannot carry");
    }
    auto scheme = url_scheme(url);
    if (!scheme) return send_failure(scheme.error());
    if (*scheme != "http" && *scheme != "https") return send_failure("unsupported address scheme '" + *scheme + "'");

    State& state = *state_;
    CURL* curl = state.curl.get();
    state.read_body = read_body;
    state.location_seen = false;
    state.final_head = false;
    state.body_refused = false;
    state.status = 0;
    state.body.clear();
    state.error[0] = '\0';

    // Proxy per the address's scheme, upper-case names first; "" turns libcurl's own lookup off.
    std::optional<std::string> proxy =
        *scheme == "https" ? first_env({"HTTPS_PROXY", "https_proxy"}) : first_env({"HTTP_PROXY", "http_proxy"});
    if (!proxy) proxy = first_env({"ALL_PROXY", "all_proxy"});
    std::string no_proxy = first_env({"NO_PROXY", "no_proxy"}).value_or("");

    // Header names go out in lower case; an empty "Expect:" keeps libcurl from adding
    // "Expect: 100-continue" to larger bodies.
    std::string key_header = "vantorell-api-key: " + std::string(service_key);
    if (service_key.empty()) key_header = "vantorell-api-key;";  // libcurl's form for an empty value
    curl_slist* list = nullptr;
    for (const char* line : {key_header.c_str(), "content-type: application/json", "accept: */*", "Expect:"}) {
        curl_slist* next = curl_slist_append(list, line);
        if (next == nullptr) {
            curl_slist_free_all(list);
            return send_failure("out of memory");
        }
        list = next;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(list);

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(*scheme));
    set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    set(CURLOPT_NOPROXY, no_proxy.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    switch (method) {
        case Method::get: set(CURLOPT_HTTPGET, 1L); break;
        case Method::post: set(CURLOPT_POST, 1L); break;
        case Method::put: set(CURLOPT_CUSTOMREQUEST, "PUT"); break;
        case Method::del: set(CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
    if (body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        set(CURLOPT_POSTFIELDS, body->c_str());
    }
    if (rc == CURLE_OK) rc = curl_easy_perform(curl);
    // Nothing of this request may outlive it in the handle.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));

    auto diagnostic = [&] {
        return state.error[0] != '\0' ? std::string(state.error.data()) : std::string(curl_easy_strerror(rc));
    };
    Response response;
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && state.body_refused)) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        if (read_body && response.status >= 200 && response.status <= 299) response.body = std::move(state.body);
        return response;
    }
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && state.location_seen && *scheme == "https")
        return send_failure(
            "the service redirected an https request to an address that is not https, "
            "which would send the service key unencrypted");
    if (!state.final_head) return send_failure(diagnostic());
    // The head came, the body did not: only a caller that reads the body cares.
    response.status = state.status;
    response.body_error = state.body_too_large ? std::string(kRemoteAnswerTooLarge) : diagnostic();
    state.body.clear();
    state.body.shrink_to_fit();
    return response;
}

}  // namespace vantorell::remote
