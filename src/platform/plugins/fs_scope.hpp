#pragma once
// Which paths the page's file operations may touch. The build-time scope admits nothing by
// itself: a window may read exactly the files its open dialog returned last and write exactly
// the file its save dialog returned last, until that dialog is used again (a cancelled dialog
// admits nothing).
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform::plugins {

enum class Access { read, write };

class FsScope {
public:
    // What a dialog of the window returned; an empty list for a cancelled dialog.
    void picked_for_reading(const std::string& window, const std::vector<std::filesystem::path>& paths);
    void picked_for_writing(const std::string& window, const std::filesystem::path* path);

    // The path to use when the scope admits it, else the refusal the page sees.
    vantorell::Result<std::filesystem::path> admit(const std::string& window, const std::string& path,
                                                   Access access) const;
    // True when either kind of access admits the path (used by the existence test).
    bool admits_any(const std::string& window, const std::string& path) const;

private:
    struct Picked {
        std::vector<std::filesystem::path> readable;
        std::vector<std::filesystem::path> writable;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Picked> windows_;
};

// A path as the scope compares it: absolute and lexically normal; empty when not absolute.
std::filesystem::path scope_form(const std::filesystem::path& path);

// `text` between double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text);

}  // namespace platform::plugins
