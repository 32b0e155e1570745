#include "platform/plugins/fs_scope.hpp"

#include <algorithm>
#include <cstdio>

namespace platform::plugins {

std::filesystem::path scope_form(const std::filesystem::path& path) {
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
    std::vector<std::filesystem::path> forms;
    for (const auto& p : paths)
        if (auto form = scope_form(p); !form.empty()) forms.push_back(std::move(form));
    std::lock_guard lock(mutex_);
    windows_[window].readable = std::move(forms);
}

void FsScope::picked_for_writing(const std::string& window, const std::filesystem::path* path) {
    std::vector<std::filesystem::path> forms;
    if (path)
        if (auto form = scope_form(*path); !form.empty()) forms.push_back(std::move(form));
    std::lock_guard lock(mutex_);
    windows_[window].writable = std::move(forms);
}

vantorell::Result<std::filesystem::path> FsScope::admit(const std::string& window, const std::string& path,
                                                        Access access) const {
    auto form = scope_form(path);
    if (!form.empty()) {
        std::lock_guard lock(mutex_);
        if (auto it = windows_.find(window); it != windows_.end()) {
            const auto& allowed = access == Access::read ? it->second.readable : it->second.writable;
            if (std::ranges::find(allowed, form) != allowed.end()) return form;
        }
    }
    return std::unexpected("Not allowed: path " + quoted(path) + " was not picked in this window's " +
                           (access == Access::read ? "open" : "save") + " dialog");
}

bool FsScope::admits_any(const std::string& window, const std::string& path) const {
    return admit(window, path, Access::read).has_value() || admit(window, path, Access::write).has_value();
}

}  // namespace platform::plugins
