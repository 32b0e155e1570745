#pragma once
// One factory per plugin group. Each is defined in src/platform/plugins/<group>.cpp; a factory
// that returns nullptr leaves its group unserved (granted calls to it are rejected clearly).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "host/app_handle.hpp"
#include "platform/plugin.hpp"

namespace platform::plugins {

// The largest file the page may read (128 MiB). A snapshot of 100,000 records is about 40 MB and
// real vaults hold a few thousand at most; the text then exists a few times over on its way to the
// page (file bytes, the bridge's answer, the page's string), so the cap keeps that under a GiB.
inline constexpr std::size_t kPageFileReadLimit = std::size_t{128} << 20;
// The most files the page may hold open for reading line by line at once (each holds a
// descriptor until it is read to its end or released); the pages read none that way.
inline constexpr int kPageLineReaderCap = 8;

// The five that start-up registers, in its order.
std::unique_ptr<Plugin> make_process_plugin();
std::unique_ptr<Plugin> make_fs_plugin();
std::unique_ptr<Plugin> make_dialog_plugin();
std::unique_ptr<Plugin> make_clipboard_plugin();
// The SQL group opens the one store file that `store_path` names for the application; start-up
// hands in the store rule, which belongs to the vault, not to the platform.
using StorePathRule = std::function<vantorell::Result<std::string>(const AppHandle&)>;
std::unique_ptr<Plugin> make_sql_plugin(StorePathRule store_path);

// Always present; the builder registers them itself, before the five above.
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_image_plugin();
std::unique_ptr<Plugin> make_menu_plugin();
std::unique_ptr<Plugin> make_tray_plugin();
std::unique_ptr<Plugin> make_window_plugin();

}  // namespace platform::plugins
