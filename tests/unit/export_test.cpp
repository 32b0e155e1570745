// The unlocked snapshot: the document of either mode, its exact member order, and its failures.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/export.hpp"
#include "remote_fixture.hpp"
#include "support/independent_gcm.hpp"

namespace {

using namespace remote_fixture;
using testing_support::RemoteDouble;
namespace commands = vantorell::commands;

// Whole seconds have no fraction. Otherwise the fraction uses three, six or nine digits, the
// fewest that hold it exactly: 120 ms gives ".120", 5 ms gives ".005", 123456 µs gives six digits
// and 1 ns gives nine. The offset is always written "+00:00".
TEST(ExportedAt, Rfc3339InUtcWithTheFewestExactFractionDigits) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{2026y / December / 14} + 18h + 30min + 13s;
    struct Case {
        nanoseconds fraction;
        const char* expected;
    };
    const Case cases[] = {
        {0ns, "2026-12-14T18:30:13+00:00"},           {120ms, "2026-12-14T18:30:13.120+00:00"},
        {5ms, "2026-12-14T18:30:13.005+00:00"},       {123456us, "2026-12-14T18:30:13.123456+00:00"},
        {1ns, "2026-12-14T18:30:13.000000001+00:00"}, {999999999ns, "2026-12-14T18:30:13.999999999+00:00"},
    };
    for (const auto& c : cases) {
        // exported_at_text takes a system_clock time point, so the exact sum is converted to that
        // clock's duration.
        auto at = time_point_cast<system_clock::duration>(base + c.fraction);
        EXPECT_EQ(vantorell::commands::exported_at_text(at), c.expected);
    }
    EXPECT_EQ(vantorell::commands::exported_at_text(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

// The settings rows as the store lists them, in the snapshot's entry form.
Json settings_entries(RemoteStore& store, int sensitive) {
    // Builds the snapshot's {id, key, value} entries for the settings rows with the given
    // sensitive flag, in id order, to use as the expected standard or sensitive lists.
    auto conn = store.open();
    auto stmt = conn.prepare("select id, key, value from settings where sensitive = ? order by id");
    EXPECT_TRUE(stmt->bind(1, std::int64_t{sensitive}));
    Json entries = Json::array();
    while (*stmt->step()) {
        entries.push_back(
            Json{{"id", *stmt->get_int64("id")}, {"key", *stmt->get_text("key")}, {"value", *stmt->get_text("value")}});
    }
    return entries;
}

// Writes the data column directly, without going through store_record. The row id is read from the
// same connection because SQLite tracks the last inserted rowid per connection.
std::int64_t insert_row(RemoteStore& store, const std::string& data) {
    auto conn = store.open();
    EXPECT_TRUE(conn.execute("insert into data_records(data) values (?)", {data}));
    return sqlite3_last_insert_rowid(conn.raw());
}

// The snapshot text is compared with this document's dump, so the members and their order must
// match as Json dumps them. exportedAt is copied from the snapshot itself because the time cannot
// be predicted. termsAccepted falls back to "false" when the store reports the key as "<missing>".
Json expected_document(RemoteStore& store, const Json& snapshot, const std::string& mode, Json records,
                       const std::string& service_url) {
    return Json{
        {"formatVersion", 1},
        {"exportedAt", snapshot["exportedAt"]},
        {"appVersion", "0.1.0"},
        {"mode", mode},
        {"records", std::move(records)},
        {"applicationSettings",
         {{"operationMode", mode},
          {"serviceURL", service_url},
          {"termsAccepted", store.value("terms.accepted") == "<missing>" ? "false" : store.value("terms.accepted")},
          {"termsRemoted", "false"}}},
        {"standardSettings", settings_entries(store, 0)},
        {"sensitiveSettings", settings_entries(store, 1)}};
}

// An empty service key gives local mode. The row that is not JSON and the row sealed under the
// other key are left out. The rest keep their row ids in order, and a JSON array counts as a
// record.
TEST(UnlockedSnapshot, LocalModeHoldsTheRecordsThatOpenAndEverySetting) {
    RemoteStore store("https://records.vantorell.example", "");
    ASSERT_TRUE(commands::terms_accepted(store.app));
    auto first = commands::store_record(store.app, kKeyText, R"({"name":"One","passwordHistory":[]})");
    ASSERT_TRUE(first) << first.error();
    const std::int64_t skipped = insert_row(store, encrypted("not json"));
    const std::int64_t other = insert_row(store, encrypted(R"({"name":"Theirs"})", kOtherKeyText));
    const std::int64_t second = insert_row(store, encrypted(R"([1,"any JSON value"])"));
    // Confirms the ids rise in insertion order, which the expected records list depends on.
    ASSERT_LT(skipped, other);

    auto text = commands::export_unlocked_snapshot(store.app, kKeyText);
    ASSERT_TRUE(text) << text.error();
    Json snapshot = parse(*text);
    Json first_record = parse(decrypted(parse(*first)["data"]));
    Json records = Json::array({Json{{"id", parse(*first)["id"]}, {"decrypted", first_record}},
                                Json{{"id", second}, {"decrypted", Json::array({1, "any JSON value"})}}});
    EXPECT_EQ(*text, expected_document(store, snapshot, "local", records, "https://records.vantorell.example").dump());
    // The sensitive rows and the service key travel as stored.
    EXPECT_EQ(snapshot["sensitiveSettings"][0]["value"], kNonce);
}

// Erasing exportedAt from both exports must leave identical text, so nothing else in the snapshot
// varies between runs.
TEST(UnlockedSnapshot, TwoExportsDifferOnlyInTheirTime) {
    RemoteStore store("https://records.vantorell.example", "");
    ASSERT_TRUE(commands::store_record(store.app, kKeyText, R"({"name":"One"})"));
    auto a = commands::export_unlocked_snapshot(store.app, kKeyText);
    auto b = commands::export_unlocked_snapshot(store.app, kKeyText);
    ASSERT_TRUE(a && b);
    Json first = parse(*a), second = parse(*b);
    first.erase("exportedAt");
    second.erase("exportedAt");
    EXPECT_EQ(first.dump(), second.dump());
    EXPECT_EQ(first["records"].size(), 1u);
}

// Records come from the service. A string id "12" and a fractional id 12.5 both become 0. A record
// whose data is false, and one sealed under the other key, are dropped. The record sealed with the
// installation nonce still decrypts.
TEST(UnlockedSnapshot, RemoteModeTakesTheRecordsFromTheService) {
    RemoteDouble service;
    RemoteStore store(service.base_url());
    const std::string c = collection();
    service.seed(c, Json{{"id", 12}, {"data", encrypted(R"({"name":"A","vantorell":{"ownerId":"o"}})")}});
    service.seed(c, Json{{"id", "12"}, {"data", encrypted(R"({"name":"B"})")}});
    service.seed(c, Json{{"id", 12.5}, {"data", encrypted(R"("text")")}});
    service.seed(c, Json{{"id", 13}, {"data", false}});
    service.seed(c, Json{{"id", 14}, {"data", encrypted(R"({"name":"C"})", kOtherKeyText)}});
    // Written by an earlier installation in the older form, under the installation nonce.
    service.seed(
        c, Json{{"id", 15}, {"data", testing_support::independent_gcm::seal(kKeyText, kNonce, R"({"name":"D"})")}});

    auto text = commands::export_unlocked_snapshot(store.app, kKeyText);
    ASSERT_TRUE(text) << text.error();
    Json snapshot = parse(*text);
    Json records = Json::array({
        Json{{"id", 12}, {"decrypted", {{"name", "A"}, {"vantorell", {{"ownerId", "o"}}}}}},
        Json{{"id", 0}, {"decrypted", {{"name", "B"}}}},
        Json{{"id", 0}, {"decrypted", "text"}},
        Json{{"id", 15}, {"decrypted", {{"name", "D"}}}},
    });
    EXPECT_EQ(*text, expected_document(store, snapshot, "remote", records, service.base_url()).dump());

    // Each scripted body replaces the next service reply. A body with no records array, or with
    // records as an object, yields an empty records list.
    for (const char* body : {"{}", R"({"records":{}})"}) {
        service.script({.status = 200, .body = body});
        auto empty = commands::export_unlocked_snapshot(store.app, kKeyText);
        ASSERT_TRUE(empty) << empty.error();
        EXPECT_EQ(parse(*empty)["records"], Json::array());
    }
}

// A case whose expected text ends in "Cause: " is checked as a prefix, because the underlying
// cause text varies. In remote mode, a record that decrypts to text that is not JSON fails the
// whole export, whereas local mode skips such a row.
TEST(UnlockedSnapshot, Failures) {
    RemoteDouble service;
    struct Case {
        const char* name;
        std::function<void(RemoteStore&)> arrange;
        std::string service_key;
        std::string expected;  // a prefix when it ends in "Cause: "
    };
    const Case cases[] = {
        {"no service key row", [](RemoteStore& s) { s.remove("service.key"); }, "",
         "Failed to fetch the 'service.key' setting. Cause: "},
        {"local without a nonce", [](RemoteStore& s) { s.remove("encryption.nonce"); }, "",
         "Failed to locate the application nonce setting. Cause: \"Failed to fetch the 'encryption.nonce' setting. "
         "Cause: "},
        {"remote list refused", [&](RemoteStore&) { service.script({.status = 404, .body = ""}); }, kServiceKey,
         "Remote service returned an error, service may be offline."},
        {"remote record not JSON",
         [&](RemoteStore&) {
             service.seed(collection(), Json{{"id", 1}, {"data", encrypted("{oops")}});
         },
         kServiceKey, "Failed to parse decrypted record content as a JSON object. Cause: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a new store against the shared service. An empty service key means
        // local mode.
        RemoteStore store(service.base_url(), c.service_key);
        c.arrange(store);
        auto outcome = commands::export_unlocked_snapshot(store.app, kKeyText);
        ASSERT_FALSE(outcome);
        if (c.expected.ends_with("Cause: ")) {
            EXPECT_TRUE(outcome.error().starts_with(c.expected)) << outcome.error();
        } else {
            EXPECT_EQ(outcome.error(), c.expected);
        }
    }
    // With no store behind the app, the export fails while connecting.
    testing_support::TestApp no_store;
    EXPECT_TRUE(error_of(commands::export_unlocked_snapshot(no_store, kKeyText)).starts_with("Failed to connect"));
}

}  // namespace
