#include "platform/answer_files.hpp"

#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// A kept file is given back to the system after this long without an answer, and one that the web
// process has not given back after this long is taken to be lost with it (a page that went away,
// a web process that ended).
constexpr gint64 kIdle = 30 * G_USEC_PER_SEC;
constexpr gint64 kLost = 60 * G_USEC_PER_SEC;

struct File {
    int fd;
    std::size_t length = 0;  // the file's size: the longest answer it has held
    std::uint64_t id = 0;
    std::size_t used = 0;  // bytes of the last answer, overwritten once it is given back
    bool busy = false;     // written, not yet given back, or being overwritten
    gint64 since = 0;      // when it was last written or given back
};

std::mutex g_mutex;
std::vector<File> g_files;
std::uint64_t g_next_id = 1;
bool g_trimming = false;

bool write_all(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

void overwrite(int fd, std::size_t size) {
    static const std::vector<char> zeros(std::size_t{1} << 20);
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(zeros.size(), size - done);
        ssize_t put = ::pwrite(fd, zeros.data(), n, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

// Overwrites the file's last answer and makes it free again.
void clean(std::uint64_t id) {
    int fd = -1;
    std::size_t used = 0;
    {
        std::lock_guard lock(g_mutex);
        for (auto& file : g_files)
            if (file.id == id) {
                fd = file.fd;
                used = file.used;
            }
    }
    if (fd < 0) return;
    overwrite(fd, used);
    std::lock_guard lock(g_mutex);
    for (auto& file : g_files)
        if (file.id == id) {
            file.used = 0;
            file.busy = false;
            file.since = g_get_monotonic_time();
        }
}

void clean_on_worker(gpointer data, gpointer) { clean(GPOINTER_TO_SIZE(data)); }

GThreadPool* cleaner() {
    static GThreadPool* pool = g_thread_pool_new(clean_on_worker, nullptr, 1, FALSE, nullptr);
    return pool;
}

// Closes the files that have been free for kIdle (their memory goes back to the system with the
// last descriptor) and gives those busy for kLost to the cleaner. Runs on the main loop while
// any file is kept.
gboolean trim(gpointer) {
    const gint64 now = g_get_monotonic_time();
    std::vector<int> closing;
    std::vector<std::uint64_t> lost;
    bool keep_trimming;
    {
        std::lock_guard lock(g_mutex);
        std::erase_if(g_files, [&](const File& file) {
            if (!file.busy && now - file.since > kIdle) {
                closing.push_back(file.fd);
                return true;
            }
            return false;
        });
        for (auto& file : g_files)
            if (file.busy && file.used > 0 && now - file.since > kLost) {
                file.since = now;
                lost.push_back(file.id);
            }
        keep_trimming = g_trimming = !g_files.empty();
    }
    for (int fd : closing) ::close(fd);
    for (auto id : lost) g_thread_pool_push(cleaner(), GSIZE_TO_POINTER(id), nullptr);
    return keep_trimming ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

AnswerFile write_answer_file(const char* data, std::size_t size) {
    File chosen{-1};
    bool start_trimming = false;
    {
        std::lock_guard lock(g_mutex);
        // The smallest free file that holds the answer, else the largest free one, which grows.
        File* best = nullptr;
        for (auto& file : g_files) {
            if (file.busy) continue;
            const bool fits = file.length >= size;
            const bool best_fits = best && best->length >= size;
            if (!best || (fits && (!best_fits || file.length < best->length)) ||
                (!fits && !best_fits && file.length > best->length))
                best = &file;
        }
        if (!best) {
            int fd = memfd_create("vantorell-answer", MFD_CLOEXEC);
            if (fd < 0) return {};
            g_files.push_back(File{fd});
            best = &g_files.back();
        }
        best->id = g_next_id++;
        best->length = std::max(best->length, size);
        best->busy = true;
        best->used = size;
        best->since = g_get_monotonic_time();
        chosen = *best;
        start_trimming = !g_trimming;
        g_trimming = true;
    }
    if (start_trimming) g_timeout_add_seconds(10, trim, nullptr);
    if (!write_all(chosen.fd, data, size)) {
        give_back_answer_file(chosen.id);
        return {};
    }
    int own = ::dup(chosen.fd);
    if (own < 0) {
        give_back_answer_file(chosen.id);
        return {};
    }
    return {own, chosen.id};
}

void give_back_answer_file(std::uint64_t id) { g_thread_pool_push(cleaner(), GSIZE_TO_POINTER(id), nullptr); }

}  // namespace platform
