#pragma once
// Admission in arrival order: at most `capacity` holders at once, and the waiters are let in
// first come, first served, so no waiter is passed over for ever however busy the queue is.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vantorell {

class TurnQueue {
public:
    explicit TurnQueue(std::size_t capacity) : capacity_(capacity), admitted_(capacity) {}
    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    void acquire();
    void release();

    // How many turns are held now, and how many arrivals wait for one.
    struct Load {
        std::size_t held = 0;
        std::size_t waiting = 0;
    };
    Load load() const;

private:
    // The n-th arrival may go once n < capacity + releases so far.
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    const std::uint64_t capacity_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t admitted_;
};

// Holds one turn of the queue for its lifetime; waits for it on construction.
class Turn {
public:
    explicit Turn(TurnQueue& queue) : queue_(queue) { queue_.acquire(); }
    ~Turn() { queue_.release(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    TurnQueue& queue_;
};

}  // namespace vantorell
