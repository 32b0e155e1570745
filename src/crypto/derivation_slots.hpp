#pragma once
// Admission to key derivation. Each derivation holds 19 MiB and keeps one core busy for its whole
// run, so more of them at once than the machine has cores only adds memory and makes every one
// of them slower. A derivation waits here for a free slot, in arrival order. Only the derivation
// itself waits: a task that needs no key is never held up by these slots, and the task runtime
// still starts a thread for every task it cannot otherwise run.
#include <cstddef>
#include <functional>
#include <vector>

#include "base/turn_queue.hpp"

namespace vantorell::crypto {

// The number of derivations that may run at once: the processors this process may use, at
// least one.
std::size_t derivation_slot_count();

TurnQueue& derivation_slots();

// Holds one derivation slot for its lifetime.
class DerivationSlot : public Turn {
public:
    DerivationSlot() : Turn(derivation_slots()) {}
};

// Runs the jobs side by side and returns when every one has ended: the first on the calling
// thread, each other one on a thread of its own while fewer such helpers live in the process than
// there are derivation slots, else after the first on the calling thread; so a burst of record
// creations adds no more threads than that. The jobs must not wait for one another.
void run_side_by_side(const std::vector<std::function<void()>>& jobs);

}  // namespace vantorell::crypto
