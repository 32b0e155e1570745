// The checks on the remote service's answers: an arbitrary status and body for each request
// kind, served for real by the remote double on 127.0.0.1 to the real command bodies. Whatever
// comes back, a command yields a value or one error text, and a failed remote call never
// carries the service key.
//
// Input: one byte for the request kind, two for the status (200-599), then the body.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands/commands.hpp"
#include "crypto/cipher.hpp"
#include "fuzz_check.hpp"
#include "records/records.hpp"
#include "remote/rest_api.hpp"
#include "sqlite/sqlite.hpp"
#include "support/remote_double.hpp"
#include "support/test_app.hpp"

namespace r = vantorell::remote;
namespace crypto = vantorell::crypto;
using Json = nlohmann::ordered_json;

namespace {

const std::string kKeyText = [] {
    std::string text;
    for (int i = 0; i < 32; ++i) text += "ab";
    return text;
}();
const std::string kNonce = "00112233445566778899aabb";
const std::string kSalt = [] {
    std::string text;
    for (int i = 0; i < 22; ++i) text += "61";
    return text;
}();
const std::string kServiceKey = "fuzz-service-key-5f3a";

struct Setup {
    std::unique_ptr<testing_support::RemoteDouble> service = std::make_unique<testing_support::RemoteDouble>();
    testing_support::TestApp app;
    std::string record_with_owner;  // a record as the page sends it for an update
    std::string list_entry;         // a listed entry as the page sends it for a delete

    Setup() {
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
            unsetenv(name);
        {
            testing_support::StdoutCapture quiet;
            FUZZ_CHECK(vantorell::commands::initialize_application(app, ""));
        }
        auto conn = sqlite::Connection::open(app.store_path().string());
        FUZZ_CHECK(conn);
        const std::vector<std::tuple<std::string, std::string, std::int64_t>> rows = {
            {"encryption.nonce", kNonce, 1}, {"encryption.salt", kSalt, 1},
            {"service.key", kServiceKey, 0}, {"service.url", service->base_url(), 0},
            {"password.length", "12", 0},    {"password.character_set", "alphanumeric_mixed", 0},
        };
        for (const auto& [key, value, sensitive] : rows)
            FUZZ_CHECK(
                conn->execute("insert into settings(key, value, sensitive) values (?, ?, ?)", {key, value, sensitive}));
        auto record = vantorell::records::parse_record_object(R"({"title":"mail","password":"pw"})");
        FUZZ_CHECK(record);
        vantorell::records::set_owner_member(*record);
        record_with_owner = record->dump();
        auto data = crypto::encrypt(kKeyText, kNonce, record_with_owner);
        FUZZ_CHECK(data);
        list_entry = Json{{"id", 1}, {"data", *data}}.dump();
    }

    // The double keeps every request it saw; a new one now and then keeps the run's memory flat.
    void renew_service() {
        service = std::make_unique<testing_support::RemoteDouble>();
        auto conn = sqlite::Connection::open(app.store_path().string());
        FUZZ_CHECK(conn);
        FUZZ_CHECK(conn->execute("update settings set value = ? where key = 'service.url'", {service->base_url()}));
    }
};

Setup& setup() {
    static auto* s = new Setup();
    return *s;
}

// A parser's diagnostic may quote the answer it choked on: the key counts as leaked only when
// the service did not send it itself.
template <class T>
void check_outcome(const vantorell::Result<T>& outcome, const std::string& body) {
    if (!outcome) {
        FUZZ_CHECK(!outcome.error().empty());
        if (body.find(kServiceKey) == std::string::npos)
            FUZZ_CHECK(outcome.error().find(kServiceKey) == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    Setup& s = setup();
    static int calls = 0;
    if (++calls % 1000 == 0) s.renew_service();
    int kind = data[0] % 6;
    int status = 200 + (data[1] | (data[2] << 8)) % 400;
    std::string body(reinterpret_cast<const char*>(data) + 3, size - 3);
    s.service->script({status, body});

    switch (kind) {
        case 0: check_outcome(r::create_remote_record(s.app, kKeyText, R"({"title":"new"})"), body); break;
        case 1: {
            auto listed = r::get_remote_records(s.app, kKeyText);
            check_outcome(listed, body);
            if (listed) FUZZ_CHECK(Json::parse(*listed, nullptr, false).is_array());
            break;
        }
        case 2: check_outcome(r::update_remote_record(s.app, kKeyText, 7, s.record_with_owner), body); break;
        case 3: check_outcome(r::delete_remote_record(s.app, kKeyText, s.list_entry, 7), body); break;
        case 4: {
            auto exported = r::collect_remote_decrypted_records_for_export(s.app, kKeyText);
            check_outcome(exported, body);
            if (exported) FUZZ_CHECK(exported->is_array());
            break;
        }
        default: {
            auto client = r::get_request_client();
            FUZZ_CHECK(client);
            auto sent = r::send_terms_report(*client, s.service->base_url(), kServiceKey, 1700000000);
            check_outcome(sent, body);
            if (sent) FUZZ_CHECK(*sent == status);
        }
    }
    return 0;
}
