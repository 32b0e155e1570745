#include "base/turn_queue.hpp"

namespace vantorell {

void TurnQueue::acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(lock, [&] { return ticket < admitted_; });
}

void TurnQueue::release() {
    {
        std::lock_guard lock(mutex_);
        ++admitted_;
    }
    turn_.notify_all();
}

}  // namespace vantorell
