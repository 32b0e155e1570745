// A remote service that stops answering fails the request once the client's silence limit has
// passed, while a slow answer that keeps coming is waited for however long it takes; an https
// request never follows a redirect to http.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "remote/request_client.hpp"

namespace {

using namespace std::chrono_literals;
namespace remote = vantorell::remote;

// Accepts connections on 127.0.0.1 and reads what arrives. Silent, it never writes a byte;
// otherwise it sends `head` at once and then `body` a few bytes at a time, one piece a second.
class SlowServer {
public:
    explicit SlowServer(std::optional<std::pair<std::string, std::string>> answer = std::nullopt)
        : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 16), 0);
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        for (auto& worker : workers_) worker.join();
        ::close(listener_);
    }
    std::string url(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        for (;;) {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            workers_.emplace_back([this, connection] { talk(connection); });
        }
    }
    void talk(int connection) {
        char buffer[4096];
        (void)::recv(connection, buffer, sizeof buffer, 0);
        if (answer_) {
            const auto& [head, body] = *answer_;
            (void)::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
            for (std::size_t at = 0; at < body.size() && !stop_; at += kPiece) {
                std::this_thread::sleep_for(1s);
                (void)::send(connection, body.data() + at, std::min(kPiece, body.size() - at), MSG_NOSIGNAL);
            }
        }
        while (!stop_) std::this_thread::sleep_for(100ms);
        ::close(connection);
    }

    static constexpr std::size_t kPiece = 4;
    std::optional<std::pair<std::string, std::string>> answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
};

struct Outcome {
    vantorell::Result<remote::Response> result;
    std::chrono::steady_clock::duration took;
};

constexpr auto kShortLimit = 3s;
// The clients of the commands wait two minutes; a test of its own would take that long.
static_assert(remote::kSilenceLimit == 120s);

std::future<Outcome> get_in_background(const std::string& url) {
    return std::async(std::launch::async, [url] {
        const auto start = std::chrono::steady_clock::now();
        auto client = remote::get_request_client(kShortLimit);
        if (!client) return Outcome{vantorell::fail(client.error()), {}};
        auto result = client->send(remote::Method::get, url + "/api/records/x", "key", std::nullopt, true);
        return Outcome{std::move(result), std::chrono::steady_clock::now() - start};
    });
}

TEST(RemoteSilence, ASilentServiceFailsAfterTheLimitWhileASlowAnswerIsWaitedFor) {
    SlowServer silent;
    // Eight seconds of body at four bytes a second: longer than the silence limit, never silent.
    std::string body = R"({"records":[]})" + std::string(8 * 4 - 14, ' ');
    SlowServer slow(std::make_pair("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n",
                                   body));

    auto http = get_in_background(silent.url("http"));
    auto tls = get_in_background(silent.url("https"));  // the TLS handshake never gets an answer
    auto progressing = get_in_background(slow.url("http"));

    for (auto* pending : {&http, &tls}) {
        ASSERT_EQ(pending->wait_for(60s), std::future_status::ready) << "a silent service held the call";
        Outcome outcome = pending->get();
        ASSERT_FALSE(outcome.result) << "a silent service answered";
        EXPECT_EQ(outcome.result.error().rfind("Failed to send request to the remote service. Cause: ", 0), 0u)
            << outcome.result.error();
        EXPECT_GE(outcome.took, kShortLimit - 100ms);
    }
    ASSERT_EQ(progressing.wait_for(60s), std::future_status::ready);
    Outcome outcome = progressing.get();
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(outcome.result->status, 200);
    EXPECT_EQ(outcome.result->body, body);
    EXPECT_GE(outcome.took, 7s);
}

TEST(RemoteRedirects, AnHttpsRequestFollowsRedirectsToHttpsOnly) {
    // The whole exchange cannot be staged here: a test server has no certificate that the
    // built-in roots vouch for. The rule handed to the HTTP library is checked instead.
    EXPECT_STREQ(remote::redirect_protocols("https"), "https");
    EXPECT_STREQ(remote::redirect_protocols("http"), "http,https");
}

}  // namespace
