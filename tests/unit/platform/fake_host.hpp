#pragma once
// A plugin host without a window, for plugin tests on real files: the plugins' resources, an
// application handle in a temporary folder, and calls answered through a real Responder.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "context/context.hpp"
#include "platform/plugin.hpp"
#include "support/test_app.hpp"

namespace fake_host {

class FakeHost final : public platform::PluginHost {
public:
    host::AppHandle& app() override { return app_; }
    platform::ResourceTable& resources() override { return resources_; }
    const context::AppContext& context() const override { return context_; }
    GtkWindow* window(std::string_view) override { return nullptr; }
    WebKitWebView* web_view(std::string_view) override { return nullptr; }
    void eval_in_page(std::string_view, std::string) override {}
    void run_on_main(std::function<void()> work) override { work(); }

private:
    testing_support::TestApp app_;
    platform::ResourceTable resources_;
    context::AppContext context_;
};

struct Answer {
    bool ok = false;
    platform::Json value;
    std::thread::id thread;  // where the answer was given
};

// The answer to one call, or nothing when none came within `limit` (the call still runs on).
inline std::optional<Answer> call_within(platform::Plugin& plugin, FakeHost& plugin_host, const std::string& operation,
                                         const platform::Json& args, std::chrono::milliseconds limit,
                                         const std::string& window = "main") {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    host::Responder responder([answered](bool ok, platform::Json value) {
        answered->set_value({ok, std::move(value), std::this_thread::get_id()});
    });
    platform::CallContext context{window, "vantorell://localhost/application.html", nullptr, nullptr, plugin_host};
    plugin.handle(operation, args, context, responder);
    responder = host::Responder(nullptr);  // only the plugin's copy is left
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace fake_host
