/*
 * Resolves the user's config and data directories. An absolute path in the variable wins;
 * otherwise the path is `HOME` joined with a fallback. It fails when `HOME` is unset, empty or
 * relative.
 */
#include "host/base_dirs.hpp"

#include <cstdlib>

namespace host {
namespace {

vantorell::Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value) {
        std::filesystem::path path(value);
        // An empty or relative value falls through to the `HOME` fallback.
        if (path.is_absolute()) return path;
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home || !std::filesystem::path(home).is_absolute())
        return vantorell::fail("the home directory could not be determined");
    return std::filesystem::path(home) / fallback;
}

}  // namespace

vantorell::Result<std::filesystem::path> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
vantorell::Result<std::filesystem::path> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

}  // namespace host
