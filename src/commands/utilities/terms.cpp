// The terms-of-use acceptance: recorded in the settings, reported to the remote service.
#include "commands/utilities/terms.hpp"

#include "commands/database.hpp"
#include "commands/rest_api.hpp"
#include "commands/utilities/settings.hpp"

namespace vantorell::utilities {

namespace keys = database::keys;

Result<std::string> record_terms_accepted(const platform::AppHandle& handle, std::int64_t now) {
    auto pool = database::connect_to_database(handle);
    if (!pool) return fail(pool.error());
    // Built on every call, also when no report follows, so that a client that cannot be set up
    // is reported before anything is read.
    auto client = rest_api::get_request_client();
    if (!client) return fail(client.error());

    const std::string url = database::get_setting_or_default(*pool, keys::kServiceUrl, kDefaultServiceUrl).value;
    const std::string service_key = database::get_setting_or_default(*pool, keys::kServiceKey, "").value;
    const std::string accepted = database::get_setting_or_default(*pool, keys::kTermsAccepted, "false").value;
    const std::string remoted = database::get_setting_or_default(*pool, keys::kTermsRemoted, "false").value;
    const std::string now_text = std::to_string(now);

    // Not trimmed: a key of blanks means local operation, yet it is reported.
    if (!service_key.empty() && remoted == "false") {
        auto status = rest_api::send_terms_report(*client, url, service_key, now);
        if (!status) return fail(status.error());
        // An acceptance the service did not confirm is not recorded: it is asked for again.
        if (*status < 200 || *status > 299) return std::string("true");
        // Inserted first so that a missing row ends up holding "true" as well.
        if (auto done = database::create_setting(*pool, keys::kTermsRemoted, "true"); !done) return fail(done.error());
        if (auto done = database::update_setting_by_name(*pool, keys::kTermsRemoted, "true"); !done) {
            return fail(done.error());
        }
        if (accepted == "false") {
            if (auto done = database::create_setting(*pool, keys::kTermsAccepted, now_text); !done) {
                return fail(done.error());
            }
        }
        return std::string("true");
    }

    // Without a report: rows that exist keep their values, so the first acceptance time stays.
    if (auto done = database::create_setting(*pool, keys::kTermsRemoted, "false"); !done) return fail(done.error());
    if (auto done = database::create_setting(*pool, keys::kTermsAccepted, now_text); !done) return fail(done.error());
    return std::string("true");
}

}  // namespace vantorell::utilities
