/*
 * Builds the sign-in errors that carry data, sorts the error codes of the token endpoint into
 * error kinds and renders each kind as a localized sentence. Codes are normalised for comparison
 * only; the text kept for display is what the server sent. Status and text stay at their defaults
 * unless a factory here sets them, and equality compares both, so two server errors with different
 * messages are not equal.
 */
#include "core/services/providers/kimi/KimiOAuthError.h"

#include <algorithm>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"

namespace tallimo {

KimiOAuthError KimiOAuthError::tokenRequestFailed(std::int64_t status, std::string serverMessage) {
    KimiOAuthError error(Case::tokenRequestFailed);
    error.status_ = status;
    error.text_ = std::move(serverMessage);
    return error;
}

KimiOAuthError KimiOAuthError::server(std::string message) {
    KimiOAuthError error(Case::server);
    error.text_ = std::move(message);
    return error;
}

// Trimming has to come before the replacements, or outer blanks would turn into underscores: "
// Access-Denied " becomes "access_denied". Each inner blank or hyphen is replaced on its own, so
// two in a row give two underscores.
std::string normalizedOAuthErrorCode(const std::string& code) {
    // Locale-independent case mapping: a code means the same whatever the user's language.
    std::string normalized = lowercased(trimWhitespaceAndNewlines(code), "en_US_POSIX");
    std::replace(normalized.begin(), normalized.end(), '-', '_');
    std::replace(normalized.begin(), normalized.end(), ' ', '_');
    return normalized;
}

// "slow_down" has no branch here and would come out as a server error, so polling code has to pick
// it out beforehand.
KimiOAuthError KimiOAuthError::fromTokenEndpoint(const std::string& error,
                                                 const std::optional<std::string>& description) {
    const std::string code = normalizedOAuthErrorCode(error);
    if (code == "expired_token") return deviceCodeExpired();
    if (code == "access_denied") return accessDenied();
    if (code == "authorization_pending") return authorizationPending();
    // An empty description counts as absent; the message then shows the received code.
    if (description && !description->empty()) return server(*description);
    return server(error);
}

std::string KimiOAuthError::message() const {
    switch (case_) {
        case Case::tokenRequestFailed:
            return localizedFormat("Kimi token request failed (%lld): %@", {status_, text_});
        case Case::server:
            return localizedFormat("Kimi connection failed: %@", {text_});
        case Case::invalidDeviceAuthorization:
            return localized("Kimi did not return a valid device code.");
        case Case::deviceCodeExpired:
            return localized("The Kimi device code expired. Please try again.");
        case Case::accessDenied:
            return localized("Kimi connection was not approved.");
        case Case::authorizationPending:
            return localized("Kimi connection is still waiting for approval.");
        case Case::invalidTokenResponse:
            return localized("Kimi returned an incomplete token response.");
        case Case::missingRefreshToken:
            return localized("The Kimi connection can no longer be refreshed. Connect again.");
        case Case::untrustedVerificationPage:
            return localized("Kimi sent a verification page outside its own website. Please try again.");
    }
    // Each enumerator returns inside the switch, so this line only serves a value outside the
    // enumeration.
    return localized("Kimi returned an incomplete token response.");
}

}  // namespace tallimo
