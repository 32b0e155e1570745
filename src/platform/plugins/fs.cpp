// The page's file-system group. Every operation names a path that the window's last open
// dialog (reading) or save dialog (writing) returned; anything else is refused before the
// disk is touched. The work runs on the group's worker thread.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/plugins/plugins.hpp"
#include "platform/plugins/support.hpp"
#include "secret/wipe.hpp"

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

std::string errno_error(const char* what, const fs::path& path) {
    return io_error(what, path, std::error_code(errno, std::generic_category()));
}

// An open descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Opens `path` for the page only when it is a regular file (after following links): a device
// such as /dev/zero would never end, a FIFO would hold the group's worker (and with it every later
// file operation) until some other program writes to it. The open itself does not wait, then the
// descriptor is made blocking again for the plain reads and writes that follow.
vantorell::Result<Fd> open_regular(const fs::path& path, int flags, struct stat& info) {
    Fd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    if (fd.get() < 0) return std::unexpected(errno_error("failed to open", path));
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_error("failed to look up", path));
    if (!S_ISREG(info.st_mode))
        return std::unexpected("failed to open " + quoted(path.string()) + ": not a regular file");
    int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return std::unexpected(errno_error("failed to open", path));
    return fd;
}

std::string too_large(const fs::path& path) {
    return "failed to read " + quoted(path.string()) + ": the file is larger than " +
           std::to_string(kPageFileReadLimit >> 20) + " MiB";
}

vantorell::Result<std::string> read_all(const fs::path& path) {
    struct stat info {};
    auto fd = open_regular(path, O_RDONLY, info);
    if (!fd) return std::unexpected(fd.error());
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > kPageFileReadLimit)
        return std::unexpected(too_large(path));
    // The size is a hint (one byte more sees the end at once): a file that grows while it is read
    // still stops at the cap.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t used = 0;
    while (true) {
        if (used == bytes.size()) {
            if (used > kPageFileReadLimit) return std::unexpected(too_large(path));
            bytes.resize(std::min(bytes.size() * 2, kPageFileReadLimit + 1));
        }
        ssize_t got = ::read(fd->get(), bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(errno_error("failed to read", path));
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    return bytes;
}

// Writes a file that the page asked for. A file made here is readable by its owner only (0600):
// the export holds every password of the session in clear. A replaced file gets the same mode,
// whatever it had, since its content is now the page's; an appended one keeps its own.
vantorell::Result<void> write_all(const fs::path& path, const std::string& data, bool append) {
    struct stat info {};
    auto fd = open_regular(path, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), info);
    if (!fd) return std::unexpected(fd.error());
    if (!append) {
        if (::fchmod(fd->get(), 0600) != 0) return std::unexpected(errno_error("failed to protect", path));
        if (::ftruncate(fd->get(), 0) != 0) return std::unexpected(errno_error("failed to write", path));
    }
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t put = ::write(fd->get(), data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return std::unexpected(errno_error("failed to write", path));
        done += static_cast<std::size_t>(put);
    }
    if (::close(fd->release()) != 0) return std::unexpected(errno_error("failed to write", path));
    return {};
}

// One open file read line by line; the whole run stops at the same cap as a whole-file read.
struct LineReader {
    std::mutex mutex;
    std::FILE* file = nullptr;
    fs::path path;
    std::size_t consumed = 0;
    ~LineReader() {
        if (file) std::fclose(file);
    }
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
                int c = 0;
                while ((c = std::fgetc(reader->file)) != EOF && c != '\n') {
                    if (++reader->consumed > kPageFileReadLimit) {
                        responder.reject(too_large(reader->path));
                        return;
                    }
                    line.push_back(static_cast<char>(c));
                }
                if (c == EOF && std::ferror(reader->file)) {
                    responder.reject("failed to read the next line");
                    return;
                }
                if (c == EOF && line.empty()) {
                    responder.resolve(nullptr);
                    return;
                }
                ++reader->consumed;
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
                auto written = write_all(path, data, append);
                if (!written) responder.reject(written.error());
                else responder.resolve(nullptr);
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
                    // As bytes, which the bridge hands to the page as an ArrayBuffer: as a JSON
                    // array a byte took some 40 times its size on the way.
                    Json binary = Json::binary(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
                    vantorell::secret::wipe(*bytes);
                    responder.resolve(std::move(binary));
                }
            } else if (operation == "read_text_file_lines") {
                struct stat info {};
                auto fd = open_regular(path, O_RDONLY, info);
                if (!fd) {
                    responder.reject(fd.error());
                    return;
                }
                if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > kPageFileReadLimit) {
                    responder.reject(too_large(path));
                    return;
                }
                auto reader = std::make_shared<LineReader>();
                reader->path = path;
                reader->file = ::fdopen(fd->get(), "rb");
                if (!reader->file) {
                    responder.reject(errno_error("failed to open", path));
                    return;
                }
                fd->release();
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
