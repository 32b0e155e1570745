#pragma once
// A store as the first-run page leaves it, with a salt whose keys the tests know.
#include <gtest/gtest.h>

#include <string>

#include "crypto/hex.hpp"
#include "store_fixture.hpp"

namespace records_fixture {

// A salt text as the installation makes them (22 base64 characters).
inline const std::string kSaltText = "Q2hvb3NlIGEgc2FsdCB0ZQ";
inline const std::string kNonce = "00112233445566778899aabb";

inline void set_setting(testing_support::TestApp& app, const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_fixture::open_store(app).execute("update settings set value = ? where key = ?", {value, key}));
}

inline void prepare_store(testing_support::TestApp& app) {
    store_fixture::migrate(app);
    store_fixture::insert_base_settings(app);
    set_setting(app, "encryption.salt", vantorell::crypto::hex_encode(std::string_view(kSaltText)));
}

}  // namespace records_fixture
