#pragma once
// A store that a first run left unfinished, and how such a store is taken through the first run
// again.
//
// The first run creates the store, then the first-run page writes the six base settings rows one
// statement after another. A full disk or a kill in between leaves a store file that exists but
// lacks some or all of those rows, and such a store opens no session. It is recognised by what it
// does not hold: nothing but this program's own tables (or no table at all), no record, no
// settings row besides the base rows, not all six of those, and no service key. Nothing in it was
// made by a user, so nothing is lost by writing its base rows anew; any store that holds more is
// never counted as unfinished and keeps everything it holds.
#include "base/result.hpp"
#include "host/app_handle.hpp"
#include "sqlite/sqlite.hpp"

namespace vantorell::store {

// Whether the store on `pool` is an unfinished first run. An error when the store cannot be read
// (not a database, locked, tables of another shape): such a store is not one to write over.
Result<bool> is_unfinished_first_run(sqlite::Connection& pool);

// Removes the base rows that an unfinished first run left, in one transaction that checks again
// that the store is one, so that the first-run page can write all six anew. Any other store, and
// one that cannot be read, is left as it is. Failure: "Failed to clear the settings of an
// unfinished first run. Cause: <diagnostic>".
Result<void> clear_unfinished_first_run(const host::AppHandle& handle);

}  // namespace vantorell::store
