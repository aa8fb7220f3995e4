#pragma once
// Renews a stored Cursor credential record: the client's renewal requests, then a new record that
// keeps what the reply leaves out. A value holding nothing between calls; the caller serialises
// renewals of one credential (refresh lock) and stores the result.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/platform/Date.h"
#include "core/services/providers/cursor/CursorCredentials.h"
#include "core/services/providers/cursor/CursorUsageClient.h"

namespace tallimo {

class CursorOAuthClient {
public:
    explicit CursorOAuthClient(
        CursorUsageClient client, std::function<Date()> now = [] { return SystemClock::shared().now(); });

    const CursorUsageClient& client() const { return client_; }

    /// The renewed record of `stored` (CursorUsageClient::refreshTokens, then makeCredentials with
    /// `stored` as the previous record). Throws CursorUsageError (missingRefreshToken before any
    /// request), UsageRequestCooldownError, or the loader's UrlError / CancelledError.
    CursorCredentials refresh(const CursorCredentials& stored, std::stop_token stop = {}) const;

    /// A record for a token pair: the expiry from the token's "exp" (else now + 3600 s), the refresh
    /// token when not empty (else the previous one, else empty), the user from the token's "sub"
    /// (else the previous one, else empty).
    CursorCredentials makeCredentials(const std::string& accessToken, const std::string& refreshToken,
                                      const std::optional<CursorCredentials>& previous) const;

private:
    CursorUsageClient client_;
    std::function<Date()> now_;
};

}  // namespace tallimo
