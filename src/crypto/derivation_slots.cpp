#include "crypto/derivation_slots.hpp"

#include <sched.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace vantorell::crypto {

std::size_t derivation_slot_count() {
    // The affinity mask, where it can be read, is what a container or taskset leaves us.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int usable = CPU_COUNT(&set);
        if (usable > 0) return static_cast<std::size_t>(usable);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

TurnQueue& derivation_slots() {
    // Never destroyed: a detached worker may still hold a slot while the process exits.
    static TurnQueue* slots = new TurnQueue(derivation_slot_count());
    return *slots;
}

namespace {

// Helper threads of run_side_by_side alive now, across every caller.
std::atomic<std::size_t> helpers_alive{0};

}  // namespace

void run_side_by_side(const std::vector<std::function<void()>>& jobs) {
    if (jobs.empty()) return;
    // A thread of its own for each job beyond the first, while fewer helpers live in the process
    // than there are slots: a derivation holds a slot and a core for its whole run, so more
    // helpers than slots would only wait.
    const std::size_t limit = derivation_slot_count();
    std::vector<std::thread> threads;
    std::vector<std::size_t> left;  // the jobs no helper took: the caller runs them after its own
    threads.reserve(jobs.size());
    for (std::size_t i = 1; i < jobs.size(); ++i) {
        if (helpers_alive.fetch_add(1) < limit) {
            try {
                threads.emplace_back([&jobs, i] { jobs[i](); });
                continue;
            } catch (const std::system_error&) {
                // no thread to be had: the caller runs it
            }
        }
        helpers_alive.fetch_sub(1);
        left.push_back(i);
    }
    jobs[0]();
    for (std::size_t i : left) jobs[i]();
    for (auto& thread : threads) thread.join();
    helpers_alive.fetch_sub(threads.size());
}

}  // namespace vantorell::crypto
