#pragma once
// What the page's SQL connection may do, and how long and how much.
//
// The page's SQL runs inside the program that holds the keys, on the store every password's
// records live in, so its connection may do what the pages do with it and little else:
// - the first-run page inserts the six base settings rows, one statement six times:
//   "insert into settings(key, value, sensitive)\nvalues($1, $2, $3)";
// - plain reads of the store's own tables are kept, since the platform's SQL group answers rows.
// Two shapes pass, checked on the statement's words before SQLite sees it (page_statement_shape):
// - an insert of one settings row: "insert into settings(columns) values(values)", each value a
//   bound one ($1, ?) or a constant; no expression, function or subquery, no "or replace" and no
//   "replace into" (those delete the rows they collide with, such as `encryption.salt`), no upsert;
// - a read: one SELECT with no common table expression, subquery, compound or window.
// A value built while a statement is compiled is copied wherever it is named: a chain of common
// table expressions or subqueries, each doubling the one before, takes gigabytes from a statement
// of a few hundred bytes before any clock or cap could see it. Hence no nesting at all.
//
// Then the authorizer admits reads of the store's tables, the one insert, and a few functions
// whose work is linear in their arguments' lengths (trim with a set of characters, instr, glob and
// replace take the product of two lengths; `like` is kept, its pattern bounded); everything else
// (schema changes, triggers, views, virtual tables, transactions, pragmas, ATTACH, VACUUM,
// ANALYZE, updates and deletions) is refused when the statement is prepared. The connection's
// own limits (apply_page_limits) bound what remains: the statement's length, each value's length,
// the like pattern, expression depth, columns, parameters and the compiled program.
//
// A statement that passes may still be slow or large: it is stopped after it has run for
// kPageStatementTimeLimit (not counting the time it waited for another connection's lock), and
// its rows are refused once they add up to more than kPageAnswerCap.
#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace platform::plugins {

// Far above what the pages need (a row insert takes well under a millisecond) and well below
// the backend's 5-second busy time-out, so a command that waits behind a page statement still
// gets the store.
inline constexpr std::chrono::milliseconds kPageStatementTimeLimit{2000};
// Far above what the pages read (the settings table is a few kilobytes); rows are charged about
// what they take in memory while the answer is built (see answer_cost).
inline constexpr std::size_t kPageAnswerCap = std::size_t{4} << 20;
// The page's statement is 65 bytes long.
inline constexpr int kPageStatementLength = 1024;
// Any text or blob on the page's connection, made, bound or read, and any row it inserts: a
// settings row of three values at kPageInsertValueCap fits.
inline constexpr int kPageValueLength = 4096;
// A value the page inserts: the first run's values are short texts (the longest, the salt, is
// under a hundred characters).
inline constexpr std::size_t kPageInsertValueCap = 1024;
// A like pattern: longer than any setting key. Matching costs up to the pattern's length times the
// text's, so this with kPageValueLength keeps one match well under a millisecond.
inline constexpr int kPageLikePatternLength = 32;

// What a page statement is, by the shape it must have.
enum class PageStatement { insert, read };

// The statement's shape when it is one of the two the page may make, else the refusal the page
// sees. Only the first statement of the text is looked at (the connection refuses a second).
vantorell::Result<PageStatement> page_statement_shape(std::string_view sql);

// Sets the page connection's limits (see above).
void apply_page_limits(sqlite3* db);

// The allow-list as an sqlite3_set_authorizer callback. Its user data is a `std::string_view*`
// holding the text of the statement being prepared (an insert is refused without one).
int page_statement_authorizer(void* statement_text, int action, const char* first, const char* second,
                              const char* database, const char* trigger);

// What one column value of a row costs the answer: its bytes as the page receives them, a blob
// byte as one JSON number, plus the object member that holds it.
std::size_t answer_cost(sqlite3_stmt* statement, int column);

// The running-time allowance of the statements of one connection. Installs the connection's
// progress handler and its busy handler (which waits for a lock as the 5-second busy time-out
// does, and keeps count of the time spent waiting). Must outlive the connection's use and stay
// at one address while installed.
class StatementClock {
public:
    StatementClock(sqlite3* db, std::chrono::steady_clock::duration limit);
    StatementClock(const StatementClock&) = delete;
    StatementClock& operator=(const StatementClock&) = delete;

    // Before each statement is prepared.
    void start();
    // Whether the statement that failed was stopped by the clock.
    bool ran_out() const { return ran_out_; }
    // The failure text of a statement stopped by the clock.
    std::string stopped_text() const;

private:
    static int on_progress(void* self);
    static int on_busy(void* self, int count);

    std::chrono::steady_clock::duration limit_;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::duration waited_{};
    bool ran_out_ = false;
};

}  // namespace platform::plugins
