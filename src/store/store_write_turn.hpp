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
// begins until it has committed or rolled back. A thread that holds the turn already (the writes
// of one transaction, each of which asks for the turn itself) keeps it and waits for nothing.
class StoreWriteTurn {
public:
    StoreWriteTurn() {
        if (held_here()++ == 0) store_write_turns().acquire();
    }
    ~StoreWriteTurn() {
        if (--held_here() == 0) store_write_turns().release();
    }
    StoreWriteTurn(const StoreWriteTurn&) = delete;
    StoreWriteTurn& operator=(const StoreWriteTurn&) = delete;

private:
    static int& held_here() {
        thread_local int depth = 0;
        return depth;
    }
};

}  // namespace vantorell::store
