/*
 * Builds the errors of Muse Code requests, maps HTTP statuses to them and gives each case its
 * localized text. Only the server case carries a status, which its message shows.
 */
#include "core/services/providers/musecode/MuseCodeError.h"

#include "core/platform/Localization.h"
#include "core/services/providers/ServiceEndpoints.h"

namespace tallimo {

MuseCodeError MuseCodeError::server(std::int64_t status) {
    // The constructor takes only the case, so the status is filled in afterwards. Equality
    // compares it too: server(500) and server(503) differ.
    MuseCodeError error(Case::server);
    error.status_ = status;
    return error;
}

UsageStatusRule<MuseCodeError> MuseCodeError::statusRule() {
    // Designated initializers have to follow the declaration order of the members of
    // UsageStatusRule. Success is 200 alone, so even a 204 is not accepted.
    return {
        .invalidResponse = [] { return MuseCodeError(Case::invalidResponse); },
        .unauthorized = [] { return MuseCodeError(Case::unauthorized); },
        .server = [](int status, const std::string&) { return server(status); },
        .accepts = [](int status) { return status == 200; },
    };
}

std::string MuseCodeError::message() const {
    switch (case_) {
        case Case::server:
            return localizedFormat("Muse Code request failed (HTTP %lld). Try again later.", {status_});
        case Case::unauthorized:
            return localized("Sign in to Muse Code again.");
        case Case::subscriptionRequired:
            return localized("This account has no active Muse Code subscription.");
        case Case::paymentRequired:
            return localizedFormat("Complete your Muse Code billing setup at %@.",
                                   {std::string(endpoints::kMuseCodeDeveloperSiteDomain)});
        case Case::invalidResponse:
            return localized("Muse Code returned an unreadable response. Try again later.");
        case Case::expired:
            return localized("The verification code expired. Please try again.");
        case Case::denied:
            return localized("Authorization was denied. Please try again.");
    }
    // Reached only by a value outside the enumerators. Without a default label, the compiler can
    // warn when a new case has no text.
    return {};
}

}  // namespace tallimo
