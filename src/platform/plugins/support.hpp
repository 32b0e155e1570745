#pragma once
// Small pieces the plugins share: reading call arguments, a serial worker thread, and the
// state the dialog and file-system groups share.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/plugin.hpp"
#include "platform/plugins/fs_scope.hpp"

namespace platform::plugins {

// A text argument; nothing when missing or not a text.
inline std::optional<std::string> text_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline std::optional<bool> bool_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// A resource id: a non-negative integer that fits the table's id type.
inline std::optional<ResourceTable::Rid> rid_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    auto value = it->get<std::int64_t>();
    if (value < 0 || value > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
    return static_cast<ResourceTable::Rid>(value);
}

inline std::string missing_arg(std::string_view group, std::string_view operation, std::string_view key,
                               std::string_view kind) {
    return "Invalid argument \"" + std::string(key) + "\" for " + std::string(group) + "." + std::string(operation) +
           ": expected " + std::string(kind) + ".";
}

inline std::string not_supported(std::string_view group, std::string_view operation) {
    return "Not supported on this platform: " + std::string(group) + "." + std::string(operation);
}

// Runs jobs one after another on a thread of its own, in the order they were posted, so the
// page's calls on one connection keep their order and the GTK main thread never waits on disk.
class SerialWorker {
public:
    SerialWorker() : thread_([this] { loop(); }) {}
    ~SerialWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void loop() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;  // stopping, and nothing left to do
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

// The file-system scope is shared by the dialog group (which admits what the user picked) and
// the file-system group (which checks it); it lives in the application's state registry.
inline std::shared_ptr<FsScope> shared_fs_scope(AppHandle& app) {
    app.state().manage(std::make_shared<FsScope>());
    return app.state().try_get<FsScope>();
}

}  // namespace platform::plugins
