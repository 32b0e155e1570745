// The page's file-system group. Every operation names a path that the window's last open
// dialog (reading) or save dialog (writing) returned; anything else is refused before the
// disk is touched. The work runs on the group's worker thread.
#include <glib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"

namespace platform::plugins {
namespace {

namespace fs = std::filesystem;

// Text as the page gets it: invalid UTF-8 sequences become U+FFFD, as a browser's decoder does.
std::string valid_utf8(const std::string& bytes) {
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
    gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

std::string io_error(const char* what, const fs::path& path, const std::error_code& ec) {
    return std::string(what) + " " + quoted(path.string()) + ": " + ec.message();
}

vantorell::Result<std::string> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(io_error("failed to open", path, std::error_code(errno, std::generic_category())));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::unexpected(io_error("failed to read", path, std::error_code(errno, std::generic_category())));
    return buffer.str();
}

struct LineReader {
    std::mutex mutex;
    std::ifstream in;
};

class FsPlugin final : public Plugin {
public:
    std::string_view group() const override { return "fs"; }

    void setup(PluginHost& host) override {
        scope_ = shared_fs_scope(host.app());
        worker_ = std::make_unique<SerialWorker>();
    }

    void handle(const std::string& operation, const Json& args, CallContext& call, Responder responder) override {
        if (!scope_) {
            responder.reject("The file-system group is not set up.");
            return;
        }
        if (operation == "read_text_file_lines_next") {
            auto rid = rid_arg(args, "rid");
            auto reader = rid ? call.host.resources().get<LineReader>(*rid) : nullptr;
            if (!reader) {
                responder.reject(missing_arg("fs", operation, "rid", "an open line reader"));
                return;
            }
            worker_->post([reader, responder] {
                std::lock_guard lock(reader->mutex);
                std::string line;
                if (!std::getline(reader->in, line)) {
                    if (reader->in.bad()) responder.reject("failed to read the next line");
                    else responder.resolve(nullptr);
                    return;
                }
                if (!line.empty() && line.back() == '\r') line.pop_back();
                responder.resolve(valid_utf8(line));
            });
            return;
        }

        auto path_text = text_arg(args, "path");
        if (!path_text) {
            responder.reject(missing_arg("fs", operation, "path", "a path text"));
            return;
        }
        const bool writes = operation == "write_text_file" || operation == "mkdir";
        vantorell::Result<fs::path> admitted = std::unexpected(std::string());
        if (operation == "exists") {
            // The existence test is a read of either picked file.
            admitted = scope_->admit(call.window_label, *path_text, Access::read);
            if (!admitted) admitted = scope_->admit(call.window_label, *path_text, Access::write);
        } else {
            admitted = scope_->admit(call.window_label, *path_text, writes ? Access::write : Access::read);
        }
        if (!admitted) {
            responder.reject(admitted.error());
            return;
        }
        fs::path path = *admitted;
        ResourceTable* resources = &call.host.resources();

        if (operation == "write_text_file") {
            auto data = text_arg(args, "data");
            if (!data) {
                responder.reject(missing_arg("fs", operation, "data", "a text"));
                return;
            }
            bool append = false;
            if (args.contains("options") && args["options"].is_object())
                append = bool_arg(args["options"], "append").value_or(false);
            worker_->post([path, data = std::move(*data), append, responder] {
                std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
                if (!out) {
                    responder.reject(io_error("failed to open", path, std::error_code(errno, std::generic_category())));
                    return;
                }
                out.write(data.data(), static_cast<std::streamsize>(data.size()));
                out.close();
                if (!out) {
                    responder.reject(io_error("failed to write", path, std::error_code(errno, std::generic_category())));
                    return;
                }
                responder.resolve(nullptr);
            });
            return;
        }

        bool recursive = false;
        if (args.contains("options") && args["options"].is_object())
            recursive = bool_arg(args["options"], "recursive").value_or(false);

        worker_->post([operation, path, recursive, resources, responder] {
            std::error_code ec;
            if (operation == "exists") {
                bool found = fs::exists(path, ec);
                if (ec) responder.reject(io_error("failed to look up", path, ec));
                else responder.resolve(found);
            } else if (operation == "mkdir") {
                if (recursive) fs::create_directories(path, ec);
                else fs::create_directory(path, ec);
                if (ec) responder.reject(io_error("failed to create the directory", path, ec));
                else responder.resolve(nullptr);
            } else if (operation == "read_dir") {
                Json entries = Json::array();
                for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
                    std::error_code type_ec;
                    entries.push_back({{"name", valid_utf8(it->path().filename().string())},
                                       {"isDirectory", it->is_directory(type_ec)},
                                       {"isFile", it->is_regular_file(type_ec)},
                                       {"isSymlink", it->is_symlink(type_ec)}});
                }
                if (ec) responder.reject(io_error("failed to list", path, ec));
                else responder.resolve(std::move(entries));
            } else if (operation == "read_file" || operation == "read_text_file") {
                auto bytes = read_all(path);
                if (!bytes) {
                    responder.reject(bytes.error());
                } else if (operation == "read_text_file") {
                    responder.resolve(valid_utf8(*bytes));
                } else {
                    Json array = Json::array();
                    for (unsigned char c : *bytes) array.push_back(c);
                    responder.resolve(std::move(array));
                }
            } else if (operation == "read_text_file_lines") {
                auto reader = std::make_shared<LineReader>();
                reader->in.open(path, std::ios::binary);
                if (!reader->in) {
                    responder.reject(io_error("failed to open", path, std::error_code(errno, std::generic_category())));
                    return;
                }
                responder.resolve(resources->add(reader));
            } else {
                responder.reject(not_supported("fs", operation));
            }
        });
    }

private:
    std::shared_ptr<FsScope> scope_;
    std::unique_ptr<SerialWorker> worker_;
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace platform::plugins
