// The remote record service client over libcurl.
//
// libcurl's defaults differ from what this client must do in several places, so each of these
// is set explicitly: only http and https (no scheme guessing), the built-in roots only (Debian's
// libcurl otherwise reads its compiled-in CA file and path), proxies read here in upper-then-lower
// case order (libcurl reads lower case first and ignores HTTP_PROXY), no "Expect: 100-continue",
// and header values checked for characters that would split the header.
#include "commands/rest_api.hpp"

#include <curl/curl.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "commands/database.hpp"
#include "commands/records.hpp"
#include "commands/utilities/cipher.hpp"
#include "json/json_depth.hpp"
#include "commands/utilities/text.hpp"

namespace vantorell::rest_api {

extern const char kRootCertificates[];
extern const std::size_t kRootCertificatesSize;

namespace {

constexpr std::string_view kSendFailure = "Failed to send request to the remote service. Cause: ";
constexpr std::string_view kBuildFailure = "Failed to build request client. Cause: ";
constexpr std::string_view kRecordsPath = "/api/records/";

// RFC 4122 appendix C: the URL namespace 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
constexpr uuid_t kUrlNamespace = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                  0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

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

// How many bytes at `pos` one U+FFFD stands for when no well-formed sequence starts there: the
// lead byte and the continuation bytes that could still have completed it (Unicode's "maximal
// subpart"), so a truncated character gives one replacement, not one per byte.
std::size_t ill_formed_length(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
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
    std::size_t length = 1;
    while (length <= needed && pos + length < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[pos + length]);
        if (next < low || next > high) break;
        ++length;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// The answer body as text: each ill-formed UTF-8 sequence becomes one U+FFFD.
std::string as_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t start = pos;
        if (utilities::next_code_point(bytes, pos)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            out.append("\xEF\xBF\xBD");
            pos = start + ill_formed_length(bytes, start);
        }
    }
    return out;
}

// Checks 2 to 6 of the list and create answers; yields the answer object.
Result<Json> checked_answer_object(const Response& response) {
    if (response.status < 200 || response.status > 299) {
        return fail("Remote service returned an error, service may be offline.");
    }
    if (response.body_error) {
        return fail("Failed to retrieve response from the remote service. Cause: " + *response.body_error);
    }
    const std::string body = as_utf8(response.body);
    if (auto depth = json_text::check_json_depth(body); !depth)
        return fail("Failed to parse response from the remote service. Cause: " + depth.error());
    Json answer;
    try {
        answer = Json::parse(body);
    } catch (const Json::exception& error) {
        return fail(std::string("Failed to parse response from the remote service. Cause: ") + error.what());
    }
    if (!answer.is_object()) return fail("The response from the remote service is not a valid JSON object.");
    if (auto it = answer.find("error"); it != answer.end()) {
        return fail(it->is_string() ? it->get<std::string>() : std::string("Unknown error."));
    }
    return answer;
}

std::string record_address(const ServiceSettings& settings, std::string_view key_text) {
    return settings.service_url + std::string(kRecordsPath) + get_session_key(key_text, settings.encryption_salt);
}

std::string record_body(std::string_view data, std::string_view owner_id) {
    Json body = Json::object();
    body["data"] = std::string(data);
    body["owner_id"] = std::string(owner_id);
    return dump(body);
}

// The owner id of a correctly formatted record: an object whose `vantorell` member is an object
// whose `ownerId` is a string.
std::optional<std::string> owner_id_of(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    auto owner = record.find("vantorell");
    if (owner == record.end() || !owner->is_object()) return std::nullopt;
    auto id = owner->find("ownerId");
    if (id == owner->end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

std::string string_member(const Json& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The write answer of the remote commands: like the local one, except that `name` is always a
// string ("" when the record's name is not one).
std::string remote_write_answer(std::int64_t id, std::string_view data, const Json& record) {
    Json answer = Json::object();
    answer["id"] = id;
    answer["data"] = std::string(data);
    answer["hasURL"] = records::has_url(record);
    answer["name"] = string_member(record, "name");
    return dump(answer);
}

// Walks the `records` array of a list answer, calling `visit(id, data, decrypted)` for each
// element that opens under the key. A decrypted text that is not JSON fails the walk.
template <class Visit>
Result<void> for_each_open_record(const RecordsDocument& list, std::string_view key_text, Visit&& visit) {
    auto records = list.document.find("records");
    if (records == list.document.end() || !records->is_array()) return {};
    const std::string& nonce = list.settings.encryption_nonce;
    auto decryptor = utilities::RecordDecryptor::create(key_text, nonce);
    if (!decryptor) return {};  // no element can open under an unusable key or nonce
    std::string plaintext;
    for (const Json& element : *records) {
        std::int64_t id = 0;
        if (element.is_object()) {
            if (auto it = element.find("id"); it != element.end()) id = integer_value(*it).value_or(0);
        }
        std::string data = string_member(element, "data");
        if (!decryptor->open(data, plaintext)) continue;
        // Too deep to handle safely: left out like a record that does not open, so that one
        // such record cannot keep its owner from every other.
        if (!json_text::check_json_depth(plaintext)) {
            utilities::wipe(plaintext);
            continue;
        }
        Json decrypted;
        try {
            decrypted = Json::parse(plaintext);
        } catch (const Json::exception& error) {
            utilities::wipe(plaintext);
            return fail(std::string("Failed to parse decrypted record content as a JSON object. Cause: ") +
                        error.what());
        }
        utilities::wipe(plaintext);
        visit(id, data, std::move(decrypted));
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Session key and settings

std::string get_session_key(std::string_view key_text, std::string_view salt_value) {
    std::string name;
    name.reserve(key_text.size() + salt_value.size());
    name.append(key_text).append(salt_value);
    uuid_t out;
    uuid_generate_sha1(out, kUrlNamespace, name.data(), name.size());
    char text[37];
    uuid_unparse_lower(out, text);
    return std::string(text, 36);
}

Result<ServiceSettings> get_service_settings(const platform::AppHandle& handle) {
    auto pool = database::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    ServiceSettings settings;
    const std::pair<std::string_view, std::string*> reads[] = {
        {database::keys::kEncryptionNonce, &settings.encryption_nonce},
        {database::keys::kServiceKey, &settings.service_key},
        {database::keys::kServiceUrl, &settings.service_url},
        {database::keys::kEncryptionSalt, &settings.encryption_salt},
    };
    for (const auto& [key, target] : reads) {
        auto row = database::get_setting(*pool, key);
        if (!row) return fail(row.error());
        *target = std::move(row->value);
    }
    return settings;
}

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
// The HTTP client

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

Result<RequestClient> get_request_client() {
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
    // sent nothing for this long, the connection set-up included, has stopped answering, and the
    // call must not wait for it for ever.
    constexpr long kSilenceLimitSeconds = 120;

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
    set(CURLOPT_CONNECTTIMEOUT, kSilenceLimitSeconds);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, kSilenceLimitSeconds);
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

// ---------------------------------------------------------------------------------------------
// Requests

Result<RecordsDocument> remote_records_document(const platform::AppHandle& handle, std::string_view key_text) {
    auto settings = get_service_settings(handle);
    if (!settings) return fail(settings.error());
    std::string address = record_address(*settings, key_text);
    auto client = get_request_client();
    if (!client) return fail(client.error());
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
    auto response = client.send(Method::post, service_url + "/api/terms/accept", service_key, dump(body), false);
    if (!response) return fail(response.error());
    return response->status;
}

// ---------------------------------------------------------------------------------------------
// Remote record commands

Result<std::string> create_remote_record(const platform::AppHandle& handle, std::string_view key_text,
                                         std::string_view record_text) {
    if (auto size = records::check_record_size(record_text); !size) return fail(size.error());
    auto settings = get_service_settings(handle);
    if (!settings) return fail(settings.error());
    // Valid JSON that is not an object is refused like a parse failure: the owner member can
    // only be set on an object.
    auto record = records::parse_record_object(record_text);
    if (!record) return fail(record.error());

    records::set_owner_member(*record);
    std::string owner_id = (*record)["vantorell"]["ownerId"].get<std::string>();
    std::string plaintext = dump(*record);
    auto data = utilities::encrypt(key_text, settings->encryption_nonce, plaintext);
    utilities::wipe(plaintext);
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
    if (id == answer->end()) return fail("The response from the remote service does not contain an 'id' key.");
    return remote_write_answer(integer_value(*id).value_or(-1), *data, *record);
}

Result<std::string> get_remote_records(const platform::AppHandle& handle, std::string_view key_text) {
    auto list = remote_records_document(handle, key_text);
    if (!list) return fail(list.error());
    Json entries = Json::array();
    auto walked = for_each_open_record(*list, key_text, [&](std::int64_t id, const std::string& data, Json record) {
        entries.push_back(records::list_entry(data, id, record));
    });
    if (!walked) return fail(walked.error());
    return dump(entries);
}

Result<std::string> update_remote_record(const platform::AppHandle& handle, std::string_view key_text,
                                         std::int64_t record_id, std::string_view record_text) {
    if (auto size = records::check_record_size(record_text); !size) return fail(size.error());
    auto settings = get_service_settings(handle);
    if (!settings) return fail(settings.error());
    auto record = records::parse_record(record_text);
    if (!record) return fail(record.error());
    auto owner_id = owner_id_of(*record);
    if (!owner_id) return fail("The record to be updated is not correctly formatted.");

    std::string plaintext = dump(*record);
    auto data = utilities::encrypt(key_text, settings->encryption_nonce, plaintext);
    utilities::wipe(plaintext);
    if (!data) return fail(data.error());

    std::string address = record_address(*settings, key_text) + "/" + std::to_string(record_id);
    std::string body = record_body(*data, *owner_id);
    auto client = get_request_client();
    if (!client) return fail(client.error());
    auto response = client->send(Method::put, address, settings->service_key, body, false);
    if (!response) return fail(response.error());
    if (response->status < 200 || response->status > 299) {
        return fail("Failed to update the record in the remote service.");
    }
    return remote_write_answer(record_id, *data, *record);
}

Result<std::int64_t> delete_remote_record(const platform::AppHandle& handle, std::string_view key_text,
                                          std::string_view entry_text, std::int64_t record_id) {
    auto settings = get_service_settings(handle);
    if (!settings) return fail(settings.error());
    auto entry = records::parse_record(entry_text);
    if (!entry) return fail(entry.error());
    auto plaintext = utilities::decrypt(key_text, settings->encryption_nonce, string_member(*entry, "data"));
    if (!plaintext) return fail("Failed to decrypt record string.");
    if (auto depth = json_text::check_json_depth(*plaintext); !depth) {
        utilities::wipe(*plaintext);
        return fail("Failed to parse decrypted record string into JSON object. Cause: " + depth.error());
    }
    Json record;
    try {
        record = Json::parse(*plaintext);
    } catch (const Json::exception& error) {
        utilities::wipe(*plaintext);
        return fail(std::string("Failed to parse decrypted record string into JSON object. Cause: ") + error.what());
    }
    utilities::wipe(*plaintext);
    auto owner_id = owner_id_of(record);
    if (!owner_id) return fail("The record to be deleted is not correctly formatted.");

    std::string address = record_address(*settings, key_text) + "/" + std::to_string(record_id);
    Json body = Json::object();
    body["owner_id"] = *owner_id;
    auto client = get_request_client();
    if (!client) return fail(client.error());
    auto response = client->send(Method::del, address, settings->service_key, dump(body), false);
    if (!response) return fail(response.error());
    if (response->status < 200 || response->status > 299) {
        return fail("Failed to delete the record in the remote service.");
    }
    return record_id;
}

Result<Json> collect_remote_decrypted_records_for_export(const platform::AppHandle& handle, std::string_view key_text) {
    auto list = remote_records_document(handle, key_text);
    if (!list) return fail(list.error());
    Json entries = Json::array();
    auto walked = for_each_open_record(*list, key_text, [&](std::int64_t id, const std::string&, Json record) {
        Json entry = Json::object();
        entry["id"] = id;
        entry["decrypted"] = std::move(record);
        entries.push_back(std::move(entry));
    });
    if (!walked) return fail(walked.error());
    return entries;
}

}  // namespace vantorell::rest_api
