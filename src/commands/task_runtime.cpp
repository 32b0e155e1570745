#include "commands/task_runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantorell::commands {
namespace {

class Runtime {
public:
    void spawn(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        if (idle_ >= queue_.size() || workers_ >= kMaxTaskWorkers) {
            // An idle worker takes it, or, at the bound, the first worker that ends its task.
            wake_.notify_one();
            return;
        }
        try {
            // Detached: the runtime lives as long as the process and keeps no handle to join.
            // Started under the lock, so that on failure the task is still the queue's last.
            std::thread([this] { work(); }).detach();
            ++workers_;
        } catch (const std::system_error&) {
            // No thread to run it, and the busy workers may wait without end: drop the task
            // rather than leave it queued. Its call's responder, dropped with it, rejects the
            // call; that happens outside the lock.
            std::function<void()> dropped = std::move(queue_.back());
            queue_.pop_back();
            lock.unlock();
        }
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // release what the task captured before going idle
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
    std::size_t workers_ = 0;
};

Runtime& runtime() {
    // Never destroyed: detached workers may still be waiting on it while the process exits.
    static Runtime* instance = new Runtime;
    return *instance;
}

}  // namespace

void spawn_task(std::function<void()> task) { runtime().spawn(std::move(task)); }

}  // namespace vantorell::commands
