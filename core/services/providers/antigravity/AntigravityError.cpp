/*
 * Builds the provider's errors that carry an HTTP status and maps each case to a localized text.
 * Only `server` puts its status into the message.
 */
#include "core/services/providers/antigravity/AntigravityError.h"

#include "core/platform/Localization.h"

namespace tallimo {

AntigravityError AntigravityError::server(std::int64_t status) {
    AntigravityError error(Case::server);
    error.status_ = status;
    return error;
}

std::string AntigravityError::message() const {
    switch (case_) {
        case Case::server:
            return localizedFormat("Antigravity request failed (HTTP %lld). Try again later.", {status_});
        case Case::notSignedIn:
        case Case::unauthorized:
            return localized("Sign in to Antigravity again.");
        case Case::forbidden:
            return localized("Antigravity denied quota access for this Google account.");
        case Case::invalidResponse:
            return localized("Antigravity returned an unreadable response. Try again later.");
    }
    // Reached only when case_ holds no listed value; a new case needs its own label above or its
    // message is empty.
    return {};
}

}  // namespace tallimo
