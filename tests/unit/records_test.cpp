// Local records with decoys: creation, listing, update, deletion and decryption on a real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "crypto/cipher.hpp"
#include "records/records.hpp"
#include "records_fixture.hpp"
#include "store/database_records.hpp"
#include "support/independent_gcm.hpp"

namespace {

namespace cmd = vantorell::commands;
namespace database = vantorell::store;
namespace records = vantorell::records;
namespace crypto = vantorell::crypto;
using records::Json;
using records_fixture::kNonce;
using testing_support::TestApp;

// Reference key texts of the fixture's salt (see keys_test.cpp for how they were computed).
const std::string kKey = "86c02a3b17c5beb7777c3fb50723a7f03113ef1f8ac6298d3b1f51bf2a819ab8";  // "correct horse battery"
// A key text of another password under the same salt; rows sealed under it must never show in
// kKey's listing, and kKey's rows never in its.
const std::string kOtherKey = "fda5725b5db2b7a27255c3fa79fcd7debcbeaf44f20e49b8edd3476a52f1afda";  // ""

// The error text of a call that must fail.
template <class T>
std::string failure_of(const vantorell::Result<T>& result) {
    // On success the text is a placeholder, so a comparison with an expected error fails and shows
    // that the call went through.
    return result ? std::string("<no failure>") : result.error();
}

// Every stored text of the current form starts with this mark; rows of the older form do not.
const std::string kMark(crypto::kRecordFormMark);

// Characters of a stored text of the current form beyond twice its plaintext's bytes: the mark,
// the nonce and the tag.
constexpr std::size_t kFormOverhead = 3 + 24 + 32;

// A lowercase version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Each test gets a fresh app whose store is migrated, filled with the base settings and given the
// known salt.
class LocalRecords : public ::testing::Test {
protected:
    void SetUp() override { records_fixture::prepare_store(app); }

    // A new connection on every call, so each helper works on a connection of its own.
    sqlite::Connection store() { return store_fixture::open_store(app); }
    std::int64_t rows() { return store_fixture::count_rows(app, store_fixture::Table::data_records); }
    // An ASSERT in a helper returns only from the helper, so a failed statement is reported while
    // the test goes on.
    void run(const std::string& sql) {
        auto done = store().execute(sql);
        ASSERT_TRUE(done) << done.error();
    }
    // A row written directly, encrypted under the given key and the installation nonce.
    std::int64_t insert_plain(const std::string& plaintext, const std::string& key = kKey) {
        // The row is encrypted with the key under the installation nonce.
        auto conn = store();
        EXPECT_TRUE(
            conn.execute("insert into data_records(data) values (?)", {*crypto::encrypt(key, kNonce, plaintext)}));
        // The rowid is read from the connection that did the insert, because SQLite keeps the last
        // insert rowid per connection.
        return sqlite3_last_insert_rowid(conn.raw());
    }
    // A row of the older form (no mark, no nonce of its own), as earlier installations wrote it
    // under the installation nonce; written by an AES-GCM apart from the program's.
    std::int64_t insert_older(const std::string& plaintext, const std::string& key = kKey) {
        auto conn = store();
        EXPECT_TRUE(conn.execute("insert into data_records(data) values (?)",
                                 {testing_support::independent_gcm::seal(key, kNonce, plaintext)}));
        return sqlite3_last_insert_rowid(conn.raw());
    }
    std::vector<database::DataRecord> all_rows() {
        auto conn = store();
        auto scan = conn.prepare("select id, data from data_records order by id");
        std::vector<database::DataRecord> found;
        while (*scan->step()) found.push_back({*scan->get_int64("id"), *scan->get_text("data")});
        return found;
    }
    // Answers <missing> when the step fails or finds no row, so a comparison against it fails
    // instead of reading an absent column.
    std::string stored_data(std::int64_t id) {
        auto conn = store();
        auto stmt = conn.prepare("select data from data_records where id = ?");
        EXPECT_TRUE(stmt->bind(1, id));
        auto row = stmt->step();
        return row && *row ? *stmt->get_text("data") : "<missing>";
    }
    // A failed listing is reported and answered as a null Json, so comparisons that follow fail
    // instead of parsing an error text.
    Json list(const std::string& key) {
        auto answer = cmd::get_local_records_for_password(app, key);
        EXPECT_TRUE(answer) << answer.error();
        return answer ? Json::parse(*answer) : Json();
    }

    TestApp app;
};

TEST_F(LocalRecords, FirstCreationAddsFiveDecoysAndListsOnlyForItsKey) {
    const std::string record = R"({"name":"Bank","url":" https://bank.example ","userName":"me","password":"pw",)"
                               R"("notes":"","tags":["money"],"passwordHistory":[]})";
    auto answer = cmd::store_record(app, kKey, record);
    ASSERT_TRUE(answer) << answer.error();
    // Six rows: the record and five decoys.
    EXPECT_EQ(rows(), 6);

    const Json written = Json::parse(*answer);
    // The write answer has exactly four members, in the order id, data, hasURL, name.
    ASSERT_EQ(written.size(), 4u);
    const auto id = written["id"].get<std::int64_t>();
    const std::string data = written["data"];
    // A url surrounded by spaces still counts as a URL.
    EXPECT_EQ(*answer, R"({"id":)" + std::to_string(id) + R"(,"data":")" + data + R"(","hasURL":true,"name":"Bank"})");
    EXPECT_EQ(stored_data(id), data);

    // The stored text is the record as sent, compact, with the owner member appended.
    auto plaintext = crypto::decrypt(kKey, kNonce, data);
    ASSERT_TRUE(plaintext);
    const Json stored = Json::parse(*plaintext);
    // Dumping the parsed text gives it back unchanged, so the stored text is compact JSON.
    EXPECT_EQ(stored.dump(), *plaintext);
    EXPECT_EQ(stored.back().size(), 1u);
    // The owner member is the last member of the object, and it holds one entry.
    EXPECT_EQ(std::prev(stored.end()).key(), "vantorell");
    EXPECT_TRUE(std::regex_match(stored["vantorell"]["ownerId"].get<std::string>(), kUuidV4));
    Json without_owner = stored;
    without_owner.erase("vantorell");
    // Without the owner member the rest equals the record as sent, with member order and the url's
    // spaces kept.
    EXPECT_EQ(without_owner.dump(), Json::parse(record).dump());

    // Five decoys: none opens under the key, each about as long as the real text.
    auto conn = store();
    auto scan = conn.prepare("select id, data from data_records");
    int decoys = 0;
    while (*scan->step()) {
        const std::string row_data = *scan->get_text("data");
        if (*scan->get_int64("id") == id) continue;
        ++decoys;
        EXPECT_FALSE(crypto::decrypt(kKey, kNonce, row_data));
        EXPECT_TRUE(row_data.starts_with(kMark)) << row_data;
        // A decoy's plaintext length comes from its stored size: subtract mark, nonce and tag,
        // then halve the hex digits. The two checks keep it within 10 % of the real length n in
        // whole numbers, with +10 allowing for truncation; for n = 200 the length must lie between
        // 179 and 220.
        const std::size_t length = (row_data.size() - kFormOverhead) / 2;
        EXPECT_GE(length * 10 + 10, plaintext->size() * 9) << length;
        EXPECT_LE(length * 10, plaintext->size() * 11) << length;
    }
    EXPECT_EQ(decoys, 5);

    const Json mine = list(kKey);
    // A listing entry is ordered data, id, tags, hasURL, name, unlike the write answer, and only
    // the real record is listed.
    EXPECT_EQ(mine.dump(), R"({"records":[{"data":")" + data + R"(","id":)" + std::to_string(id) +
                               R"(,"tags":["money"],"hasURL":true,"name":"Bank"}]})");
    // Under the other key nothing opens, decoys included.
    EXPECT_EQ(list(kOtherKey).dump(), R"({"records":[]})");
}

TEST_F(LocalRecords, LaterCreationsAddUpToFiveDecoysAndFreshOwnerIds) {
    // The record already holds an owner member, first in the object, with an old owner id and an
    // extra entry.
    const std::string record = R"({"vantorell":{"ownerId":"old","extra":1},"name":"Mail","tags":""})";
    std::set<std::string> owners;
    for (int creation = 0; creation < 4; ++creation) {
        const auto before = rows();
        auto answer = cmd::store_record(app, kKey, record);
        ASSERT_TRUE(answer) << answer.error();
        // Each creation adds the record and between none and five decoys.
        const auto added = rows() - before;
        EXPECT_GE(added, 1);
        EXPECT_LE(added, 6);
        const Json stored =
            Json::parse(*crypto::decrypt(kKey, kNonce, Json::parse(*answer)["data"].get<std::string>()));
        // Replaced where it stood, holding only the new owner id.
        EXPECT_EQ(stored.begin().key(), "vantorell");
        // The extra entry is gone: the member holds only ownerId.
        EXPECT_EQ(stored["vantorell"].size(), 1u);
        owners.insert(stored["vantorell"]["ownerId"].get<std::string>());
    }
    // Four creations gave four different owner ids, none of them the one sent.
    EXPECT_EQ(owners.size(), 4u);
    EXPECT_FALSE(owners.contains("old"));
    // Only the four real records are listed, never their decoys.
    EXPECT_EQ(list(kKey)["records"].size(), 4u);
}

TEST_F(LocalRecords, RowsOfOneKeyAndTheirDecoysShareNoPrefixAndOneLengthRule) {
    // The same record twenty times: equal texts are where a repeated nonce showed most.
    const std::string record = R"({"name":"Same site","url":"https://same.example","userName":"me",)"
                               R"("password":"pw","notes":"","tags":[],"passwordHistory":[]})";
    std::set<std::int64_t> real_ids;
    std::size_t n = 0;  // the real text's bytes, owner member included (a UUID has one length)
    for (int creation = 0; creation < 20; ++creation) {
        auto answer = cmd::store_record(app, kKey, record);
        ASSERT_TRUE(answer) << answer.error();
        const Json written = Json::parse(*answer);
        real_ids.insert(written["id"].get<std::int64_t>());
        n = crypto::decrypt(kKey, kNonce, written["data"].get<std::string>()).value_or("").size();
    }
    ASSERT_EQ(real_ids.size(), 20u);
    // n exceeds the record's size by the appended owner member.
    ASSERT_GT(n, record.size());
    EXPECT_EQ(list(kKey)["records"].size(), 20u);

    const auto found = all_rows();
    // Twenty real rows plus the five decoys of the first creation; later creations may have added
    // more.
    ASSERT_GE(found.size(), 25u);  // five decoys with the first creation
    std::set<std::string> heads, nonces, ciphertext_heads;
    for (const auto& [id, data] : found) {
        SCOPED_TRACE(data);
        ASSERT_TRUE(data.starts_with(kMark));
        // After the fixed overhead an even number of hex digits remains, two for each plaintext
        // byte.
        ASSERT_EQ((data.size() - kFormOverhead) % 2, 0u);
        const std::string_view digits = std::string_view(data).substr(kMark.size());
        // Only lowercase hex digits follow the mark.
        EXPECT_TRUE(
            std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
        const std::size_t plaintext_bytes = (data.size() - kFormOverhead) / 2;
        if (real_ids.contains(id)) {
            // Every real row is exactly n bytes; decoys keep the same 10 % rule as in the first
            // test.
            EXPECT_EQ(plaintext_bytes, n);
        } else {  // (1 + u) n truncated, u in [-0.1, 0.1]
            EXPECT_GE(plaintext_bytes * 10 + 10, n * 9);
            EXPECT_LE(plaintext_bytes * 10, n * 11);
        }
        // Three slices of each row: its first 12 characters, the 24-digit nonce after the mark and
        // the first 24 digits after the nonce. Each set having as many entries as there are rows
        // means no two rows, even of the same plaintext, share a nonce or a ciphertext start.
        heads.insert(data.substr(0, 12));
        nonces.insert(data.substr(kMark.size(), 24));
        ciphertext_heads.insert(data.substr(kMark.size() + 24, 24));
    }
    EXPECT_EQ(heads.size(), found.size());
    EXPECT_EQ(nonces.size(), found.size());
    EXPECT_EQ(ciphertext_heads.size(), found.size());
}

TEST_F(LocalRecords, AStoreOfTheOlderFormListsDecryptsUpdatesAndExports) {
    const std::string first_text = R"({"name":"Old A","url":"https://a.example","tags":["x"]})";
    const std::string second_text = R"({"name":"Old B","vantorell":{"ownerId":"b"}})";
    // Rows of the older form, one of them under the other key, written between the two rows of
    // kKey.
    const auto first = insert_older(first_text);
    const auto theirs = insert_older(R"({"name":"Theirs"})", kOtherKey);
    const auto second = insert_older(second_text);
    const std::string first_data = stored_data(first), second_data = stored_data(second);
    const std::string their_data = stored_data(theirs);
    ASSERT_FALSE(first_data.starts_with(kMark));

    // Older rows are listed from their stored texts: the second has no tags (null) and no url
    // (hasURL false), and the other key's row is left out.
    EXPECT_EQ(list(kKey).dump(), R"({"records":[{"data":")" + first_data + R"(","id":)" + std::to_string(first) +
                                     R"(,"tags":["x"],"hasURL":true,"name":"Old A"},{"data":")" + second_data +
                                     R"(","id":)" + std::to_string(second) +
                                     R"(,"tags":null,"hasURL":false,"name":"Old B"}]})");
    EXPECT_EQ(list(kOtherKey)["records"].size(), 1u);
    EXPECT_EQ(cmd::decrypt_record(app, kKey, first_data), first_text);
    // The same older text in capital hex digits still decrypts to the same plaintext.
    std::string capitals = first_data;
    std::transform(capitals.begin(), capitals.end(), capitals.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(cmd::decrypt_record(app, kKey, capitals), first_text);

    // A new record beside them, then the first one updated: both now in the current form.
    auto created = cmd::store_record(app, kKey, R"({"name":"New C"})");
    ASSERT_TRUE(created) << created.error();
    const std::string renamed = R"({"name":"Old A, renamed","tags":["x"]})";
    // Updating an older row writes it back in the current form, with the mark.
    auto updated = cmd::update_record(app, kKey, first, renamed);
    ASSERT_TRUE(updated) << updated.error();
    const std::string updated_data = Json::parse(*updated)["data"];
    EXPECT_TRUE(updated_data.starts_with(kMark)) << updated_data;
    EXPECT_EQ(stored_data(first), updated_data);
    EXPECT_EQ(cmd::decrypt_record(app, kKey, updated_data), renamed);

    // The export lists kKey's records in id order with parsed contents: the updated first row, the
    // untouched second one and the new one; the other key's row is absent.
    auto snapshot = cmd::export_unlocked_snapshot(app, kKey);
    ASSERT_TRUE(snapshot) << snapshot.error();
    const Json created_record = Json::parse(*cmd::decrypt_record(app, kKey, Json::parse(*created)["data"]));
    const Json expected = Json::array({Json{{"id", first}, {"decrypted", Json::parse(renamed)}},
                                       Json{{"id", second}, {"decrypted", Json::parse(second_text)}},
                                       Json{{"id", Json::parse(*created)["id"]}, {"decrypted", created_record}}});
    EXPECT_EQ(Json::parse(*snapshot)["records"].dump(), expected.dump());

    // Reading never rewrites a row: the untouched older rows are as they were written.
    EXPECT_EQ(stored_data(second), second_data);
    EXPECT_EQ(stored_data(theirs), their_data);
}

TEST_F(LocalRecords, CreationsAtTheSameTimeAllLand) {
    // Each creation runs its own transaction on its own connection; SQLite makes them take turns.
    std::vector<std::string> answers(3);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] {
            auto answer = cmd::store_record(app, kKey, R"({"name":"n)" + std::to_string(i) + R"("})");
            answers[i] = answer ? *answer : "failed: " + answer.error();
        });
    // All threads are joined before any answer is read.
    for (auto& thread : threads) thread.join();
    std::set<std::string> names;
    const Json listed = list(kKey);
    for (const auto& entry : listed["records"]) names.insert(entry["name"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"n0", "n1", "n2"}));
    for (const auto& answer : answers) EXPECT_FALSE(answer.starts_with("failed")) << answer;
    // At least the three records and the five decoys of whichever creation found the table empty.
    EXPECT_GE(rows(), 8);
}

TEST_F(LocalRecords, WriteAnswersAndListEntriesAgreeOnNameAndUrl) {
    struct Case {
        std::string record;
        std::string answer_tail;  // hasURL and name of the write answer
        std::string entry_tail;   // tags, hasURL and name of the list entry
    };
    // A url of white space only counts as no URL, any other text as one, and a url that is not a
    // string as none; tags are copied whatever their kind and are null when absent, and the write
    // answer carries no tags.
    const Case cases[] = {
        {R"({"name":"A","url":"   ","tags":["x","y"]})", R"("hasURL":false,"name":"A")",
         R"("tags":["x","y"],"hasURL":false,"name":"A")"},
        {R"({"name":"B","url":" a "})", R"("hasURL":true,"name":"B")", R"("tags":null,"hasURL":true,"name":"B")"},
        {R"({"url":5,"tags":""})", R"("hasURL":false,"name":null)", R"("tags":"","hasURL":false,"name":null)"},
        {R"({"name":"C"})", R"("hasURL":false,"name":"C")", R"("tags":null,"hasURL":false,"name":"C")"},
        // Unicode white space only (no-break space, em space, ideographic space), then one letter in it.
        {R"({"url":"\u00a0\u2003\u3000\n"})", R"("hasURL":false,"name":null)",
         R"("tags":null,"hasURL":false,"name":null)"},
        {"{\"url\":\"\xE3\x80\x80x\xC2\xA0\"}", R"("hasURL":true,"name":null)",
         R"("tags":null,"hasURL":true,"name":null)"},
        // Values of other kinds are copied as they are; a repeated member counts with its last value.
        {R"({"name":12.50,"tags":{"a":[1,true]}})", R"("hasURL":false,"name":12.5)",
         R"("tags":{"a":[1,true]},"hasURL":false,"name":12.5)"},
        {R"({"name":"first","name":"last","tags":[1,"a"]})", R"("hasURL":false,"name":"last")",
         R"("tags":[1,"a"],"hasURL":false,"name":"last")"},
        {R"({"name":"q\"b\\s\/\u0001\t\r\n\b\f\u001F\u007f\u00e9\ud83d\udd11","tags":["\u0000"]})",
         "\"hasURL\":false,\"name\":\"q\\\"b\\\\s/\\u0001\\t\\r\\n\\b\\f\\u001f\x7Fé🔑\"",
         "\"tags\":[\"\\u0000\"],\"hasURL\":false,\"name\":\"q\\\"b\\\\s/\\u0001\\t\\r\\n\\b\\f\\u001f\x7Fé🔑\""},
        {R"({"name":-7,"tags":false})", R"("hasURL":false,"name":-7)", R"("tags":false,"hasURL":false,"name":-7)"},
        {R"({"name":18446744073709551616})", R"("hasURL":false,"name":1.8446744073709552e+19)",
         R"("tags":null,"hasURL":false,"name":1.8446744073709552e+19)"},
        // Not an object: update stores it as sent.
        {R"([1,2])", R"("hasURL":false,"name":null)", R"("tags":null,"hasURL":false,"name":null)"},
    };
    // One listing of all the rows together, so entries of both reading paths sit side by side.
    std::string expected_entries;
    for (const auto& c : cases) {
        // A plain row under kKey for each case, overwritten by update_record with the case's text.
        const std::int64_t id = insert_plain("{}");
        auto answer = cmd::update_record(app, kKey, id, c.record);
        ASSERT_TRUE(answer) << c.record << ": " << answer.error();
        const std::string data = stored_data(id);
        // The name is re-serialized: 12.50 becomes 12.5, a repeated member gives its last value,
        // escapes are normalized, and one past the largest unsigned 64-bit integer becomes a
        // double.
        EXPECT_EQ(*answer, R"({"id":)" + std::to_string(id) + R"(,"data":")" + data + "\"," + c.answer_tail + "}");
        // The stored plaintext is the text exactly as sent, whatever its form.
        EXPECT_EQ(crypto::decrypt(kKey, kNonce, data), c.record);
        if (!expected_entries.empty()) expected_entries += ",";
        expected_entries += R"({"data":")" + data + R"(","id":)" + std::to_string(id) + "," + c.entry_tail + "}";
    }
    // One listing of all rows, in id order, must equal the entries built up above.
    EXPECT_EQ(*cmd::get_local_records_for_password(app, kKey), R"({"records":[)" + expected_entries + "]}");
}

TEST_F(LocalRecords, ListingLeavesOutWhatDoesNotOpenOrParse) {
    // An empty table lists an empty array.
    EXPECT_EQ(*cmd::get_local_records_for_password(app, kKey), R"({"records":[]})");
    const auto first = insert_plain(R"({"name":"one"})");
    insert_plain("not json");
    insert_plain(R"({"name":"theirs"})", kOtherKey);
    // Rows that are not ciphertext: short hex, text that is not hex and an empty text.
    run("insert into data_records(data) values ('00ff'), ('not hex at all'), ('')");
    insert_plain("{\"name\":\"cut\"");
    const auto last = insert_plain(R"( {"name" : "two", "tags" : [ "a" , "b" ] } )");

    const Json listed = list(kKey)["records"];
    // Only the first and last rows open under kKey and parse; the plain text, the other key's row,
    // the bad rows and the cut JSON are left out.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], first);
    EXPECT_EQ(listed[1]["id"], last);
    // Listed tags are dumped compact, without the stored text's spaces.
    EXPECT_EQ(listed[1]["tags"].dump(), R"(["a","b"])");
    EXPECT_EQ(list(kOtherKey)["records"].size(), 1u);
    // A key text that opens nothing is not an error.
    EXPECT_EQ(*cmd::get_local_records_for_password(app, "not a key"), R"({"records":[]})");

    // The snapshot export sees the same records, with their parsed content.
    auto exported = database::collect_local_decrypted_records_for_export(app, kKey);
    ASSERT_TRUE(exported) << exported.error();
    // The export's decrypted member is the parsed object, not the stored text.
    EXPECT_EQ(exported->dump(), R"([{"id":)" + std::to_string(first) + R"(,"decrypted":{"name":"one"}},{"id":)" +
                                    std::to_string(last) + R"(,"decrypted":{"name":"two","tags":["a","b"]}}])");
}

TEST_F(LocalRecords, ListingAndExportReportStoreFailures) {
    // With the nonce setting removed, listing and export both fail.
    run("delete from settings where key = 'encryption.nonce'");
    const std::string nonce_failure =
        R"(Failed to locate the application nonce setting. Cause: "Failed to fetch the 'encryption.nonce' setting. Cause: )";
    auto listed = cmd::get_local_records_for_password(app, kKey);
    ASSERT_FALSE(listed);
    // The listing wraps the fetch failure in a second message that quotes the inner cause, so the
    // text ends with a quote.
    EXPECT_TRUE(listed.error().starts_with(nonce_failure)) << listed.error();
    EXPECT_TRUE(listed.error().ends_with("\"")) << listed.error();
    auto exported = database::collect_local_decrypted_records_for_export(app, kKey);
    ASSERT_FALSE(exported);
    // The export fails with the same text, word for word.
    EXPECT_EQ(exported.error(), listed.error());

    // Unreadable rows are reported before the missing nonce.
    run("drop table data_records");
    // Both start with the read error and name the missing table.
    for (const auto& failure : {failure_of(cmd::get_local_records_for_password(app, kKey)),
                                failure_of(database::collect_local_decrypted_records_for_export(app, kKey))}) {
        EXPECT_TRUE(failure.starts_with("Error retrieving record data. Cause: error returned from database: "))
            << failure;
        EXPECT_NE(failure.find("data_records"), std::string::npos) << failure;
    }
}

TEST_F(LocalRecords, FailedCreationsStoreNothing) {
    insert_plain(R"({"name":"existing"})");
    struct Case {
        std::string key, record, prefix;
    };
    // Texts that are not a JSON object (malformed, empty, an array, a string) fail at parsing.
    // kKey is 64 hex digits, 32 bytes: with one digit cut, 63 digits do not decode; with two cut,
    // 62 digits decode to 31 bytes, the wrong length.
    const Case cases[] = {
        {kKey, "{\"name\":", "Failed to parse record value into JSON object. Cause: "},
        {kKey, "", "Failed to parse record value into JSON object. Cause: "},
        {kKey, R"(["not","an","object"])", "Failed to parse record value into JSON object. Cause: "},
        {kKey, "\"text\"", "Failed to parse record value into JSON object. Cause: "},
        {kKey.substr(1), R"({"name":"x"})", "Error decoding password hash. Cause: "},
        {kKey.substr(2), R"({"name":"x"})", "Invalid password hash length"},
    };
    for (const auto& c : cases) {
        auto answer = cmd::store_record(app, c.key, c.record);
        ASSERT_FALSE(answer) << c.record;
        EXPECT_TRUE(answer.error().starts_with(c.prefix)) << answer.error();
        // Each failure leaves the one existing row and adds nothing.
        EXPECT_EQ(rows(), 1);
    }
}

// A record text of exactly `bytes` bytes.
std::string record_of_size(std::size_t bytes) {
    // The head is 23 bytes and the tail 2, so the notes hold bytes - 25 characters; bytes = 100
    // gives 75, and bytes must be at least 25.
    const std::string head = R"({"name":"Big","notes":")", tail = "\"}";
    return head + std::string(bytes - head.size() - tail.size(), 'n') + tail;
}

TEST_F(LocalRecords, RecordTextsAboveTheCapAreRefusedBeforeAnyWork) {
    auto kept = cmd::store_record(app, kKey, R"({"name":"kept"})");
    ASSERT_TRUE(kept) << kept.error();
    const auto kept_id = Json::parse(*kept)["id"].get<std::int64_t>();
    const std::int64_t before = rows();
    // Reads the kept row's stored text; within this test it shadows the fixture's stored_data.
    auto stored_data = [&] {
        auto stmt = store().prepare("select data from data_records where id = ?");
        EXPECT_TRUE(stmt->bind(1, kept_id));
        EXPECT_TRUE(stmt->step());
        return *stmt->get_text("data");
    };
    const std::string kept_data = stored_data();

    struct Case {
        const char* what;
        std::size_t bytes;
        bool stored;
    };
    // The cap itself is allowed, one byte more is refused, and so is a far larger text.
    const Case cases[] = {
        {"at the cap", records::kRecordTextLimit, true},
        {"one byte over", records::kRecordTextLimit + 1, false},
        {"a 100 MB note", 100'000'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = record_of_size(c.bytes);
        auto created = cmd::store_record(app, kKey, text);
        // Creation and update get the same text, so the cap is checked on both paths.
        auto updated = cmd::update_record(app, kKey, kept_id, text);
        if (c.stored) {
            EXPECT_TRUE(created) << created.error();
            EXPECT_TRUE(updated) << updated.error();
            continue;
        }
        // Both refusals carry exactly the too-large text.
        EXPECT_EQ(failure_of(created), records::kRecordTooLarge);
        EXPECT_EQ(failure_of(updated), records::kRecordTooLarge);
    }
    // Only the record at the cap (and its decoys) was added; the refused update left the row.
    auto listed = cmd::get_local_records_for_password(app, kKey);
    ASSERT_TRUE(listed) << listed.error();
    // Two records: the kept one and the one created at the cap.
    EXPECT_EQ(Json::parse(*listed)["records"].size(), 2u);
    EXPECT_GT(rows(), before);
    // The update at the cap did change the kept row.
    EXPECT_NE(stored_data(), kept_data) << "the update at the cap was stored";
}

TEST_F(LocalRecords, FailuresInsideTheTransactionRollEverythingBack) {
    // Faults planted in the store: two on the third insert of a creation into an empty table (six
    // inserts), one that only shows at commit (a deferred foreign key that every insert breaks).
    struct Case {
        std::vector<std::string> plant;
        std::vector<std::string> remove;
        std::string expected;
    };
    // The trigger fires once the table holds two rows, that is on the third insert of a creation
    // into an empty table.
    const auto on_third_insert = [](const std::string& action) {
        return "create trigger fault before insert on data_records "
               "when (select count(*) from data_records) >= 2 begin " +
               action + "; end";
    };
    // raise(abort) fails the insert with an error; raise(ignore) skips it silently, so the insert
    // answers no row; an insert into claims naming a missing owner breaks a deferred key, which
    // fails only at commit.
    const Case cases[] = {
        {{on_third_insert("select raise(abort, 'injected fault')")},
         {"drop trigger fault"},
         "Error writing record data. Cause: error returned from database: "},
        {{on_third_insert("select raise(ignore)")}, {"drop trigger fault"}, "Insert did not return record details."},
        {{"create table owners(id integer primary key)",
          "create table claims(owner integer references owners(id) deferrable initially deferred)",
          "create trigger fault after insert on data_records begin insert into claims values (404); end"},
         {"drop trigger fault", "drop table claims", "drop table owners"},
         "Error committing database transaction. Cause: error returned from database: "},
    };
    for (const auto& c : cases) {
        for (const auto& sql : c.plant) run(sql);
        auto answer = cmd::store_record(app, kKey, R"({"name":"x"})");
        ASSERT_FALSE(answer) << c.expected;
        EXPECT_TRUE(answer.error().starts_with(c.expected)) << answer.error();
        // No row remains, not even the two inserted before the fault: the whole creation rolled
        // back.
        EXPECT_EQ(rows(), 0) << c.expected;
        // The fault is removed so that the next case starts from a clean store.
        for (const auto& sql : c.remove) run(sql);
    }
    auto answer = cmd::store_record(app, kKey, R"({"name":"x"})");
    ASSERT_TRUE(answer) << answer.error();
    // With every fault removed, a creation lands: one record and five decoys.
    EXPECT_EQ(rows(), 6);
}

TEST_F(LocalRecords, FailuresBeforeAnyWrite) {
    // On an empty table five decoy keys must be derived; a salt that no longer decodes stops the
    // first of them with hash_password's text.
    records_fixture::set_setting(app, "encryption.salt", "abc");
    // The salt is now three characters, an odd count of hex digits.
    auto derivation = cmd::store_record(app, kKey, R"({"name":"y"})");
    ASSERT_FALSE(derivation);
    EXPECT_TRUE(derivation.error().starts_with("Failed to decode salt hex value. Cause: ")) << derivation.error();
    EXPECT_EQ(rows(), 0);

    run("delete from settings where key = 'encryption.nonce'");
    const auto now = rows();
    // Creation, update and decrypt all report the bare fetch failure, and the table stays as it
    // was.
    for (const auto& failure :
         {failure_of(cmd::store_record(app, kKey, "{}")), failure_of(cmd::update_record(app, kKey, 1, "{}")),
          failure_of(cmd::decrypt_record(app, kKey, "00"))})
        EXPECT_TRUE(failure.starts_with("Failed to fetch the 'encryption.nonce' setting. Cause: ")) << failure;
    EXPECT_EQ(rows(), now);

    // An app whose store was never prepared: every command fails to connect and names the store's
    // path.
    TestApp no_store;
    const std::string unopened = "Failed to connect to the '" + no_store.store_path().string() + "' database.";
    EXPECT_EQ(failure_of(cmd::store_record(no_store, kKey, "{}")), unopened);
    EXPECT_EQ(failure_of(cmd::get_local_records_for_password(no_store, kKey)), unopened);
    EXPECT_EQ(failure_of(cmd::update_record(no_store, kKey, 1, "{}")), unopened);
    EXPECT_EQ(failure_of(cmd::delete_record(no_store, 1)), unopened);
    EXPECT_EQ(failure_of(cmd::decrypt_record(no_store, kKey, "00")), unopened);
}

TEST_F(LocalRecords, UpdateStoresTheTextAsSentAndDeleteAnswersTheId) {
    const auto id = insert_plain(R"({"name":"old"})");
    // Spaces, a newline, a tab and an owner member of its own: update keeps all of them, while
    // creation replaces the owner member.
    const std::string sent = "{ \"name\" : \"new\",\n\t\"vantorell\": {\"ownerId\": \"kept\"} }";
    auto answer = cmd::update_record(app, kKey, id, sent);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(crypto::decrypt(kKey, kNonce, stored_data(id)), sent);
    // Update adds no decoys.
    EXPECT_EQ(rows(), 1);

    // Not JSON: nothing changes.
    const std::string before = stored_data(id);
    auto rejected = cmd::update_record(app, kKey, id, "{\"name\":");
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(rejected.error().starts_with("Failed to parse record value into JSON object. Cause: "));
    EXPECT_EQ(stored_data(id), before);

    // Ids that name no row are answered all the same.
    auto ghost = cmd::update_record(app, kKey, 987654, R"({"name":"ghost"})");
    // An update of an id with no row still succeeds and answers that id, adding nothing.
    ASSERT_TRUE(ghost) << ghost.error();
    EXPECT_EQ(Json::parse(*ghost)["id"], 987654);
    EXPECT_EQ(rows(), 1);
    // delete_record answers the id it was given, whether or not a row had it, negative ids
    // included.
    EXPECT_EQ(cmd::delete_record(app, 987654), 987654);
    EXPECT_EQ(cmd::delete_record(app, -5), -5);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(cmd::delete_record(app, id), id);
    EXPECT_EQ(rows(), 0);

    // With the table gone, creation fails at its first step, counting the rows; update and delete
    // fail at their own statements.
    run("drop table data_records");
    EXPECT_TRUE(failure_of(cmd::store_record(app, kKey, "{}"))
                    .starts_with("Error counting total records. Cause: error returned from database: "));
    EXPECT_TRUE(failure_of(cmd::update_record(app, kKey, id, "{}"))
                    .starts_with("Error updating record data. Cause: error returned from database: "));
    EXPECT_TRUE(failure_of(cmd::delete_record(app, id))
                    .starts_with("Error deleting record data. Cause: error returned from database: "));
}

TEST_F(LocalRecords, DecryptRecordOpensOnlyUnderItsKey) {
    // Created first, in the empty table, so that five decoys sit beside it.
    auto created = cmd::store_record(app, kKey, R"({"name":"with decoys"})");
    ASSERT_TRUE(created) << created.error();
    const auto real_id = Json::parse(*created)["id"].get<std::int64_t>();
    std::vector<std::string> decoys;
    {
        auto conn = store();
        // Every row but the real one, so only the five decoys.
        auto scan = conn.prepare("select id, data from data_records where id <> ?");
        ASSERT_TRUE(scan->bind(1, real_id));
        while (*scan->step()) decoys.push_back(*scan->get_text("data"));
    }
    ASSERT_EQ(decoys.size(), 5u);
    // No decoy opens under the key they were made beside.
    for (const auto& decoy : decoys)
        EXPECT_EQ(failure_of(cmd::decrypt_record(app, kKey, decoy)), "Failed to decrypt record string.");

    const std::string sent = "{ \"name\" : \"spaced\" }";
    const auto id = insert_plain(sent);
    const std::string data = stored_data(id);
    // A row sealed under the installation nonce opens to the exact text, spaces included.
    EXPECT_EQ(cmd::decrypt_record(app, kKey, data), sent);
    EXPECT_EQ(failure_of(cmd::decrypt_record(app, kOtherKey, data)), "Failed to decrypt record string.");
    // Cutting the first two characters, or giving no text at all, fails the same way.
    EXPECT_EQ(failure_of(cmd::decrypt_record(app, kKey, data.substr(2))), "Failed to decrypt record string.");
    EXPECT_EQ(failure_of(cmd::decrypt_record(app, kKey, "")), "Failed to decrypt record string.");
}

}  // namespace
