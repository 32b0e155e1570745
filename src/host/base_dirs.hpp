#pragma once
// XDG base directories, resolved the way the desktop does.
#include <filesystem>

#include "base/result.hpp"

namespace host {

// $XDG_CONFIG_HOME, else $HOME/.config (an absolute path; relative values are ignored).
vantorell::Result<std::filesystem::path> user_config_dir();
// $XDG_DATA_HOME, else $HOME/.local/share.
vantorell::Result<std::filesystem::path> user_data_dir();

}  // namespace host
