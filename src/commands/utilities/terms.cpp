// The terms-of-use acceptance: recorded in the settings, reported to the remote service.
#include "commands/utilities/terms.hpp"

#include "commands/utilities/settings.hpp"
#include "remote/rest_api.hpp"
#include "store/database.hpp"

namespace vantorell::commands::utilities {

namespace keys = store::keys;

Result<std::string> record_terms_accepted(const host::AppHandle& handle, std::int64_t now) {
    auto pool = store::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    // Built on every call, also when no report follows, so that a client that cannot be set up
    // is reported before anything is read.
    auto client = remote::get_request_client();
    if (!client) return fail(client.error());

    const std::string url = store::get_setting_or_default(*pool, keys::kServiceUrl, kDefaultServiceUrl).value;
    const std::string service_key = store::get_setting_or_default(*pool, keys::kServiceKey, "").value;
    const std::string accepted = store::get_setting_or_default(*pool, keys::kTermsAccepted, "false").value;
    const std::string remoted = store::get_setting_or_default(*pool, keys::kTermsRemoted, "false").value;
    const std::string now_text = std::to_string(now);

    // Not trimmed: a key of blanks means local operation, yet it is reported.
    if (!service_key.empty() && remoted == "false") {
        auto status = remote::send_terms_report(*client, url, service_key, now);
        if (!status) return fail(status.error());
        // An acceptance the service did not confirm is not recorded: it is asked for again.
        if (*status < 200 || *status > 299) return std::string("true");
        // Inserted first so that a missing row ends up holding "true" as well.
        if (auto done = store::create_setting(*pool, keys::kTermsRemoted, "true"); !done) return fail(done.error());
        if (auto done = store::update_setting_by_name(*pool, keys::kTermsRemoted, "true"); !done) {
            return fail(done.error());
        }
        if (accepted == "false") {
            if (auto done = store::create_setting(*pool, keys::kTermsAccepted, now_text); !done) {
                return fail(done.error());
            }
        }
        return std::string("true");
    }

    // Without a report: rows that exist keep their values, so the first acceptance time stays.
    if (auto done = store::create_setting(*pool, keys::kTermsRemoted, "false"); !done) return fail(done.error());
    if (auto done = store::create_setting(*pool, keys::kTermsAccepted, now_text); !done) return fail(done.error());
    return std::string("true");
}

}  // namespace vantorell::commands::utilities
