/*
 * Maps each failure case to its localized text; only the server case puts a value, the HTTP
 * status, into it.
 */
#include "core/services/providers/opencodego/OpenCodeGoUsageError.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string OpenCodeGoUsageError::message() const {
    switch (case_) {
        case Case::server:
            return localizedFormat("OpenCode Go quota request failed (HTTP %lld). Try again later.", {status_});
        case Case::invalidKey:
            return localized("Enter a valid OpenCode Go API key.");
        case Case::unauthorized:
            return localized("OpenCode Go could not verify this API key. Check the key and try again.");
        case Case::subscriptionRequired:
            return localized("This API key does not have an active OpenCode Go subscription.");
        case Case::unavailable:
            return localized("No OpenCode Go usage windows are available for this API key.");
        case Case::invalidResponse:
            return localized("OpenCode Go returned an unreadable quota response. Try again later.");
    }
    // Reached only if case_ holds no listed value. The switch has no default, so a compiler can
    // warn when a new case lacks its text.
    return localized("OpenCode Go returned an unreadable quota response. Try again later.");
}

}  // namespace tallimo
