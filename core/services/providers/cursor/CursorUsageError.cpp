/*
 * Builds the Cursor errors that carry a status or a text, and turns each kind into the sentence
 * shown to the user. The factories fill the fields that message() later reads, so a kind and its
 * data are set together.
 */
#include "core/services/providers/cursor/CursorUsageError.h"

#include "core/platform/Localization.h"

namespace tallimo {

CursorUsageError CursorUsageError::server(std::int64_t status, std::string text) {
    return CursorUsageError(Case::server, status, std::move(text));
}

// The status stays readable through status(), but the message leaves it out.
CursorUsageError CursorUsageError::loginRejected(std::int64_t status) {
    return CursorUsageError(Case::loginRejected, status);
}

CursorUsageError CursorUsageError::usageUnavailable(std::string text) {
    return CursorUsageError(Case::usageUnavailable, 0, std::move(text));
}

// A server error with status 500 and text "busy" fills the untranslated pattern as "Cursor request
// failed (500): busy". The text of usageUnavailable is returned without a lookup for a
// translation.
std::string CursorUsageError::message() const {
    switch (case_) {
        case Case::server:
            return localizedFormat("Cursor request failed (%lld): %@", {status_, text_});
        case Case::loginRejected:
            return localized("Cursor did not approve this login. Please try again.");
        case Case::usageUnavailable:
            return text_;
        case Case::unauthorized:
            return localized("The Cursor connection expired. Reconnect your account.");
        case Case::invalidResponse:
            return localized("Cursor returned data that could not be recognized.");
        case Case::pollTimedOut:
            return localized("The Cursor login timed out. Please try again.");
        case Case::noActiveSubscription:
            return localized("No active Cursor subscription.");
        case Case::missingRefreshToken:
            return localized("The Cursor connection can no longer be refreshed. Connect again.");
        case Case::missingTokens:
            return localized("Cursor did not return a complete login response.");
    }
    // Each enumerator returns above, so this serves only a value outside the enumeration.
    return localized("Cursor returned data that could not be recognized.");
}

}  // namespace tallimo
