// The page's application group: identity, the default window icon, showing the application,
// and application-event listeners.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "context/context.hpp"
#include "platform/plugins/image.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"

namespace platform::plugins {
namespace {

class AppPlugin final : public Plugin {
public:
    std::string_view group() const override { return "app"; }

    void handle(const std::string& operation, const Json& args, CallContext& call, Responder responder) override {
        const auto& ctx = call.host.context();
        if (operation == "name") {
            responder.resolve(ctx.product_name);
        } else if (operation == "version") {
            responder.resolve(ctx.version_text);
        } else if (operation == "identifier") {
            responder.resolve(ctx.identifier);
        } else if (operation == "framework_version") {
            // Our platform layer is versioned with the program; the web view is WebKitGTK's.
            responder.resolve(std::to_string(webkit_get_major_version()) + "." +
                              std::to_string(webkit_get_minor_version()) + "." +
                              std::to_string(webkit_get_micro_version()));
        } else if (operation == "bundle_type") {
            // The program does not know how it was packaged.
            responder.resolve(nullptr);
        } else if (operation == "default_window_icon") {
            auto image = std::make_shared<Image>();
            image->width = context::kIconSide;
            image->height = context::kIconSide;
            image->rgba.assign(ctx.default_window_icon.begin(), ctx.default_window_icon.end());
            responder.resolve(call.host.resources().add(image));
        } else if (operation == "show") {
            for (const auto& window : ctx.windows)
                if (GtkWindow* w = call.host.window(window.label)) gtk_window_present(w);
            responder.resolve(nullptr);
        } else if (operation == "register_listener") {
            // Application events (reopen, activation) come from desktops this program does not
            // run on; a listener is accepted and never called.
            if (!text_arg(args, "event")) {
                responder.reject(missing_arg("app", operation, "event", "an event name"));
                return;
            }
            responder.resolve(next_listener_++);
        } else if (operation == "remove_listener") {
            responder.resolve(nullptr);
        } else {
            responder.reject(not_supported("app", operation));
        }
    }

private:
    std::atomic<std::uint32_t> next_listener_{1};
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace platform::plugins
