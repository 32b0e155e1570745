#include "platform/plugins/sql_page_rules.hpp"

#include <strings.h>

#include <cctype>
#include <string_view>
#include <thread>

namespace platform::plugins {
namespace {

// SQL names and keywords compare without regard to letter case.
bool is_word(std::string_view word, std::string_view wanted) {
    return word.size() == wanted.size() && ::strncasecmp(word.data(), wanted.data(), wanted.size()) == 0;
}

bool same_name(const char* name, std::string_view wanted) { return name != nullptr && is_word(name, wanted); }

// The tables of the store schema the backend makes.
bool is_store_table(const char* table) {
    return same_name(table, "settings") || same_name(table, "data_records") || same_name(table, "db_version");
}

// Pure functions that cannot make a value longer than their arguments, nor reach anything
// outside the row they are given.
bool is_allowed_function(const char* name) {
    static constexpr std::string_view kAllowed[] = {"count",  "min",       "max",   "sum",      "total",  "avg",
                                                    "length", "lower",     "upper", "trim",     "ltrim",  "rtrim",
                                                    "substr", "substring", "instr", "coalesce", "ifnull", "nullif",
                                                    "iif",    "abs",       "round", "typeof",   "like",   "glob"};
    for (auto allowed : kAllowed)
        if (same_name(name, allowed)) return true;
    return false;
}

// Skips blanks and comments; yields the next word (letters, digits, underscores), or nothing.
std::string_view next_word(std::string_view& rest) {
    while (!rest.empty()) {
        const char c = rest.front();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            rest.remove_prefix(1);
        } else if (rest.starts_with("--")) {
            const auto end = rest.find('\n');
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        } else if (rest.starts_with("/*")) {
            const auto end = rest.find("*/", 2);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        } else {
            break;
        }
    }
    std::size_t n = 0;
    while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
    auto word = rest.substr(0, n);
    rest.remove_prefix(n);
    return word;
}

}  // namespace

bool is_plain_insert(std::string_view sql) {
    return is_word(next_word(sql), "insert") && is_word(next_word(sql), "into");
}

int page_statement_authorizer(void* statement_text, int action, const char* first, const char* second,
                              const char* database, const char* trigger) {
    // The same rules hold inside a common table expression and for whatever a trigger already
    // in the store would do on the page's behalf (the last argument names either).
    (void)trigger;
    const bool in_main = same_name(database, "main");
    switch (action) {
        case SQLITE_SELECT: return SQLITE_OK;
        // Reads inside common table expressions, and of no column (as by count(*)), come without
        // a database name; no other database can hold a table of these names (nothing can be
        // attached or created).
        case SQLITE_READ: return is_store_table(first) ? SQLITE_OK : SQLITE_DENY;
        case SQLITE_INSERT: {
            const auto* text = static_cast<const std::string_view*>(statement_text);
            return in_main && same_name(first, "settings") && text && is_plain_insert(*text) ? SQLITE_OK : SQLITE_DENY;
        }
        case SQLITE_FUNCTION: return is_allowed_function(second) ? SQLITE_OK : SQLITE_DENY;
        default: return SQLITE_DENY;
    }
}

std::size_t answer_cost(sqlite3_stmt* statement, int column) {
    constexpr std::size_t kMember = 64;  // the member's node, its name and its value's slot
    const auto name = sqlite3_column_name(statement, column);
    std::size_t cost = kMember + (name ? std::string_view(name).size() : 0);
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_BLOB: return cost + 16 * static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        case SQLITE_TEXT: return cost + static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        default: return cost;
    }
}

StatementClock::StatementClock(sqlite3* db, std::chrono::steady_clock::duration limit) : limit_(limit) {
    // Checked every thousand virtual machine steps: a few microseconds of work apart.
    sqlite3_progress_handler(db, 1000, &StatementClock::on_progress, this);
    sqlite3_busy_handler(db, &StatementClock::on_busy, this);
}

void StatementClock::start() {
    started_ = std::chrono::steady_clock::now();
    waited_ = {};
    ran_out_ = false;
}

std::string StatementClock::stopped_text() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit_).count();
    return "the statement was stopped: it ran longer than the " + std::to_string(ms) +
           " ms a statement of the page may take";
}

int StatementClock::on_progress(void* self) {
    auto* clock = static_cast<StatementClock*>(self);
    if (std::chrono::steady_clock::now() - clock->started_ - clock->waited_ <= clock->limit_) return 0;
    clock->ran_out_ = true;
    return 1;
}

// SQLite's own busy time-out schedule (sleeps of 1, 2, 5, ... 100 ms, 5 s in all for one lock),
// with the time slept counted as waiting rather than running.
int StatementClock::on_busy(void* self, int count) {
    static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
    constexpr int kSteps = sizeof kDelays / sizeof kDelays[0];
    constexpr int kTimeoutMs = 5000;
    int delay = count < kSteps ? kDelays[count] : kDelays[kSteps - 1];
    const int prior = count < kSteps ? kTotals[count] : kTotals[kSteps - 1] + (count - (kSteps - 1)) * delay;
    if (prior + delay > kTimeoutMs) delay = kTimeoutMs - prior;
    if (delay <= 0) return 0;
    auto* clock = static_cast<StatementClock*>(self);
    const auto before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    clock->waited_ += std::chrono::steady_clock::now() - before;
    return 1;
}

}  // namespace platform::plugins
