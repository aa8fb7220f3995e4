#pragma once
// The secrets of one browser sign-in attempt: a random state and a PKCE proof key (RFC 7636, S256).
// An attempt lives only in memory for the duration of one sign-in.
#include <cstddef>
#include <string>
#include <string_view>

namespace tallimo {

struct OAuthAttempt {
    std::string state;          // base64url of 32 random bytes (43 characters)
    std::string codeVerifier;   // base64url of 64 random bytes (86 characters)
    std::string codeChallenge;  // S256 challenge of codeVerifier (43 characters)

    bool operator==(const OAuthAttempt&) const = default;

    /// A new attempt: the verifier first, then the state, then the challenge of the verifier.
    /// Throws OAuthError(secureRandomGenerationFailed) when the random source fails.
    static OAuthAttempt make();
};

/// base64url text (no padding) of `byteCount` secure random bytes. Throws
/// OAuthError(secureRandomGenerationFailed) when the random source fails.
std::string randomURLSafeString(std::size_t byteCount);

/// The S256 challenge of `verifier`: base64url (no padding) of the SHA-256 of its UTF-8 bytes.
std::string pkceChallenge(std::string_view verifier);

}  // namespace tallimo
