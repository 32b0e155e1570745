// Placeholder until the path group is built: its granted calls are rejected clearly.
#include "platform/plugins/plugins.hpp"

namespace platform::plugins {
std::unique_ptr<Plugin> make_path_plugin() { return nullptr; }
}  // namespace platform::plugins
