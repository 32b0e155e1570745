// The command argument decoder with arbitrary JSON for every command.
//
// Input: one byte that picks the command (its index in the table), then the JSON text of the
// call's arguments, read as the bridge reads a message. Every command's arguments go through
// the decoder's checks in table order; the commands whose bodies stay on this machine and
// finish quickly also run for real, against a store in a temporary folder, and must answer
// exactly once. Those that open a program, derive a key (seconds under the sanitizers), end the
// process or reach the remote service are only decoded.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "fuzz_check.hpp"
#include "support/test_app.hpp"

namespace c = vantorell::commands;
using nlohmann::json;

namespace {

const std::set<std::string_view> kDecodedOnly = {
    "open_url",
    "hash_password",
    "store_remote_record",
    "get_remote_records_for_password",
    "update_remote_record",
    "delete_remote_record",
    "update_remote_service_settings",
    "terms_accepted",
    "export_unlocked_snapshot",
    "terminate_application",
};

// A fresh store now and then: the records that store_record piles up would otherwise make every
// listing slower than the one before. Each call has answered before the next one starts, and a
// body is done with the handle before it answers.
testing_support::TestApp& app() {
    static testing_support::TestApp* handle = nullptr;
    static int calls = 0;
    if (handle == nullptr || ++calls % 2000 == 0) {
        delete handle;
        handle = new testing_support::TestApp();
    }
    return *handle;
}

// A call answered more than once, or never, breaks the rule every page call relies on.
void run_for_real(const c::CommandSpec& spec, const json& args) {
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto answered = std::make_shared<std::promise<void>>();
    host::Responder responder([answers, answered](bool ok, json payload) {
        // An error travels as its text; an answer is any JSON value.
        FUZZ_CHECK(ok || payload.is_string());
        if (answers->fetch_add(1) == 0) answered->set_value();
    });
    auto done = answered->get_future();
    testing_support::TestApp& handle = app();
    FUZZ_CHECK(c::dispatch(std::string(spec.name), args, handle, std::move(responder)));
    FUZZ_CHECK(done.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    FUZZ_CHECK(answers->load() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto table = c::command_table();
    const c::CommandSpec& spec = table[data[0] % table.size()];
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    json args = json::parse(text, nullptr, false);
    if (args.is_discarded()) return 0;

    // The decoder's own verdict, argument by argument in table order.
    for (const c::ArgSpec& arg : spec.args) {
        if (!args.is_object() || !args.contains(arg.key)) break;
        auto checked = c::check_argument(args[std::string(arg.key)], arg.type);
        if (!checked) {
            auto text = c::invalid_argument_text(arg.key, spec.name, checked.error());
            FUZZ_CHECK(text.starts_with("Invalid argument \""));
            break;
        }
    }
    FUZZ_CHECK(c::find_command(spec.name) == &spec);
    if (!kDecodedOnly.contains(spec.name)) run_for_real(spec, args);
    return 0;
}
