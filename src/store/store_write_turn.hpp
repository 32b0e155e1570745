#pragma once
// The program's own writes to the store take turns here, in arrival order, before they ask
// SQLite for the write lock. SQLite's busy handler polls: with many writers at once, one that
// waits can lose the race for the freed lock again and again until its busy time-out ends it
// with "database is locked", although the store was never stuck. Queued here, a write waits
// only for the writes before it. Other processes, and the page's own connection at first run,
// still meet the busy time-out as before.
#include "base/turn_queue.hpp"

namespace vantorell::store {

inline TurnQueue& store_write_turns() {
    // Never destroyed: a detached worker may still be writing while the process exits.
    static TurnQueue* turns = new TurnQueue(1);
    return *turns;
}

// Holds the store's write turn for its lifetime: from before the write (or the transaction)
// begins until it has committed or rolled back.
class StoreWriteTurn : public Turn {
public:
    StoreWriteTurn() : Turn(store_write_turns()) {}
};

}  // namespace vantorell::store
