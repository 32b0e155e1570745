// The remote service client on the wire: session key, addresses, headers, bodies, the answer
// checks of each request kind, redirects, TLS verification, proxies and unsafe settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "remote_fixture.hpp"

namespace {

using namespace remote_fixture;
using testing_support::RawCaptureServer;
using testing_support::RemoteDouble;
using testing_support::ScriptedAnswer;
namespace commands = vantorell::commands;

const std::string kRecord = R"({"name":"Mail","url":"https://mail.example","tags":["work"]})";

// The expected keys are fixed strings that the client must reproduce exactly. The fourth case
// gives the same expected value as the first, which only holds if key text and salt are joined
// with nothing between them and kKeyText is its first 63 characters followed by "b".
TEST(SessionKey, IsTheUrlNamespaceVersion5UuidOfKeyTextAndSalt) {
    struct Case {
        std::string key_text, salt, expected;
    };
    // Each salt is 44 characters: the two-character text "61" or "62" repeated 22 times. The text
    // is passed as it stands.
    const Case cases[] = {
        {kKeyText, repeated("61", 22), "844db0ea-17fa-5c71-a5ca-758da039c04c"},
        {kKeyText, repeated("62", 22), "cbbdabdb-32bd-5d69-bf1e-6bfb5e03a42f"},
        {"", "", "1b4db7eb-4057-5ddf-91e0-36dec72071f5"},
        // No separator: only the concatenation counts.
        {kKeyText.substr(0, 63), "b" + repeated("61", 22), "844db0ea-17fa-5c71-a5ca-758da039c04c"},
    };
    for (const auto& c : cases) {
        // Key text and salt are streamed into the failure message, so a failing row can be told
        // from the others.
        EXPECT_EQ(vantorell::remote::get_session_key(c.key_text, c.salt), c.expected) << c.key_text << c.salt;
    }
}

// One record command run against the double, with what it should have sent.
struct Exchange {
    // Label shown through SCOPED_TRACE, so a failure names the command that sent the request.
    const char* name;
    // Drives one command against a RemoteStore and discards its result; only the request it sends
    // is checked.
    std::function<void(RemoteStore&)> run;
    const char* method;
    // The base address is not part of this; the test puts the base's own suffix in front of it.
    std::string path_after_base;  // "{c}" stands for the collection
};

// Replaces only the first "{c}". Each expected path has at most one, and a path without it comes
// back unchanged.
std::string with_collection(std::string text) {
    if (auto at = text.find("{c}"); at != std::string::npos) text.replace(at, 3, collection());
    return text;
}

// The four record commands, each expected to send exactly one request. Update passes id -4, so a
// negative id goes into the path as it stands.
std::vector<Exchange> record_exchanges() {
    // Update and delete are given a record that already carries vantorell.ownerId, unlike kRecord,
    // which create sends.
    const std::string owned = R"({"name":"Mail","vantorell":{"ownerId":"owner-1"}})";
    return {
        {"list", [](RemoteStore& s) { (void)commands::get_remote_records_for_password(s.app, kKeyText); }, "GET",
         "/api/records/{c}"},
        {"create", [](RemoteStore& s) { (void)commands::store_remote_record(s.app, kKeyText, kRecord); }, "POST",
         "/api/records/{c}"},
        {"update", [owned](RemoteStore& s) { (void)commands::update_remote_record(s.app, kKeyText, -4, owned); }, "PUT",
         "/api/records/{c}/-4"},
        {"delete",
         [owned](RemoteStore& s) {
             // The entry claims id 8 while the call passes 9. The expected path ends in /9, so the
             // address comes from the explicit argument, not from the entry.
             Json entry{{"data", encrypted(owned)}, {"id", 8}};
             (void)commands::delete_remote_record(s.app, kKeyText, entry.dump(), 9);
         },
         "DELETE", "/api/records/{c}/9"},
    };
}

// Four commands against two bases gives eight runs. A fresh double each time means requests()
// holds only that run's traffic.
TEST(RemoteRequests, AddressMethodAndHeadersOfEveryRecordRequest) {
    for (const char* base_suffix : {"", "/"}) {
        for (const auto& exchange : record_exchanges()) {
            SCOPED_TRACE(std::string(exchange.name) + " with base suffix '" + base_suffix + "'");
            RemoteDouble service;
            // One answer that suits every kind: create finds an id, list finds an empty records
            // array, and update and delete only look at the status.
            service.script({.status = 200, .body = R"({"id":1,"records":[]})"});
            RemoteStore store(service.base_url() + base_suffix);
            exchange.run(store);
            auto received = service.requests();
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0].method, exchange.method);
            // A base ending in "/" is used as it stands: "//api".
            EXPECT_EQ(received[0].path, std::string(base_suffix) + with_collection(exchange.path_after_base));
            EXPECT_EQ(received[0].header("vantorell-api-key"), kServiceKey);
            EXPECT_EQ(received[0].header("content-type"), "application/json");
            EXPECT_EQ(received[0].header("accept"), "*/*");
            // These three must carry no value. The raw-head test further down checks the complete
            // list of header names sent.
            EXPECT_EQ(received[0].header("user-agent"), "");
            EXPECT_EQ(received[0].header("accept-encoding"), "");
            EXPECT_EQ(received[0].header("expect"), "");
        }
    }
}

// Create, update and delete run in that order against the double with no scripted answers, so the
// double answers for itself. The three bodies are then compared byte for byte.
TEST(RemoteRequests, BodiesAreCompactWithMembersInProtocolOrder) {
    RemoteDouble service;
    RemoteStore store(service.base_url());
    auto created = commands::store_remote_record(store.app, kKeyText, kRecord);
    ASSERT_TRUE(created) << created.error();
    Json answer = parse(*created);
    // The owner id is read back from the decrypted data of the create answer. The client placed it
    // there, since kRecord has none.
    const std::string owner = parse(decrypted(answer["data"]))["vantorell"]["ownerId"];
    const std::string data = answer["data"];

    // Captured before the update so that delete is given the data as it was at creation.
    Json entry{{"data", data}, {"id", answer["id"]}};
    const std::string owned = decrypted(data);
    auto updated = commands::update_remote_record(store.app, kKeyText, answer["id"], owned);
    ASSERT_TRUE(updated) << updated.error();
    const std::string updated_data = parse(*updated)["data"];  // a fresh nonce: not `data` again
    ASSERT_TRUE(commands::delete_remote_record(store.app, kKeyText, entry.dump(), answer["id"]));

    auto received = service.requests();
    ASSERT_EQ(received.size(), 3u);
    // Compact JSON with "data" before "owner_id" and no blanks. Any reordering or pretty-printing
    // by the serializer fails this exact comparison.
    EXPECT_EQ(received[0].body, R"({"data":")" + data + R"(","owner_id":")" + owner + R"("})");
    EXPECT_EQ(received[1].body, R"({"data":")" + updated_data + R"(","owner_id":")" + owner + R"("})");
    // Delete sends only the owner id, with no data member.
    EXPECT_EQ(received[2].body, R"({"owner_id":")" + owner + R"("})");
    // Content-Length must equal the byte length of the compact body.
    EXPECT_EQ(received[0].header("content-length"), std::to_string(received[0].body.size()));
}

// The field names of a request head, in the order they were sent.
std::vector<std::string> header_names(const std::string& head) {
    // Skips the request line, then takes the text before ':' on each following line. For "GET /
    // HTTP/1.1\r\nHost: h\r\n" it yields {"Host"}. The head must end with a single CRLF, which is
    // how the callers cut it.
    std::vector<std::string> names;
    std::size_t pos = head.find("\r\n");
    // Stops once the CRLF just found is the last two characters of the head.
    while (pos != std::string::npos && pos + 2 < head.size()) {
        std::size_t end = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, end - pos - 2);
        names.push_back(line.substr(0, line.find(':')));
        pos = end;
    }
    return names;
}

// A raw socket capture is used because it keeps header names with their letter case and order,
// which a parsed view would lose.
TEST(RemoteRequests, HeaderNamesTravelInLowerCaseAndInOrder) {
    RawCaptureServer capture(R"({"id":3})");
    RemoteStore store(capture.base_url());
    // A body above libcurl's 100-continue threshold (1 MiB): no "Expect" line may appear even so.
    std::string long_record = R"({"notes":")" + std::string(600 * 1024, 'n') + R"("})";
    ASSERT_TRUE(commands::store_remote_record(store.app, kKeyText, long_record));
    auto raw = capture.requests();
    ASSERT_EQ(raw.size(), 1u);
    // Cut just after the last header's CRLF, dropping the blank line and the body, which is the
    // shape header_names expects.
    const std::string head = raw[0].substr(0, raw[0].find("\r\n\r\n") + 2);
    EXPECT_TRUE(head.starts_with("POST /api/records/" + collection() + " HTTP/1.1\r\n")) << head;
    auto key_at = head.find("\r\nvantorell-api-key: " + kServiceKey + "\r\n");
    auto type_at = head.find("\r\ncontent-type: application/json\r\n");
    auto accept_at = head.find("\r\naccept: */*\r\n");
    ASSERT_NE(key_at, std::string::npos) << head;
    ASSERT_NE(type_at, std::string::npos) << head;
    ASSERT_NE(accept_at, std::string::npos) << head;
    // The three headers the client sets must appear in this relative order.
    EXPECT_LT(key_at, type_at);
    EXPECT_LT(type_at, accept_at);
    // Nothing else, and nothing twice (libcurl's own Accept line would follow ours): the whole
    // list of header names. Host and Content-Length keep libcurl's letter case.
    EXPECT_EQ(header_names(head),
              (std::vector<std::string>{"Host", "vantorell-api-key", "content-type", "accept", "Content-Length"}))
        << head;
}

// The second RemoteStore argument is the service key; here it is given as empty text.
TEST(RemoteRequests, AnEmptyServiceKeyStillSendsTheKeyHeader) {
    RawCaptureServer capture(R"({"records":[]})");
    RemoteStore store(capture.base_url(), "");
    ASSERT_TRUE(commands::get_remote_records_for_password(store.app, kKeyText));
    auto raw = capture.requests();
    ASSERT_EQ(raw.size(), 1u);
    const std::string head = raw[0].substr(0, raw[0].find("\r\n\r\n") + 2);
    // Nothing follows the colon, not even a blank, and the line is still present.
    EXPECT_NE(head.find("\r\nvantorell-api-key:\r\n"), std::string::npos) << head;
    // A list request has no body, so no Content-Length appears, unlike the POST head above.
    EXPECT_EQ(header_names(head), (std::vector<std::string>{"Host", "vantorell-api-key", "content-type", "accept"}))
        << head;
}

// libcurl drops a header line whose value is blank; the key header must still go out, for the
// record requests and the terms report alike. HTTP reads the blanks around a field value as no
// part of it, so the value that arrives is the empty one whatever the blanks were.
TEST(RemoteRequests, AServiceKeyOfBlanksStillSendsTheKeyHeader) {
    // Each blank-only key is tried with both a record request and the terms report, so each
    // capture server receives two requests.
    for (const std::string key : {" ", "   ", "\t", " \t "}) {
        SCOPED_TRACE("key of " + std::to_string(key.size()) + " blanks");
        RawCaptureServer capture(R"({"records":[]})");
        RemoteStore store(capture.base_url(), key);
        ASSERT_TRUE(commands::get_remote_records_for_password(store.app, kKeyText));
        // The terms report does not go through the settings. It takes a client, base and key
        // directly, so the key passed here is the blank one.
        auto client = vantorell::remote::get_request_client();
        ASSERT_TRUE(client) << client.error();
        ASSERT_TRUE(vantorell::remote::send_terms_report(*client, capture.base_url(), key, 1765900000));
        auto raw = capture.requests();
        ASSERT_EQ(raw.size(), 2u);
        for (const auto& request : raw) {
            const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
            EXPECT_NE(head.find("\r\nvantorell-api-key:"), std::string::npos) << head;
            // Index 1 means the key header comes right after Host, in its usual place.
            EXPECT_EQ(header_names(head)[1], "vantorell-api-key") << head;
        }
    }
    // A key with blanks around other characters goes out as stored.
    RawCaptureServer capture(R"({"records":[]})");
    RemoteStore store(capture.base_url(), " key\twith blanks ");
    ASSERT_TRUE(commands::get_remote_records_for_password(store.app, kKeyText));
    auto raw = capture.requests();
    ASSERT_EQ(raw.size(), 1u);
    // Two spaces follow the colon: one as separator and one from the key itself. The inner tab and
    // the trailing blank are sent unchanged.
    EXPECT_NE(raw[0].find("\r\nvantorell-api-key:  key\twith blanks \r\n"), std::string::npos) << raw[0];
}

TEST(RemoteRequests, TermsBodyCarriesAnIntegerTimestamp) {
    RemoteDouble service;
    // The store is built alongside the double, but the report itself is given the base address and
    // service key directly.
    RemoteStore store(service.base_url());
    auto client = vantorell::remote::get_request_client();
    ASSERT_TRUE(client) << client.error();
    // The timestamp is an integer argument and must appear unquoted, with no fraction, in the
    // body.
    auto status = vantorell::remote::send_terms_report(*client, service.base_url(), kServiceKey, 1765900000);
    ASSERT_TRUE(status) << status.error();
    // On success the report yields the HTTP status received.
    EXPECT_EQ(*status, 200);
    auto received = service.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/api/terms/accept");
    EXPECT_EQ(received[0].body, R"({"timestamp":1765900000})");
    EXPECT_EQ(received[0].header("vantorell-api-key"), kServiceKey);
}

// ---------------------------------------------------------------------------------------------
// Answer checks

constexpr const char* kOffline = "Remote service returned an error, service may be offline.";
// The answer parsed as JSON but is not an object; see the "array" rows.
constexpr const char* kNotObject = "The response from the remote service is not a valid JSON object.";
// Ends in "Cause: ", so the checks compare it as a prefix, and some text must follow it.
constexpr const char* kParse = "Failed to parse response from the remote service. Cause: ";
constexpr const char* kNoId = "The response from the remote service does not contain an 'id' key.";

struct AnswerCase {
    const char* name;
    ScriptedAnswer answer;
    std::string expected;  // an error text (a prefix when it ends in "Cause: "), or "ok:<detail>"
};

// "ok…" means success, and its details are checked by the caller. A text ending in "Cause: " must
// be a strict prefix of the error. Anything else must match the error exactly.
void expect_outcome(const vantorell::Result<std::string>& outcome, const std::string& expected) {
    if (expected.starts_with("ok")) {
        ASSERT_TRUE(outcome) << outcome.error();
        return;
    }
    // On an unexpected success, the value is printed to show what came back.
    ASSERT_FALSE(outcome) << *outcome;
    if (expected.ends_with("Cause: ")) {
        EXPECT_TRUE(outcome.error().starts_with(expected)) << outcome.error();
        EXPECT_GT(outcome.error().size(), expected.size());
    } else {
        EXPECT_EQ(outcome.error(), expected);
    }
}

// A single double serves every row; each row scripts the answer for its one list request.
TEST(RemoteAnswers, ListChecks) {
    const AnswerCase cases[] = {
        {"404", {.status = 404, .body = R"({"records":[]})"}, kOffline},
        {"500", {.status = 500, .body = ""}, kOffline},
        {"300", {.status = 300, .body = "{}"}, kOffline},
        {"empty body", {.status = 200, .body = ""}, kParse},
        {"not JSON", {.status = 200, .body = "<html>"}, kParse},
        {"array", {.status = 200, .body = "[]"}, kNotObject},
        {"error null", {.status = 200, .body = R"({"error":null,"records":[]})"}, "Unknown error."},
        {"error empty", {.status = 200, .body = R"({"error":""})"}, ""},
        {"error text", {.status = 200, .body = R"({"error":"Quota exceeded"})"}, "Quota exceeded"},
        {"Error is not error", {.status = 200, .body = R"({"Error":"x","records":[]})"}, "ok"},
        {"invalid UTF-8 is replaced", {.status = 200, .body = "{\"note\":\"\xff\",\"records\":[]}"}, "ok"},
        // One U+FFFD per ill-formed sequence: a cut-short character counts once, bytes that can
        // start nothing (a stray continuation, an overlong lead, a surrogate's) once each.
        {"replacement in an error text",
         {.status = 200, .body = "{\"error\":\"a\xE2\x82z \xF0\x9F\x98! \x80\xC0\xAF \xED\xA0\x80 \xC3\xA9\"}"},
         "a\uFFFDz \uFFFD! \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \u00e9"},
        {"299", {.status = 299, .body = "{}"}, "ok"},
    };
    RemoteDouble service;
    RemoteStore store(service.base_url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.script(c.answer);
        auto outcome = commands::get_remote_records_for_password(store.app, kKeyText);
        expect_outcome(outcome, c.expected);
        if (outcome) {
            // Every successful row has an empty records array, and list returns it serialized as
            // "[]".
            EXPECT_EQ(*outcome, "[]");
        }
    }
}

// The rows on id show that a JSON integer within 64 bits is returned as it is. Text, a fraction,
// an exponent form, null, or 2^63, which is one past the largest int64, all give -1 instead of an
// error.
TEST(RemoteAnswers, CreateChecksAndIdRule) {
    const AnswerCase cases[] = {
        {"404", {.status = 404, .body = R"({"id":1})"}, kOffline},
        {"300", {.status = 300, .body = R"({"id":1})"}, kOffline},
        {"500", {.status = 500, .body = R"({"error":"boom"})"}, kOffline},
        {"empty body", {.status = 201, .body = ""}, kParse},
        {"array", {.status = 201, .body = R"([{"id":1}])"}, kNotObject},
        {"error null", {.status = 201, .body = R"({"error":null,"id":1})"}, "Unknown error."},
        {"error with id", {.status = 201, .body = R"({"id":4,"error":"Denied"})"}, "Denied"},
        {"error empty", {.status = 201, .body = R"({"id":4,"error":""})"}, ""},
        {"Error is not error", {.status = 201, .body = R"({"Error":"x","id":5})"}, "ok:5"},
        {"no id", {.status = 201, .body = R"({"ok":true})"}, kNoId},
        {"id 17", {.status = 201, .body = R"({"id":17})"}, "ok:17"},
        {"negative id", {.status = 201, .body = R"({"id":-3})"}, "ok:-3"},
        {"id text", {.status = 201, .body = R"({"id":"17"})"}, "ok:-1"},
        {"id fraction", {.status = 201, .body = R"({"id":17.5})"}, "ok:-1"},
        {"id exponent", {.status = 201, .body = R"({"id":1e2})"}, "ok:-1"},
        {"id null", {.status = 201, .body = R"({"id":null})"}, "ok:-1"},
        {"id beyond 64 bits", {.status = 201, .body = R"({"id":9223372036854775808})"}, "ok:-1"},
    };
    RemoteDouble service;
    RemoteStore store(service.base_url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.script(c.answer);
        auto outcome = commands::store_remote_record(store.app, kKeyText, kRecord);
        expect_outcome(outcome, c.expected);
        if (outcome) {
            // "ok:17".substr(3) is "17", and "ok:-1" gives -1, so the expected id is read from the
            // row's own text.
            EXPECT_EQ(parse(*outcome)["id"].get<std::int64_t>(), std::stoll(c.expected.substr(3)));
        }
    }
}

// Both commands are judged only by the status. The 200 rows with an unreadable body or an error
// member both succeed.
TEST(RemoteAnswers, UpdateAndDeleteLookOnlyAtTheStatus) {
    const std::string owned = R"({"name":"Mail","vantorell":{"ownerId":"owner-1"}})";
    const Json entry{{"data", encrypted(owned)}, {"id", 2}};
    struct Case {
        ScriptedAnswer answer;
        bool succeeds;
    };
    const Case cases[] = {
        {{.status = 204, .body = ""}, true},
        {{.status = 200, .body = "not json at all"}, true},
        {{.status = 200, .body = R"({"error":"ignored"})"}, true},
        {{.status = 500, .body = R"({"error":"boom"})"}, false},
        {{.status = 404, .body = ""}, false},
        {{.status = 302, .body = ""}, false},
    };
    RemoteDouble service;
    RemoteStore store(service.base_url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.status);
        service.script(c.answer);
        // Scripted twice: one answer for the update and one for the delete that follows it.
        service.script(c.answer);
        auto updated = commands::update_remote_record(store.app, kKeyText, 2, owned);
        auto deleted = commands::delete_remote_record(store.app, kKeyText, entry.dump(), 2);
        if (c.succeeds) {
            ASSERT_TRUE(updated) << updated.error();
            ASSERT_TRUE(deleted) << deleted.error();
            // On success, delete yields the id it was given.
            EXPECT_EQ(*deleted, 2);
        } else {
            EXPECT_EQ(error_of(updated), "Failed to update the record in the remote service.");
            EXPECT_EQ(error_of(deleted), "Failed to delete the record in the remote service.");
        }
    }
}

// Update does not read the body, so a body cut short only fails it when the status already does.
TEST(RemoteAnswers, ABodyCutShortFailsOnlyTheRequestsThatReadIt) {
    const std::string owned = R"({"name":"Mail","vantorell":{"ownerId":"owner-1"}})";
    struct Case {
        const char* status_line;
        std::string list_and_create;  // expected error text, a prefix when it ends in "Cause: "
        bool update_succeeds;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK", "Failed to retrieve response from the remote service. Cause: ", true},
        {"HTTP/1.1 503 Service Unavailable", kOffline, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status_line);
        // Promises 100 bytes, sends 9 and closes the connection.
        RawCaptureServer service("", std::string(c.status_line) + "\r\nContent-Length: 100\r\n\r\n{\"id\":1,");
        RemoteStore store(service.base_url());
        // With a 503 status, list and create report the offline error rather than the read
        // failure. The status wins even over a broken body.
        expect_outcome(commands::get_remote_records_for_password(store.app, kKeyText), c.list_and_create);
        expect_outcome(commands::store_remote_record(store.app, kKeyText, kRecord), c.list_and_create);
        auto updated = commands::update_remote_record(store.app, kKeyText, 1, owned);
        EXPECT_EQ(updated.has_value(), c.update_succeeds) << error_of(updated);
    }
}

// Peak resident memory of this process since the last reset_peak(), in MiB.
long peak_mib() {
    // VmHWM is reported in kB, so "VmHWM:   204800 kB" becomes 200 MiB. Where the line is missing,
    // the result is -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
    return -1;
}
// On Linux, writing "5" to clear_refs resets the peak resident size that VmHWM reports.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST(RemoteAnswers, AnAnswerAboveTheCapFailsAsAReceiveFailureWithoutBeingKept) {
    // 2 GiB of answer, announced or not: the client stops at the cap and keeps nothing of it.
    constexpr std::uint64_t kTwoGiB = std::uint64_t{2} << 30;
    const std::string too_large =
        "Failed to retrieve response from the remote service. Cause: the answer is larger than 256 MiB";
    struct Case {
        const char* what;
        std::string head;
    };
    const Case cases[] = {
        {"announced length", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(kTwoGiB + 2) + "\r\n\r\n{\"records\":"},
        {"no length, ended by closing",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The third argument gives the answer's size, 2 GiB.
        RawCaptureServer service("", c.head, kTwoGiB);
        RemoteStore store(service.base_url());
        // The peak is reset so that growth is measured against this row alone. Where /proc is
        // absent, both reads give -1, the growth is 0, and the check passes without measuring.
        reset_peak();
        const long before = peak_mib();
        expect_outcome(commands::get_remote_records_for_password(store.app, kKeyText), too_large);
        expect_outcome(commands::store_remote_record(store.app, kKeyText, kRecord), too_large);
        const long grown = peak_mib() - before;
        std::printf("peak resident memory grew by %ld MiB for a 2 GiB answer (%s)\n", grown, c.what);
        // The limit is 1 GiB, half the answer size. Keeping the answer in memory would cross it.
        EXPECT_LT(grown, 1024) << "the answer was kept far past the cap";
    }
}

TEST(RemoteAnswers, RedirectsAreFollowedUpToTen) {
    struct Case {
        int hops;
        bool succeeds;
    };
    // Ten hops is the last number that succeeds; eleven fails as a send failure.
    for (const auto& c : {Case{1, true}, Case{10, true}, Case{11, false}}) {
        SCOPED_TRACE(c.hops);
        RemoteDouble service;
        RemoteStore store(service.base_url() + "/hop/" + std::to_string(c.hops));
        auto listed = commands::get_remote_records_for_password(store.app, kKeyText);
        auto created = commands::store_remote_record(store.app, kKeyText, kRecord);
        if (c.succeeds) {
            ASSERT_TRUE(listed) << listed.error();
            ASSERT_TRUE(created) << created.error();
            // After the hops, create's record lands in the collection the client addresses.
            EXPECT_EQ(service.collection(collection()).size(), 1u);
        } else {
            for (const auto& outcome : {listed, created}) {
                ASSERT_FALSE(outcome);
                EXPECT_TRUE(outcome.error().starts_with("Failed to send request to the remote service. Cause: "))
                    << outcome.error();
            }
            // When the redirect limit is hit, the double records no request for the collection.
            EXPECT_TRUE(service.requests().empty());
        }
    }
}

// The service key stays with the service's own host and port: a redirect elsewhere is refused
// before anything is sent there, for every request kind (the terms report included).
TEST(RemoteAnswers, ARedirectToAnotherHostOrPortIsRefused) {
    RemoteDouble elsewhere;  // another port of the loopback interface, where nothing may arrive
    struct Case {
        const char* name;
        std::function<std::string(int own_port)> location;
        std::string named;  // the place the failure names
    };
    // A full address on another port, a scheme-relative address, and the same port under another
    // host name are all refused.
    const Case cases[] = {
        {"another port", [&](int) { return elsewhere.base_url() + "/api/records/x"; },
         "127.0.0.1:" + std::to_string(elsewhere.port())},
        {"another port, relative to the scheme",
         [&](int) { return "//127.0.0.1:" + std::to_string(elsewhere.port()) + "/api/records/x"; },
         "127.0.0.1:" + std::to_string(elsewhere.port())},
        // The same machine under another name is another host all the same.
        {"another host name, the same port",
         [](int own) { return "http://localhost:" + std::to_string(own) + "/api/records/x"; }, "localhost:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteDouble service;
        // Three answers, one for each of list, create and the terms report.
        for (int i = 0; i < 3; ++i)
            service.script(
                {.status = 307, .body = "moved", .content_type = "text/plain", .location = c.location(service.port())});
        RemoteStore store(service.base_url());
        auto listed = commands::get_remote_records_for_password(store.app, kKeyText);
        auto created = commands::store_remote_record(store.app, kKeyText, kRecord);
        auto client = vantorell::remote::get_request_client();
        ASSERT_TRUE(client) << client.error();
        auto report = vantorell::remote::send_terms_report(*client, service.base_url(), kServiceKey, 1);
        for (const auto& outcome : {error_of(listed), error_of(created), error_of(report)}) {
            EXPECT_TRUE(
                outcome.starts_with("Failed to send request to the remote service. Cause: the service "
                                    "redirected the request to another host or port (" +
                                    c.named))
                << outcome;
            // The refusal names the place it was redirected to, but never the key.
            EXPECT_EQ(outcome.find(kServiceKey), std::string::npos) << "the service key leaked";
        }
        // Nothing reached the other port, so the key was not sent there.
        EXPECT_TRUE(elsewhere.requests().empty());
        EXPECT_EQ(service.requests().size(), 3u) << "one request each, none followed";
    }

    // An absolute address on the same host and port is the service's own, and is followed.
    RemoteDouble service;
    // A 307 to the service's own host and port with an absolute address. The client follows it, so
    // the double sees two requests.
    service.script({.status = 307, .body = "moved", .location = service.base_url() + "/api/records/" + collection()});
    RemoteStore store(service.base_url());
    auto listed = commands::get_remote_records_for_password(store.app, kKeyText);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(service.requests().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Refusals before or instead of a request

constexpr const char* kSend = "Failed to send request to the remote service. Cause: ";

TEST(RemoteClient, TlsServerWithoutATrustedChainIsRefused) {
    // The double serves TLS with a certificate that no trusted chain vouches for.
    RemoteDouble service(RemoteDouble::Transport::https_self_signed);
    RemoteStore store(service.base_url());
    auto listed = commands::get_remote_records_for_password(store.app, kKeyText);
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().starts_with(kSend)) << listed.error();
    // The refusal comes during the TLS handshake, so the service records no request.
    EXPECT_TRUE(service.requests().empty());
}

TEST(RemoteClient, UnusableAddressesAndHeaderBreakingKeysFailAsSendFailures) {
    RemoteDouble service;
    const std::string base = service.base_url();
    struct Case {
        const char* name;
        std::string url;
        std::string key;
    };
    // Addresses without a scheme, or with a scheme other than http or https, are refused, and so
    // are keys containing control characters. Each refusal is a send failure.
    const Case cases[] = {
        {"no scheme", "127.0.0.1:" + std::to_string(service.port()), kServiceKey},
        {"host and port only", "localhost:" + std::to_string(service.port()), kServiceKey},
        {"other scheme", "ftp://127.0.0.1:" + std::to_string(service.port()), kServiceKey},
        {"file scheme", "file:///etc", kServiceKey},
        {"empty", "", kServiceKey},
        {"key with line feed", base, "secret-key\nx-injected: 1"},
        {"key with carriage return", base, "secret-key\rx-injected: 1"},
        {"key with another control character", base, std::string("secret-key\x01")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteStore store(c.url, c.key);
        auto listed = commands::get_remote_records_for_password(store.app, kKeyText);
        auto created = commands::store_remote_record(store.app, kKeyText, kRecord);
        for (const auto& outcome : {listed, created}) {
            ASSERT_FALSE(outcome);
            EXPECT_TRUE(outcome.error().starts_with(kSend)) << outcome.error();
            // Every bad key starts with "secret-key", so this search catches the key being echoed
            // in full or in part.
            EXPECT_EQ(outcome.error().find("secret-key"), std::string::npos) << "the service key leaked";
        }
    }
    // Across all the rows, nothing reached the double.
    EXPECT_TRUE(service.requests().empty());
}

TEST(RemoteClient, MissingSettingEndsTheOperationWithTheFirstInReadingOrder) {
    struct Case {
        std::vector<std::string> missing;
        std::string named;
    };
    // From these rows, encryption.nonce is read before service.url, and service.key and
    // service.url are read before encryption.salt.
    const Case cases[] = {
        {{"encryption.nonce", "service.url"}, "encryption.nonce"},
        {{"service.key", "encryption.salt"}, "service.key"},
        {{"service.url", "encryption.salt"}, "service.url"},
        {{"encryption.salt"}, "encryption.salt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        RemoteDouble service;
        RemoteStore store(service.base_url());
        for (const auto& key : c.missing) store.remove(key);
        auto settings = vantorell::remote::get_service_settings(store.app);
        ASSERT_FALSE(settings);
        EXPECT_TRUE(settings.error().starts_with("Failed to fetch the '" + c.named + "' setting. Cause: "))
            << settings.error();
        auto listed = commands::get_remote_records_for_password(store.app, kKeyText);
        // The command passes on the settings error unchanged and sends nothing.
        EXPECT_EQ(error_of(listed), settings.error());
        EXPECT_TRUE(service.requests().empty());
    }
}

// Environment variables are process-wide; each case restores them.
class ProxyEnvironment {
public:
    // All eight variables are cleared first, so a case sees only the ones it lists.
    explicit ProxyEnvironment(const std::vector<std::pair<const char*, std::string>>& values) {
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                                 "NO_PROXY", "no_proxy"}) {
            unsetenv(name);
        }
        for (const auto& [name, value] : values) setenv(name, value.c_str(), 1);
    }
    // Clears all eight again rather than restoring earlier values, so the next case starts with
    // none of them set.
    ~ProxyEnvironment() {
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                                 "NO_PROXY", "no_proxy"}) {
            unsetenv(name);
        }
    }
};

TEST(RemoteClient, ProxiesComeFromTheEnvironmentUpperCaseFirst) {
    RawCaptureServer proxy(R"({"records":[]})");
    RemoteDouble service;
    // Nothing listens on this one: a request sent there fails.
    const std::string dead = "http://127.0.0.1:9";
    // The target host under .test is never contacted directly; the request only succeeds through
    // the proxy.
    const std::string target = "http://records.vantorell.test";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> env;
        std::string base;
        bool through_proxy;
    };
    // In each row, the variable that should lose points at the dead address, so picking it makes
    // the request fail.
    const Case cases[] = {
        {"HTTP_PROXY before http_proxy", {{"HTTP_PROXY", proxy.base_url()}, {"http_proxy", dead}}, target, true},
        {"lower case alone", {{"http_proxy", proxy.base_url()}}, target, true},
        {"ALL_PROXY as fallback", {{"ALL_PROXY", proxy.base_url()}, {"all_proxy", dead}}, target, true},
        {"NO_PROXY before no_proxy",
         {{"HTTP_PROXY", dead}, {"NO_PROXY", "127.0.0.1"}, {"no_proxy", "elsewhere.test"}},
         service.base_url(),
         false},
    };
    // The capture server lives across all rows, so its request count grows by one for each proxied
    // row.
    std::size_t proxied = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironment env(c.env);
        RemoteStore store(c.base);
        auto listed = commands::get_remote_records_for_password(store.app, kKeyText);
        ASSERT_TRUE(listed) << listed.error();
        if (c.through_proxy) {
            auto raw = proxy.requests();
            ASSERT_EQ(raw.size(), ++proxied);
            // The request line carries the full target address, the form used for a request sent
            // through an HTTP proxy.
            EXPECT_TRUE(raw.back().starts_with("GET " + target + "/api/records/" + collection() + " HTTP/1.1\r\n"))
                << raw.back();
        }
    }
    // Only the NO_PROXY row reached the double directly.
    EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace
