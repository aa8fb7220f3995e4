/*
 * Fetches the usage of one account connection by finding its service in the service table, running
 * that entry and passing the quota windows to the notifier. Construction funnels into one private
 * constructor, which settles where the credential providers come from and builds the services over
 * a shared session and clock. Two further methods send the Kimi and Cursor requests and, after a
 * refusal, repeat them once with a renewed token. Fetches are const and keep their per-call state
 * in a context on the stack.
 */
#include "core/fetch/ConnectionSnapshotFetcher.h"

#include <utility>

#include "core/fetch/ServiceTable.h"
#include "core/platform/Text.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/providers/UsageServiceError.h"
#include "core/services/providers/cursor/CursorUsageError.h"
#include "core/services/providers/kimi/KimiOAuthClient.h"
#include "core/services/providers/kimi/KimiUsageServiceError.h"

namespace tallimo {

namespace {

// The provider given, else the fetcher's own, else the process-wide one (the production default).
template <class Provider>
const Provider& pick(const Provider* given, const Provider* own) {
    // A given provider wins over an owned one, and shared() is reached only when both are null.
    // The result is a reference, so whatever supplied it has to outlive the fetcher.
    if (given) return *given;
    return own ? *own : Provider::shared();
}

}  // namespace

// The fetcher's provider references point at the objects these pointers own, so the pointers must
// not be reset or replaced while the fetcher lives.
struct ConnectionSnapshotFetcher::OwnedProviders {
    std::unique_ptr<CodexCredentialProvider> codex;
    std::unique_ptr<ClaudeCredentialProvider> claude;
    std::unique_ptr<GrokCredentialProvider> grok;
    std::unique_ptr<KimiCredentialProvider> kimi;
    std::unique_ptr<CursorCredentialProvider> cursor;
};

// The empty CredentialProviders makes pick() fall through to the providers created here, which use
// the same loader and clock as the services.
ConnectionSnapshotFetcher::ConnectionSnapshotFetcher(const AppServices& services, WeeklyResetNotifier& notifier)
    : ConnectionSnapshotFetcher(services.loader, &notifier, services.clock, CredentialProviders{},
                                std::make_unique<OwnedProviders>(OwnedProviders{
                                    CodexCredentialProvider::make(services.loader, services.clock),
                                    ClaudeCredentialProvider::make(services.loader, services.clock),
                                    GrokCredentialProvider::make(services.loader, services.clock),
                                    KimiCredentialProvider::make(services.loader, services.clock),
                                    CursorCredentialProvider::make(services.loader, services.clock),
                                }),
                                Parameters{}) {}

ConnectionSnapshotFetcher::ConnectionSnapshotFetcher(std::shared_ptr<UrlLoader> session, WeeklyResetNotifier& notifier,
                                                     Clock& clock)
    : ConnectionSnapshotFetcher(std::move(session), notifier, clock, CredentialProviders{}) {}

ConnectionSnapshotFetcher::ConnectionSnapshotFetcher(std::shared_ptr<UrlLoader> session, WeeklyResetNotifier& notifier,
                                                     Clock& clock, CredentialProviders providers)
    : ConnectionSnapshotFetcher(std::move(session), &notifier, clock, providers, nullptr, Parameters{}) {}

ConnectionSnapshotFetcher::ConnectionSnapshotFetcher(std::shared_ptr<UrlLoader> session, WeeklyResetNotifier* notifier,
                                                     Clock& clock, CredentialProviders providers, Parameters parameters)
    : ConnectionSnapshotFetcher(std::move(session), notifier, clock, providers, nullptr, parameters) {}

// Defined here because unique_ptr needs the complete OwnedProviders type to delete it, and the
// header only declares that type.
ConnectionSnapshotFetcher::~ConnectionSnapshotFetcher() = default;

// The other constructors all end here. Members are initialized in declaration order, so owned_ has
// to stay declared ahead of the provider references that read it, and session_ ahead of the
// services. The services take session_ because the `session` argument has been moved from by then.
ConnectionSnapshotFetcher::ConnectionSnapshotFetcher(std::shared_ptr<UrlLoader> session, WeeklyResetNotifier* notifier,
                                                     Clock& clock, CredentialProviders providers,
                                                     std::unique_ptr<OwnedProviders> owned, Parameters parameters)
    : owned_(std::move(owned)),
      session_(std::move(session)),
      notifier_(notifier),
      parameters_(parameters),
      clock_(clock),
      codexProvider_(pick(providers.codex, owned_ ? owned_->codex.get() : nullptr)),
      claudeProvider_(pick(providers.claude, owned_ ? owned_->claude.get() : nullptr)),
      grokProvider_(pick(providers.grok, owned_ ? owned_->grok.get() : nullptr)),
      kimiProvider_(pick(providers.kimi, owned_ ? owned_->kimi.get() : nullptr)),
      cursorProvider_(pick(providers.cursor, owned_ ? owned_->cursor.get() : nullptr)),
      codexService_(session_, parameters.codexTimeout, clock),
      claudeService_(session_, parameters.claudeTimeout, ClaudeUsageService::defaultEndpoint(), clock),
      grokService_(session_, parameters.grokTimeout, GrokUsageService::defaultEndpoint(),
                   GrokUsageService::defaultRemainingResetsURL(), GrokUsageService::defaultSettingsURL(), clock),
      // The device model Kimi's sign-in already announced for this device.
      kimiService_(session_, parameters.kimiTimeout, KimiOAuthClient::kDeviceModel, clock),
      cursorService_(session_, parameters.cursorTimeout, clock),
      glmService_(parameters.keyServiceTimeout, clock),
      miniMaxService_(parameters.keyServiceTimeout, std::nullopt, clock),
      qoderService_(parameters.keyServiceTimeout, std::nullopt, clock),
      deepSeekService_(parameters.keyServiceTimeout, clock),
      openCodeGoService_(parameters.keyServiceTimeout, clock),
      commandCodeService_(parameters.keyServiceTimeout, parameters.commandCodeSubscriptionGrace, clock),
      antigravityService_(parameters.keyServiceTimeout, clock) {
    // The callback is installed after grokService_ is built, which is why that member is not
    // const. Doing it in the constructor means no fetch can run before the service is settled. An
    // empty function is skipped.
    if (parameters_.grokResetsUnavailable) grokService_.reportResetsUnavailableWith(parameters_.grokResetsUnavailable);
}

// Legacy connections share one key, while others are told apart by id: an id beginning 7C1E gives
// a key beginning "connection-7c1e".
std::string ConnectionSnapshotFetcher::antigravityCredentialKey(const AccountConnectionRecord& connection) {
    return connection.usesLegacyCredentials ? std::string("antigravity")
                                            : "connection-" + connection.id.lowercaseString();
}

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchSnapshot(const AccountConnectionRecord& connection,
                                                                 std::stop_token stop) const {
    // Drops the secondary failure and the reset-credit count; callers that need them use fetch().
    return fetch(connection, std::move(stop)).snapshot;
}

ConnectionSnapshotFetcher::Fetched ConnectionSnapshotFetcher::fetch(const AccountConnectionRecord& connection,
                                                                    std::stop_token stop) const {
    // Time, locale and time zone are read once, before the service is asked, so a slow answer does
    // not shift the date and the table entry works from one consistent set.
    const ServiceFetchContext context{*this,        connection,      std::move(stop),
                                      clock_.now(), currentLocale(), currentTimeZone()};
    const auto provider = usageProviderFromRaw(connection.providerRaw);
    // An unknown service string is rejected before the table is consulted or the notifier is
    // called.
    if (!provider) throw UsageServiceError::invalidResponse();
    const ServiceEntry& service = serviceEntry(*provider);
    ServiceFetchResult result = service.fetch(context);
    // Only a successful fetch reaches the notifier.
    if (notifier_)
        notifier_->notifyWeeklyResets(result.resetWindows, service.notificationName, connection.id, connection.name);
    return Fetched{std::move(result.snapshot), std::move(result.resetCreditsFailure),
                   std::move(result.countedResetCredits)};
}

KimiUsageResponse ConnectionSnapshotFetcher::fetchKimiUsage(const std::string& accessToken,
                                                            const AccountConnectionRecord& connection,
                                                            const std::string& deviceID, std::stop_token stop) const {
    // Only the first attempt is inside the try, so a second refusal reaches the caller and
    // fetchUsage is called at most twice.
    try {
        return kimiService_.fetchUsage(accessToken, deviceID, stop);
    } catch (const KimiUsageServiceError& error) {
        // `throw;` passes the original error on unchanged. With retryRefusedToken off, even an
        // unauthorized answer goes straight to the caller, which can then retry in its own way.
        if (error.kind() != KimiUsageServiceError::Case::unauthorized || !parameters_.retryRefusedToken) throw;
    }
    // The refused token is renewed even when it has not expired yet (unless another process has
    // replaced it meanwhile); a renewal may also have brought a new device identifier.
    const std::string renewed = kimiProvider_.validCredentials(connection, accessToken, stop);
    return kimiService_.fetchUsage(renewed, ConnectionSecrets::kimiDeviceID(connection), stop);
}

CursorUsageResponse ConnectionSnapshotFetcher::fetchCursorUsage(const std::string& accessToken,
                                                                const AccountConnectionRecord& connection,
                                                                std::stop_token stop) const {
    // fetchUsageWithBotQuota runs the bot quota beside the usage, lets its result (or its absence
    // after a failure) replace the usage's, joins it before any error passes on, and checks for
    // cancellation once both are in.
    try {
        // Errors of other types are not caught here and end the call without a retry.
        return cursorService_.fetchUsageWithBotQuota(accessToken, parameters_.cursorCreditGrants, stop);
    } catch (const CursorUsageError& error) {
        if (error.kind() != CursorUsageError::Case::unauthorized || !parameters_.retryRefusedToken) throw;
    }
    // The refused token is handed over so that the provider renews that one. An error during the
    // renewal reaches the caller in place of the unauthorized answer.
    const std::string renewed = cursorProvider_.validCredentials(connection, accessToken, stop);
    return cursorService_.fetchUsageWithBotQuota(renewed, parameters_.cursorCreditGrants, stop);
}

}  // namespace tallimo
