#include "platform/plugins/sql_page_rules.hpp"

#include <strings.h>

#include <initializer_list>
#include <string_view>
#include <thread>
#include <vector>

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

// Functions whose work is linear in their arguments' lengths and that reach nothing outside the
// row they are given: what the platform's reads use. `like` costs its pattern's length times the
// text's; both are bounded on the page connection.
bool is_allowed_function(const char* name) {
    static constexpr std::string_view kAllowed[] = {"count", "min", "max", "length", "coalesce", "typeof", "like"};
    for (auto allowed : kAllowed)
        if (same_name(name, allowed)) return true;
    return false;
}

// One token of a statement, as far as its shape needs it: words (keywords and names alike),
// quoted names, constants, bound parameters and single symbols. Blanks and comments are skipped.
struct Token {
    enum Kind { word, quoted_name, text, blob, number, parameter, symbol, unfinished } kind;
    std::string_view spelling;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool starts_name(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool in_name(char c) { return starts_name(c) || (c >= '0' && c <= '9') || c == '$'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of a quoted run that starts at `sql[0]` and ends with `close` (doubled inside),
// or 0 when it never ends.
std::size_t quoted_length(std::string_view sql, char close) {
    for (std::size_t i = 1; i < sql.size(); ++i) {
        if (sql[i] != close) continue;
        if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return 0;
}

// The tokens of the text's first statement (up to its first ";" outside quotes and comments).
std::vector<Token> first_statement(std::string_view sql) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        const std::string_view rest = sql.substr(i);
        std::size_t n = 1;
        Token::Kind kind = Token::symbol;
        if (is_blank(c)) {
            ++i;
            continue;
        } else if (rest.starts_with("--")) {
            const auto end = rest.find('\n');
            i = end == std::string_view::npos ? sql.size() : i + end + 1;
            continue;
        } else if (rest.starts_with("/*")) {
            const auto end = rest.find("*/", 2);
            i = end == std::string_view::npos ? sql.size() : i + end + 2;
            continue;
        } else if (c == ';') {
            break;
        } else if ((c == 'x' || c == 'X') && rest.size() > 1 && rest[1] == '\'') {
            const auto length = quoted_length(rest.substr(1), '\'');
            kind = length ? Token::blob : Token::unfinished;
            n = length ? length + 1 : rest.size();
        } else if (starts_name(c)) {
            kind = Token::word;
            while (n < rest.size() && in_name(rest[n])) ++n;
        } else if (is_digit(c) || (c == '.' && rest.size() > 1 && is_digit(rest[1]))) {
            kind = Token::number;
            while (n < rest.size() &&
                   (in_name(rest[n]) || rest[n] == '.' ||
                    ((rest[n] == '+' || rest[n] == '-') && (rest[n - 1] == 'e' || rest[n - 1] == 'E'))))
                ++n;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const auto length = quoted_length(rest, c == '[' ? ']' : c);
            kind = length == 0 ? Token::unfinished : c == '\'' ? Token::text : Token::quoted_name;
            n = length ? length : rest.size();
        } else if (c == '?' || c == ':' || c == '@' || c == '$') {
            kind = Token::parameter;
            if (c == '?')
                while (n < rest.size() && is_digit(rest[n])) ++n;
            else
                while (n < rest.size() && in_name(rest[n])) ++n;
            if (c != '?' && n == 1) kind = Token::symbol;
        }
        tokens.push_back({kind, rest.substr(0, n)});
        i += n;
    }
    return tokens;
}

bool is_word_token(const Token& token, std::string_view wanted) {
    return token.kind == Token::word && is_word(token.spelling, wanted);
}
bool is_symbol(const Token& token, char wanted) {
    return token.kind == Token::symbol && token.spelling.size() == 1 && token.spelling[0] == wanted;
}

const std::string kShapeRefusal =
    "not authorized: a statement of the page may insert one settings row of bound values or read the store's "
    "tables, and nothing else";

// INSERT INTO settings (name, ...) VALUES (value, ...), each value bound or constant.
bool is_settings_insert(const std::vector<Token>& t) {
    std::size_t i = 0;
    auto next_is_word = [&](std::string_view w) { return i < t.size() && is_word_token(t[i], w) && ++i; };
    auto next_is = [&](char s) { return i < t.size() && is_symbol(t[i], s) && ++i; };
    if (!next_is_word("insert") || !next_is_word("into") || !next_is_word("settings") || !next_is('(')) return false;
    do {
        if (i >= t.size() || (t[i].kind != Token::word && t[i].kind != Token::quoted_name)) return false;
        ++i;
    } while (next_is(','));
    if (!next_is(')') || !next_is_word("values") || !next_is('(')) return false;
    do {
        if (i < t.size() && (is_symbol(t[i], '-') || is_symbol(t[i], '+'))) {
            ++i;
            if (i >= t.size() || t[i].kind != Token::number) return false;
        } else if (i >= t.size() ||
                   !(t[i].kind == Token::parameter || t[i].kind == Token::text || t[i].kind == Token::blob ||
                     t[i].kind == Token::number || is_word_token(t[i], "null"))) {
            return false;
        }
        ++i;
    } while (next_is(','));
    return next_is(')') && i == t.size();
}

}  // namespace

vantorell::Result<PageStatement> page_statement_shape(std::string_view sql) {
    if (sql.size() > static_cast<std::size_t>(kPageStatementLength))
        return std::unexpected("not authorized: the statement is longer than the " +
                               std::to_string(kPageStatementLength) + " bytes a statement of the page may have");
    const auto tokens = first_statement(sql);
    for (const auto& token : tokens)
        if (token.kind == Token::unfinished) return std::unexpected(kShapeRefusal);
    if (is_settings_insert(tokens)) return PageStatement::insert;
    // One SELECT and nothing nested in it, joined to it or computed over a window of its rows.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        for (std::string_view word :
             {"select", "with", "recursive", "values", "union", "intersect", "except", "over", "window", "filter"}) {
            if (is_word_token(tokens[i], word) && !(i == 0 && word == "select"))
                return std::unexpected("not authorized: a statement of the page is one plain statement, without " +
                                       std::string(word) + " (\"" + std::string(tokens[i].spelling) + "\")");
        }
    }
    if (tokens.empty() || !is_word_token(tokens.front(), "select")) return std::unexpected(kShapeRefusal);
    return PageStatement::read;
}

void apply_page_limits(sqlite3* db) {
    // Compiled programs of up to 336 instructions (the connection grows a program's room by
    // doubling it), some twice the largest read of the platform's own; every instruction's work is
    // bounded by the value length (like by its pattern's too), so this bounds what one row costs
    // between two looks at the clock.
    constexpr int kProgramLength = 400;
    const std::pair<int, int> limits[] = {
        {SQLITE_LIMIT_LENGTH, kPageValueLength},
        {SQLITE_LIMIT_SQL_LENGTH, kPageStatementLength},
        {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kPageLikePatternLength},
        {SQLITE_LIMIT_COLUMN, 16},
        {SQLITE_LIMIT_EXPR_DEPTH, 16},
        {SQLITE_LIMIT_COMPOUND_SELECT, 1},
        {SQLITE_LIMIT_VDBE_OP, kProgramLength},
        {SQLITE_LIMIT_FUNCTION_ARG, 8},
        {SQLITE_LIMIT_VARIABLE_NUMBER, 8},
        {SQLITE_LIMIT_ATTACHED, 0},
    };
    for (auto [limit, value] : limits) sqlite3_limit(db, limit, value);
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
            const bool shaped = text && page_statement_shape(*text) == PageStatement::insert;
            return in_main && same_name(first, "settings") && shaped ? SQLITE_OK : SQLITE_DENY;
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
    // Checked every hundred virtual machine steps, at the latest after each row: a row's work is
    // bounded (see apply_page_limits), a loop of rows is not.
    sqlite3_progress_handler(db, 100, &StatementClock::on_progress, this);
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
