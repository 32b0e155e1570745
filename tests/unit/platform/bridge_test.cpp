// The page bridge's reading of a message: a message over the size bound is refused before any
// reader sees it, and one within the bound is read as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/bridge.hpp"
#include "unit/platform/fake_host.hpp"
#include "web_process/page_channel.hpp"

namespace {

using platform::Json;

struct Answer {
    bool ok = false;
    Json value;
};

class BridgeMessageTest : public ::testing::Test {
protected:
    // The message as the window "main" would pass it on (no view: no page of the program's own).
    Answer post(const std::string& text) {
        Answer answer;
        host::Responder responder([&answer](bool ok, Json value) { answer = {ok, std::move(value)}; });
        bridge_.handle_message(window_, text, responder, platform::CallFrom::main_frame);
        return answer;
    }

    fake_host::FakeHost host_;
    std::vector<std::unique_ptr<platform::Plugin>> plugins_;
    int commands_called_ = 0;
    platform::CommandHandler commands_ = [this](const std::string&, const Json&, host::AppHandle&, host::Responder) {
        ++commands_called_;
        return false;
    };
    platform::Bridge bridge_{host_, plugins_, commands_};
    platform::BridgeWindow window_{"main"};
};

// The text of a call to an unknown command whose arguments fill the message to `size` bytes.
std::string call_of_size(std::size_t size, char filler) {
    std::string head = R"({"kind":"invoke","name":"no_such_command","args":{"text":")";
    std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), filler) + tail;
}

TEST_F(BridgeMessageTest, RefusesAMessageOverTheBoundBeforeReadingIt) {
    const std::size_t bound = web_process::kMessageLimit;
    struct Case {
        const char* what;
        std::string text;
    };
    // A well-formed call, text that is no JSON at all, and nesting past the depth limit: over the
    // bound, each gets the size refusal, which only a check before the readers can give.
    std::vector<Case> cases{
        {"well-formed", call_of_size(bound + 1, 'a')},
        {"not JSON", std::string(bound + 1, '{')},
        {"deep", std::string(bound / 2 + 1, '[') + std::string(bound / 2 + 1, ']')},
        {"far over", call_of_size(bound * 25, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Answer answer = post(c.text);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, web_process::kMessageTooLargeText);
    }
    EXPECT_EQ(commands_called_, 0);
}

TEST_F(BridgeMessageTest, ReadsAMessageUpToTheBound) {
    // At the bound exactly the message is read: the window shows no page of the program's own
    // here, so the call is refused for that, after it was read.
    Answer answer = post(call_of_size(web_process::kMessageLimit, 'a'));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Not allowed: this page may not call the program's commands");
    answer = post(std::string(web_process::kMessageLimit, '{'));
    EXPECT_EQ(answer.value.get<std::string>().rfind("Malformed call to the platform.", 0), 0u) << answer.value;
    EXPECT_NE(answer.value, web_process::kMessageTooLargeText);
}

}  // namespace
