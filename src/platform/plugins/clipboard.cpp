// The page's clipboard group: writing text and clearing. Reading is not granted to the page,
// so the bridge refuses it before it gets here.
#include <gtk/gtk.h>

#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"

namespace platform::plugins {
namespace {

class ClipboardPlugin final : public Plugin {
public:
    std::string_view group() const override { return "clipboard"; }

    void handle(const std::string& operation, const Json& args, CallContext&, Responder responder) override {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (operation == "write_text") {
            auto text = text_arg(args, "text");
            if (!text) {
                responder.reject(missing_arg("clipboard", operation, "text", "a text"));
                return;
            }
            gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
            responder.resolve(nullptr);
        } else if (operation == "clear") {
            // Owning an empty text also empties what another program put there.
            gtk_clipboard_set_text(clipboard, "", 0);
            responder.resolve(nullptr);
        } else {
            responder.reject(not_supported("clipboard", operation));
        }
    }
};

}  // namespace

std::unique_ptr<Plugin> make_clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace platform::plugins
