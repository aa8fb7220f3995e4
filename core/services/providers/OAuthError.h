#pragma once
// The one error of the browser sign-ins (listener, coordinator, authorization addresses, code
// exchanges) and of the Codex, Claude and Grok token requests.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/Error.h"

namespace tallimo {

class OAuthError : public Error {
public:
    enum class Case {
        secureRandomGenerationFailed,  // status (not shown)
        callbackServerFailed,          // text
        authorizationFailed,           // text
        tokenRequestFailed,            // status code, text
        invalidAuthorizationURL,
        authenticationSessionFailed,
        callbackTimedOut,
        callbackCancelled,
        invalidCallback,
        stateMismatch,
        invalidTokenResponse,
        missingRefreshToken,
    };

    static OAuthError secureRandomGenerationFailed(std::int32_t status);
    static OAuthError callbackServerFailed(std::string text);
    static OAuthError authorizationFailed(std::string text);
    static OAuthError tokenRequestFailed(std::int64_t statusCode, std::string text);
    static OAuthError invalidAuthorizationURL() { return OAuthError(Case::invalidAuthorizationURL); }
    static OAuthError authenticationSessionFailed() { return OAuthError(Case::authenticationSessionFailed); }
    static OAuthError callbackTimedOut() { return OAuthError(Case::callbackTimedOut); }
    static OAuthError callbackCancelled() { return OAuthError(Case::callbackCancelled); }
    static OAuthError invalidCallback() { return OAuthError(Case::invalidCallback); }
    static OAuthError stateMismatch() { return OAuthError(Case::stateMismatch); }
    static OAuthError invalidTokenResponse() { return OAuthError(Case::invalidTokenResponse); }
    static OAuthError missingRefreshToken() { return OAuthError(Case::missingRefreshToken); }

    Case kind() const { return case_; }
    /// The generator's status of secureRandomGenerationFailed; 0 otherwise.
    std::int32_t status() const { return status_; }
    /// The HTTP status of tokenRequestFailed; 0 otherwise.
    std::int64_t statusCode() const { return statusCode_; }
    /// The text of callbackServerFailed, authorizationFailed and tokenRequestFailed; empty otherwise.
    const std::string& text() const { return text_; }

    /// The localised message of the case with its values filled in.
    std::string message() const override;

    bool operator==(const OAuthError& other) const {
        return case_ == other.case_ && status_ == other.status_ && statusCode_ == other.statusCode_ &&
               text_ == other.text_;
    }

private:
    explicit OAuthError(Case kind) : case_(kind) {}

    Case case_;
    std::int32_t status_ = 0;
    std::int64_t statusCode_ = 0;
    std::string text_;
};

/// The text taken from a failed answer: its first 240 characters (grapheme clusters).
std::string serverErrorTextPrefix(std::string_view text);

}  // namespace tallimo
