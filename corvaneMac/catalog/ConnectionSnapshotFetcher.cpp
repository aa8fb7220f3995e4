/*
 * Turns one connection record into a usage snapshot. fetchSnapshot fixes the time, locale and time
 * zone of the refresh, picks the provider from the record's raw string and hands over to that
 * provider's fetch method. The method obtains a credential, asks the provider's service for the
 * usage and builds the snapshot from the answer; where the usage has reset times, they go to the
 * notifier before the build. A missing credential or a failed usage request leaves as an
 * exception, so a caller never gets a snapshot without usage behind it.
 */
#include "corvaneMac/catalog/ConnectionSnapshotFetcher.h"

#include <utility>
#include <vector>

#include "corvaneMac/credentials/ConnectionSecrets.h"
#include "corvaneMac/snapshots/UsageTexts.h"
#include "corvaneMac/providers/UsageServiceError.h"
#include "corvaneMac/providers/commandcode/CommandCodeUsageError.h"
#include "corvaneMac/providers/commandcode/CommandCodeWindowKind.h"
#include "corvaneMac/providers/cursor/CursorUsageError.h"
#include "corvaneMac/providers/deepseek/DeepSeekBalanceError.h"
#include "corvaneMac/providers/glm/GLMUsageError.h"
#include "corvaneMac/providers/kimi/KimiOAuthClient.h"
#include "corvaneMac/providers/kimi/KimiUsageServiceError.h"
#include "corvaneMac/providers/musecode/MuseCodeError.h"
#include "corvaneMac/providers/musecode/MuseCodeUsageService.h"
#include "corvaneMac/providers/opencodego/OpenCodeGoWindowKind.h"
#include "corvaneMac/snapshots/AntigravitySnapshotBuilder.h"
#include "corvaneMac/snapshots/ClaudeSnapshotBuilder.h"
#include "corvaneMac/snapshots/CodexSnapshotBuilder.h"
#include "corvaneMac/snapshots/CursorSnapshotBuilder.h"
#include "corvaneMac/snapshots/GrokSnapshotBuilder.h"
#include "corvaneMac/snapshots/KeyServiceSnapshotBuilders.h"
#include "corvaneMac/snapshots/KimiSnapshotBuilder.h"
#include "corvaneMac/snapshots/MuseCodeSnapshotBuilder.h"
#include "corvaneMac/snapshots/ProviderResetWindow.h"
#include "corvaneMac/credentials/UsageProvider.h"
#include "corvaneMac/snapshots/WindowListSnapshotBuilders.h"
#include "platform/Localization.h"
#include "platform/Text.h"

namespace tallimo {

namespace {

// Lets a caller replace single credential providers: a null pointer selects the type's shared()
// instance. A given provider is returned by reference, not copied, so the result is valid only as
// long as the caller's object lives.
template <class Provider>
const Provider& orShared(const Provider* provider) {
    return provider ? *provider : Provider::shared();
}

// The providers answer an empty token when nothing is stored for the connection.
std::string requireToken(std::string token, bool trim) {
    // Trimming has to come before the empty check: with trim set, a token of two spaces and a
    // newline becomes empty and counts as unauthorized. Without trim the same token passes
    // unchanged.
    if (trim) token = trimWhitespaceAndNewlines(token);
    if (token.empty()) throw UsageServiceError::unauthorized();
    return token;
}

// Folds two absences into one: no window at all, and a window whose reset time is unknown, both
// give nullopt. Callers can therefore list a window without first checking that it exists.
std::optional<Date> resetOf(const auto& window) {
    return window ? window->resetsAt : std::nullopt;
}

// One watched window per usage window, in the usage's order, named after its kind.
std::vector<ProviderResetWindow> kindWindows(const auto& usageWindows) {
    // Works for any list whose elements have a kind and a resetsAt, provided rawValue and title
    // accept that kind. An empty list gives an empty result.
    std::vector<ProviderResetWindow> windows;
    for (const auto& window : usageWindows) {
        // The raw value goes first as the identifier, then the title as display text, the same
        // order as in the window lists written out by hand below.
        windows.push_back({std::string(rawValue(window.kind)), title(window.kind), window.resetsAt});
    }
    return windows;
}

}  // namespace

// Passes a value-initialised CredentialProviders, so orShared picks the shared instance for each
// pointer left null.
ConnectionSnapshotFetcher::ConnectionSnapshotFetcher(std::shared_ptr<UrlLoader> session, WeeklyResetNotifier& notifier,
                                                     Clock& clock)
    : ConnectionSnapshotFetcher(std::move(session), notifier, clock, CredentialProviders{}) {}

// Takes the notifier by reference and passes its address on, so on this path the pointer is never
// null. The caller keeps ownership of the notifier.
ConnectionSnapshotFetcher::ConnectionSnapshotFetcher(std::shared_ptr<UrlLoader> session, WeeklyResetNotifier& notifier,
                                                     Clock& clock, CredentialProviders providers)
    : ConnectionSnapshotFetcher(std::move(session), &notifier, clock, providers, Parameters{}) {}

// The other constructors end here. The argument session is moved from at once, so the services
// below are given session_ instead; members are initialised in the order the class declares them,
// so session_ must stay declared before those services. The services made without a session, such
// as glmService_ and deepSeekService_, receive *session_ with each fetch.
ConnectionSnapshotFetcher::ConnectionSnapshotFetcher(std::shared_ptr<UrlLoader> session, WeeklyResetNotifier* notifier,
                                                     Clock& clock, CredentialProviders providers, Parameters parameters)
    : session_(std::move(session)),
      notifier_(notifier),
      parameters_(parameters),
      clock_(clock),
      codexProvider_(orShared(providers.codex)),
      claudeProvider_(orShared(providers.claude)),
      grokProvider_(orShared(providers.grok)),
      kimiProvider_(orShared(providers.kimi)),
      cursorProvider_(orShared(providers.cursor)),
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
      antigravityService_(parameters.keyServiceTimeout, clock) {}

// Gives the name the Antigravity service works under for a connection. Legacy connections share
// the fixed name "antigravity"; any other gets its own, so an identifier AB-12 becomes
// "connection-ab-12". Lowercasing keeps the name the same however the identifier's letters are
// written.
std::string ConnectionSnapshotFetcher::antigravityCredentialKey(const AccountConnectionRecord& connection) {
    return connection.usesLegacyCredentials ? std::string("antigravity")
                                            : "connection-" + connection.id.lowercaseString();
}

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchSnapshot(const AccountConnectionRecord& connection,
                                                                 std::stop_token stop) const {
    // The clock is read here, before any request, and this time becomes lastUpdated. Some builders
    // also get a second clock_.now() once the usage is in: a refresh begun at 12:00:00 whose
    // requests take three seconds is built with lastUpdated 12:00:00 and a current time of
    // 12:00:03. The stop token is moved, so from here on it must be read from refresh.
    const Refresh refresh{connection, std::move(stop), clock_.now(), currentLocale(), currentTimeZone()};
    const auto provider = usageProviderFromRaw(connection.providerRaw);
    // A raw string that names no known provider fails here, before any credential is read or any
    // request is made.
    if (!provider) throw UsageServiceError::invalidResponse();
    // There is no default case, so a compiler with switch warnings on points out a provider that
    // was added to the enum but not here.
    switch (*provider) {
        case UsageProvider::codex: return fetchCodex(refresh);
        case UsageProvider::claude: return fetchClaude(refresh);
        case UsageProvider::grok: return fetchGrok(refresh);
        case UsageProvider::antigravity: return fetchAntigravity(refresh);
        case UsageProvider::kimi: return fetchKimi(refresh);
        case UsageProvider::cursor: return fetchCursor(refresh);
        case UsageProvider::glm: return fetchGLM(refresh);
        case UsageProvider::minimax: return fetchMiniMax(refresh);
        case UsageProvider::qoder: return fetchQoder(refresh);
        case UsageProvider::deepseek: return fetchDeepSeek(refresh);
        case UsageProvider::opencodego: return fetchOpenCodeGo(refresh);
        case UsageProvider::musecode: return fetchMuseCode(refresh);
        case UsageProvider::commandcode: return fetchCommandCode(refresh);
    }
    // Reached only if the enum holds a value without a case above. Running off the end of a
    // function that returns a value would be undefined behaviour, so it throws.
    throw UsageServiceError::invalidResponse();
}

// --- OAuth services ---

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchCodex(const Refresh& refresh) const {
    const auto& connection = refresh.connection;
    // The nullopt says that no token has been refused so far; the retries in fetchKimiUsage and
    // fetchCursorUsage pass the refused token in that place. An empty answer ends the refresh in
    // requireToken.
    const std::string token = requireToken(codexProvider_.validCredentials(connection, std::nullopt, refresh.stop), parameters_.trimToken);
    // Read after validCredentials has returned, so a record stored during that call is the one
    // seen here. Legacy connections keep their record elsewhere, hence the two sources.
    const auto stored = connection.usesLegacyCredentials
                            ? CodexCredentialProvider::legacyCredentials()
                            : ConnectionSecrets::loadCodexCredentials(connection.oauthCredentialKey());
    // A missing record is no error at this point, since a token is already in hand: the requests
    // then go out with an empty account identifier.
    const std::string accountID = stored ? stored->accountID : std::string();

    // Kept outside the try block below, because the snapshot cannot do without the usage: a
    // failure here ends the refresh, while a failure to get the credits does not.
    const UsageResponse usage = codexService_.fetchUsage(token, accountID, refresh.stop);
    std::optional<ResetCreditsResponse> resetCredits;
    try {
        // Uses the same token and account identifier as the usage request. If this throws, the
        // assignment never happens and resetCredits stays empty.
        resetCredits = codexService_.fetchResetCredits(token, accountID, refresh.stop);
    } catch (...) {
        // The credits are an extra: without them the snapshot simply lists none. A cancelled
        // refresh still ends as cancelled.
        throwIfStopRequested(refresh.stop);
    }

    // Sent before the snapshot is built, so the reset times are handed over even if the build then
    // throws.
    notify(&WeeklyResetNotifier::notifyWeeklyResets, ProviderResetWindow::codexWindows(usage), "Codex", connection.id, connection.name);
    return CodexSnapshotBuilder::build(usage, resetCredits, refresh.lastUpdated, refresh.locale, refresh.timeZone,
                                       clock_.now());
}

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchClaude(const Refresh& refresh) const {
    const auto& connection = refresh.connection;
    const std::string token = requireToken(claudeProvider_.validCredentials(connection, std::nullopt, refresh.stop), parameters_.trimToken);
    const ClaudeUsageResponse usage = claudeService_.fetchUsage(token, refresh.stop);

    notify(&WeeklyResetNotifier::notifyWeeklyResets, ProviderResetWindow::claudeWindows(usage), "Claude", connection.id, connection.name);
    // Unlike the Codex account identifier, the email and organization name play no part in the
    // request, so the record is read only afterwards. Without a record both are passed as empty
    // strings and the snapshot is still built.
    const auto stored = connection.usesLegacyCredentials
                            ? ClaudeCredentialProvider::legacyCredentials()
                            : ConnectionSecrets::loadClaudeCredentials(connection.oauthCredentialKey());
    return ClaudeSnapshotBuilder::build(usage, stored ? stored->email : std::string(),
                                        stored ? stored->organizationName : std::string(), refresh.lastUpdated,
                                        refresh.locale, refresh.timeZone, clock_.now());
}

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchGrok(const Refresh& refresh) const {
    const auto& connection = refresh.connection;
    const std::string token = requireToken(grokProvider_.validCredentials(connection, std::nullopt, refresh.stop), parameters_.trimToken);
    const GrokUsageResponse usage = grokService_.fetchUsage(token, true, refresh.stop);

    // The usage carries a single reset time, so this calls notifyWeeklyReset, not
    // notifyWeeklyResets. Its arguments come in another order: the reset time, the connection's
    // identifier and name, the provider, then the window's identifier and label.
    notify(&WeeklyResetNotifier::notifyWeeklyReset, usage.resetsAt, connection.id, connection.name, "Grok", "credits",
                                usage.periodLabel(clock_));
    // As for Claude, the record only supplies the email and display name for the snapshot; without
    // one, both are empty.
    const auto stored = connection.usesLegacyCredentials
                            ? GrokCredentialProvider::legacyCredentials()
                            : ConnectionSecrets::loadGrokCredentials(connection.oauthCredentialKey());
    return GrokSnapshotBuilder::build(usage, stored ? stored->email : std::string(),
                                      stored ? stored->displayName() : std::string(), refresh.lastUpdated,
                                      refresh.locale, refresh.timeZone, clock_.now());
}

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchKimi(const Refresh& refresh) const {
    const auto& connection = refresh.connection;
    const std::string token = requireToken(kimiProvider_.validCredentials(connection, std::nullopt, refresh.stop), parameters_.trimToken);
    // The device identifier is read only now, with the token already obtained, because a renewal
    // inside validCredentials may have brought a new one. Token and identifier should belong
    // together.
    const KimiUsageResponse usage =
        fetchKimiUsage(token, connection, ConnectionSecrets::kimiDeviceID(connection), refresh.stop);

    notify(&WeeklyResetNotifier::notifyWeeklyResets, ProviderResetWindow::kimiWindows(usage), "Kimi", connection.id, connection.name);
    return KimiSnapshotBuilder::build(usage, refresh.lastUpdated, refresh.locale, refresh.timeZone, clock_.now());
}

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchCursor(const Refresh& refresh) const {
    const auto& connection = refresh.connection;
    const std::string token = requireToken(cursorProvider_.validCredentials(connection, std::nullopt, refresh.stop), parameters_.trimToken);
    const CursorUsageResponse usage = fetchCursorUsage(token, connection, refresh.stop);

    // Both entries are listed on every refresh. Without a bot quota, the second one stays in the
    // list with no reset time.
    const std::vector<ProviderResetWindow> windows = {
        {"billing", localized("Billing cycle"), usage.resetsAt},
        // The bot quota's name is the same in every language.
        {"grok-bot", "Grok Bot", usage.botQuota ? usage.botQuota->resetsAt : std::nullopt},
    };
    notify(&WeeklyResetNotifier::notifyWeeklyResets, windows, "Cursor", connection.id, connection.name);
    return CursorSnapshotBuilder::build(usage, refresh.lastUpdated, refresh.locale, refresh.timeZone, clock_.now());
}

// Asks with the given token and, if that is refused, once more with a renewed one. The second
// request stands outside the try block, so a second refusal reaches the caller instead of starting
// another round: two usage requests at most.
KimiUsageResponse ConnectionSnapshotFetcher::fetchKimiUsage(const std::string& accessToken,
                                                            const AccountConnectionRecord& connection,
                                                            const std::string& deviceID, std::stop_token stop) const {
    try {
        return kimiService_.fetchUsage(accessToken, deviceID, stop);
    } catch (const KimiUsageServiceError& error) {
        // Only a refused token is worth a renewal, and only when retryRefusedToken is set. Any
        // other error goes on unchanged, since a bare throw rethrows the same exception object
        // with its type.
        if (error.kind() != KimiUsageServiceError::Case::unauthorized || !parameters_.retryRefusedToken) throw;
    }
    // The refused token is renewed even when it has not expired yet (unless another process has
    // replaced it meanwhile); a renewal may also have brought a new device identifier.
    const std::string renewed = kimiProvider_.validCredentials(connection, accessToken, stop);
    // The deviceID parameter was read before the renewal, so it is not reused here.
    return kimiService_.fetchUsage(renewed, ConnectionSecrets::kimiDeviceID(connection), stop);
}

// Follows the same single retry as fetchKimiUsage, without a device identifier. The retry repeats
// the whole combined call, so the bot quota is also asked for again with the renewed token.
CursorUsageResponse ConnectionSnapshotFetcher::fetchCursorUsage(const std::string& accessToken,
                                                                const AccountConnectionRecord& connection,
                                                                std::stop_token stop) const {
    // fetchUsageWithBotQuota runs the bot quota beside the usage, lets its result (or its absence
    // after a failure) replace the usage's, joins it before any error passes on, and checks for
    // cancellation once both are in.
    try {
        return cursorService_.fetchUsageWithBotQuota(accessToken, parameters_.cursorCreditGrants, stop);
    } catch (const CursorUsageError& error) {
        // The catch names CursorUsageError alone, so exceptions of unrelated types pass straight
        // through without a renewal.
        if (error.kind() != CursorUsageError::Case::unauthorized || !parameters_.retryRefusedToken) throw;
    }
    // Handing over the refused token tells the provider which one must not be returned again. With
    // nullopt, as in fetchCursor, a token that has not expired could come back and be refused a
    // second time.
    const std::string renewed = cursorProvider_.validCredentials(connection, accessToken, stop);
    return cursorService_.fetchUsageWithBotQuota(renewed, parameters_.cursorCreditGrants, stop);
}

// --- Antigravity ---

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchAntigravity(const Refresh& refresh) const {
    const auto& connection = refresh.connection;
    // Legacy or not, the record itself lives under the connection's own key; only the lock's name differs.
    const std::string key = connection.oauthCredentialKey();
    // The service gets functions to load and save the record instead of a token, so it can read
    // the record again and store a changed one during the fetch. Both lambdas hold key by
    // reference, so they must not be called after this method has returned.
    const AntigravityUsage usage = antigravityService_.fetchUsage(
        antigravityCredentialKey(connection), session_, [&key] { return ConnectionSecrets::loadAntigravityCredentials(key); },
        [&key](const AntigravityCredentials& record) { ConnectionSecrets::saveCredential(record, key); }, refresh.stop);

    std::vector<ProviderResetWindow> windows;
    for (const auto& window : usage.windows) {
        // Only the two kinds named here are labelled Gemini; every other kind falls to Claude. A
        // geminiWeekly window is thus shown as "Gemini", a middle dot and the kind's title. A
        // further Gemini kind has to be added to this test, or it would carry the wrong group
        // name.
        const bool gemini = window.kind == AntigravityWindowKind::geminiSession ||
                            window.kind == AntigravityWindowKind::geminiWeekly;
        // The model group's name is the same in every language; only the window's title is translated.
        windows.push_back({std::string(rawValue(window.kind)),
                           std::string(gemini ? "Gemini" : "Claude") + " \u00b7 " + title(window.kind),
                           window.resetsAt});
    }
    notify(&WeeklyResetNotifier::notifyWeeklyResets, windows, "Antigravity", connection.id, connection.name);
    return snapshotForAntigravity(usage, refresh.lastUpdated, refresh.locale, refresh.timeZone, clock_);
}

// --- Services whose credential record is read here ---

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchMuseCode(const Refresh& refresh) const {
    const auto& connection = refresh.connection;
    const auto credentials = ConnectionSecrets::loadMuseCodeCredentials(connection.oauthCredentialKey());
    // Thrown before any request, and before the record is dereferenced below. The error is of this
    // provider's own type; the methods that follow do the same with theirs, so a handler for
    // UsageServiceError alone should not be relied on to cover a missing record.
    if (!credentials) throw MuseCodeError(MuseCodeError::Case::unauthorized);
    // Made anew for each refresh, while the other services are members set up once in the
    // constructor. Nothing held in this object carries over to the next refresh.
    const MuseCodeUsageService service(parameters_.museCodeTimeout, std::nullopt, clock_);
    const MuseCodeUsage usage = service.fetchUsage(*credentials, *session_, refresh.stop);

    // The session's length comes with the usage, so its label is worked out from durationSeconds.
    // Without a session the label function gets nullopt and resetOf gives no reset time, but the
    // entry stays in the list.
    const std::vector<ProviderResetWindow> windows = {
        {"weekly", localized("Weekly"), resetOf(usage.weekly)},
        {"session", shortWindowLabel(usage.session ? std::optional(usage.session->durationSeconds) : std::nullopt),
         resetOf(usage.session)},
    };
    notify(&WeeklyResetNotifier::notifyWeeklyResets, windows, "Muse Code", connection.id, connection.name);
    return snapshotForMuseCode(usage, refresh.lastUpdated, refresh.locale, refresh.timeZone, clock_);
}

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchDeepSeek(const Refresh& refresh) const {
    const auto credentials = ConnectionSecrets::loadDeepSeekCredentials(refresh.connection.oauthCredentialKey());
    // A missing record is reported as an invalid key, so callers see the same error case for both.
    if (!credentials) throw DeepSeekBalanceError(DeepSeekBalanceError::Case::invalidKey);
    const DeepSeekBalance balance = deepSeekService_.fetchBalance(*credentials, *session_, refresh.stop);
    // A balance has no reset: nothing to watch.
    return snapshotForDeepSeek(balance, refresh.lastUpdated, refresh.locale, refresh.timeZone);
}

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchOpenCodeGo(const Refresh& refresh) const {
    const auto& connection = refresh.connection;
    const auto credentials = ConnectionSecrets::loadOpenCodeGoCredentials(connection.oauthCredentialKey());
    if (!credentials) throw OpenCodeGoUsageError(OpenCodeGoUsageError::Case::invalidKey);
    const OpenCodeGoUsage usage = openCodeGoService_.fetchUsage(*credentials, *session_, refresh.stop);

    // The windows are taken as the usage lists them, with no fixed weekly and session pair, so a
    // window the service leaves out is absent here too.
    notify(&WeeklyResetNotifier::notifyWeeklyResets, kindWindows(usage.windows), "OpenCode Go", connection.id, connection.name);
    return snapshotForOpenCodeGo(usage, refresh.lastUpdated, refresh.locale, refresh.timeZone, clock_);
}

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchCommandCode(const Refresh& refresh) const {
    const auto& connection = refresh.connection;
    const auto credentials = ConnectionSecrets::loadCommandCodeCredentials(connection.oauthCredentialKey());
    if (!credentials) throw CommandCodeUsageError(CommandCodeUsageError::Case::invalidKey);
    const CommandCodeUsage usage = commandCodeService_.fetchUsage(*credentials, *session_, refresh.stop);

    notify(&WeeklyResetNotifier::notifyWeeklyResets, kindWindows(usage.windows), "Command Code", connection.id, connection.name);
    return snapshotForCommandCode(usage, refresh.lastUpdated, refresh.locale, refresh.timeZone, clock_);
}

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchMiniMax(const Refresh& refresh) const {
    const auto& connection = refresh.connection;
    const auto credentials = ConnectionSecrets::loadMiniMaxCredentials(connection.oauthCredentialKey());
    if (!credentials) throw MiniMaxUsageError(MiniMaxUsageError::Case::invalidKey);
    const MiniMaxUsage usage = miniMaxService_.fetchUsage(*credentials, *session_, refresh.stop);

    // The session label is a fixed text here, while fetchMuseCode derives its label from the
    // usage. Both windows are listed even when the usage lacks one; its reset time is then empty.
    const std::vector<ProviderResetWindow> windows = {
        {"weekly", localized("Weekly"), resetOf(usage.weekly)},
        {"session", localized("5 hour"), resetOf(usage.session)},
    };
    notify(&WeeklyResetNotifier::notifyWeeklyResets, windows, "MiniMax", connection.id, connection.name);
    return snapshotForMiniMax(usage, refresh.lastUpdated, refresh.locale, refresh.timeZone, clock_);
}

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchQoder(const Refresh& refresh) const {
    const auto& connection = refresh.connection;
    const auto credentials = ConnectionSecrets::loadQoderCredentials(connection.oauthCredentialKey());
    if (!credentials) throw QoderUsageError(QoderUsageError::Case::invalidPAT);
    // The result carries credentials as well as usage, because the fetch can leave the record with
    // a job token that has to be kept for later.
    const QoderUsageService::Result result = qoderService_.fetchUsage(*credentials, *session_, refresh.stop);
    // A cancelled refresh must not store a job token it will never be told about.
    throwIfStopRequested(refresh.stop);
    // Gets the record the request ended with and the one it started from, in that order. Saving
    // comes before the build, so an exception in the build does not lose the new credentials.
    ConnectionSecrets::updateQoderCredentials(result.credentials, *credentials, connection);
    // Credits have no reset: nothing to watch.
    return snapshotForQoder(result.usage, refresh.lastUpdated, refresh.locale, refresh.timeZone);
}

ConnectionUsageSnapshot ConnectionSnapshotFetcher::fetchGLM(const Refresh& refresh) const {
    const auto& connection = refresh.connection;
    const auto credentials = ConnectionSecrets::loadGLMCredentials(connection.oauthCredentialKey());
    if (!credentials) throw GLMUsageError(GLMUsageError::Case::invalidKey);
    const GLMUsage usage = glmService_.fetchUsage(*credentials, *session_, refresh.stop);

    // The identifiers "weekly" and "session" match those of MiniMax and Muse Code, while the
    // session label differs. Only the labels go through localized; the identifiers must stay the
    // same in every language.
    const std::vector<ProviderResetWindow> windows = {
        {"weekly", localized("Weekly"), resetOf(usage.weekly)},
        {"session", localized("Session"), resetOf(usage.session)},
    };
    notify(&WeeklyResetNotifier::notifyWeeklyResets, windows, "GLM", connection.id, connection.name);
    return snapshotForGLM(usage, refresh.lastUpdated, refresh.locale, refresh.timeZone, clock_);
}

}  // namespace tallimo
