#pragma once
// A stand-in for the remote record service, served on 127.0.0.1 at a port of its own:
// collections of records in memory, answers a test scripts in advance (status, body, an endless
// wait), redirect chains, and every request it received for the test to inspect.
//
// Paths: GET/POST /api/records/<collection>, PUT/DELETE /api/records/<collection>/<id>,
// POST /api/terms/accept, and /hop/<n>/<path>, which redirects n times before reaching <path>.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace testing_support {

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::multimap<std::string, std::string> headers;  // names as httplib reports them

    std::string header(const std::string& name) const;  // "" when absent; name is case-blind
};

// One scripted answer: used by the next request in place of the service's own behaviour.
struct ScriptedAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool hang = false;  // accept the request and answer only at release_hanging() or teardown
    // Sent as the answer's Location: with a 3xx status, a redirect.
    std::optional<std::string> location = std::nullopt;
};

class RemoteDouble {
public:
    enum class Transport { http, https_self_signed };

    explicit RemoteDouble(Transport transport = Transport::http);
    ~RemoteDouble();
    RemoteDouble(const RemoteDouble&) = delete;
    RemoteDouble& operator=(const RemoteDouble&) = delete;

    // "http://127.0.0.1:<port>" (https for the self-signed transport), no trailing slash.
    std::string base_url() const;
    int port() const { return port_; }

    // Queues answers; each request takes the next one before the service logic runs.
    void script(ScriptedAnswer answer);

    // Puts an element (any JSON value) into a collection's list as the service would hand it out.
    void seed(const std::string& collection, nlohmann::ordered_json element);
    // The elements of a collection, in list order.
    std::vector<nlohmann::ordered_json> collection(const std::string& name) const;

    std::vector<ReceivedRequest> requests() const;
    // Waits until at least `count` requests have arrived (or the double is torn down).
    void wait_for_requests(std::size_t count) const;
    // Lets every hanging answer go.
    void release_hanging();

private:
    struct Answer {
        int status;
        std::string body;
        std::string content_type;
        std::optional<std::string> location;
    };
    Answer handle(const ReceivedRequest& request);
    Answer service(const ReceivedRequest& request);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool released_ = false;
    std::deque<ScriptedAnswer> scripted_;
    std::vector<ReceivedRequest> requests_;
    std::map<std::string, std::vector<nlohmann::ordered_json>> collections_;
    std::int64_t next_id_ = 1;
};

// A one-answer-per-connection HTTP server on raw sockets that records each request exactly as
// its bytes arrived: header names in their letter case and order, and proxy-form targets.
class RawCaptureServer {
public:
    // Answers each request with a 200 carrying `answer_body`, or with `raw_answer` byte for byte,
    // followed by `filler_bytes` spaces made 64 KiB at a time (never held whole), or as many as
    // the client takes before it closes the connection.
    explicit RawCaptureServer(std::string answer_body = "{}", std::optional<std::string> raw_answer = std::nullopt,
                              std::uint64_t filler_bytes = 0);
    ~RawCaptureServer();
    RawCaptureServer(const RawCaptureServer&) = delete;
    RawCaptureServer& operator=(const RawCaptureServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;
    std::vector<std::string> requests() const;  // each request's head and body, verbatim

private:
    void serve();

    int listener_ = -1;
    int port_ = 0;
    std::string answer_;
    std::uint64_t filler_bytes_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace testing_support
