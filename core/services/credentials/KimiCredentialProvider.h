#pragma once
// Hands out the Kimi access token of a connection, refreshing it under the credential's refresh lock
// when it expires within the lead time or the service has just refused it. Holds only its token
// client and lead time; every call reads the keyring afresh, so one shared object serves every thread.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/platform/Clock.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/providers/kimi/KimiOAuthClient.h"

namespace tallimo {

class KimiCredentialProvider {
public:
    static constexpr double kRefreshLeeway = 300;

    /// `renewed` is told after each renewal has been stored, with nothing of the tokens (the widget
    /// logs one line per renewal; the application passes nothing).
    explicit KimiCredentialProvider(KimiOAuthClient client, double refreshLeeway = kRefreshLeeway,
                                    Clock& clock = SystemClock::shared(), std::function<void()> renewed = {});
    /// The process-wide provider: the libcurl loader, the system clock, the standard lead time.
    static KimiCredentialProvider& shared();
    /// A provider whose token client sends through `loader` and reads `clock` (the standard lead
    /// time); the application builds its own from AppServices.
    static std::unique_ptr<KimiCredentialProvider> make(std::shared_ptr<UrlLoader> loader, Clock& clock);

    const KimiOAuthClient& client() const { return client_; }
    double refreshLeeway() const { return refreshLeeway_; }

    /// The access token to use for `connection`; empty when no usable record is stored.
    /// `rejectedAccessToken` is a token the service has just refused: when it is still the stored
    /// one, it is refreshed whatever its expiry. Throws the lock's, the client's or the save's error.
    std::string validCredentials(const AccountConnectionRecord& connection,
                                 const std::optional<std::string>& rejectedAccessToken = std::nullopt,
                                 std::stop_token stop = {}) const;

    /// The record of the single-account item "kimi-oauth-credentials"; nothing when missing or unreadable.
    static std::optional<KimiCredentials> legacyCredentials();
    /// True when legacyCredentials() gives a record.
    static bool hasLegacyCredentials();
    /// The device identifier of a legacy connection: the legacy record's when not empty, else the
    /// one stored under "kimiDeviceID" in the shared suite, else a new lower-case UUID stored there.
    static std::string legacyDeviceID();
    /// Writes `record` to the single-account item, stores its device identifier under "kimiDeviceID"
    /// in the shared suite (when it opens), then asks the widget host to reload the usage widget.
    static void saveLegacyCredentials(const KimiCredentials& record);

private:
    KimiOAuthClient client_;
    double refreshLeeway_;
    Clock* clock_;
    std::function<void()> renewed_;
};

}  // namespace tallimo
