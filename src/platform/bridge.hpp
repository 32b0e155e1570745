#pragma once
// The page bridge: the script message handler of every web view, the parsing of the messages the
// page posts there, the origin and access checks, and the hand-off of each call with its
// responder to a command, a plugin or the resource table.
#include <memory>
#include <string>
#include <vector>

#include "host/responder.hpp"
#include "platform/application.hpp"
#include "platform/plugin.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace platform {

class Bridge;

// Where a message came from. The script message handler is there in every frame of every page
// the view shows, and does not say which sent a message; the page channel exists only in the
// main frame of the program's own pages.
enum class CallFrom { any_frame, main_frame };

// A window as the bridge sees it. The window layer owns it and clears `window` and `view` when
// they are destroyed; it must outlive the content manager it is connected to.
struct BridgeWindow {
    std::string name;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    Bridge* bridge = nullptr;  // set by Bridge::connect
};

class Bridge {
public:
    // The references are the application's own and outlive the bridge; `commands` may still be
    // empty here and be set before the first message arrives.
    Bridge(PluginHost& host, const std::vector<std::unique_ptr<Plugin>>& plugins, const CommandHandler& commands)
        : host_(host), plugins_(plugins), commands_(commands) {}

    // Registers the message handler on `content`, so that its pages' messages reach this bridge
    // as messages of `window`.
    void connect(WebKitUserContentManager* content, BridgeWindow& window);
    // Takes the page channel's calls of `view`, the web view of `window`.
    void connect_view(WebKitWebView* view, BridgeWindow& window);

    // One message as the page posted it; answered exactly once through `responder`.
    void handle_message(const BridgeWindow& window, const std::string& text, Responder responder, CallFrom from);

private:
    Plugin* plugin_for(std::string_view group) const;

    PluginHost& host_;
    const std::vector<std::unique_ptr<Plugin>>& plugins_;
    const CommandHandler& commands_;
};

}  // namespace platform
