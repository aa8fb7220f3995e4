/*
 * Turns one connection's stored credentials into a usage snapshot and the list of quota windows to
 * watch, with one fetch function per service and a constant table that selects it. A caller looks
 * an entry up with serviceEntry and calls its fetch pointer with a context. The fetch gets the
 * credentials, asks the service, and passes the reply to that service's snapshot builder. Demo
 * mode runs the same builders on sample replies, for the entries that have a demo function. The
 * functions keep no state between calls: what they share arrives through the context. Failures
 * leave as exceptions, apart from those of Codex's reset credits.
 */
#include "core/fetch/ServiceTable.h"

#include <iterator>
#include <utility>
#include <vector>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/providers/UsageServiceError.h"
#include "core/services/providers/commandcode/CommandCodeUsageError.h"
#include "core/services/providers/commandcode/CommandCodeWindowKind.h"
#include "core/services/providers/cursor/CursorUsageError.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"
#include "core/services/providers/glm/GLMUsageError.h"
#include "core/services/providers/kimi/KimiOAuthClient.h"
#include "core/services/providers/kimi/KimiUsageServiceError.h"
#include "core/services/providers/musecode/MuseCodeError.h"
#include "core/services/providers/musecode/MuseCodeUsageService.h"
#include "core/services/providers/opencodego/OpenCodeGoWindowKind.h"
#include "core/services/snapshots/AntigravitySnapshotBuilder.h"
#include "core/services/snapshots/ClaudeSnapshotBuilder.h"
#include "core/services/snapshots/CodexSnapshotBuilder.h"
#include "core/services/snapshots/CursorSnapshotBuilder.h"
#include "core/services/snapshots/GrokSnapshotBuilder.h"
#include "core/services/snapshots/KeyServiceSnapshotBuilders.h"
#include "core/services/snapshots/KimiSnapshotBuilder.h"
#include "core/services/snapshots/MuseCodeSnapshotBuilder.h"
#include "core/services/snapshots/ProviderResetWindow.h"
#include "core/services/snapshots/UsageTexts.h"
#include "core/services/snapshots/WindowListSnapshotBuilders.h"

#include "core/fetch/ConnectionSnapshotFetcher.h"
#include "core/fetch/DemoSampleData.h"

namespace tallimo {

// The fetch of each service; a friend of the fetcher, whose services and providers it uses.
struct ServiceFetchers {
    // Static members with one common signature, so their addresses fit the plain function pointer
    // in ServiceEntry while the friendship still covers their bodies.
    static ServiceFetchResult codex(const ServiceFetchContext& r);
    static ServiceFetchResult claude(const ServiceFetchContext& r);
    static ServiceFetchResult grok(const ServiceFetchContext& r);
    static ServiceFetchResult antigravity(const ServiceFetchContext& r);
    static ServiceFetchResult kimi(const ServiceFetchContext& r);
    static ServiceFetchResult cursor(const ServiceFetchContext& r);
    static ServiceFetchResult glm(const ServiceFetchContext& r);
    static ServiceFetchResult minimax(const ServiceFetchContext& r);
    static ServiceFetchResult qoder(const ServiceFetchContext& r);
    static ServiceFetchResult deepseek(const ServiceFetchContext& r);
    static ServiceFetchResult opencodego(const ServiceFetchContext& r);
    static ServiceFetchResult musecode(const ServiceFetchContext& r);
    static ServiceFetchResult commandcode(const ServiceFetchContext& r);
};

namespace {

// The providers answer an empty token when nothing is stored for the connection.
std::string requireToken(std::string token, bool trim) {
    // Trimming comes before the empty test, so with trim set a token of nothing but whitespace
    // counts as missing: "\n" becomes "" and throws, while " abc\n" becomes "abc". Without trim
    // the token is passed on exactly as stored and only a truly empty one throws.
    if (trim) token = trimWhitespaceAndNewlines(token);
    if (token.empty()) throw UsageServiceError::unauthorized();
    return token;
}

// A missing window and a window without a reset time give the same answer, no date. The callers
// still list such a window, and the notifier skips it because it has no date.
std::optional<Date> resetOf(const auto& window) { return window ? window->resetsAt : std::nullopt; }

// One watched window per usage window, in the usage's order, named after its kind.
std::vector<ProviderResetWindow> kindWindows(const auto& usageWindows) {
    // The raw value becomes the window's id, which the notifier uses to find what it remembers
    // about the window. A changed raw value would therefore start that memory afresh. The title is
    // only shown to the user, so it can be translated freely. An empty usage list gives an empty
    // result.
    std::vector<ProviderResetWindow> windows;
    for (const auto& window : usageWindows) {
        windows.push_back({std::string(rawValue(window.kind)), title(window.kind), window.resetsAt});
    }
    return windows;
}

// --- Demo mode: the five services it shows, with the sample usage of DemoSampleData ---

ConnectionUsageSnapshot demoCodex(Date now, const std::string& locale, const std::string& zone) {
    // The same moment places the sample's resets, serves as the last-updated time and is the
    // builder's current time, so the remaining times always match the sample. No snapshot rules
    // are passed, which keeps the fetcher's parameters out of demo snapshots.
    return CodexSnapshotBuilder::build(DemoSampleData::demoCodexUsage(now, zone),
                                       DemoSampleData::demoCodexResetCredits(now, zone), now, locale, zone, now);
}
ConnectionUsageSnapshot demoClaude(Date now, const std::string& locale, const std::string& zone) {
    // The address and account name take the place of the stored record that the real fetch reads.
    // The name keeps the language of its first call, so a different locale passed later changes
    // the snapshot's other texts but not this one.
    return ClaudeSnapshotBuilder::build(DemoSampleData::demoClaudeUsage(now, zone), DemoSampleData::kDemoEmail,
                                        DemoSampleData::demoAccountName(), now, locale, zone, now);
}
ConnectionUsageSnapshot demoGrok(Date now, const std::string& locale, const std::string& zone) {
    // As for Claude, the account details are sample values and no credential record is loaded.
    return GrokSnapshotBuilder::build(DemoSampleData::demoGrokUsage(now, zone), DemoSampleData::kDemoEmail,
                                      DemoSampleData::demoAccountName(), now, locale, zone, now);
}
ConnectionUsageSnapshot demoKimi(Date now, const std::string& locale, const std::string& zone) {
    // This builder takes no account details, so the sample usage is all it needs.
    return KimiSnapshotBuilder::build(DemoSampleData::demoKimiUsage(now, zone), now, locale, zone, now);
}
ConnectionUsageSnapshot demoCursor(Date now, const std::string& locale, const std::string& zone) {
    return CursorSnapshotBuilder::build(DemoSampleData::demoCursorUsage(now, zone), now, locale, zone, now);
}

// The table, in the enumeration's order.
const ServiceEntry kServices[] = {
    {UsageProvider::codex, "Codex", &ServiceFetchers::codex, &demoCodex},
    {UsageProvider::claude, "Claude", &ServiceFetchers::claude, &demoClaude},
    {UsageProvider::grok, "Grok", &ServiceFetchers::grok, &demoGrok},
    {UsageProvider::antigravity, "Antigravity", &ServiceFetchers::antigravity, nullptr},
    {UsageProvider::kimi, "Kimi", &ServiceFetchers::kimi, &demoKimi},
    {UsageProvider::cursor, "Cursor", &ServiceFetchers::cursor, &demoCursor},
    {UsageProvider::glm, "GLM", &ServiceFetchers::glm, nullptr},
    {UsageProvider::minimax, "MiniMax", &ServiceFetchers::minimax, nullptr},
    {UsageProvider::qoder, "Qoder", &ServiceFetchers::qoder, nullptr},
    {UsageProvider::deepseek, "DeepSeek", &ServiceFetchers::deepseek, nullptr},
    {UsageProvider::opencodego, "OpenCode Go", &ServiceFetchers::opencodego, nullptr},
    {UsageProvider::musecode, "Muse Code", &ServiceFetchers::musecode, nullptr},
    {UsageProvider::commandcode, "Command Code", &ServiceFetchers::commandcode, nullptr},
};
// This compares only the number of entries. Their order has to be kept by hand, because
// serviceEntry finds an entry by position: two swapped rows would still compile, yet each service
// would then be fetched with the other's function.
static_assert(std::size(kServices) == kAllUsageProviders.size(), "one entry per service");

}  // namespace

// The enumerator's numeric value is the index, so the enumeration has to count up from zero
// without gaps. Cursor, for example, is the sixth row and must have the value 5. There is no range
// check, so the argument must be a real enumerator. The reference stays valid for the whole run of
// the program.
const ServiceEntry& serviceEntry(UsageProvider provider) { return kServices[static_cast<int>(provider)]; }

// The demo function pointer alone decides what is listed. With the table above the answer is
// codex, claude, grok, kimi, cursor. Giving another row a demo function is enough to add its
// service here.
std::vector<UsageProvider> demoServices() {
    std::vector<UsageProvider> services;
    for (const auto& entry : kServices)
        if (entry.demoSnapshot) services.push_back(entry.provider);
    return services;
}

// --- The fetch of each service ---

ServiceFetchResult ServiceFetchers::codex(const ServiceFetchContext& r) {
    const auto& connection = r.connection;
    const auto& f = r.fetcher;
    // The provider hands back just the token, and a missing one ends the fetch before any request
    // is sent.
    const std::string token =
        requireToken(f.codexProvider_.validCredentials(connection, std::nullopt, r.stop), f.parameters_.trimToken);
    // The request needs the account ID besides the token, so the stored record is read as well.
    // Legacy connections have their record in a place of its own, the others under the
    // connection's key.
    const auto stored = connection.usesLegacyCredentials
                            ? CodexCredentialProvider::legacyCredentials()
                            : ConnectionSecrets::loadCodexCredentials(connection.oauthCredentialKey());
    // A missing record is no error at this point: the request goes out with an empty account ID.
    const std::string accountID = stored ? stored->accountID : std::string();

    const UsageResponse usage = f.codexService_.fetchUsage(token, accountID, r.stop);
    // At most one of these three ends up set: the full list, the bare count, or the failure. All
    // three stay empty when the request fails and the parameters do not ask for the failure to be
    // reported.
    std::optional<ResetCreditsResponse> resetCredits;
    std::optional<WidgetResetCreditsResponse> counted;
    std::exception_ptr resetCreditsFailure;
    try {
        // In count mode the raw reply body is decoded into a count that travels beside the
        // snapshot in the result. The builder then receives no credit list, just as it does after
        // a failed request.
        if (f.parameters_.snapshotRules.codexCountedResetCredits) {
            counted =
                WidgetResetCreditsResponse::decode(f.codexService_.requestResetCredits(token, accountID, r.stop).body);
        } else {
            resetCredits = f.codexService_.fetchResetCredits(token, accountID, r.stop);
        }
    } catch (...) {
        // The credits are an extra: without them the snapshot simply lists none. A cancelled
        // refresh still ends as cancelled.
        throwIfStopRequested(r.stop);
        // The exception pointer keeps the error alive after this handler ends, so the caller can
        // still inspect it although the fetch itself succeeds.
        if (f.parameters_.reportResetCreditFailure) resetCreditsFailure = std::current_exception();
    }

    // Only the usage reply supplies watched windows; the reset credits add none.
    auto windows = ProviderResetWindow::codexWindows(usage);
    // The builder receives two different times: lastUpdated, which was fixed when the fetch
    // started, and the clock's time now that the requests are over. Demo snapshots use one moment
    // for both.
    return ServiceFetchResult{std::move(windows),
                              CodexSnapshotBuilder::build(usage, resetCredits, r.lastUpdated, r.locale, r.timeZone,
                                                          f.clock_.now(), f.parameters_.snapshotRules),
                              std::move(resetCreditsFailure), std::move(counted)};
}

ServiceFetchResult ServiceFetchers::claude(const ServiceFetchContext& r) {
    const auto& connection = r.connection;
    const auto& f = r.fetcher;
    const std::string token =
        requireToken(f.claudeProvider_.validCredentials(connection, std::nullopt, r.stop), f.parameters_.trimToken);
    // An error from this request leaves the function at once, so no windows are reported for a
    // failed refresh and the notifier's memory stays as it was.
    const ClaudeUsageResponse usage = f.claudeService_.fetchUsage(token, r.stop);

    auto windows = ProviderResetWindow::claudeWindows(usage);
    // The record is read here only for the account details shown in the snapshot, since the
    // request needed the token alone. If it is missing, the address and the organisation name are
    // left empty and the usage is still shown.
    const auto stored = connection.usesLegacyCredentials
                            ? ClaudeCredentialProvider::legacyCredentials()
                            : ConnectionSecrets::loadClaudeCredentials(connection.oauthCredentialKey());
    return ServiceFetchResult{
        std::move(windows),
        ClaudeSnapshotBuilder::build(usage, stored ? stored->email : std::string(),
                                     stored ? stored->organizationName : std::string(), r.lastUpdated, r.locale,
                                     r.timeZone, f.clock_.now(), f.parameters_.snapshotRules)};
}

ServiceFetchResult ServiceFetchers::grok(const ServiceFetchContext& r) {
    const auto& connection = r.connection;
    const auto& f = r.fetcher;
    const std::string token =
        requireToken(f.grokProvider_.validCredentials(connection, std::nullopt, r.stop), f.parameters_.trimToken);
    const GrokUsageResponse usage = f.grokService_.fetchUsage(token, true, r.stop);

    // There is a single window, whose label depends on the usage period. Its id stays "credits"
    // whatever the label says, so a change of period does not make the notifier forget the last
    // reset.
    std::vector<ProviderResetWindow> windows = {{"credits", usage.periodLabel(f.clock_), usage.resetsAt}};
    // As for Claude, the record supplies just the address and the name to display, and both are
    // empty without it.
    const auto stored = connection.usesLegacyCredentials
                            ? GrokCredentialProvider::legacyCredentials()
                            : ConnectionSecrets::loadGrokCredentials(connection.oauthCredentialKey());
    return ServiceFetchResult{std::move(windows),
                              GrokSnapshotBuilder::build(usage, stored ? stored->email : std::string(),
                                                         stored ? stored->displayName() : std::string(), r.lastUpdated,
                                                         r.locale, r.timeZone, f.clock_.now())};
}

ServiceFetchResult ServiceFetchers::antigravity(const ServiceFetchContext& r) {
    const auto& connection = r.connection;
    const auto& f = r.fetcher;
    // Legacy or not, the record itself lives under the connection's own key; only the lock's name differs.
    const std::string key = connection.oauthCredentialKey();
    // No token is loaded beforehand: the service reads the record and saves a changed one through
    // the two callbacks. Both capture the key by reference, so they may be called only until this
    // function returns.
    const AntigravityUsage usage = f.antigravityService_.fetchUsage(
        ConnectionSnapshotFetcher::antigravityCredentialKey(connection), f.session_,
        [&key] { return ConnectionSecrets::loadAntigravityCredentials(key); },
        [&key](const AntigravityCredentials& record) { ConnectionSecrets::saveCredential(record, key); }, r.stop);

    std::vector<ProviderResetWindow> windows;
    for (const auto& window : usage.windows) {
        // Every kind other than these two is labelled Claude, so a new kind for another model
        // group needs its own case here. A geminiWeekly window is named "Gemini", a middle dot and
        // then its translated title.
        const bool gemini =
            window.kind == AntigravityWindowKind::geminiSession || window.kind == AntigravityWindowKind::geminiWeekly;
        // The model group's name is the same in every language; only the window's title is translated.
        windows.push_back({std::string(rawValue(window.kind)),
                           std::string(gemini ? "Gemini" : "Claude") + " \u00b7 " + title(window.kind),
                           window.resetsAt});
    }
    return ServiceFetchResult{std::move(windows),
                              snapshotForAntigravity(usage, r.lastUpdated, r.locale, r.timeZone, f.clock_)};
}

ServiceFetchResult ServiceFetchers::kimi(const ServiceFetchContext& r) {
    const auto& connection = r.connection;
    const auto& f = r.fetcher;
    const std::string token =
        requireToken(f.kimiProvider_.validCredentials(connection, std::nullopt, r.stop), f.parameters_.trimToken);
    // The request takes the connection and its device ID along with the token. The snapshot shows
    // no account details, so unlike for Claude and Grok no record is read afterwards.
    const KimiUsageResponse usage =
        f.fetchKimiUsage(token, connection, ConnectionSecrets::kimiDeviceID(connection), r.stop);

    auto windows = ProviderResetWindow::kimiWindows(usage);
    return ServiceFetchResult{std::move(windows),
                              KimiSnapshotBuilder::build(usage, r.lastUpdated, r.locale, r.timeZone, f.clock_.now(),
                                                         f.parameters_.snapshotRules)};
}

ServiceFetchResult ServiceFetchers::cursor(const ServiceFetchContext& r) {
    const auto& connection = r.connection;
    const auto& f = r.fetcher;
    const std::string token =
        requireToken(f.cursorProvider_.validCredentials(connection, std::nullopt, r.stop), f.parameters_.trimToken);
    const CursorUsageResponse usage = f.fetchCursorUsage(token, connection, r.stop);

    // Both windows are always listed. Without a bot quota the second simply has no date, which the
    // notifier passes over without touching what it remembers for it.
    const std::vector<ProviderResetWindow> windows = {
        {"billing", localized("Billing cycle"), usage.resetsAt},
        // The bot quota's name is the same in every language.
        {"grok-bot", "Grok Bot", usage.botQuota ? usage.botQuota->resetsAt : std::nullopt},
    };
    return ServiceFetchResult{std::move(windows),
                              CursorSnapshotBuilder::build(usage, r.lastUpdated, r.locale, r.timeZone, f.clock_.now())};
}

ServiceFetchResult ServiceFetchers::glm(const ServiceFetchContext& r) {
    const auto& connection = r.connection;
    const auto& f = r.fetcher;
    // The record is read straight from storage, not through a credential provider. A missing one
    // throws GLM's own error before any request is made, where the token services throw the shared
    // unauthorized error.
    const auto credentials = ConnectionSecrets::loadGLMCredentials(connection.oauthCredentialKey());
    if (!credentials) throw GLMUsageError(GLMUsageError::Case::invalidKey);
    const GLMUsage usage = f.glmService_.fetchUsage(*credentials, *f.session_, r.stop);

    // Other services use the ids "weekly" and "session" too. They do not collide, because the
    // notifier's key also contains the service name and the connection.
    const std::vector<ProviderResetWindow> windows = {
        {"weekly", localized("Weekly"), resetOf(usage.weekly)},
        {"session", localized("Session"), resetOf(usage.session)},
    };
    return ServiceFetchResult{std::move(windows), snapshotForGLM(usage, r.lastUpdated, r.locale, r.timeZone, f.clock_,
                                                                 f.parameters_.snapshotRules)};
}

ServiceFetchResult ServiceFetchers::minimax(const ServiceFetchContext& r) {
    const auto& connection = r.connection;
    const auto& f = r.fetcher;
    const auto credentials = ConnectionSecrets::loadMiniMaxCredentials(connection.oauthCredentialKey());
    // The error type is the service's own, so a missing key is reported in the same way as the
    // service's other errors.
    if (!credentials) throw MiniMaxUsageError(MiniMaxUsageError::Case::invalidKey);
    const MiniMaxUsage usage = f.miniMaxService_.fetchUsage(*credentials, *f.session_, r.stop);

    // The id "session" is the same as for GLM although the label differs. Labels may be reworded
    // at will, but an id must stay as it is for the remembered reset to be found again.
    const std::vector<ProviderResetWindow> windows = {
        {"weekly", localized("Weekly"), resetOf(usage.weekly)},
        {"session", localized("5 hour"), resetOf(usage.session)},
    };
    return ServiceFetchResult{std::move(windows),
                              snapshotForMiniMax(usage, r.lastUpdated, r.locale, r.timeZone, f.clock_)};
}

ServiceFetchResult ServiceFetchers::qoder(const ServiceFetchContext& r) {
    const auto& connection = r.connection;
    const auto& f = r.fetcher;
    const auto credentials = ConnectionSecrets::loadQoderCredentials(connection.oauthCredentialKey());
    if (!credentials) throw QoderUsageError(QoderUsageError::Case::invalidPAT);
    // The result carries credentials as well as usage, because the request can yield a new job
    // token that has to be kept.
    const QoderUsageService::Result result = f.qoderService_.fetchUsage(*credentials, *f.session_, r.stop);
    // A cancelled refresh must not store a job token it will never be told about.
    throwIfStopRequested(r.stop);
    // The credentials are stored before the snapshot is built, so an exception from the builder
    // does not lose them. The update is given both the returned record and the one this fetch
    // started from.
    ConnectionSecrets::updateQoderCredentials(result.credentials, *credentials, connection);
    // Credits have no reset: nothing to watch.
    return ServiceFetchResult{{}, snapshotForQoder(result.usage, r.lastUpdated, r.locale, r.timeZone)};
}

ServiceFetchResult ServiceFetchers::deepseek(const ServiceFetchContext& r) {
    const auto& f = r.fetcher;
    // The key is checked before the request, as for the other key services. The snapshot needs no
    // clock, since a balance has no reset to count down to.
    const auto credentials = ConnectionSecrets::loadDeepSeekCredentials(r.connection.oauthCredentialKey());
    if (!credentials) throw DeepSeekBalanceError(DeepSeekBalanceError::Case::invalidKey);
    const DeepSeekBalance balance = f.deepSeekService_.fetchBalance(*credentials, *f.session_, r.stop);
    // A balance has no reset: nothing to watch.
    return ServiceFetchResult{{}, snapshotForDeepSeek(balance, r.lastUpdated, r.locale, r.timeZone)};
}

ServiceFetchResult ServiceFetchers::opencodego(const ServiceFetchContext& r) {
    const auto& connection = r.connection;
    const auto& f = r.fetcher;
    const auto credentials = ConnectionSecrets::loadOpenCodeGoCredentials(connection.oauthCredentialKey());
    if (!credentials) throw OpenCodeGoUsageError(OpenCodeGoUsageError::Case::invalidKey);
    const OpenCodeGoUsage usage = f.openCodeGoService_.fetchUsage(*credentials, *f.session_, r.stop);

    // The number of windows follows the reply, so a plan that reports fewer windows is simply
    // watched for fewer.
    auto windows = kindWindows(usage.windows);
    return ServiceFetchResult{std::move(windows),
                              snapshotForOpenCodeGo(usage, r.lastUpdated, r.locale, r.timeZone, f.clock_)};
}

ServiceFetchResult ServiceFetchers::musecode(const ServiceFetchContext& r) {
    const auto& connection = r.connection;
    const auto& f = r.fetcher;
    const auto credentials = ConnectionSecrets::loadMuseCodeCredentials(connection.oauthCredentialKey());
    if (!credentials) throw MuseCodeError(MuseCodeError::Case::unauthorized);
    // This service object is made anew for each fetch, with the timeout from the fetcher's
    // parameters, whereas the other services are members of the fetcher.
    const MuseCodeUsageService service(f.parameters_.museCodeTimeout, std::nullopt, f.clock_);
    const MuseCodeUsage usage = service.fetchUsage(*credentials, *f.session_, r.stop);

    // The session's label is worked out from its length in seconds, and from no length at all when
    // there is no session. The id does not depend on it, so a session of a new length continues
    // the same memory.
    const std::vector<ProviderResetWindow> windows = {
        {"weekly", localized("Weekly"), resetOf(usage.weekly)},
        {"session", shortWindowLabel(usage.session ? std::optional(usage.session->durationSeconds) : std::nullopt),
         resetOf(usage.session)},
    };
    return ServiceFetchResult{std::move(windows),
                              snapshotForMuseCode(usage, r.lastUpdated, r.locale, r.timeZone, f.clock_)};
}

ServiceFetchResult ServiceFetchers::commandcode(const ServiceFetchContext& r) {
    const auto& connection = r.connection;
    const auto& f = r.fetcher;
    const auto credentials = ConnectionSecrets::loadCommandCodeCredentials(connection.oauthCredentialKey());
    if (!credentials) throw CommandCodeUsageError(CommandCodeUsageError::Case::invalidKey);
    const CommandCodeUsage usage = f.commandCodeService_.fetchUsage(*credentials, *f.session_, r.stop);

    // The ids and titles come from the kinds in the reply, as for OpenCode Go, so a new kind needs
    // a raw value and a title but no change here.
    auto windows = kindWindows(usage.windows);
    return ServiceFetchResult{std::move(windows),
                              snapshotForCommandCode(usage, r.lastUpdated, r.locale, r.timeZone, f.clock_)};
}

}  // namespace tallimo
