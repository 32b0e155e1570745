#pragma once
// One answer for one page call, carried back to the page exactly once.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace host {

using Json = nlohmann::json;

// Copies share the call: the first resolve() or reject() wins and later ones are ignored. If
// every copy is dropped without an answer, the call is rejected with kDroppedCallText, so that no
// page promise waits forever. Both may be called from any thread; the bridge's `deliver` hops to
// the GTK main thread itself.
class Responder {
public:
    // ok == true: `payload` is the answer; ok == false: `payload` is a JSON string, the error text.
    using Deliver = std::function<void(bool ok, Json payload)>;

    static constexpr const char* kDroppedCallText = "The call was dropped without an answer.";

    explicit Responder(Deliver deliver) : call_(std::make_shared<Call>(std::move(deliver))) {}

    void resolve(Json value) const { call_->finish(true, std::move(value)); }
    void reject(std::string text) const { call_->finish(false, Json(std::move(text))); }
    bool answered() const { return call_->done.load(); }

private:
    struct Call {
        explicit Call(Deliver d) : deliver(std::move(d)) {}
        ~Call() { finish(false, Json(kDroppedCallText)); }
        void finish(bool ok, Json payload) {
            if (done.exchange(true)) return;
            if (deliver) deliver(ok, std::move(payload));
        }
        Deliver deliver;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<Call> call_;
};

}  // namespace host
