#pragma once
// One running Cursor browser login: the login identifier, the PKCE verifier that the poll proves
// the login with, and the login page to open. Lives only in memory for one sign-in.
#include <string>

#include "core/services/providers/cursor/CursorUsageClient.h"

namespace tallimo {

struct CursorLoginAttempt {
    std::string uuid;      // a new random UUID in lower case
    std::string verifier;  // base64url (no padding) of 64 secure random bytes
    std::string loginURL;  // the login page for the verifier's S256 challenge and `uuid`

    bool operator==(const CursorLoginAttempt&) const = default;

    /// A new attempt with the login page of `client`. Throws OAuthError(secureRandomGenerationFailed)
    /// when the random source fails, CursorUsageError(invalidResponse) when the page cannot be formed.
    static CursorLoginAttempt make(const CursorUsageClient& client);
};

}  // namespace tallimo
