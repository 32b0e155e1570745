// The remote record commands against the remote double: what each sends, reads and answers.
#include <gtest/gtest.h>

#include <set>

#include "records/records.hpp"
#include "remote_fixture.hpp"
#include "support/independent_gcm.hpp"

namespace {

using namespace remote_fixture;
using testing_support::RemoteDouble;
using testing_support::ScriptedAnswer;
namespace commands = vantorell::commands;

// Each test gets a fresh fixture, so the double's collections and request log start empty. The
// service member is declared before store, and members are built in declaration order, so
// service.base_url() is ready when store is built.
class RemoteRecords : public ::testing::Test {
protected:
    RemoteDouble service;
    RemoteStore store{service.base_url()};
};

// Each case checks the exact answer text of a create. hasURL is true only for a string url with
// something besides blanks, and name is the record's name only when it is a string, otherwise "".
// For example, {"url":"x"} answers hasURL true and name "".
TEST_F(RemoteRecords, CreateEncryptsWithANewOwnerIdAndAnswersTheWriteAnswer) {
    struct Case {
        const char* name;
        std::string record;
        bool has_url;
        std::string answer_name;
    };
    // The blank url mixes a space, a tab and a no-break space, so blankness must cover more than
    // ASCII spaces. A numeric url counts as no URL.
    const Case cases[] = {
        {"full record", R"({"name":"Mail","url":" https://mail.example ","tags":["a"]})", true, "Mail"},
        {"no name", R"({"url":"x"})", true, ""},
        {"name not a string", R"({"name":7,"url":"x"})", true, ""},
        {"blank url", R"({"name":"A","url":" \t\u00a0"})", false, "A"},
        {"url a number", R"({"name":"A","url":5})", false, "A"},
        {"owner replaced in place", R"({"name":"A","vantorell":{"ownerId":"old","x":1},"notes":"n"})", false, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One call encrypts, sends and answers. A failure surfaces its error text in the assertion
        // message.
        auto answer_text = commands::store_remote_record(store.app, kKeyText, c.record);
        ASSERT_TRUE(answer_text) << answer_text.error();
        Json answer = parse(*answer_text);
        // Comparing the whole dump means the answer has exactly these four members and no others.
        EXPECT_EQ(*answer_text,
                  Json({{"id", answer["id"]}, {"data", answer["data"]}, {"hasURL", c.has_url}, {"name", c.answer_name}})
                      .dump());
        // Decrypting the data in the answer recovers the record exactly as it was sent to the
        // service.
        Json sent = parse(decrypted(answer["data"]));
        Json original = parse(c.record);
        // The owner member is new, where the old one stood or last; nothing else changed.
        const std::string owner = sent["vantorell"]["ownerId"];
        // 36 characters with '4' at index 14 is the textual form of a version 4 UUID.
        EXPECT_EQ(owner.size(), 36u);
        EXPECT_EQ(owner[14], '4');
        // The old owner object's other member ("x":1) is dropped, not carried into the new one.
        EXPECT_EQ(sent["vantorell"].size(), 1u);
        // Writing the new owner into the parsed original and comparing dumps proves that every
        // other member and its value came through unchanged.
        original["vantorell"] = Json{{"ownerId", owner}};
        EXPECT_EQ(sent.dump(), original.dump());
        // The last row the double holds is the one just written. Its owner_id is stored in the
        // clear beside the data and matches the owner inside the encrypted record.
        auto stored = service.collection(collection()).back();
        EXPECT_EQ(stored["id"], answer["id"]);
        EXPECT_EQ(stored["data"], answer["data"]);
        EXPECT_EQ(stored["owner_id"], owner);
    }
}

// The owner and the id are drawn anew on each create, not derived from the text, so identical
// records never share them.
TEST_F(RemoteRecords, TwoCreatesOfOneTextGetTwoOwners) {
    const std::string record = R"({"name":"Same"})";
    auto first = commands::store_remote_record(store.app, kKeyText, record);
    auto second = commands::store_remote_record(store.app, kKeyText, record);
    ASSERT_TRUE(first && second);
    auto stored = service.collection(collection());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_NE(stored[0]["owner_id"], stored[1]["owner_id"]);
    EXPECT_NE(parse(*first)["id"], parse(*second)["id"]);
}

// Validation happens before any request. The cases cover text that is not JSON, empty text, and
// JSON that is an array, string, number or null.
TEST_F(RemoteRecords, CreateRefusesTextsThatAreNotJsonObjectsBeforeSending) {
    for (const char* record : {"{name", "", "[1,2]", "\"text\"", "42", "null"}) {
        SCOPED_TRACE(record);
        auto outcome = commands::store_remote_record(store.app, kKeyText, record);
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().starts_with("Failed to parse record value into JSON object. Cause: "))
            << outcome.error();
    }
    // A well-formed record under a key text the command cannot decode fails with the password-hash
    // error instead.
    auto bad_key = commands::store_remote_record(store.app, "abc", R"({"name":"A"})");
    ASSERT_FALSE(bad_key);
    EXPECT_TRUE(bad_key.error().starts_with("Error decoding password hash. Cause: ")) << bad_key.error();
    // No request of either kind reached the double.
    EXPECT_TRUE(service.requests().empty());
}

// Both create and update enforce kRecordTextLimit on the raw text before encrypting or sending
// anything.
TEST_F(RemoteRecords, RecordTextsAboveTheCapAreRefusedBeforeSending) {
    namespace records = vantorell::records;
    const std::string head = R"({"name":"Big","vantorell":{"ownerId":"o-1"},"notes":")", tail = "\"}";
    // One size is a single byte over the cap. The other is far over it.
    for (std::size_t bytes : {records::kRecordTextLimit + 1, std::size_t{100'000'000}}) {
        SCOPED_TRACE(bytes);
        // The padding is sized so text.size() equals bytes exactly. At kRecordTextLimit + 1 the
        // text is one byte over.
        const std::string text = head + std::string(bytes - head.size() - tail.size(), 'n') + tail;
        auto created = commands::store_remote_record(store.app, kKeyText, text);
        // Id 7 need not exist, because the update is refused before any request.
        auto updated = commands::update_remote_record(store.app, kKeyText, 7, text);
        ASSERT_FALSE(created);
        ASSERT_FALSE(updated);
        EXPECT_EQ(created.error(), records::kRecordTooLarge);
        EXPECT_EQ(updated.error(), records::kRecordTooLarge);
    }
    EXPECT_TRUE(service.requests().empty());
    // At the cap the record still travels.
    const std::string at_cap = head + std::string(records::kRecordTextLimit - head.size() - tail.size(), 'n') + tail;
    auto created = commands::store_remote_record(store.app, kKeyText, at_cap);
    EXPECT_TRUE(created) << created.error();
}

// Rows that fail to open are skipped, not reported: another key (id 4), numeric data (6), no data
// (7), a non-object element, and non-hex data (-9). The listing keeps the double's order for the
// rest.
TEST_F(RemoteRecords, ListDecryptsWhatOpensAndKeepsTheServiceOrder) {
    const std::string c = collection();
    service.seed(c, Json{{"id", 3}, {"data", encrypted(R"({"name":"Zed","url":"z","tags":["t"]})")}});
    service.seed(c, Json{{"id", 4}, {"data", encrypted(R"({"name":"Other"})", kOtherKeyText)}});
    service.seed(c, Json{{"id", "5"}, {"data", encrypted(R"({"notes":"no name, no tags"})")}});
    service.seed(c, Json{{"id", 6}, {"data", 12}});
    service.seed(c, Json{{"id", 7}});
    service.seed(c, Json("not an element"));
    // A non-integer id (12.5) or a string id ("5") lists as 0. A tags value that is a string is
    // passed through as given.
    service.seed(c, Json{{"id", 12.5}, {"data", encrypted(R"({"name":"Alpha","url":"   ","tags":""})")}});
    service.seed(c, Json{{"id", -9}, {"data", "zz-not-hex"}});

    auto listed = commands::get_remote_records_for_password(store.app, kKeyText);
    ASSERT_TRUE(listed) << listed.error();
    // The expected data are read back from the rows at indexes 0, 2 and 6, the three that decrypt.
    const std::string d3 = service.collection(c)[0]["data"];
    const std::string d5 = service.collection(c)[2]["data"];
    const std::string d12 = service.collection(c)[6]["data"];
    // Missing name or tags list as null, and url "   " counts as no URL.
    Json expected = Json::array({
        Json{{"data", d3}, {"id", 3}, {"tags", Json::array({"t"})}, {"hasURL", true}, {"name", "Zed"}},
        Json{{"data", d5}, {"id", 0}, {"tags", nullptr}, {"hasURL", false}, {"name", nullptr}},
        Json{{"data", d12}, {"id", 0}, {"tags", ""}, {"hasURL", false}, {"name", "Alpha"}},
    });
    EXPECT_EQ(*listed, expected.dump());
}

// A body whose records member is missing, null or not an array lists as an empty array, not as an
// error.
TEST_F(RemoteRecords, ListWithoutARecordsArrayIsEmpty) {
    for (const char* body : {R"({"records":[]})", "{}", R"({"records":{}})", R"({"records":null})"}) {
        SCOPED_TRACE(body);
        // script makes the double answer the next request with this status and body instead of its
        // collection.
        service.script({.status = 200, .body = body});
        auto listed = commands::get_remote_records_for_password(store.app, kKeyText);
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(*listed, "[]");
    }
}

// Unlike data that fails to decrypt, which is skipped, data that decrypts to something other than
// JSON fails the whole listing.
TEST_F(RemoteRecords, ListFailsWholeWhenARecordOpensButIsNotJson) {
    const std::string c = collection();
    service.seed(c, Json{{"id", 1}, {"data", encrypted(R"({"name":"Fine"})")}});
    service.seed(c, Json{{"id", 2}, {"data", encrypted("not json")}});
    auto listed = commands::get_remote_records_for_password(store.app, kKeyText);
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().starts_with("Failed to parse decrypted record content as a JSON object. Cause: "))
        << listed.error();
}

TEST_F(RemoteRecords, UpdateSendsTheRecordAsReceivedUnderItsOwner) {
    auto created = commands::store_remote_record(store.app, kKeyText, R"({"name":"Old"})");
    ASSERT_TRUE(created) << created.error();
    const std::int64_t id = parse(*created)["id"];
    // The owner is read from the stored row so the changed record can carry the same owner.
    const std::string owner = service.collection(collection())[0]["owner_id"];
    // Member order and the owner member are kept; white space is not.
    const std::string changed =
        R"({ "url": "https://new.example", "vantorell": {"ownerId": ")" + owner + R"("}, "name": "New" })";

    // Update requires the owner member to be present in the record text it is given.
    auto updated = commands::update_remote_record(store.app, kKeyText, id, changed);
    ASSERT_TRUE(updated) << updated.error();
    Json answer = parse(*updated);
    EXPECT_EQ(*updated, Json({{"id", id}, {"data", answer["data"]}, {"hasURL", true}, {"name", "New"}}).dump());
    // The sent plaintext is the given text re-serialised compactly. Member order and the owner are
    // kept, and blanks are dropped.
    EXPECT_EQ(decrypted(answer["data"]), parse(changed).dump());
    // The double replaces the row in place, so it now holds the update's data.
    EXPECT_EQ(service.collection(collection())[0]["data"], answer["data"]);
}

TEST_F(RemoteRecords, RecordsAtTheServiceCarryTheCurrentFormAndOlderOnesStayReadable) {
    const std::string c = collection();
    // Every record written now starts with this mark, followed by a 24-digit hex nonce.
    const std::string mark(vantorell::crypto::kRecordFormMark);
    // Two records written by an earlier installation, in the older form under the installation nonce.
    const std::string kept_text = R"({"name":"Older kept","vantorell":{"ownerId":"o-1"}})";
    const std::string gone_text = R"({"name":"Older gone","vantorell":{"ownerId":"o-2"}})";
    // These rows are sealed outside the program's code, both under the same kNonce, as an earlier
    // installation wrote them.
    const auto older = testing_support::independent_gcm::run(
        {{testing_support::independent_gcm::Request::Kind::seal, kKeyText, kNonce, kept_text},
         {testing_support::independent_gcm::Request::Kind::seal, kKeyText, kNonce, gone_text}});
    service.seed(c, Json{{"id", 50}, {"data", *older[0]}, {"owner_id", "o-1"}});
    service.seed(c, Json{{"id", 51}, {"data", *older[1]}, {"owner_id", "o-2"}});

    // Two creates of one text and an update of the first: each sends a text with a nonce of its own.
    const std::string record = R"({"name":"Same","url":"https://same.example"})";
    auto first = commands::store_remote_record(store.app, kKeyText, record);
    auto second = commands::store_remote_record(store.app, kKeyText, record);
    ASSERT_TRUE(first && second);
    const std::int64_t first_id = parse(*first)["id"];
    Json changed = parse(decrypted(parse(*first)["data"]));
    changed["notes"] = "changed";
    auto updated = commands::update_remote_record(store.app, kKeyText, first_id, changed.dump());
    ASSERT_TRUE(updated) << updated.error();

    // Four rows: the two older ones, then the updated first create, then the second create.
    auto held = service.collection(c);
    ASSERT_EQ(held.size(), 4u);
    EXPECT_EQ(held[0]["data"], *older[0]);  // never rewritten behind the user's back
    std::set<std::string> nonces;
    // Only rows 2 and 3 were written by this code. Each must carry the mark, and the 24 characters
    // after it are its nonce.
    for (std::size_t i = 2; i < held.size(); ++i) {
        const std::string data = held[i]["data"];
        EXPECT_TRUE(data.starts_with(mark)) << data;
        nonces.insert(data.substr(mark.size(), 24));
    }
    // Each non-GET request so far is a create or the update. The stored rows hold the same texts
    // as the latest sends, so duplicates collapse in the set.
    for (const auto& request : service.requests()) {
        if (request.method == "GET") continue;
        const std::string sent = parse(request.body)["data"];
        EXPECT_TRUE(sent.starts_with(mark)) << sent;
        nonces.insert(sent.substr(mark.size(), 24));
    }
    EXPECT_EQ(nonces.size(), 3u);  // two creates and one update, each its own
    // The first create's row now holds the update's text, not the create's.
    EXPECT_EQ(held[2]["data"], parse(*updated)["data"]);

    auto listed = commands::get_remote_records_for_password(store.app, kKeyText);
    ASSERT_TRUE(listed) << listed.error();
    // Older-form rows decrypt alongside new ones, keep their ids and stay in service order.
    Json expected = Json::array({
        Json{{"data", *older[0]}, {"id", 50}, {"tags", nullptr}, {"hasURL", false}, {"name", "Older kept"}},
        Json{{"data", *older[1]}, {"id", 51}, {"tags", nullptr}, {"hasURL", false}, {"name", "Older gone"}},
        Json{{"data", held[2]["data"]}, {"id", first_id}, {"tags", nullptr}, {"hasURL", true}, {"name", "Same"}},
        Json{{"data", held[3]["data"]}, {"id", held[3]["id"]}, {"tags", nullptr}, {"hasURL", true}, {"name", "Same"}},
    });
    EXPECT_EQ(*listed, expected.dump());

    // An older entry is deleted under the owner it holds.
    auto deleted = commands::delete_remote_record(store.app, kKeyText, parse(*listed)[1].dump(), 51);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(parse(service.requests().back().body)["owner_id"], "o-2");
    EXPECT_EQ(service.collection(c).size(), 3u);
}

// An owner counts only as a string ownerId inside an object member named vantorell. Each malformed
// form is refused by update and delete alike, each with its own message.
TEST_F(RemoteRecords, UpdateAndDeleteRefuseRecordsWithoutAnOwnerBeforeSending) {
    const char* malformed[] = {
        R"({"name":"A"})",
        R"({"name":"A","vantorell":"owner"})",
        R"({"name":"A","vantorell":{"ownerId":7}})",
        R"({"name":"A","vantorell":{}})",
        R"(["vantorell"])",
    };
    for (const char* record : malformed) {
        SCOPED_TRACE(record);
        auto updated = commands::update_remote_record(store.app, kKeyText, 1, record);
        EXPECT_EQ(error_of(updated), "The record to be updated is not correctly formatted.");
        // Delete receives a listed entry, so the record is encrypted into its data first.
        Json entry{{"data", encrypted(record)}, {"id", 1}};
        auto deleted = commands::delete_remote_record(store.app, kKeyText, entry.dump(), 1);
        EXPECT_EQ(error_of(deleted), "The record to be deleted is not correctly formatted.");
    }
    // Text that does not parse fails with the parse error before the owner check.
    auto unparsable = commands::update_remote_record(store.app, kKeyText, 1, "{");
    EXPECT_TRUE(error_of(unparsable).starts_with("Failed to parse record value into JSON object. Cause: "));
    EXPECT_TRUE(service.requests().empty());
}

// Delete checks in this order: the entry parses, its data decrypts under the key, then the
// plaintext parses. The first failure is reported.
TEST_F(RemoteRecords, DeleteFailuresBeforeSending) {
    struct Case {
        const char* name;
        std::string entry;
        std::string expected;  // a prefix when it ends in "Cause: "
    };
    const Case cases[] = {
        {"entry not JSON", "{", "Failed to parse record value into JSON object. Cause: "},
        {"no data", R"({"id":1})", "Failed to decrypt record string."},
        {"data not a string", R"({"id":1,"data":5})", "Failed to decrypt record string."},
        {"data of another key", Json{{"data", encrypted(R"({"a":1})", kOtherKeyText)}}.dump(),
         "Failed to decrypt record string."},
        {"decrypts to non-JSON", Json{{"data", encrypted("plain")}}.dump(),
         "Failed to parse decrypted record string into JSON object. Cause: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto deleted = commands::delete_remote_record(store.app, kKeyText, c.entry, 1);
        ASSERT_FALSE(deleted);
        // Errors that carry a cause are matched on their fixed prefix, since the cause text comes
        // from the parser.
        if (c.expected.ends_with("Cause: ")) {
            EXPECT_TRUE(deleted.error().starts_with(c.expected)) << deleted.error();
        } else {
            EXPECT_EQ(deleted.error(), c.expected);
        }
    }
    EXPECT_TRUE(service.requests().empty());
}

// Delete uses its id argument for the request path and for the answer. The entry's own id is
// ignored.
TEST_F(RemoteRecords, DeleteAddressesAndAnswersTheRecordIdArgument) {
    auto created = commands::store_remote_record(store.app, kKeyText, R"({"name":"Gone"})");
    ASSERT_TRUE(created) << created.error();
    Json entry = parse(*created);
    const std::int64_t id = entry["id"];
    entry["id"] = id + 100;  // the entry's own id is not used
    auto deleted = commands::delete_remote_record(store.app, kKeyText, entry.dump(), id);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, id);
    EXPECT_TRUE(service.collection(collection()).empty());
    // Requests are addressed as /api/records/<collection>/<id>.
    EXPECT_EQ(service.requests().back().path, "/api/records/" + collection() + "/" + std::to_string(id));
}

// Both values are stored verbatim: blanks and the trailing slash are kept, and an empty key is
// accepted.
TEST_F(RemoteRecords, ServiceSettingsUpdateWritesBothRowsAsGiven) {
    ASSERT_TRUE(commands::update_remote_service_settings(store.app, "  new key ", "http://other.example/"));
    EXPECT_EQ(store.value("service.key"), "  new key ");
    EXPECT_EQ(store.value("service.url"), "http://other.example/");

    // A missing row is not created; the other is still written and the command succeeds.
    store.remove("service.url");
    ASSERT_TRUE(commands::update_remote_service_settings(store.app, "", "https://x.example"));
    EXPECT_EQ(store.value("service.key"), "");
    // store.value reports an absent row as "<missing>". The update did not insert one.
    EXPECT_EQ(store.value("service.url"), "<missing>");
}

// The key row is written before the url row, with no undo. A refused key leaves the url alone, and
// a refused url leaves the new key in place.
TEST_F(RemoteRecords, ServiceSettingsUpdateStopsAtTheFirstFailedWrite) {
    struct Case {
        const char* blocked;  // the row whose update the store refuses
        std::string key_after, url_after;
    };
    const Case cases[] = {
        {"service.key", kServiceKey, service.base_url()},  // the address is then not written
        {"service.url", "new key", service.base_url()},    // the key stays written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        // Both rows are reset for each case, since the previous case may have changed the key.
        store.set("service.key", kServiceKey);
        store.set("service.url", service.base_url());
        auto conn = store.open();
        // This SQLite trigger aborts any update of the blocked row with a known message.
        ASSERT_TRUE(conn.execute(std::string("create trigger refuse before update on settings when new.key = '") +
                                 c.blocked + "' begin select raise(abort, 'refused by the store'); end"));
        auto outcome = commands::update_remote_service_settings(store.app, "new key", "http://new.example");
        // The trigger is dropped before the checks so the next case's set calls are not refused.
        ASSERT_TRUE(conn.execute("drop trigger refuse"));
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(
            outcome.error().starts_with(std::string("Error updating the ") + c.blocked + " setting data. Cause: "))
            << outcome.error();
        // The store's own message is carried in the command's error after "Cause: ".
        EXPECT_NE(outcome.error().find("refused by the store"), std::string::npos) << outcome.error();
        EXPECT_EQ(store.value("service.key"), c.key_after);
        EXPECT_EQ(store.value("service.url"), c.url_after);
    }
}

// With no store behind the app, list, create and the settings update each fail with a connect
// error.
TEST(RemoteRecordsStore, CommandsReportAMissingStore) {
    testing_support::TestApp app;
    for (const auto& outcome : {commands::get_remote_records_for_password(app, kKeyText),
                                commands::store_remote_record(app, kKeyText, "{}")}) {
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().starts_with("Failed to connect to the '")) << outcome.error();
    }
    auto settings = commands::update_remote_service_settings(app, "k", "u");
    ASSERT_FALSE(settings);
    EXPECT_TRUE(settings.error().starts_with("Failed to connect to the '")) << settings.error();
}

}  // namespace
