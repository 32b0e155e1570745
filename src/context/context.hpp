#pragma once
// The build-time description of the application: identity, its one window, the default window
// icon, the injected page scripts and the embedded assets. Made once at start-up, read-only after.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace context {

struct Version {
    int major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
    std::string label;  // "main"
    std::string page;   // "index.html"
    std::string title;  // "vantorell"
    int width = 0;      // inner size, logical pixels
    int height = 0;
    bool resizable = true;
    bool decorated = true;
    bool visible = true;
    bool focused = true;
};

// The label of the program's one window; the page access table grants its calls to this label.
inline constexpr std::string_view kMainWindowLabel = "main";

inline constexpr int kIconSide = 32;

struct AppContext {
    std::string product_name;
    std::string version_text;
    Version version;
    std::string identifier;
    std::vector<WindowConfig> windows;  // exactly one: "main"
    // 32 x 32 RGBA, rows from the top, every pixel opaque.
    std::array<std::uint8_t, kIconSide * kIconSide * 4> default_window_icon{};
    // Run in every page of the program's own scheme before its scripts, in this order:
    // core, clipboard, dialog, fs, process, sql.
    std::vector<std::string_view> injected_scripts;
};

// Builds the context; fails only when a built-in value does not parse.
vantorell::Result<AppContext> make_context();

// "1.2.0" -> {1, 2, 0}; anything but three dot-separated decimal numbers fails.
vantorell::Result<Version> parse_version(std::string_view text);

// The decompressed bytes of the embedded asset at `path` ("/index.html"), or nothing when the
// table has no entry of exactly that path. Fails only when a stored stream is corrupt.
std::optional<std::string> find_asset(std::string_view path);

// The content type served for a path, from its extension.
std::string_view content_type_for(std::string_view path);

// Paths of all embedded assets, in table order.
std::vector<std::string_view> asset_paths();

}  // namespace context
