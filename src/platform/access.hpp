#pragma once
// The page access table: every platform operation a page may call, and the check of one call.
// Groups and operation names are those of the page's `window.platform.core.call(group,
// operation, args)` (docs/platform-api.md). Everything not listed is refused, among it
// clipboard.read_text, fs.write_file, fs.remove, fs.rename, window.hide and window.set_title.
#include <array>
#include <string>
#include <string_view>

#include "context/context.hpp"

namespace platform {

struct AccessEntry {
    std::string_view group;
    std::string_view operation;
};

// All granted to the window pattern "main" (only the window labelled "main") and only for pages
// served from the program's own scheme.
inline constexpr std::array<AccessEntry, 113> kPageAccessTable{{
    // application (9)
    {"app", "show"},
    {"app", "bundle_type"},
    {"app", "identifier"},
    {"app", "name"},
    {"app", "version"},
    {"app", "framework_version"},
    {"app", "default_window_icon"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    // clipboard (2)
    {"clipboard", "clear"},
    {"clipboard", "write_text"},
    // dialogs (5)
    {"dialog", "ask"},
    {"dialog", "confirm"},
    {"dialog", "message"},
    {"dialog", "open"},
    {"dialog", "save"},
    // events (4)
    {"event", "emit"},
    {"event", "emit_to"},
    {"event", "listen"},
    {"event", "unlisten"},
    // file system (8)
    {"fs", "exists"},
    {"fs", "mkdir"},
    {"fs", "read_dir"},
    {"fs", "read_file"},
    {"fs", "read_text_file"},
    {"fs", "read_text_file_lines"},
    {"fs", "read_text_file_lines_next"},
    {"fs", "write_text_file"},
    // images (5)
    {"image", "new"},
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "rgba"},
    {"image", "size"},
    // menus (22)
    {"menu", "new"},
    {"menu", "default"},
    {"menu", "get"},
    {"menu", "append"},
    {"menu", "prepend"},
    {"menu", "insert"},
    {"menu", "items"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "popup"},
    {"menu", "text"},
    {"menu", "is_enabled"},
    {"menu", "is_checked"},
    {"menu", "set_text"},
    {"menu", "set_enabled"},
    {"menu", "set_checked"},
    {"menu", "set_accelerator"},
    {"menu", "set_icon"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_window_menu"},
    {"menu", "set_as_help_menu"},
    {"menu", "set_as_windows_menu"},
    // paths (8)
    {"path", "basename"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "is_absolute"},
    {"path", "join"},
    {"path", "normalize"},
    {"path", "resolve"},
    {"path", "resolve_directory"},
    // process (2)
    {"process", "exit"},
    {"process", "restart"},
    // resources (1)
    {"resources", "close"},
    // SQL (4)
    {"sql", "load"},
    {"sql", "execute"},
    {"sql", "select"},
    {"sql", "close"},
    // tray (11)
    {"tray", "new"},
    {"tray", "get_by_id"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_menu"},
    {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_temp_dir_path"},
    {"tray", "set_title"},
    {"tray", "set_tooltip"},
    {"tray", "set_visible"},
    // web view (4)
    {"webview", "get_all_webviews"},
    {"webview", "toggle_devtools"},
    {"webview", "position"},
    {"webview", "size"},
    // window (28)
    {"window", "get_all_windows"},
    {"window", "show"},
    {"window", "close"},
    {"window", "toggle_maximize"},
    {"window", "is_always_on_top"},
    {"window", "is_closable"},
    {"window", "is_decorated"},
    {"window", "is_enabled"},
    {"window", "is_focused"},
    {"window", "is_fullscreen"},
    {"window", "is_maximizable"},
    {"window", "is_maximized"},
    {"window", "is_minimizable"},
    {"window", "is_minimized"},
    {"window", "is_resizable"},
    {"window", "is_visible"},
    {"window", "inner_position"},
    {"window", "inner_size"},
    {"window", "outer_position"},
    {"window", "outer_size"},
    {"window", "scale_factor"},
    {"window", "theme"},
    {"window", "title"},
    {"window", "available_monitors"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "monitor_from_point"},
    {"window", "cursor_position"},
}};

// The only window label the table's pattern matches.
inline constexpr std::string_view kGrantedWindowLabel = "main";
static_assert(kGrantedWindowLabel == context::kMainWindowLabel,
              "the access table's window pattern must name the window");

// Whether a page call is allowed: the table holds (group, operation), the calling window is
// "main" and the page came from the program's own scheme.
constexpr bool page_call_allowed(std::string_view group, std::string_view operation, std::string_view window_label,
                                 bool from_own_scheme) {
    if (!from_own_scheme || window_label != kGrantedWindowLabel) return false;
    for (const auto& entry : kPageAccessTable)
        if (entry.group == group && entry.operation == operation) return true;
    return false;
}

// The rejection a refused call gets.
inline std::string refusal_text(std::string_view group, std::string_view operation) {
    return "Not allowed: " + std::string(group) + "." + std::string(operation);
}

}  // namespace platform
