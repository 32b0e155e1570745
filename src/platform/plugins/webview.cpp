// Placeholder until the webview group is built: its granted calls are rejected clearly.
#include "platform/plugins/plugins.hpp"

namespace platform::plugins {
std::unique_ptr<Plugin> make_webview_plugin() { return nullptr; }
}  // namespace platform::plugins
