/*
 * Turns each kind of Kimi usage failure into localized text through one switch over the case, and
 * only the server text prints the stored number.
 */
#include "core/services/providers/kimi/KimiUsageServiceError.h"

#include "core/platform/Localization.h"

namespace tallimo {

KimiUsageServiceError KimiUsageServiceError::server(std::int64_t status) {
    return KimiUsageServiceError(Case::server, status);
}

std::string KimiUsageServiceError::message() const {
    switch (case_) {
        case Case::server:
            return localizedFormat("Kimi usage request failed (%lld).", {status_});
        case Case::invalidResponse:
            return localized("Kimi returned an invalid response.");
        case Case::unauthorized:
            return localized("The Kimi connection expired. Reconnect your account.");
        case Case::subscriptionRequired:
            return localized("The current Kimi account does not have an active Kimi Code subscription.");
        // Reads like a server error: the account may lack a feature we cannot name.
        case Case::permissionDenied:
            // The number is written out because permissionDenied is created without a status, so
            // status_ is 0 and would print as "(0)".
            return localizedFormat("Kimi usage request failed (%lld).", {std::int64_t{403}});
        case Case::decoding:
            return localized("Kimi returned an unsupported usage format.");
        case Case::noUsageData:
            return localized("Kimi returned no quota data. Please confirm you have an active Kimi Code subscription.");
    }
    // Reached only if case_ holds no listed value. The switch has no default label, which lets a
    // compiler warn when a new case lacks its text.
    return localized("Kimi returned an invalid response.");
}

}  // namespace tallimo
