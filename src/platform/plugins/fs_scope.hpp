#pragma once
// Which paths the page's file operations may touch. The build-time scope admits nothing by
// itself: a window may read exactly the files its open dialog returned last and write exactly
// the file its save dialog returned last, until that dialog is used again (a cancelled dialog
// admits nothing).
//
// A picked file is the file that was picked: its links are resolved when it is picked, and its
// device and inode kept when it existed then, so the file operations can open it without
// following any link and refuse whatever has taken its place since.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform::plugins {

enum class Access { read, write };

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A file the scope admits, as it was when it was picked.
struct PickedFile {
    std::filesystem::path page_path;       // as the page names it, in scope form
    std::filesystem::path path;            // where it was found at the pick, every link resolved
    std::optional<FileIdentity> identity;  // none when no file was there at the pick
};

class FsScope {
public:
    // What a dialog of the window returned; an empty list for a cancelled dialog.
    void picked_for_reading(const std::string& window, const std::vector<std::filesystem::path>& paths);
    void picked_for_writing(const std::string& window, const std::filesystem::path* path);

    // The picked file when the scope admits the path, else the refusal the page sees.
    vantorell::Result<PickedFile> admit(const std::string& window, const std::string& path, Access access) const;
    // True when either kind of access admits the path (used by the existence test).
    bool admits_any(const std::string& window, const std::string& path) const;
    // A file a write of the page made where none was: later writes must find that one.
    void made(const std::string& window, const PickedFile& file, FileIdentity identity);

private:
    struct Picked {
        std::vector<PickedFile> readable;
        std::vector<PickedFile> writable;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Picked> windows_;
};

// A path as the scope compares it: absolute and lexically normal; empty when not absolute.
std::filesystem::path scope_form(const std::filesystem::path& path);

// `text` between double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text);

}  // namespace platform::plugins
