#include "commands/utilities/derivation_slots.hpp"

#include <sched.h>

#include <thread>

namespace vantorell::utilities {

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

}  // namespace vantorell::utilities
