// JSON nested far deeper than any record: refused where it enters, and harmless where an older
// program already stored it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "crypto/cipher.hpp"
#include "json/json_depth.hpp"
#include "records_fixture.hpp"
#include "remote_fixture.hpp"

namespace {

namespace cmd = vantorell::commands;
namespace crypto = vantorell::crypto;
namespace json = vantorell::json;
using testing_support::RemoteDouble;
using testing_support::ScriptedAnswer;

// The depth checker's own message. The commands below place their own prefix in front of it.
const std::string kDepthCause = "the JSON text nests arrays and objects more than 128 levels deep";

// The inner text sits between matching brackets: nested(2, "x") gives "[[x]]".
std::string nested(std::size_t levels, const std::string& inner = "") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}
// A record object whose notes hold an array nested `levels` deep (so the record is levels + 1).
std::string deep_record(std::size_t levels) { return R"({"name":"Deep","notes":)" + nested(levels) + "}"; }

// The limit is 128 open arrays and objects at once. Total bracket count and text length do not
// matter.
TEST(JsonDepth, CountsOpenArraysAndObjectsOutsideStrings) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Objects count too because 64 braces plus 65 brackets make 129. Siblings reach only 1 + 100 =
    // 101. The doubled backslash is an escaped backslash, so the quote ends the string and
    // nested(200) counts.
    const Case cases[] = {
        {"flat record", R"({"name":"a","tags":["x"],"passwordHistory":[{"changed":1,"password":"p"}]})", true},
        {"exactly the limit", nested(128), true},
        {"one past the limit", nested(129), false},
        {"objects count too",
         std::string(64, '{') + "\"a\":" + std::string(65, '[') + std::string(65, ']') + std::string(64, '}'), false},
        {"siblings do not add up", "[" + nested(100) + "," + nested(100) + "]", true},
        {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", true},
        {"escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
        {"escaped backslash closes it", "[\"\\\\\"" + nested(200) + "]", false},
        {"stray closers do not buy depth", std::string(50, ']') + nested(129), false},
        {"100,000 levels", nested(100000), false},
        {"empty text", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = json::check_json_depth(c.text);
        EXPECT_EQ(checked.has_value(), c.accepted);
        if (!checked) {
            EXPECT_EQ(checked.error(), kDepthCause);
        }
    }
}

class DeepLocalRecords : public ::testing::Test {
protected:
    void SetUp() override { records_fixture::prepare_store(app); }
    std::int64_t rows() { return store_fixture::count_rows(app, store_fixture::Table::data_records); }

    testing_support::TestApp app;
    const std::string key = std::string(64, 'a');
};

// deep_record(128) is 129 levels once the outer object is counted, so it is the smallest record
// refused. The update of row 1 fails on depth before touching the store.
TEST_F(DeepLocalRecords, StoreAndUpdateRefuseAnOverDeepRecordAndStoreNothing) {
    auto kept = cmd::store_record(app, key, R"({"name":"Kept"})");
    ASSERT_TRUE(kept) << kept.error();
    const std::int64_t before = rows();
    const std::string expected = "Failed to parse record value into JSON object. Cause: " + kDepthCause;
    for (std::size_t levels : {std::size_t{128}, std::size_t{100000}}) {
        SCOPED_TRACE(levels);
        auto stored = cmd::store_record(app, key, deep_record(levels));
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error(), expected);
        auto updated = cmd::update_record(app, key, 1, deep_record(levels));
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error(), expected);
    }
    // Neither refused store nor refused update added a row.
    EXPECT_EQ(rows(), before);
    // A record just inside the limit is an ordinary record.
    EXPECT_TRUE(cmd::store_record(app, key, deep_record(126)));
}

// Rows an earlier program let in: the store still opens, and such a row is left out like one
// that does not decrypt, by the listing, the single decryption and the export alike.
TEST_F(DeepLocalRecords, AStoredOverDeepRowIsLeftOutAndTheStoreStillOpens) {
    // The deep rows are inserted by SQL directly, past the store command's check. They are
    // encrypted under the same key and fixture nonce, so they decrypt but fail when parsed.
    auto kept = cmd::store_record(app, key, R"({"name":"Kept"})");
    ASSERT_TRUE(kept) << kept.error();
    std::vector<std::string> deep_rows;
    for (std::size_t levels : {std::size_t{128}, std::size_t{1000}, std::size_t{100000}}) {
        deep_rows.push_back(*crypto::encrypt(key, records_fixture::kNonce, deep_record(levels)));
        auto conn = store_fixture::open_store(app);
        ASSERT_TRUE(conn.execute("insert into data_records(data) values (?)", {deep_rows.back()}));
    }
    // Every command opens the store afresh, as after a restart of the program.
    for (int pass = 0; pass < 2; ++pass) {
        auto listed = cmd::get_local_records_for_password(app, key);
        ASSERT_TRUE(listed) << listed.error();
        auto records = nlohmann::ordered_json::parse(*listed)["records"];
        ASSERT_EQ(records.size(), 1u) << *listed;
        EXPECT_EQ(records[0]["name"], "Kept");
    }
    for (const auto& data : deep_rows) {
        // The depth refusal is reported with the same message as a text that does not decrypt.
        auto opened = cmd::decrypt_record(app, key, data);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "Failed to decrypt record string.");
    }
    auto exported = cmd::export_unlocked_snapshot(app, key);
    ASSERT_TRUE(exported) << exported.error();
    auto snapshot = nlohmann::ordered_json::parse(*exported);
    ASSERT_EQ(snapshot["records"].size(), 1u);
    EXPECT_EQ(snapshot["records"][0]["decrypted"]["name"], "Kept");
}

class DeepRemoteRecords : public ::testing::Test {
protected:
    RemoteDouble service;
    remote_fixture::RemoteStore store{service.base_url()};
};

// The depth check runs before any request is built, so the service double records no request.
TEST_F(DeepRemoteRecords, CreateAndUpdateRefuseAnOverDeepRecordWithoutAskingTheService) {
    const std::string expected = "Failed to parse record value into JSON object. Cause: " + kDepthCause;
    const std::string record = deep_record(100000);
    auto created = cmd::store_remote_record(store.app, remote_fixture::kKeyText, record);
    auto updated = cmd::update_remote_record(store.app, remote_fixture::kKeyText, 1, record);
    EXPECT_EQ(remote_fixture::error_of(created), expected);
    EXPECT_EQ(remote_fixture::error_of(updated), expected);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(DeepRemoteRecords, AnOverDeepAnswerIsAParseFailure) {
    const std::string expected = "Failed to parse response from the remote service. Cause: " + kDepthCause;
    const std::string deep_object = std::string(100000, '{') + std::string("\"a\":1") + std::string(100000, '}');
    // Three bodies: a bare 100000-level array, a records member holding 201 levels, and a
    // 100000-level object. Each is scripted again before the create so both commands get it.
    for (const std::string& body :
         std::vector<std::string>{nested(100000), R"({"records":)" + nested(200) + "}", deep_object}) {
        service.script(ScriptedAnswer{200, body});
        auto listed = cmd::get_remote_records_for_password(store.app, remote_fixture::kKeyText);
        EXPECT_EQ(remote_fixture::error_of(listed), expected);
        service.script(ScriptedAnswer{200, body});
        auto created = cmd::store_remote_record(store.app, remote_fixture::kKeyText, R"({"name":"a"})");
        EXPECT_EQ(remote_fixture::error_of(created), expected);
    }
}

// Rows 2 and 3 decrypt at the service, but their records are 100001 and 501 levels deep. Only row
// 1 survives in both the listing and the export.
TEST_F(DeepRemoteRecords, AnOverDeepRecordAtTheServiceIsLeftOutOfTheListAndTheExport) {
    const std::string c = remote_fixture::collection();
    service.seed(c, remote_fixture::Json{{"id", 1}, {"data", remote_fixture::encrypted(R"({"name":"Kept"})")}});
    service.seed(c, remote_fixture::Json{{"id", 2}, {"data", remote_fixture::encrypted(deep_record(100000))}});
    service.seed(c, remote_fixture::Json{{"id", 3}, {"data", remote_fixture::encrypted(deep_record(500))}});
    auto listed = cmd::get_remote_records_for_password(store.app, remote_fixture::kKeyText);
    ASSERT_TRUE(listed) << listed.error();
    auto entries = remote_fixture::parse(*listed);
    ASSERT_EQ(entries.size(), 1u) << *listed;
    EXPECT_EQ(entries[0]["id"], 1);
    auto exported = cmd::export_unlocked_snapshot(store.app, remote_fixture::kKeyText);
    ASSERT_TRUE(exported) << exported.error();
    auto snapshot = remote_fixture::parse(*exported);
    ASSERT_EQ(snapshot["records"].size(), 1u);
    EXPECT_EQ(snapshot["records"][0]["id"], 1);
}

}  // namespace
