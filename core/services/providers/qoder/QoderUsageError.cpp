/*
 * Chooses the localised text for each failure of the Qoder client; only the server case puts a
 * value, the HTTP status, into its text.
 */
#include "core/services/providers/qoder/QoderUsageError.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string QoderUsageError::message() const {
    switch (case_) {
        case Case::server:
            return localizedFormat("Qoder request failed (HTTP %lld). Try again later.", {status_});
        case Case::invalidPAT:
            return localized("Enter a valid Qoder personal access token.");
        case Case::unauthorized:
            return localized("Qoder could not verify this token. Check its permissions, expiry, and selected region.");
        case Case::unavailable:
            return localized("No Qoder quota is available for this account.");
        case Case::invalidResponse:
            return localized("Qoder returned an unreadable response. Try again later.");
    }
    // A value outside the enum reads as an unreadable response. The switch has no default, so
    // compilers can warn about an unhandled new case.
    return localized("Qoder returned an unreadable response. Try again later.");
}

}  // namespace tallimo
