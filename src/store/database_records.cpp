#include "store/database_records.hpp"

#include <simdjson.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/text.hpp"
#include "crypto/cipher.hpp"
#include "json/json_depth.hpp"
#include "records/records.hpp"
#include "store/database.hpp"
#include "store/store_write_turn.hpp"

namespace vantorell::store {
namespace {

using records::Json;

constexpr std::string_view kRetrieveFailure = "Error retrieving record data. Cause: ";
constexpr std::string_view kNonceFailure = "Failed to locate the application nonce setting. Cause: ";

Result<sqlite::Statement> prepare_scan(sqlite::Connection& pool) {
    auto statement = pool.prepare("select id, data from data_records");
    if (!statement) return fail(std::string(kRetrieveFailure) + statement.error());
    return statement;
}

Result<std::string> read_nonce_for_listing(sqlite::Connection& pool) {
    auto nonce = get_setting(pool, keys::kEncryptionNonce);
    if (!nonce) return fail(std::string(kNonceFailure) + vantorell::quoted(nonce.error()));
    return std::move(nonce->value);
}

// The listing reads each row's data straight from SQLite's buffer; anything but an integer id
// and a text data column is read through the typed accessors so the failure carries their text.
struct RowView {
    std::int64_t id;
    std::string_view data;
};

Result<std::optional<RowView>> next_row(sqlite::Statement& scan) {
    auto more = scan.step();
    if (!more) return fail(std::string(kRetrieveFailure) + more.error());
    if (!*more) return std::optional<RowView>{};
    sqlite3_stmt* raw = scan.raw();
    if (sqlite3_column_type(raw, 0) != SQLITE_INTEGER || sqlite3_column_type(raw, 1) != SQLITE_TEXT) {
        auto id = scan.get_int64("id");
        if (!id) return fail(std::string(kRetrieveFailure) + id.error());
        auto data = scan.get_text("data");
        if (!data) return fail(std::string(kRetrieveFailure) + data.error());
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(raw, 1));
    return std::optional<RowView>{RowView{sqlite3_column_int64(raw, 0), std::string_view(text, size)}};
}

// Writes a text the way nlohmann's compact dump does, so both listing paths give the same bytes.
// Runs of characters that need no escape are copied in one piece.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

// The value as compact JSON text for the kinds a record's name and tags take (texts, an array of
// texts, null, booleans, integers); false for anything else, which goes the general way.
bool append_simple_value(std::string& out, simdjson::dom::element value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
        case element_type::STRING: append_json_string(out, value.get_string().value_unsafe()); return true;
        case element_type::NULL_VALUE: out += "null"; return true;
        case element_type::BOOL: out += value.get_bool().value_unsafe() ? "true" : "false"; return true;
        case element_type::INT64: out += std::to_string(value.get_int64().value_unsafe()); return true;
        case element_type::UINT64: out += std::to_string(value.get_uint64().value_unsafe()); return true;
        case element_type::ARRAY: {
            simdjson::dom::array items;
            if (value.get_array().get(items) != simdjson::SUCCESS) return false;
            out += '[';
            bool first = true;
            for (simdjson::dom::element item : items) {
                if (item.type() != element_type::STRING) return false;
                if (!first) out += ',';
                first = false;
                append_json_string(out, item.get_string().value_unsafe());
            }
            out += ']';
            return true;
        }
        default: return false;
    }
}

// Asks for transparent huge pages on the 2 MiB-aligned part of a block. Fresh memory is faulted
// in one 4 KiB page at a time, which on this kind of machine costs about as much as producing the
// bytes that fill it; a huge page is faulted in at once. Advice only: nothing changes without it.
void advise_huge_pages(char* block, std::size_t size) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kHugePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

class ListingBuilder {
public:
    // The text grows as entries come, doubling its room when an entry would not fit; it is not
    // reserved at the store file's size up front, which for a large store would be a fresh mapping
    // on every listing. Rooms of a few MiB are advised for huge pages before anything is written.
    ListingBuilder() {
        out_.reserve(kFirstRoom);
        out_ = "{\"records\":[";
    }

    // Makes room for `bytes` more, so that the entry that follows does not grow the text itself.
    void expect(std::size_t bytes) {
        if (out_.size() + bytes <= out_.capacity()) return;
        // Large rooms grow fourfold: each step copies the text so far, and room that is never
        // written costs only address space.
        const std::size_t factor = out_.capacity() >= kAdvisedRoom ? 4 : 2;
        const std::size_t room = std::max(out_.capacity() * factor, out_.size() + bytes);
        std::string larger;
        larger.reserve(room);
        if (room >= kAdvisedRoom) advise_huge_pages(larger.data(), larger.capacity());
        larger.append(out_);
        out_.swap(larger);
    }

    // The entry from the fast reader; false when the record needs the general reader instead.
    bool add_fast(std::int64_t id, std::string_view data, simdjson::dom::element record) {
        std::optional<simdjson::dom::element> name, tags, url;
        simdjson::dom::object object;
        if (record.get_object().get(object) == simdjson::SUCCESS) {
            // A repeated member counts with its last value, as the general reader takes it.
            for (auto field : object) {
                if (field.key == "name") name = field.value;
                else if (field.key == "tags") tags = field.value;
                else if (field.key == "url") url = field.value;
            }
        }
        const std::size_t mark = out_.size();
        const bool was_first = first_;
        const auto undo = [&] {
            out_.resize(mark);
            first_ = was_first;
            return false;
        };
        begin_entry(data, id);
        if (!tags) out_ += "null";
        else if (!append_simple_value(out_, *tags)) return undo();
        std::string_view url_text;
        const bool has_url =
            url && url->get_string().get(url_text) == simdjson::SUCCESS && records::url_has_content(url_text);
        out_ += has_url ? ",\"hasURL\":true,\"name\":" : ",\"hasURL\":false,\"name\":";
        if (!name) out_ += "null";
        else if (!append_simple_value(out_, *name)) return undo();
        out_ += '}';
        return true;
    }

    void add_general(std::int64_t id, std::string_view data, const Json& record) {
        const std::string entry = records::list_entry(data, id, record).dump();
        expect(entry.size() + 1);
        separate();
        out_ += entry;
    }

    std::string finish() && {
        out_ += "]}";
        return std::move(out_);
    }

private:
    void separate() {
        if (!first_) out_ += ',';
        first_ = false;
    }
    void begin_entry(std::string_view data, std::int64_t id) {
        separate();
        // Only rows whose data opened get here: the form mark and hex digits need no escaping.
        out_ += "{\"data\":\"";
        out_ += data;
        out_ += '"';
        out_ += ",\"id\":";
        out_ += std::to_string(id);
        out_ += ",\"tags\":";
    }

    static constexpr std::size_t kFirstRoom = 64 * 1024;
    static constexpr std::size_t kAdvisedRoom = 2 << 20;
    std::string out_;
    bool first_ = true;
};

}  // namespace

Result<bool> has_any_record(sqlite::Connection& pool) {
    auto statement = pool.prepare("select exists(select 1 from data_records)");
    if (!statement) return fail(statement.error());
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(sqlite::diagnostic(SQLITE_ERROR, "the query returned no row"));
    return sqlite3_column_int64(statement->raw(), 0) != 0;
}

std::expected<std::int64_t, InsertError> write_record_in_transaction(sqlite::Connection& pool, std::string_view data) {
    auto statement = pool.prepare("insert into data_records(data) values ($1) returning id");
    if (!statement) return std::unexpected(InsertError{false, statement.error()});
    if (auto bound = statement->bind(1, std::string(data)); !bound)
        return std::unexpected(InsertError{false, bound.error()});
    auto row = statement->step();
    if (!row) return std::unexpected(InsertError{false, row.error()});
    if (!*row) return std::unexpected(InsertError{true, {}});
    auto id = statement->get_int64("id");
    if (!id) return std::unexpected(InsertError{false, id.error()});
    // Run the statement to its end so the insert is complete before the next one.
    while (true) {
        auto more = statement->step();
        if (!more) return std::unexpected(InsertError{false, more.error()});
        if (!*more) break;
    }
    return *id;
}

Result<std::vector<DataRecord>> get_local_records(sqlite::Connection& pool) {
    auto statement = pool.prepare("select id, data from data_records");
    if (!statement) return fail(statement.error());
    std::vector<DataRecord> rows;
    while (true) {
        auto more = statement->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        auto id = statement->get_int64("id");
        if (!id) return fail(id.error());
        auto data = statement->get_text("data");
        if (!data) return fail(data.error());
        rows.push_back({*id, std::move(*data)});
    }
    return rows;
}

Result<void> update_record_by_id(sqlite::Connection& pool, std::string_view data, std::int64_t id) {
    store::StoreWriteTurn write_turn;
    auto done = pool.execute("update data_records set data = ? where id = ?", {std::string(data), id});
    if (!done) return fail(done.error());
    return {};
}

Result<void> delete_record_by_id(sqlite::Connection& pool, std::int64_t id) {
    store::StoreWriteTurn write_turn;
    auto done = pool.execute("delete from data_records where id = ?", {id});
    if (!done) return fail(done.error());
    return {};
}

Result<std::string> list_local_records(sqlite::Connection& pool, std::string_view key_text) {
    auto scan = prepare_scan(pool);
    if (!scan) return fail(scan.error());
    // The rows are read before the nonce, so a failing scan is reported first. The scan holds a
    // read on the table while it runs; the nonce is read on the same connection meanwhile.
    auto nonce = read_nonce_for_listing(pool);

    ListingBuilder listing;
    auto decryptor = nonce ? crypto::RecordDecryptor::create(key_text, *nonce) : std::nullopt;
    simdjson::dom::parser parser;
    // Both readers refuse the same depths, so an over-deep row is left out whichever reads it;
    // without its allocation the fast reader is not used.
    const bool fast = parser.allocate(4096, json::kMaxJsonDepth) == simdjson::SUCCESS;
    std::string plaintext;
    while (true) {
        auto row = next_row(*scan);
        if (!row) {
            secret::wipe(plaintext);
            return fail(row.error());
        }
        if (!*row) break;
        if (!nonce) continue;      // every row is read first: a broken scan outranks a missing nonce
        if (!decryptor) continue;  // a key or nonce text that opens nothing lists nothing
        const auto [id, data] = **row;
        const std::size_t room = data.size() / 2 + simdjson::SIMDJSON_PADDING;
        if (plaintext.capacity() < room) {
            secret::wipe(plaintext);  // the reservation frees the old buffer unwiped
            plaintext.reserve(room);
        }
        if (!decryptor->open(data, plaintext)) continue;
        // An entry holds the data and at most the name and tags, each character escaped as \u00XX
        // at worst, plus its fixed members.
        listing.expect(data.size() + 6 * plaintext.size() + 128);
        simdjson::dom::element record;
        if (fast && parser.parse(plaintext.data(), plaintext.size(), false).get(record) == simdjson::SUCCESS &&
            listing.add_fast(id, data, record))
            continue;
        // Documents that the fast reader refuses (numbers beyond 64 bits, say) or values it does not
        // write itself go through the general reader, which decides what parses.
        auto general = records::parse_record(plaintext);
        if (general) listing.add_general(id, data, *general);
    }
    secret::wipe(plaintext);
    if (!nonce) return fail(nonce.error());
    return std::move(listing).finish();
}

Result<Json> collect_local_decrypted_records_for_export(const host::AppHandle& handle, std::string_view key_text) {
    auto pool = connect_to_database(handle);
    if (!pool) return fail(pool.error());
    auto rows = get_local_records(*pool);
    if (!rows) return fail(std::string(kRetrieveFailure) + rows.error());
    auto nonce = read_nonce_for_listing(*pool);
    if (!nonce) return fail(nonce.error());

    Json entries = Json::array();
    auto decryptor = crypto::RecordDecryptor::create(key_text, *nonce);
    if (!decryptor) return entries;
    std::string plaintext;
    for (const auto& row : *rows) {
        if (!decryptor->open(row.data, plaintext)) continue;
        auto value = records::parse_record(plaintext);
        if (!value) continue;
        Json entry;
        entry["id"] = row.id;
        entry["decrypted"] = std::move(*value);
        entries.push_back(std::move(entry));
    }
    secret::wipe(plaintext);
    return entries;
}

}  // namespace vantorell::store
