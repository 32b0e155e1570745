// The page's SQL statements, arbitrary text against a copy of a real store under the page's
// statement rules: whatever the statement, the program lives, the call answers once with rows or
// a text, and the store keeps its schema, its records and its settings rows; the most a statement
// can leave behind is a new settings row.
//
// Input: one mode byte (bit 0: select, else execute), then the statement text up to the first
// NUL byte, then the JSON text of the bound values (an array; anything else binds none).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "fuzz_check.hpp"
#include "platform/plugins/sql_connections.hpp"
#include "sqlite/sqlite.hpp"
#include "support/test_app.hpp"

namespace c = vantorell::commands;
namespace plugins = platform::plugins;
using nlohmann::json;

namespace {

const std::string kKey(64, 'a');

// The store's contents that no page statement may change, as one text.
std::string lasting_contents(const std::filesystem::path& store) {
    auto conn = sqlite::Connection::open(store.string(), {.read_only = true});
    FUZZ_CHECK(conn.has_value());
    std::string text;
    for (const char* sql : {"select type || ' ' || name || ' ' || coalesce(sql, '') as line from sqlite_master",
                            "select id || ' ' || data as line from data_records order by id",
                            "select id || ' ' || key || ' ' || value || ' ' || sensitive as line from settings "
                            "where id <= 6 order by id",
                            "select 'version ' || version_number as line from db_version", "pragma journal_mode"}) {
        auto stmt = conn->prepare(sql);
        FUZZ_CHECK(stmt.has_value());
        while (true) {
            auto more = stmt->step();
            FUZZ_CHECK(more.has_value());
            if (!*more) break;
            auto line = stmt->column_value(0);
            if (auto* value = std::get_if<std::string>(&line)) text += *value;
            text += '\n';
        }
    }
    return text;
}

struct Template {
    testing_support::TestApp app;
    std::filesystem::path store;
    std::filesystem::path work_dir;
    std::filesystem::path work;
    std::string contents;

    Template() {
        {
            testing_support::StdoutCapture quiet;
            FUZZ_CHECK(c::initialize_application(app, "").has_value());
        }
        store = app.store_path();
        auto conn = sqlite::Connection::open(store.string());
        FUZZ_CHECK(conn.has_value());
        // The base settings rows as the first-run page writes them (a salt whose text is hex).
        const std::pair<const char*, const char*> rows[] = {
            {"encryption.nonce", "00112233445566778899aabb"},
            {"encryption.salt", "5132687662334e6c4947456763324673644342305a51"},
            {"service.key", ""},
            {"service.url", "https://records.vantorell.example"},
            {"password.length", "12"},
            {"password.character_set", "alphanumeric_mixed"},
        };
        for (const auto& [key, value] : rows)
            FUZZ_CHECK(conn->execute("insert into settings(key, value, sensitive) values (?, ?, ?)",
                                     {std::string(key), std::string(value),
                                      std::int64_t{std::string_view(key).starts_with("encryption") ? 1 : 0}})
                           .has_value());
        for (const char* name : {"one", "two", "three"}) {
            auto stored = c::store_record(app, kKey, json{{"name", name}, {"url", ""}, {"tags", ""}}.dump());
            if (!stored) std::fprintf(stderr, "store_record: %s\n", stored.error().c_str());
            FUZZ_CHECK(stored.has_value());
        }
        contents = lasting_contents(store);
        work_dir = app.root() / "work";
        std::filesystem::create_directories(work_dir);
        work = work_dir / "vantorell.db";
    }
};

Template& base() {
    static Template* made = new Template();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Template& t = base();
    const bool as_select = data[0] & 1;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto nul = rest.find('\0');
    const std::string sql(rest.substr(0, nul));
    json values = json::array();
    if (nul != std::string_view::npos) {
        values = json::parse(rest.substr(nul + 1), nullptr, false);
        if (!values.is_array()) values = json::array();
    }

    std::filesystem::copy_file(t.store, t.work, std::filesystem::copy_options::overwrite_existing);
    {
        plugins::SqlConnections page(t.work);
        const std::string db = "sqlite:" + t.work.string();
        FUZZ_CHECK(page.load(db).has_value());
        const auto started = std::chrono::steady_clock::now();
        if (as_select) {
            auto rows = page.select(db, sql, values);
            if (rows) FUZZ_CHECK(rows->is_array());
            else FUZZ_CHECK(!rows.error().empty());
        } else {
            auto done = page.execute(db, sql, values);
            if (!done) FUZZ_CHECK(!done.error().empty());
        }
        // The clock stops a statement at its limit; building the rows up to the cap comes on top.
        FUZZ_CHECK(std::chrono::steady_clock::now() - started <
                   plugins::kPageStatementTimeLimit + std::chrono::seconds(30));
        FUZZ_CHECK(page.close(db));
    }
    FUZZ_CHECK(lasting_contents(t.work) == t.contents);
    // No file beside the store: nothing attached, vacuumed into, or left in another journal mode.
    for (const auto& entry : std::filesystem::directory_iterator(t.work_dir)) FUZZ_CHECK(entry.path() == t.work);
    return 0;
}
