#pragma once
// The errors of the Kimi device sign-in and token renewal, each with the message the user sees.
#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/Error.h"

namespace tallimo {

class KimiOAuthError : public Error {
public:
    enum class Case {
        tokenRequestFailed,  // status, server message
        server,              // message
        invalidDeviceAuthorization,
        deviceCodeExpired,
        accessDenied,
        authorizationPending,
        invalidTokenResponse,
        missingRefreshToken,
        untrustedVerificationPage,  // the verification page is not an https page of Kimi's site
    };

    static KimiOAuthError tokenRequestFailed(std::int64_t status, std::string serverMessage);
    static KimiOAuthError server(std::string message);
    static KimiOAuthError invalidDeviceAuthorization() { return KimiOAuthError(Case::invalidDeviceAuthorization); }
    static KimiOAuthError deviceCodeExpired() { return KimiOAuthError(Case::deviceCodeExpired); }
    static KimiOAuthError accessDenied() { return KimiOAuthError(Case::accessDenied); }
    static KimiOAuthError authorizationPending() { return KimiOAuthError(Case::authorizationPending); }
    static KimiOAuthError invalidTokenResponse() { return KimiOAuthError(Case::invalidTokenResponse); }
    static KimiOAuthError missingRefreshToken() { return KimiOAuthError(Case::missingRefreshToken); }
    static KimiOAuthError untrustedVerificationPage() { return KimiOAuthError(Case::untrustedVerificationPage); }

    /// The error for an OAuth error code of the token endpoint: expired_token, access_denied and
    /// authorization_pending by name (compared normalised), anything else `server` with the
    /// description when it is not empty, else the code as received.
    static KimiOAuthError fromTokenEndpoint(const std::string& error, const std::optional<std::string>& description);

    Case kind() const { return case_; }
    /// The status of tokenRequestFailed; 0 otherwise.
    std::int64_t status() const { return status_; }
    /// The server message of tokenRequestFailed and server; empty otherwise.
    const std::string& text() const { return text_; }
    std::string message() const override;

    bool operator==(const KimiOAuthError& other) const {
        return case_ == other.case_ && status_ == other.status_ && text_ == other.text_;
    }

private:
    explicit KimiOAuthError(Case kind) : case_(kind) {}
    Case case_;
    std::int64_t status_ = 0;
    std::string text_;
};

/// An OAuth error code made comparable: trimmed, lower-case, "-" and " " as "_".
std::string normalizedOAuthErrorCode(const std::string& code);

}  // namespace tallimo
