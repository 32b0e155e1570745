/*
 * Records, per window label, the files the window's last open and save dialogs returned, and
 * decides whether a path the page names may be read or written. Each dialog result is brought to
 * scope form and passed through as_picked, which resolves its links and keeps its device and
 * inode, and then replaces that window's list under the mutex. admit matches the page's path, in
 * scope form, against the page_path of that list. made later stamps the identity of a file that a
 * write created.
 */
#include "platform/plugins/fs_scope.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform::plugins {
namespace {

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
    // realpath with a null buffer returns a malloc'd string, which is freed here. The result is
    // empty when any part of the path cannot be resolved, as for a file not yet made.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
}

// The file at `form` as the user picked it: the file a link named then, or, for a file still to
// be made, its name in the folder the links led to.
PickedFile as_picked(std::filesystem::path form) {
    PickedFile file{form, form, std::nullopt};
    if (auto resolved = real_path(form)) {
        struct stat info {};
        if (::stat(resolved->c_str(), &info) == 0) {
            file.path = *resolved;
            file.identity = FileIdentity{info.st_dev, info.st_ino};
        }
    } else if (auto folder = real_path(form.parent_path()); folder && form.has_filename()) {
        file.path = *folder / form.filename();
    }
    return file;
}

}  // namespace

std::filesystem::path scope_form(const std::filesystem::path& path) {
    // A relative path never enters the scope, and /a/./b/../c becomes /a/c.
    if (path.empty() || !path.is_absolute()) return {};
    return path.lexically_normal();
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void FsScope::picked_for_reading(const std::string& window, const std::vector<std::filesystem::path>& paths) {
    std::vector<PickedFile> forms;
    for (const auto& p : paths)
        if (auto form = scope_form(p); !form.empty()) forms.push_back(as_picked(std::move(form)));
    std::lock_guard lock(mutex_);
    windows_[window].readable = std::move(forms);
}

void FsScope::picked_for_writing(const std::string& window, const std::filesystem::path* path) {
    std::vector<PickedFile> forms;
    if (path)
        if (auto form = scope_form(*path); !form.empty()) forms.push_back(as_picked(std::move(form)));
    std::lock_guard lock(mutex_);
    windows_[window].writable = std::move(forms);
}

vantorell::Result<PickedFile> FsScope::admit(const std::string& window, const std::string& path, Access access) const {
    auto form = scope_form(path);
    if (!form.empty()) {
        std::lock_guard lock(mutex_);
        if (auto it = windows_.find(window); it != windows_.end()) {
            const auto& allowed = access == Access::read ? it->second.readable : it->second.writable;
            auto found = std::ranges::find(allowed, form, &PickedFile::page_path);
            if (found != allowed.end()) return *found;
        }
    }
    return std::unexpected("Not allowed: path " + quoted(path) + " was not picked in this window's " +
                           (access == Access::read ? "open" : "save") + " dialog");
}

bool FsScope::admits_any(const std::string& window, const std::string& path) const {
    return admit(window, path, Access::read).has_value() || admit(window, path, Access::write).has_value();
}

void FsScope::made(const std::string& window, const PickedFile& file, FileIdentity identity) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(window); it != windows_.end()) {
        for (auto& writable : it->second.writable)
            if (writable.page_path == file.page_path) writable.identity = identity;
    }
}

}  // namespace platform::plugins
