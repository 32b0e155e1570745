#pragma once
// What the page's SQL connection may do, and how long and how much.
//
// The page's SQL runs inside the program that holds the keys, on the store every password's
// records live in, so its connection may do what the pages do with it and nothing else:
// - the first-run page inserts the six base settings rows, one statement six times:
//   "insert into settings(key, value, sensitive)\nvalues($1, $2, $3)";
// - reading the store's own tables back (plain selects with a short list of pure functions)
//   is harmless and kept, since the platform's SQL group answers rows.
// An insert must be a plain "insert into" (no "or replace", no "replace into": those delete
// the rows they collide with, such as `encryption.salt`). Everything else is refused when the
// statement is prepared: schema changes of any kind
// (tables, indexes, views, triggers, virtual tables, renames), transactions and savepoints,
// pragmas, ATTACH and DETACH (and so VACUUM), ANALYZE, REINDEX, recursive queries, updates and
// deletions, anything a trigger of the store would do, and every other function (among them
// fts3_tokenizer, load_extension, zeroblob, randomblob, printf and replace).
//
// A statement that passes may still be slow or large: it is stopped after it has run for
// kPageStatementTimeLimit (not counting the time it waited for another connection's lock), and
// its rows are refused once they add up to more than kPageAnswerCap.
#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::plugins {

// Far above what the pages need (a row insert takes well under a millisecond) and well below
// the backend's 5-second busy time-out, so a command that waits behind a page statement still
// gets the store.
inline constexpr std::chrono::milliseconds kPageStatementTimeLimit{2000};
// Far above what the pages read (the settings table is a few kilobytes); rows are charged about
// what they take in memory while the answer is built (see answer_cost).
inline constexpr std::size_t kPageAnswerCap = std::size_t{32} << 20;

// The allow-list as an sqlite3_set_authorizer callback. Its user data is a `std::string_view*`
// holding the text of the statement being prepared (an insert is refused without one).
int page_statement_authorizer(void* statement_text, int action, const char* first, const char* second,
                              const char* database, const char* trigger);

// Whether the statement's first two words, past blanks and comments, are INSERT INTO.
bool is_plain_insert(std::string_view sql);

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
