/*
 * Builds the OAuthError cases that carry data and turns a case into text for the user. Each
 * factory sets only the fields its case uses and the rest stay 0 or empty; message() then reads
 * the fields by case, while equality compares them all, so the same case with different texts is
 * unequal.
 */
#include "core/services/providers/OAuthError.h"

#include "core/platform/Localization.h"
#include "core/platform/Text.h"

namespace tallimo {

OAuthError OAuthError::secureRandomGenerationFailed(std::int32_t status) {
    OAuthError error(Case::secureRandomGenerationFailed);
    error.status_ = status;
    return error;
}

OAuthError OAuthError::callbackServerFailed(std::string text) {
    OAuthError error(Case::callbackServerFailed);
    error.text_ = std::move(text);
    return error;
}

OAuthError OAuthError::authorizationFailed(std::string text) {
    OAuthError error(Case::authorizationFailed);
    error.text_ = std::move(text);
    return error;
}

OAuthError OAuthError::tokenRequestFailed(std::int64_t statusCode, std::string text) {
    OAuthError error(Case::tokenRequestFailed);
    error.statusCode_ = statusCode;
    error.text_ = std::move(text);
    return error;
}

std::string OAuthError::message() const {
    switch (case_) {
        // status_ is left out of the text and stays readable through status().
        case Case::secureRandomGenerationFailed:
            return localized("Secure connection data could not be generated.");
        case Case::callbackServerFailed:
            return localizedFormat("The local connection service could not start: %@", {text_});
        case Case::authorizationFailed:
            return localizedFormat("Connection failed: %@", {text_});
        case Case::tokenRequestFailed:
            // Values fill the placeholders in order: status 400 with text "invalid_grant" gives
            // "Token request failed (400): invalid_grant" when untranslated.
            return localizedFormat("Token request failed (%lld): %@", {statusCode_, text_});
        case Case::invalidAuthorizationURL:
            return localized("The connection URL could not be created.");
        case Case::authenticationSessionFailed:
            return localized("The secure connection window could not be opened.");
        case Case::callbackTimedOut:
            return localized("The connection timed out. Please try again.");
        case Case::callbackCancelled:
            return localized("The connection was cancelled.");
        case Case::invalidCallback:
            return localized("The connection response could not be verified.");
        case Case::stateMismatch:
            return localized("The connection response did not match this request.");
        case Case::invalidTokenResponse:
            return localized("The token response was incomplete.");
        case Case::missingRefreshToken:
            return localized("The connection can no longer be refreshed. Connect again.");
    }
    // Reached only if case_ holds no listed value; without a default label, compilers can warn
    // when a new case lacks a message.
    return {};
}

// Counting grapheme clusters keeps an accented letter or emoji whole at the cut, so the result can
// exceed 240 bytes.
std::string serverErrorTextPrefix(std::string_view text) { return prefixGraphemes(text, 240); }

}  // namespace tallimo
