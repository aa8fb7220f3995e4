#include "core/services/providers/OAuthAttempt.h"

#include <cstdint>
#include <exception>

#include "core/platform/Crypto.h"
#include "core/services/providers/OAuthError.h"

namespace tallimo {

namespace {
// The random source reports no status of its own; this one stands for "the generator failed".
constexpr std::int32_t kRandomSourceFailedStatus = -1;
}  // namespace

std::string randomURLSafeString(std::size_t byteCount) {
    std::string bytes;
    try {
        bytes = secureRandomBytes(byteCount);
    } catch (const std::exception&) {
        throw OAuthError::secureRandomGenerationFailed(kRandomSourceFailedStatus);
    }
    return base64UrlEncode(bytes);
}

std::string pkceChallenge(std::string_view verifier) { return base64UrlEncode(sha256(verifier)); }

OAuthAttempt OAuthAttempt::make() {
    OAuthAttempt attempt;
    attempt.codeVerifier = randomURLSafeString(64);
    attempt.state = randomURLSafeString(32);
    attempt.codeChallenge = pkceChallenge(attempt.codeVerifier);
    return attempt;
}

}  // namespace tallimo
