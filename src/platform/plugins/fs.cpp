// The page's file-system group. Every operation names a path that the window's last open
// dialog (reading) or save dialog (writing) returned; anything else is refused before the
// disk is touched. A file is opened without following any link and must be the file that was
// picked (fs_scope.hpp). The work runs on the group's worker thread.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Opens `path` with no symbolic link anywhere on the way (the picked path had its links resolved
// when it was picked, so a link now is something put in its place). Kernels without openat2 still
// refuse a link as the last step.
int open_without_links(const fs::path& path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    return ::open(path.c_str(), flags | O_NOFOLLOW, mode);
}

std::string open_failure(const PickedFile& file) {
    if (errno == ELOOP)
        return "failed to open " + quoted(file.page_path.string()) +
               ": the path now leads through a symbolic link, so it is not the file that was picked";
    return errno_error("failed to open", file.page_path);
}

std::string not_the_picked_file(const PickedFile& file) {
    return "failed to open " + quoted(file.page_path.string()) + ": it is no longer the file that was picked";
}

// Opens the picked file for the page only when it is still the file that was picked and a
// regular one: a device such as /dev/zero would never end, a FIFO would hold the group's worker
// (and with it every later file operation) until some other program writes to it. The open
// itself does not wait, then the descriptor is made blocking again for the plain reads and
// writes that follow. A write finds the picked file, or makes a new one where none is; a file
// that has appeared at the path since the pick is not written.
vantorell::Result<Fd> open_regular(const PickedFile& file, int flags, struct stat& info) {
    flags |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    Fd fd(open_without_links(file.path, flags & ~O_CREAT, 0));
    bool made = false;
    if (fd.get() < 0 && errno == ENOENT && (flags & O_CREAT)) {
        fd = Fd(open_without_links(file.path, flags | O_EXCL, 0600));
        made = fd.get() >= 0;
    }
    if (fd.get() < 0) return std::unexpected(open_failure(file));
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_error("failed to look up", file.page_path));
    if (!made && file.identity != FileIdentity{info.st_dev, info.st_ino})
        return std::unexpected(not_the_picked_file(file));
    if (!S_ISREG(info.st_mode))
        return std::unexpected("failed to open " + quoted(file.page_path.string()) + ": not a regular file");
    int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return std::unexpected(errno_error("failed to open", file.page_path));
    return fd;
}

std::string too_large(const fs::path& path) {
    return "failed to read " + quoted(path.string()) + ": the file is larger than " +
           std::to_string(kPageFileReadLimit >> 20) + " MiB";
}

vantorell::Result<std::string> read_all(const PickedFile& file) {
    const fs::path& path = file.page_path;
    struct stat info {};
    auto fd = open_regular(file, O_RDONLY, info);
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
// whatever it had, since its content is now the page's; an appended one keeps its own. Yields the
// identity of the file written, for the scope to hold a file made here to.
vantorell::Result<FileIdentity> write_all(const PickedFile& file, const std::string& data, bool append) {
    const fs::path& path = file.page_path;
    struct stat info {};
    auto fd = open_regular(file, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), info);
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
    return FileIdentity{info.st_dev, info.st_ino};
}

// The entries of a picked folder, listed through the folder that was picked.
vantorell::Result<Json> list_folder(const PickedFile& folder) {
    const fs::path& path = folder.page_path;
    Fd fd(open_without_links(folder.path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0));
    struct stat info {};
    if (fd.get() < 0) return std::unexpected(open_failure(folder));
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_error("failed to look up", path));
    if (folder.identity != FileIdentity{info.st_dev, info.st_ino}) return std::unexpected(not_the_picked_file(folder));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(io_error("failed to list", path, std::make_error_code(std::errc::not_a_directory)));
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return std::unexpected(errno_error("failed to list", path));
    fd.release();
    Json entries = Json::array();
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat own {
        }, target{};
        const bool known = ::fstatat(::dirfd(dir), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0;
        const bool link = known && S_ISLNK(own.st_mode);
        // As a link is listed: by what it leads to, and as a link.
        const bool reached = link ? ::fstatat(::dirfd(dir), entry->d_name, &target, 0) == 0 : known;
        if (!link) target = own;
        entries.push_back({{"name", valid_utf8(std::string(name))},
                           {"isDirectory", reached && S_ISDIR(target.st_mode)},
                           {"isFile", reached && S_ISREG(target.st_mode)},
                           {"isSymlink", link}});
        errno = 0;
    }
    const int failure = errno;
    ::closedir(dir);
    if (failure != 0)
        return std::unexpected(io_error("failed to list", path, std::error_code(failure, std::generic_category())));
    return entries;
}

// One open file read line by line; the whole run stops at the same cap as a whole-file read. It
// holds one of the group's kPageLineReaderCap places while its file is open, and closes the file
// at its end.
struct LineReader {
    std::mutex mutex;
    std::FILE* file = nullptr;
    fs::path path;
    std::size_t consumed = 0;
    std::shared_ptr<std::atomic<int>> place;  // the group's count of open readers, while one of them

    void finish() {
        if (file) std::fclose(file);
        file = nullptr;
        if (place) place->fetch_sub(1);
        place.reset();
    }
    ~LineReader() { finish(); }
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
                if (!reader->file) {
                    responder.resolve(nullptr);
                    return;
                }
                std::string line;
                int c = 0;
                while ((c = std::fgetc(reader->file)) != EOF && c != '\n') {
                    if (++reader->consumed > kPageFileReadLimit) {
                        reader->finish();
                        responder.reject(too_large(reader->path));
                        return;
                    }
                    line.push_back(static_cast<char>(c));
                }
                const bool failed = c == EOF && std::ferror(reader->file);
                if (c == EOF) reader->finish();
                if (failed) {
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
        vantorell::Result<PickedFile> admitted = std::unexpected(std::string());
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
        const PickedFile file = *admitted;
        const fs::path path = file.page_path;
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
            worker_->post(
                [scope = scope_, window = call.window_label, file, data = std::move(*data), append, responder] {
                    auto written = write_all(file, data, append);
                    if (!written) return responder.reject(written.error());
                    if (!file.identity || *file.identity != *written) scope->made(window, file, *written);
                    responder.resolve(nullptr);
                });
            return;
        }

        bool recursive = false;
        if (args.contains("options") && args["options"].is_object())
            recursive = bool_arg(args["options"], "recursive").value_or(false);

        worker_->post([operation, file, path, recursive, resources, open_readers = open_readers_, responder] {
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
                auto entries = list_folder(file);
                if (entries) responder.resolve(std::move(*entries));
                else responder.reject(entries.error());
            } else if (operation == "read_file" || operation == "read_text_file") {
                auto bytes = read_all(file);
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
                if (open_readers->fetch_add(1) >= kPageLineReaderCap) {
                    open_readers->fetch_sub(1);
                    responder.reject("failed to open " + quoted(path.string()) + ": " +
                                     std::to_string(kPageLineReaderCap) +
                                     " line readers are open already: read one to its end or release it first");
                    return;
                }
                auto reader = std::make_shared<LineReader>();
                reader->place = open_readers;  // given back when the reader is dropped or done
                struct stat info {};
                auto fd = open_regular(file, O_RDONLY, info);
                if (!fd) {
                    responder.reject(fd.error());
                    return;
                }
                if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > kPageFileReadLimit) {
                    responder.reject(too_large(path));
                    return;
                }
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
    std::shared_ptr<std::atomic<int>> open_readers_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace platform::plugins
