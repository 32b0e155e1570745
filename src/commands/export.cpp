// The unlocked snapshot export.
#include "commands/export.hpp"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "commands/utilities/settings.hpp"
#include "json/json_text.hpp"
#include "remote/rest_api.hpp"
#include "store/database.hpp"
#include "store/database_records.hpp"

namespace vantorell::commands {

namespace {

using Json = nlohmann::ordered_json;

// The page's importer reads documents of this shape; the text is fixed whatever the program's
// own version is.
constexpr const char* kSnapshotAppVersion = "0.1.0";

}  // namespace

std::string exported_at_text(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor, unlike truncation, keeps the remainder non-negative even for times before the epoch.
    auto seconds = floor<std::chrono::seconds>(time);
    // For example, 12:00:00.250 gives 250000000 ns. That is a whole number of milliseconds, so
    // ".250" is appended. 1500 ns is not a whole number of microseconds and gives ".000001500".
    auto nanos = duration_cast<nanoseconds>(time - seconds).count();
    std::time_t whole = system_clock::to_time_t(seconds);
    std::tm utc{};
    // gmtime_r fills the caller's struct rather than shared storage, so concurrent tasks do not
    // overwrite each other's result.
    gmtime_r(&whole, &utc);
    char head[64];
    std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string text(head);
    if (nanos != 0) {
        char fraction[32];
        if (nanos % 1'000'000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1'000'000));
        } else if (nanos % 1'000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1'000));
        } else {
            std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
        }
        text += fraction;
    }
    // The offset is written as "+00:00" rather than "Z".
    return text + "+00:00";
}

Result<std::string> export_unlocked_snapshot(AppHandle& handle, const std::string& key_text) {
    // One connection for the settings; the mode read on it also chooses the records' source.
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    auto settings = utilities::read_application_settings(*pool);
    if (!settings) return fail(settings.error());
    // This reference into `settings` stays valid for the rest of the function, because `settings`
    // lives until the return.
    const std::string& mode = settings->operation_mode;

    // This starts as the failure, so a mode that is neither local nor remote ends the export with
    // "Unknown operation mode.".
    Result<Json> records = fail("Unknown operation mode.");
    if (mode == utilities::kLocalMode) {
        records = store::collect_local_decrypted_records_for_export(handle, key_text);
    } else if (mode == utilities::kRemoteMode) {
        records = remote::collect_remote_decrypted_records_for_export(handle, key_text);
    }
    if (!records) return fail(records.error());

    // Records are collected before the settings rows are read, so a record failure is reported
    // first.
    auto standard = store::get_all_standard_settings(*pool);
    if (!standard) return fail(standard.error());
    auto sensitive = store::get_all_sensitive_settings(*pool);
    if (!sensitive) return fail(sensitive.error());

    // The ordered JSON type keeps insertion order, so the members appear in the document in the
    // order they are written below.
    Json document = Json::object();
    document["formatVersion"] = 1;
    document["exportedAt"] = exported_at_text(std::chrono::system_clock::now());
    document["appVersion"] = kSnapshotAppVersion;
    document["mode"] = mode;
    document["records"] = std::move(*records);
    document["applicationSettings"] = settings->answer();
    document["standardSettings"] = utilities::setting_entries(*standard);
    document["sensitiveSettings"] = utilities::setting_entries(*sensitive);
    return json::dump(document);
}

}  // namespace vantorell::commands
