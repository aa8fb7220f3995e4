#pragma once
// Hands out the Cursor access token of a connection, refreshing it under the credential's refresh
// lock when it expires within the lead time or the service has just refused it. The application never
// had a single-account Cursor item: a connection's own key is read and written even when it is
// flagged legacy (only the lock name follows the flag). The widget host also honours such an item
// ("cursor-oauth-credentials") when it exists: for a legacy connection it comes first.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/platform/Clock.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/providers/cursor/CursorOAuthClient.h"

namespace tallimo {

class CursorCredentialProvider {
public:
    static constexpr double kRefreshLeeway = 300;
    /// The request time-out of the renewal.
    static constexpr double kRefreshTimeout = 12;

    /// `renewed` is told after each renewal has been stored, with nothing of the tokens (the widget
    /// logs one line per renewal; the application passes nothing). `singleAccountItem`, when not
    /// empty, is the keyring item a legacy connection's record is read from (and renewed into) while
    /// it holds one; otherwise the connection's own key is used.
    explicit CursorCredentialProvider(CursorOAuthClient client, double refreshLeeway = kRefreshLeeway,
                                      Clock& clock = SystemClock::shared(), std::function<void()> renewed = {},
                                      std::string singleAccountItem = {});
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
    std::function<void()> renewed_;
    std::string singleAccountItem_;
};

}  // namespace tallimo
