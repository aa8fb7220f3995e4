#pragma once
// Hands out the Cursor access token of a connection, refreshing it under the credential's refresh
// lock when it expires within the lead time or the service has just refused it. Cursor never had
// single-account items: a connection's own key is read and written even when it is flagged legacy
// (only the lock name follows the flag).
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "corvaneMac/credentials/AccountConnectionRecord.h"
#include "corvaneMac/providers/cursor/CursorOAuthClient.h"
#include "platform/Clock.h"

namespace tallimo {

class CursorCredentialProvider {
public:
    static constexpr double kRefreshLeeway = 300;
    /// The request time-out of the renewal.
    static constexpr double kRefreshTimeout = 12;

    explicit CursorCredentialProvider(CursorOAuthClient client, double refreshLeeway = kRefreshLeeway,
                                      Clock& clock = SystemClock::shared());
    /// The process-wide provider: the libcurl loader, the system clock, the standard lead time.
    static CursorCredentialProvider& shared();
    /// A provider whose token client sends through `loader` and reads `clock` (the standard lead
    /// time); the application builds its own from AppServices.
    static std::unique_ptr<CursorCredentialProvider> make(std::shared_ptr<UrlLoader> loader, Clock& clock);

    const CursorOAuthClient& client() const { return client_; }
    double refreshLeeway() const { return refreshLeeway_; }

    /// The access token to use for `connection`; empty when no usable record is stored.
    /// `rejectedAccessToken` is a token the service has just refused: when it is still the stored
    /// one, it is refreshed whatever its expiry. Throws the lock's, the client's or the save's error.
    std::string validCredentials(const AccountConnectionRecord& connection,
                                 const std::optional<std::string>& rejectedAccessToken = std::nullopt,
                                 std::stop_token stop = {}) const;

private:
    CursorOAuthClient client_;
    double refreshLeeway_;
    Clock* clock_;
};

}  // namespace tallimo
