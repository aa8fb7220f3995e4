/*
 * Supplies the access token for a connection through the OAuthCredentialProvider template, adding
 * log hooks to the plan it passes in. It also looks after the single-account keychain record and
 * the device identifier that goes with it. That identifier lives in two places, the record and the
 * shared preferences: saving a record writes both, and looking it up tries the record first.
 */
#include "core/services/credentials/KimiCredentialProvider.h"

#include <fmt/format.h>

#include "core/platform/Crypto.h"
#include "core/platform/Preferences.h"
#include "core/platform/Uuid.h"
#include "core/platform/WidgetCenter.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/OAuthCredentialProvider.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/kimi/KimiLog.h"

namespace tallimo {

namespace {

constexpr const char* kKimiDeviceIDKey = "kimiDeviceID";

}  // namespace

KimiCredentialProvider::KimiCredentialProvider(KimiOAuthClient client, double refreshLeeway, Clock& clock,
                                               std::function<void()> renewed)
    : client_(std::move(client)), refreshLeeway_(refreshLeeway), clock_(&clock), renewed_(std::move(renewed)) {}

KimiCredentialProvider& KimiCredentialProvider::shared() {
    // Built once, on first use, and deliberately never destroyed, so late callers during process
    // exit still find a live object.
    static KimiCredentialProvider* provider = make(makeCurlUrlLoader(), SystemClock::shared()).release();
    return *provider;
}

std::unique_ptr<KimiCredentialProvider> KimiCredentialProvider::make(std::shared_ptr<UrlLoader> loader, Clock& clock) {
    return std::make_unique<KimiCredentialProvider>(KimiOAuthClient(std::move(loader), clock), kRefreshLeeway, clock);
}

std::string KimiCredentialProvider::validCredentials(const AccountConnectionRecord& connection,
                                                     const std::optional<std::string>& rejectedAccessToken,
                                                     std::stop_token stop) const {
    using Provider = OAuthCredentialProvider<KimiCredentials>;
    // The time lambda captures this, so the plan must not outlive the provider; here it is a local
    // used for one call.
    auto plan = Provider::connectionPlan(connection, client_, [this] { return clock_->now(); }, refreshLeeway_,
                                         {legacyCredentials, saveLegacyCredentials});
    // Only fingerprints of tokens reach the log.
    plan.resolved = [](const KimiCredentials& stored, bool rejectedMatch, bool due) {
        kimiAuthLogger().info("Resolving credential access={} expiresAt={} rejectedMatch={} shouldRefresh={}",
                              Public(tokenFingerprint(stored.accessToken)),
                              Public(fmt::format("{:f}", stored.expiresAt.unixSeconds())), Public(rejectedMatch),
                              Public(due));
    };
    plan.saved = [](const KimiCredentials& record) {
        kimiAuthLogger().info("Saved refreshed credential access={}", Public(tokenFingerprint(record.accessToken)));
    };
    plan.renewed = renewed_;
    return Provider::validCredentials(plan, rejectedAccessToken, std::move(stop));
}

std::optional<KimiCredentials> KimiCredentialProvider::legacyCredentials() {
    return ConnectionSecrets::loadDecodable<KimiCredentials>(kLegacyKimiCredentialsAccount);
}

bool KimiCredentialProvider::hasLegacyCredentials() { return legacyCredentials().has_value(); }

std::string KimiCredentialProvider::legacyDeviceID() {
    // Each source counts only when it is not empty, because saveLegacyCredentials() copies the
    // record's identifier into the suite as it is, even an empty one.
    if (const auto record = legacyCredentials(); record && !record->deviceID.empty()) return record->deviceID;
    const auto suite = PreferencesSuite::shared();
    if (suite) {
        if (auto stored = suite->string(kKimiDeviceIDKey); stored && !stored->empty()) return *stored;
    }
    std::string deviceID = Uuid::random().lowercaseString();
    // Stored so that later calls return the same identifier. When the suite does not open, the new
    // one is returned but not kept, and the next call makes another.
    if (suite) suite->setString(kKimiDeviceIDKey, deviceID);
    return deviceID;
}

void KimiCredentialProvider::saveLegacyCredentials(const KimiCredentials& record) {
    writeKeychainItem(record.encoded(), kKeychainService, kLegacyKimiCredentialsAccount, kKeychainAccessGroup);
    // Keeps the suite in step with the record, so legacyDeviceID() still finds the same identifier
    // once the keychain item is gone.
    if (const auto suite = PreferencesSuite::shared()) suite->setString(kKimiDeviceIDKey, record.deviceID);
    // Comes last, so a widget that reloads at once reads what was just written.
    WidgetCenter::reloadTimelines(kWeeklyUsageWidgetKind);
}

}  // namespace tallimo
