// Remote commands running side by side through the dispatcher: a service that never answers
// holds up only its own command, and many creates at once all land.
//
// A hung request would hang the test: the double lets every held answer go at teardown, and
// ctest's time limit for these tests stops a run that hangs anyway.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>

#include "commands/dispatcher.hpp"
#include "remote_fixture.hpp"

namespace {

using namespace remote_fixture;
using testing_support::RemoteDouble;

struct Outcome {
    bool ok = false;
    nlohmann::json payload;
};

// Sends one page call through the dispatcher; the future settles with its answer.
std::future<Outcome> call(const std::string& name, const nlohmann::json& args, host::AppHandle& handle) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    host::Responder responder([promise](bool ok, nlohmann::json payload) {
        promise->set_value(Outcome{ok, std::move(payload)});
    });
    EXPECT_TRUE(vantorell::commands::dispatch(name, args, handle, responder)) << name;
    return future;
}

TEST(RemoteConcurrency, AServiceThatNeverAnswersHoldsUpOnlyItsOwnCommand) {
    RemoteDouble service;
    RemoteStore store(service.base_url());
    service.script({.status = 200, .body = R"({"records":[]})", .hang = true});

    auto listing = call("get_remote_records_for_password", {{"passwordHash", kKeyText}}, store.app);
    service.wait_for_requests(1);  // the list request is now held by the service

    auto settings = call("get_standard_settings", nlohmann::json::object(), store.app).get();
    ASSERT_TRUE(settings.ok) << settings.payload;
    EXPECT_NE(settings.payload.get<std::string>().find("service.url"), std::string::npos);
    auto characters = call("select_random_characters", {{"text", "xyz"}, {"length", 8}}, store.app).get();
    ASSERT_TRUE(characters.ok) << characters.payload;
    EXPECT_EQ(characters.payload.get<std::string>().size(), 8u);
    EXPECT_EQ(listing.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the list answered although the service has not";

    service.release_hanging();
    auto listed = listing.get();
    ASSERT_TRUE(listed.ok) << listed.payload;
    EXPECT_EQ(listed.payload, "[]");
}

TEST(RemoteConcurrency, FiftyCreatesAtOnceAllAnswerAndAllLand) {
    RemoteDouble service;
    RemoteStore store(service.base_url());
    std::vector<std::future<Outcome>> creates;
    for (int i = 0; i < 50; ++i) {
        creates.push_back(call("store_remote_record",
                               {{"passwordHash", kKeyText}, {"record", Json{{"name", "r" + std::to_string(i)}}.dump()}},
                               store.app));
    }
    std::set<std::int64_t> ids;
    for (auto& create : creates) {
        auto outcome = create.get();
        ASSERT_TRUE(outcome.ok) << outcome.payload;
        ids.insert(parse(outcome.payload.get<std::string>())["id"].get<std::int64_t>());
    }
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_EQ(service.collection(collection()).size(), 50u);

    auto listed = call("get_remote_records_for_password", {{"passwordHash", kKeyText}}, store.app).get();
    ASSERT_TRUE(listed.ok) << listed.payload;
    EXPECT_EQ(parse(listed.payload.get<std::string>()).size(), 50u);
}

}  // namespace
