/*
 * Hands out tickets in arrival order; admitted_ starts at capacity and each release raises it by
 * one, admitting the next ticket.
 */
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

TurnQueue::Load TurnQueue::load() const {
    std::lock_guard lock(mutex_);
    // Capacity 2, three arrivals, no releases: held 2, waiting 1.
    const std::uint64_t let_in = next_ticket_ < admitted_ ? next_ticket_ : admitted_;
    return {static_cast<std::size_t>(let_in - (admitted_ - capacity_)),
            static_cast<std::size_t>(next_ticket_ - let_in)};
}

}  // namespace vantorell
