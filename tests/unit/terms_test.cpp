// The terms-of-use acceptance record: how one call changes `terms.accepted` and `terms.remoted`,
// and when the acceptance is reported to the remote service.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "commands/utilities/terms.hpp"
#include "remote_fixture.hpp"

namespace {

using namespace remote_fixture;
using testing_support::RawCaptureServer;
using testing_support::RemoteDouble;
using testing_support::ScriptedAnswer;

// A fixed time is passed to record_terms_accepted, so expected rows and request bodies are exact.
constexpr std::int64_t kNow = 1765900000;
const std::string kAbsent = "<missing>";
// Every error from a request that did not get through starts with this.
constexpr const char* kSend = "Failed to send request to the remote service. Cause: ";

// A loopback port that nothing listens on.
int closed_port() {
    // Binding to port 0 lets the system pick a free loopback port; it is read back, and then the
    // socket is closed so that nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// none: no request is expected; ok: the service accepts; refused: the service answers 503;
// unreachable: the URL points at a closed port.
enum class Report { none, ok, refused, unreachable };

// One case: the rows before the call, the service key, how the service behaves, the rows after and
// whether the call answers "true".
struct Row {
    const char* name;
    std::string accepted_before, remoted_before;  // kAbsent: no row
    std::string service_key;                      // kAbsent: no row
    Report report;
    std::string accepted_after, remoted_after;
    bool answers_true;
};

void put_row(RemoteStore& store, const std::string& key, const std::string& value) {
    // The row is removed first and then written unless the value is kAbsent, so each case starts
    // from exactly the stated rows.
    store.remove(key);
    if (value == kAbsent) return;
    auto done = store.open().execute("insert into settings(key, value) values (?, ?)", {key, value});
    ASSERT_TRUE(done) << done.error();
}

TEST(TermsAccepted, EachStartingStateChangesAsRecorded) {
    const std::string now = std::to_string(kNow);
    // For example, "first, not confirmed" has no rows and key "k", and the service answers 503:
    // the call still answers "true" but writes neither row. "unreachable" answers an error
    // instead. With "true" or another text in terms.remoted, nothing is sent.
    const Row rows[] = {
        {"first, local", kAbsent, kAbsent, "", Report::none, now, "false", true},
        {"first, no key row", kAbsent, kAbsent, kAbsent, Report::none, now, "false", true},
        {"first, confirmed", kAbsent, kAbsent, "k", Report::ok, now, "true", true},
        {"first, not confirmed", kAbsent, kAbsent, "k", Report::refused, kAbsent, kAbsent, true},
        {"first, unreachable", kAbsent, kAbsent, "k", Report::unreachable, kAbsent, kAbsent, false},
        {"blank key is still reported", kAbsent, kAbsent, "   ", Report::ok, now, "true", true},
        {"recorded, now confirmed", "100", "false", "k", Report::ok, "100", "true", true},
        {"recorded, not confirmed", "100", "false", "k", Report::refused, "100", "false", true},
        {"recorded, unreachable", "100", "false", "k", Report::unreachable, "100", "false", false},
        {"recorded, local", "100", "false", "", Report::none, "100", "false", true},
        {"already reported", "100", "true", "k", Report::none, "100", "true", true},
        {"remoted holds another text", "100", "yes", "k", Report::none, "100", "yes", true},
        {"remoted without accepted", kAbsent, "false", "k", Report::ok, now, "true", true},
    };
    // One double serves every case and its requests pile up, so each case compares against the
    // count taken just before its own call.
    RemoteDouble service;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string url = row.report == Report::unreachable ? "http://127.0.0.1:" + std::to_string(closed_port())
                                                                  : service.base_url();
        RemoteStore store(url);
        put_row(store, "terms.accepted", row.accepted_before);
        put_row(store, "terms.remoted", row.remoted_before);
        if (row.service_key == kAbsent) {
            store.remove("service.key");
        } else {
            store.set("service.key", row.service_key);
        }
        // Refused cases script the double to answer 503 with an error body.
        if (row.report == Report::refused) service.script({.status = 503, .body = R"({"error":"down"})"});
        const std::size_t before = service.requests().size();

        auto answer = vantorell::commands::utilities::record_terms_accepted(store.app, kNow);
        if (row.answers_true) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, "true");
        } else {
            ASSERT_FALSE(answer);
            EXPECT_TRUE(answer.error().starts_with(kSend)) << answer.error();
        }
        EXPECT_EQ(store.value("terms.accepted"), row.accepted_after);
        EXPECT_EQ(store.value("terms.remoted"), row.remoted_after);

        auto received = service.requests();
        const bool reaches_service = row.report == Report::ok || row.report == Report::refused;
        // ok and refused cases send exactly one request; none and unreachable cases send none that
        // the double sees.
        ASSERT_EQ(received.size(), before + (reaches_service ? 1 : 0));
        if (reaches_service) {
            // The time of this call, also when an earlier acceptance is on record.
            EXPECT_EQ(received.back().path, "/api/terms/accept");
            // The body carries kNow even when "100" is already on record.
            EXPECT_EQ(received.back().body, R"({"timestamp":)" + now + "}");
            // HTTP drops a field value's surrounding blanks on reading.
            std::string key = row.service_key;
            // With key "   ", find_first_not_of gives npos and erase clears the whole string, so
            // the expected header is empty; "k" stays as it is.
            key.erase(0, key.find_first_not_of(' '));
            EXPECT_EQ(received.back().header("vantorell-api-key"), key);
        }
    }
}

// With no service.url row the report goes to a built-in https address. HTTPS_PROXY makes the
// client ask the capture server for a CONNECT tunnel, which shows the host and port 443.
TEST(TermsAccepted, WithoutAServiceUrlRowTheReportGoesToTheBuiltInAddress) {
    // The built-in address is not reachable from the tests: a proxy shows where the report went.
    RawCaptureServer proxy;
    setenv("HTTPS_PROXY", proxy.base_url().c_str(), 1);
    RemoteStore store("unused");
    store.remove("service.url");
    auto answer = vantorell::commands::utilities::record_terms_accepted(store.app, kNow);
    // Unset right after the call, so later tests are not routed through the proxy.
    unsetenv("HTTPS_PROXY");
    ASSERT_FALSE(answer);  // the capture server is no TLS peer
    EXPECT_TRUE(answer.error().starts_with(kSend)) << answer.error();
    auto raw = proxy.requests();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_TRUE(raw[0].starts_with("CONNECT records.vantorell.example:443 HTTP/1.1\r\n")) << raw[0];
    // The failed report leaves terms.accepted unwritten.
    EXPECT_EQ(store.value("terms.accepted"), kAbsent);
}

TEST(TermsAccepted, CommandRecordsTheTimeOfTheCallAndKeepsIt) {
    RemoteDouble service;
    // The empty service key keeps the first calls local.
    RemoteStore store(service.base_url(), "");
    auto seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The call's time is bracketed by whole seconds taken before and after it.
    const auto before = seconds();
    auto first = vantorell::commands::terms_accepted(store.app);
    const auto after = seconds();
    ASSERT_TRUE(first) << first.error();
    const std::string recorded = store.value("terms.accepted");
    EXPECT_GE(std::stoll(recorded), before);
    EXPECT_LE(std::stoll(recorded), after);
    EXPECT_EQ(store.value("terms.remoted"), "false");

    // A second local call changes nothing; a later report keeps the first time.
    ASSERT_TRUE(vantorell::commands::terms_accepted(store.app));
    EXPECT_EQ(store.value("terms.accepted"), recorded);
    // Once a key is set, the next call sends the report, keeps the first recorded time and sets
    // terms.remoted to "true"; the last call sends nothing, so there is one request in all.
    store.set("service.key", "k");
    ASSERT_TRUE(vantorell::commands::terms_accepted(store.app));
    EXPECT_EQ(store.value("terms.accepted"), recorded);
    EXPECT_EQ(store.value("terms.remoted"), "true");
    ASSERT_TRUE(vantorell::commands::terms_accepted(store.app));
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST(TermsAccepted, AFailedWriteEndsTheCallAndKeepsTheWritesBeforeIt) {
    // A trigger aborts one chosen insert or update on settings, and the call must fail with that
    // statement's error. The after values show which writes landed before it: locally,
    // terms.remoted becomes "false" before terms.accepted is inserted.
    struct Case {
        const char* name;
        std::string service_key;
        const char* blocked;  // "<insert|update> <key>": the statement the store refuses
        std::string expected;
        std::string accepted_after, remoted_after;
    };
    const std::string now = std::to_string(kNow);
    const Case cases[] = {
        {"local, first write", "", "insert terms.remoted", "Error creating setting. Cause: ", kAbsent, kAbsent},
        {"local, second write", "", "insert terms.accepted", "Error creating setting. Cause: ", kAbsent, "false"},
        {"reported, insert", "k", "insert terms.remoted", "Error creating setting. Cause: ", kAbsent, kAbsent},
        {"reported, update", "k", "update terms.remoted",
         "Error updating the terms.remoted setting data. Cause: ", kAbsent, "true"},
        {"reported, time", "k", "insert terms.accepted", "Error creating setting. Cause: ", kAbsent, "true"},
    };
    RemoteDouble service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteStore store(service.base_url(), c.service_key);
        const std::string blocked(c.blocked);
        // "insert terms.remoted" splits at its first space into the statement "insert" and the key
        // "terms.remoted".
        const std::string statement = blocked.substr(0, blocked.find(' '));
        const std::string key = blocked.substr(blocked.find(' ') + 1);
        // The trigger fires only for a new row carrying that key, and aborts with a text that must
        // appear in the error.
        ASSERT_TRUE(store.open().execute("create trigger refuse before " + statement + " on settings when new.key = '" +
                                         key + "' begin select raise(abort, 'refused by the store'); end"));
        auto answer = vantorell::commands::utilities::record_terms_accepted(store.app, kNow);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(c.expected)) << answer.error();
        EXPECT_NE(answer.error().find("refused by the store"), std::string::npos) << answer.error();
        EXPECT_EQ(store.value("terms.accepted"), c.accepted_after);
        EXPECT_EQ(store.value("terms.remoted"), c.remoted_after);
    }
}

TEST(TermsAccepted, MissingStoreIsReported) {
    testing_support::TestApp app;
    // With no store file at all, the command fails as soon as it tries to connect.
    auto answer = vantorell::commands::terms_accepted(app);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Failed to connect to the '")) << answer.error();
}

}  // namespace
