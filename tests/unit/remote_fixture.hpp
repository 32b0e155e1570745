#pragma once
// A migrated store set up for remote operation against the remote double, and helpers to make
// the encrypted records the service would hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "crypto/cipher.hpp"
#include "remote/rest_api.hpp"
#include "sqlite/sqlite.hpp"
#include "support/remote_double.hpp"
#include "support/test_app.hpp"

namespace remote_fixture {

// The tests talk to 127.0.0.1 directly; a proxy set in the shell that runs them would send their
// requests elsewhere. Tests that exercise proxies set the variables themselves.
inline const bool kProxiesCleared = [] {
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
        unsetenv(name);
    }
    return true;
}();

using Json = nlohmann::ordered_json;

inline std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}
inline const std::string kKeyText = repeated("ab", 32);
inline const std::string kOtherKeyText = repeated("cd", 32);
inline const std::string kNonce = "00112233445566778899aabb";
inline const std::string kSalt = repeated("61", 22);  // the hex form of 22 salt characters
inline const std::string kServiceKey = "service-key-0123";

class RemoteStore {
public:
    // A store with the six first-run rows; `service.url` names the given base.
    explicit RemoteStore(const std::string& service_url, const std::string& service_key = kServiceKey) {
        {
            testing_support::StdoutCapture quiet;
            auto answer = vantorell::commands::initialize_application(app, "");
            EXPECT_TRUE(answer) << answer.error();
        }
        const std::vector<std::tuple<std::string, std::string, std::int64_t>> rows = {
            {"encryption.nonce", kNonce, 1}, {"encryption.salt", kSalt, 1},
            {"service.key", service_key, 0}, {"service.url", service_url, 0},
            {"password.length", "12", 0},    {"password.character_set", "alphanumeric_mixed", 0},
        };
        auto conn = open();
        for (const auto& [key, value, sensitive] : rows) {
            auto done =
                conn.execute("insert into settings(key, value, sensitive) values (?, ?, ?)", {key, value, sensitive});
            EXPECT_TRUE(done) << done.error();
        }
    }

    sqlite::Connection open() const {
        auto conn = sqlite::Connection::open(app.store_path().string());
        EXPECT_TRUE(conn) << conn.error();
        return std::move(*conn);
    }
    void set(const std::string& key, const std::string& value) {
        auto done = open().execute("update settings set value = ? where key = ?", {value, key});
        EXPECT_TRUE(done) << done.error();
    }
    void remove(const std::string& key) {
        auto done = open().execute("delete from settings where key = ?", {key});
        EXPECT_TRUE(done) << done.error();
    }
    // The value of a row, or "<missing>".
    std::string value(const std::string& key) const {
        auto conn = open();
        auto stmt = conn.prepare("select value from settings where key = ?");
        EXPECT_TRUE(stmt->bind(1, key));
        auto row = stmt->step();
        if (!row || !*row) return "<missing>";
        return *stmt->get_text("value");
    }

    testing_support::TestApp app;
};

// The collection the key text names at the service under the fixture's salt.
inline std::string collection(const std::string& key_text = kKeyText) {
    return vantorell::remote::get_session_key(key_text, kSalt);
}

inline std::string encrypted(const std::string& plaintext, const std::string& key_text = kKeyText) {
    auto data = vantorell::crypto::encrypt(key_text, kNonce, plaintext);
    EXPECT_TRUE(data) << data.error();
    return data.value_or("");
}

inline std::string decrypted(const std::string& data, const std::string& key_text = kKeyText) {
    return vantorell::crypto::decrypt(key_text, kNonce, data).value_or("<does not open>");
}

inline Json parse(const std::string& text) { return Json::parse(text); }

// The error text of an outcome, or "<succeeded>".
template <class T>
std::string error_of(const vantorell::Result<T>& outcome) {
    return outcome ? std::string("<succeeded>") : outcome.error();
}

}  // namespace remote_fixture
