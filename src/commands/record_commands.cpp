// Key derivation, local record and password generator commands.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "commands/commands.hpp"
#include "crypto/cipher.hpp"
#include "crypto/decoys.hpp"
#include "crypto/derivation_slots.hpp"
#include "crypto/hex.hpp"
#include "crypto/keys.hpp"
#include "crypto/random.hpp"
#include "json/json_depth.hpp"
#include "records/records.hpp"
#include "store/database.hpp"
#include "store/database_records.hpp"
#include "store/store_write_turn.hpp"

namespace vantorell::commands {
namespace {

// The longest password the generator makes: far above what any site accepts (sites stop at a
// few hundred characters at most), and small enough for the page's fields and for a record that
// holds it. The page asks for no more (MAXIMUM_GENERATED_PASSWORD_LENGTH in web/js/utilities.js):
// change both together.
constexpr std::int32_t kMaxGeneratedCharacters = 4096;

// Length of the longest prefix that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!next_code_point(text, next)) break;
        pos = next;
    }
    return pos;
}

// Wipes a list of secret texts when it goes out of scope, whatever path the command takes.
struct SecretTexts {
    std::vector<std::string> texts;
    ~SecretTexts() {
        for (auto& text : texts) secret::wipe(text);
    }
};

// The key texts of the decoys' passwords, derived side by side (crypto::run_side_by_side).
// Every derivation still waits for a derivation slot (hash_password), so with whatever else
// derives keys at the moment no more run at once than there are cores. The answers come back in
// the order of the passwords.
std::vector<Result<std::string>> derive_decoy_keys(AppHandle& handle, const std::vector<std::string>& passwords) {
    std::vector<Result<std::string>> keys(passwords.size(), fail(""));
    std::vector<std::function<void()>> jobs;
    jobs.reserve(passwords.size());
    for (std::size_t i = 0; i < passwords.size(); ++i)
        jobs.emplace_back([&, i] { keys[i] = hash_password(handle, passwords[i]); });
    crypto::run_side_by_side(jobs);
    return keys;
}

}  // namespace

Result<std::string> hash_password(AppHandle& handle, const std::string& password) {
    std::string stored_salt;
    {
        auto pool = store::connect_to_database(handle);
        if (!pool) return fail(pool.error());
        auto salt = store::get_setting(*pool, store::keys::kEncryptionSalt);
        if (!salt) return fail(salt.error());
        stored_salt = std::move(salt->value);
    }  // the connection is released before the derivation, which needs no store

    auto decoded = crypto::hex_decode(stored_salt);
    if (!decoded) return fail("Failed to decode salt hex value. Cause: " + decoded.error());
    std::string salt_text(decoded->begin(), decoded->end());
    if (!is_valid_utf8(salt_text))
        return fail("Failed to convert application salt to string. Cause: invalid utf-8 sequence after " +
                    std::to_string(valid_utf8_prefix(salt_text)) + " valid bytes");

    auto key = [&] {
        crypto::DerivationSlot slot;
        return crypto::generate_password_hash(salt_text, password);
    }();
    if (!key) return fail(key.error());
    std::string text = crypto::key_text(*key);
    crypto::wipe_key(*key);
    return text;
}

Result<std::string> store_record(AppHandle& handle, const std::string& password_hash_hex, const std::string& record) {
    if (auto size = records::check_record_size(record); !size) return fail(size.error());
    auto parsed = records::parse_record_object(record);
    if (!parsed) return fail(parsed.error());
    records::set_owner_member(*parsed);
    std::string real_text = parsed->dump();
    const std::size_t real_length = real_text.size();

    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    auto nonce = store::get_nonce_string(*pool);
    if (!nonce) return fail(nonce.error());
    auto real_stored = crypto::encrypt(password_hash_hex, *nonce, real_text);
    secret::wipe(real_text);
    if (!real_stored) return fail(real_stored.error());
    std::vector<std::string> to_insert{*real_stored};

    auto any = store::has_any_record(*pool);
    if (!any) return fail("Error counting total records. Cause: " + any.error());
    const std::uint8_t smallest = *any ? 0 : 5;
    auto decoys = crypto::generate_fake_records(real_length, smallest, 5);
    if (!decoys) return fail(decoys.error());

    SecretTexts passwords, decoy_keys;
    for (auto& decoy : *decoys) passwords.texts.push_back(std::move(decoy.fake_password));
    auto derived = derive_decoy_keys(handle, passwords.texts);
    // Every key is kept for wiping before any failure is looked at.
    for (auto& key : derived)
        if (key) decoy_keys.texts.push_back(std::move(*key));
    for (std::size_t i = 0; i < decoys->size(); ++i) {
        // The first failure in the decoys' order ends the command, as if they ran one by one.
        if (!derived[i]) return fail(derived[i].error());
        auto sealed = crypto::encrypt(decoy_keys.texts[i], (*decoys)[i].fake_nonce, (*decoys)[i].fake_text);
        if (!sealed) return fail(sealed.error());
        to_insert.push_back(std::move(*sealed));
    }

    store::StoreWriteTurn write_turn;  // released after the transaction below has ended
    auto transaction = pool->begin();
    if (!transaction) return fail("Failed to create a database transaction. Cause: " + transaction.error());
    const std::vector<std::string> shuffled = crypto::shuffle_vec(to_insert);
    std::int64_t real_id = 0;
    for (const auto& stored : shuffled) {
        // Returning early drops the transaction, which rolls back every insert made so far.
        auto id = store::write_record_in_transaction(*pool, stored);
        if (!id) {
            if (id.error().no_row) return fail("Insert did not return record details.");
            return fail("Error writing record data. Cause: " + id.error().diagnostic);
        }
        if (stored == *real_stored) real_id = *id;
    }
    if (auto committed = transaction->commit(); !committed)
        return fail("Error committing database transaction. Cause: " + committed.error());
    return records::write_answer(real_id, *real_stored, *parsed);
}

Result<std::string> get_local_records_for_password(AppHandle& handle, const std::string& password_hash) {
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    return store::list_local_records(*pool, password_hash);
}

Result<std::string> update_record(AppHandle& handle, const std::string& password_hash_hex, std::int64_t record_id,
                                  const std::string& record) {
    if (auto size = records::check_record_size(record); !size) return fail(size.error());
    auto parsed = records::parse_record(record);
    if (!parsed) return fail(parsed.error());
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    auto nonce = store::get_nonce_string(*pool);
    if (!nonce) return fail(nonce.error());
    auto stored = crypto::encrypt(password_hash_hex, *nonce, record);
    if (!stored) return fail(stored.error());
    if (auto updated = store::update_record_by_id(*pool, *stored, record_id); !updated)
        return fail("Error updating record data. Cause: " + updated.error());
    return records::write_answer(record_id, *stored, *parsed);
}

Result<std::int64_t> delete_record(AppHandle& handle, std::int64_t record_id) {
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    if (auto deleted = store::delete_record_by_id(*pool, record_id); !deleted)
        return fail("Error deleting record data. Cause: " + deleted.error());
    return record_id;
}

Result<std::string> decrypt_record(AppHandle& handle, const std::string& password_hash, const std::string& record) {
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    auto nonce = store::get_nonce_string(*pool);
    if (!nonce) return fail(nonce.error());
    auto plaintext = crypto::decrypt(password_hash, *nonce, record);
    if (!plaintext) return fail("Failed to decrypt record string.");
    // A record nested too deep for the page to read is treated like one that does not open,
    // as the listing treats it.
    if (!json::check_json_depth(*plaintext)) {
        secret::wipe(*plaintext);
        return fail("Failed to decrypt record string.");
    }
    return std::move(*plaintext);
}

Result<std::string> select_random_characters(const std::string& text, std::int32_t length) {
    if (length <= 0) return std::string();
    if (length > kMaxGeneratedCharacters)
        return fail("A generated password can have at most " + std::to_string(kMaxGeneratedCharacters) +
                    " characters; " + std::to_string(length) + " were asked for.");

    // Candidates are code points; each position of the text is one, duplicates included.
    std::vector<std::string_view> candidates;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        // The text comes from the page as a JSON string, so it is UTF-8; a stray byte would still
        // be kept whole as a candidate of its own rather than split or dropped.
        (void)next_code_point(text, pos);
        candidates.emplace_back(text.data() + start, pos - start);
    }
    if (candidates.empty()) return fail("Cannot generate characters from an empty character set.");

    crypto::SecureRandom random;
    std::string out;
    out.reserve(static_cast<std::size_t>(length) * 4);
    for (std::int32_t i = 0; i < length; ++i) out.append(candidates[crypto::uniform_below(random, candidates.size())]);
    return out;
}

}  // namespace vantorell::commands
