// The remote record service double and the raw request recorder.
#include "support/remote_double.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <regex>
#include <stdexcept>

namespace testing_support {

namespace {

using Json = nlohmann::ordered_json;

// Deleters let the unique_ptrs free the OpenSSL key and certificate on every exit, including the
// throws in self_signed_certificate.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};

// A fresh P-256 key and a certificate for 127.0.0.1 signed by that key itself: a TLS server
// that no public root vouches for.
std::pair<std::unique_ptr<X509, CertFree>, std::unique_ptr<EVP_PKEY, KeyFree>> self_signed_certificate() {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) throw std::runtime_error("cannot make a test key");
    std::unique_ptr<X509, CertFree> cert(X509_new());
    // The version field counts from zero, so 2 marks an X.509 v3 certificate, the form that
    // carries extensions such as the subject alternative name below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour before now until a day after, so a small clock difference does not reject
    // it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equal to subject, and signing with the certificate's own key below, make it
    // self-issued.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
        X509_add_ext(cert.get(), san, -1);
        X509_EXTENSION_free(san);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign the test certificate");
    return {std::move(cert), std::move(key)};
}

// Yields false, rather than throwing, for non-objects, a missing id, or a non-integer id such as
// "7" or 7.5, so oddly shaped seeded elements are just skipped.
bool same_id(const Json& element, std::int64_t id) {
    return element.is_object() && element.contains("id") && element["id"].is_number_integer() &&
           element["id"].get<std::int64_t>() == id;
}

}  // namespace

// Linear, case-blind scan returning the first match in multimap order; an absent header and an
// empty value both give "".
std::string ReceivedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return "";
}

// server_ holds either kind of server behind the same pointer, so the routing below is shared by
// both transports.
RemoteDouble::RemoteDouble(Transport transport) : tls_(transport == Transport::https_self_signed) {
    if (tls_) {
        auto [cert, key] = self_signed_certificate();
        server_ = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Runs on the server's threads; an answer with an empty body sets no content at all.
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
        ReceivedRequest request{req.method, req.path, req.body, {req.headers.begin(), req.headers.end()}};
        Answer answer = handle(request);
        res.status = answer.status;
        if (answer.location) res.set_header("Location", *answer.location);
        if (!answer.body.empty()) res.set_content(answer.body, answer.content_type.c_str());
    };
    // The ".*" patterns send every path of these four methods into handle.
    server_->Get(".*", route);
    server_->Post(".*", route);
    server_->Put(".*", route);
    server_->Delete(".*", route);
    // The port is picked by the system and bound on loopback only.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the remote double cannot bind to 127.0.0.1");
    // Serving runs on its own thread; spinning until is_running means base_url can be used as soon
    // as the constructor returns.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
}

// Releasing first wakes any handler blocked on a hanging answer, so it can return before the
// server stops and its thread is joined.
RemoteDouble::~RemoteDouble() {
    release_hanging();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string RemoteDouble::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Answers queue in order; handle takes them from the front.
void RemoteDouble::script(ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    scripted_.push_back(std::move(answer));
}

// Collections are created on first use.
void RemoteDouble::seed(const std::string& collection, Json element) {
    std::lock_guard lock(mutex_);
    collections_[collection].push_back(std::move(element));
}

// Returns a copy; an unknown name gives an empty list without creating the collection, unlike
// service, which does.
std::vector<Json> RemoteDouble::collection(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = collections_.find(name);
    return it == collections_.end() ? std::vector<Json>{} : it->second;
}

std::vector<ReceivedRequest> RemoteDouble::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// released_ also ends the wait, so it returns after release_hanging even when fewer requests came.
void RemoteDouble::wait_for_requests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return requests_.size() >= count || released_; });
}

void RemoteDouble::release_hanging() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

// Example: /hop/3/api/x answers Location /hop/2/api/x, then /hop/1/api/x, which answers Location
// /api/x; a count of 0 or 1 goes straight to the rest.
RemoteDouble::Answer RemoteDouble::handle(const ReceivedRequest& request) {
    static const std::regex hop(R"(^/hop/(\d+)(/.*)$)");
    std::smatch match;
    if (std::regex_match(request.path, match, hop)) {
        // A redirect is not the service's answer: it is not recorded as a request and takes no
        // scripted answer. 307 keeps the method and body.
        int left = std::stoi(match[1]);
        std::string rest = match[2];
        return {307, "moved on", "text/plain", left <= 1 ? rest : "/hop/" + std::to_string(left - 1) + rest};
    }
    std::optional<ScriptedAnswer> scripted;
    {
        std::unique_lock lock(mutex_);
        // The request is recorded and waiters are notified before any scripted answer is taken, so
        // wait_for_requests also sees a request that then hangs.
        requests_.push_back(request);
        changed_.notify_all();
        if (!scripted_.empty()) {
            scripted = std::move(scripted_.front());
            scripted_.pop_front();
        }
        // The wait gives up the mutex, so other requests and calls keep going while this one
        // hangs.
        if (scripted && scripted->hang) changed_.wait(lock, [&] { return released_; });
    }
    // A scripted answer is sent with its status, body and content type in place of the service
    // logic.
    if (scripted) return {scripted->status, scripted->body, scripted->content_type, std::nullopt};
    return service(request);
}

// What a well-behaved service does with the request.
RemoteDouble::Answer RemoteDouble::service(const ReceivedRequest& request) {
    static const std::regex collection_path(R"(^/api/records/([^/]+)$)");
    static const std::regex record_path(R"(^/api/records/([^/]+)/(-?\d+)$)");
    auto json_answer = [](int status, const Json& body) { return Answer{status, body.dump(), "application/json", {}}; };
    // The lock is held for the whole of the service logic, which touches collections_ and
    // next_id_.
    std::lock_guard lock(mutex_);
    std::smatch match;
    if (request.path == "/api/terms/accept" && request.method == "POST") return json_answer(200, Json::object());
    if (std::regex_match(request.path, match, collection_path)) {
        // operator[] creates an empty collection, so a GET on an unknown one answers {"records":
        // []}.
        auto& records = collections_[match[1]];
        if (request.method == "GET") return json_answer(200, Json{{"records", records}});
        if (request.method == "POST") {
            Json body = Json::parse(request.body, nullptr, false);
            if (!body.is_object()) return json_answer(400, Json{{"error", "bad body"}});
            // Ids are shared by all collections, start at 1 and are never reused, even after a
            // delete.
            std::int64_t id = next_id_++;
            // Only data and owner_id are kept; when either is absent it is stored as "".
            records.push_back(
                Json{{"id", id}, {"data", body.value("data", "")}, {"owner_id", body.value("owner_id", "")}});
            return json_answer(201, Json{{"id", id}});
        }
    }
    if (std::regex_match(request.path, match, record_path)) {
        auto& records = collections_[match[1]];
        std::int64_t id = std::stoll(match[2]);
        auto it = std::find_if(records.begin(), records.end(), [&](const Json& e) { return same_id(e, id); });
        if (it == records.end()) return json_answer(404, Json{{"error", "no such record"}});
        Json body = Json::parse(request.body, nullptr, false);
        // PUT and DELETE both need an object body whose owner_id equals the stored one; a missing
        // owner_id counts as "" on either side. Other methods on a record path get past this check
        // only to end in the 404 below.
        if (!body.is_object() || body.value("owner_id", "") != it->value("owner_id", "")) {
            return json_answer(403, Json{{"error", "not the owner"}});
        }
        if (request.method == "PUT") {
            (*it)["data"] = body.value("data", "");
            return json_answer(200, Json::object());
        }
        if (request.method == "DELETE") {
            records.erase(it);
            return json_answer(200, Json::object());
        }
    }
    return json_answer(404, Json{{"error", "not found"}});
}

// ---------------------------------------------------------------------------------------------

RawCaptureServer::RawCaptureServer(std::string answer_body, std::optional<std::string> raw_answer,
                                   std::uint64_t filler_bytes)
    : answer_(raw_answer ? std::move(*raw_answer)
                         : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(answer_body.size()) + "\r\nConnection: close\r\n\r\n" + answer_body),
      filler_bytes_(filler_bytes) {
    // Port 0 lets the kernel choose; getsockname then reads back the chosen port.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the capture server cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// shutdown makes the blocked accept4 fail, so serve returns and the join finishes before the
// descriptor is closed.
RawCaptureServer::~RawCaptureServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

std::string RawCaptureServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RawCaptureServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Connections are served one at a time, each answered once and then closed.
void RawCaptureServer::serve() {
    for (;;) {
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;  // shut down
        std::string received;
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        // Reads until the head and Content-Length body bytes have arrived, or the peer closes or
        // errors. Example: with head_end 100 and Content-Length 5, wanted is 100 + 4 + 5 = 109.
        while (wanted == std::string::npos || received.size() < wanted) {
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            received.append(buffer, static_cast<std::size_t>(got));
            std::size_t head_end = received.find("\r\n\r\n");
            if (wanted == std::string::npos && head_end != std::string::npos) {
                std::size_t body_length = 0;
                std::string head = received.substr(0, head_end);
                for (std::size_t pos = 0; pos < head.size();) {
                    std::size_t end = head.find("\r\n", pos);
                    std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                    // Only Content-Length sizes the body; a request without it is taken as its
                    // head alone.
                    if (strncasecmp(line.c_str(), "content-length:", 15) == 0)
                        body_length = std::stoul(line.substr(15));
                    if (end == std::string::npos) break;
                    pos = end + 2;
                }
                wanted = head_end + 4 + body_length;
            }
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(received);
        }
        // MSG_NOSIGNAL keeps a closed client from raising SIGPIPE; whether this send failed only
        // decides whether any filler follows.
        bool sent = ::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL) >= 0;
        const std::string filler(64 * 1024, ' ');
        // Filler goes out in pieces of at most 64 KiB, and stops once a send fails or returns 0,
        // such as when the client has closed.
        for (std::uint64_t left = filler_bytes_; sent && left > 0;) {
            std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
            ssize_t put = ::send(connection, filler.data(), piece, MSG_NOSIGNAL);
            sent = put > 0;
            if (sent) left -= static_cast<std::uint64_t>(put);
        }
        ::close(connection);
    }
}

}  // namespace testing_support
