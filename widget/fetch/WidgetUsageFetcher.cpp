/*
 * Fetches one connection's usage for the widget and makes a second attempt after a refused token.
 * A fetch first resolves a token to learn whether anything is stored, then attempt runs the shared
 * fetcher, translates its errors by the service's route, projects the snapshot where the route
 * asks for it and stores it in the shared suite. The translated unauthorized error is the signal
 * between the two layers: it alone makes the entry calls renew the token and try again. The
 * fetcher holds pointers to the credential store's providers, so both resolve tokens through the
 * same objects.
 */
#include "widget/fetch/WidgetUsageFetcher.h"

#include <array>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/fetch/WidgetSnapshotExport.h"
#include "core/platform/Preferences.h"
#include "core/platform/Text.h"
#include "core/services/providers/UsageServiceError.h"
#include "core/services/providers/antigravity/AntigravityError.h"
#include "core/services/providers/commandcode/CommandCodeUsageError.h"
#include "core/services/providers/cursor/CursorUsageError.h"
#include "core/services/providers/deepseek/DeepSeekBalanceError.h"
#include "core/services/providers/glm/GLMUsageError.h"
#include "core/services/providers/kimi/KimiUsageServiceError.h"
#include "core/services/providers/minimax/MiniMaxUsageError.h"
#include "core/services/providers/opencodego/OpenCodeGoUsageError.h"
#include "widget/fetch/WidgetFetchParameters.h"
#include "widget/fetch/WidgetUsageFetchError.h"
#include "widget/timeline/SnapshotProjection.h"

namespace tallimo {

namespace {

int statusOf(std::int64_t status) { return static_cast<int>(status); }

// Codex, Claude and Grok answer through the shared usage error.
void translateUsageServiceError() {
    // The bare throw raises the exception now being handled, so that its type can be matched here.
    // It needs an active handler, which attempt provides; called without one it would end the
    // program through std::terminate. An error of another type passes this catch and leaves the
    // function unchanged.
    try {
        throw;
    } catch (const UsageServiceError& error) {
        switch (error.kind()) {
            case UsageServiceError::Case::unauthorized:
                throw WidgetUsageFetchError::unauthorized();
            case UsageServiceError::Case::server:
                throw WidgetUsageFetchError::server(statusOf(error.status()));
            case UsageServiceError::Case::invalidResponse:
            case UsageServiceError::Case::decoding:
                throw WidgetUsageFetchError::invalidResponse();
        }
        throw;
    }
}

void translateKimi() {
    try {
        throw;
    } catch (const KimiUsageServiceError& error) {
        switch (error.kind()) {
            case KimiUsageServiceError::Case::unauthorized:
                throw WidgetUsageFetchError::unauthorized();
            case KimiUsageServiceError::Case::server:
                throw WidgetUsageFetchError::server(statusOf(error.status()));
            case KimiUsageServiceError::Case::subscriptionRequired:
                throw WidgetUsageFetchError::subscriptionRequired();
            case KimiUsageServiceError::Case::permissionDenied:
                throw WidgetUsageFetchError::permissionDenied();
            default:
                throw WidgetUsageFetchError::invalidResponse();
        }
    }
}

void translateCursor() {
    try {
        throw;
    } catch (const CursorUsageError& error) {
        if (error.kind() == CursorUsageError::Case::unauthorized) throw WidgetUsageFetchError::unauthorized();
        if (error.kind() == CursorUsageError::Case::server)
            throw WidgetUsageFetchError::server(statusOf(error.status()));
        throw WidgetUsageFetchError::invalidResponse();
    }
}

// The key services: only the refusal is the widget's; every other error keeps its own text.
template <class E>
void translateRefusal() {
    try {
        throw;
    } catch (const E& error) {
        if (error.kind() == E::Case::unauthorized) throw WidgetUsageFetchError::unauthorized();
        // Rethrows the original object, so its type and text survive, and fetch makes no second
        // attempt for it.
        throw;
    }
}

void translateAntigravity() {
    try {
        throw;
    } catch (const AntigravityError& error) {
        // A forbidden answer counts as a refusal too, so it also leads fetch to its second
        // attempt.
        if (error.kind() == AntigravityError::Case::unauthorized || error.kind() == AntigravityError::Case::forbidden) {
            throw WidgetUsageFetchError::unauthorized();
        }
        throw;
    }
}

// Muse Code and Qoder report their refusal in their own words, which the widget keeps.
void passThrough() { throw; }

using P = UsageProvider;
using U = UsageProvider;
// The last value of a row tells attempt whether to run applyingResets on the snapshot; Qoder,
// DeepSeek and Muse Code skip it. The third value affects the retry as well: passThrough does not
// produce the widget's unauthorized error, so a refusal in the service's own type leaves fetch
// after the first attempt.
const std::array<WidgetUsageFetcher::Route, 13> kRoutes{{
    {P::codex, U::codex, translateUsageServiceError, true},
    {P::claude, U::claude, translateUsageServiceError, true},
    {P::grok, U::grok, translateUsageServiceError, true},
    {P::kimi, U::kimi, translateKimi, true},
    {P::cursor, U::cursor, translateCursor, true},
    {P::glm, U::glm, translateRefusal<GLMUsageError>, true},
    {P::minimax, U::minimax, translateRefusal<MiniMaxUsageError>, true},
    {P::qoder, U::qoder, passThrough, false},
    {P::deepseek, U::deepseek, translateRefusal<DeepSeekBalanceError>, false},
    {P::opencodego, U::opencodego, translateRefusal<OpenCodeGoUsageError>, true},
    {P::musecode, U::musecode, passThrough, false},
    {P::commandcode, U::commandcode, translateRefusal<CommandCodeUsageError>, true},
    {P::antigravity, U::antigravity, translateAntigravity, true},
}};

}  // namespace

const WidgetUsageFetcher::Route& WidgetUsageFetcher::route(UsageProvider provider) {
    for (const Route& candidate : kRoutes) {
        if (candidate.provider == provider) return candidate;
    }
    return kRoutes.front();  // unreachable: every case has its route
}

UsageSnapshot widgetUsageSnapshot(const ConnectionUsageSnapshot& snapshot, const std::string& providerRaw) {
    // The same fields, under the same rules, as the application's export of the snapshot.
    UsageSnapshot usage;
    // A missing percentage becomes 0 and can then no longer be told from a real 0.
    usage.usedPercent = snapshot.usedPercent.value_or(0);
    usage.sessionUsedPercent = snapshot.sessionUsedPercent;
    usage.shortWindowSeconds = snapshot.shortWindowSeconds;
    usage.primaryWindowSeconds = snapshot.primaryWindowSeconds;
    usage.apiUsedPercent = snapshot.apiUsedPercent;
    usage.fableUsedPercent = snapshot.fableUsedPercent;
    usage.botUsedPercent = snapshot.botUsedPercent;
    usage.botResetAt = snapshot.botResetAt;
    usage.resetAt = snapshot.resetAt;
    usage.nearestResetAt = snapshot.nearestResetAt;
    usage.resetCredits = snapshot.resetCredits;
    usage.availableResetCredits = widgetResetCredits(snapshot, providerRaw);
    usage.updatedAt = snapshot.lastUpdated;
    usage.openCodeGoUsage = snapshot.openCodeGoUsage;
    usage.commandCodeUsage = snapshot.commandCodeUsage;
    usage.antigravityUsage = snapshot.antigravityUsage;
    usage.deepSeekBalance = snapshot.deepSeekBalance;
    usage.miniMaxUsage = snapshot.miniMaxUsage;
    usage.qoderUsage = snapshot.qoderUsage;
    return usage;
}

// `failure` must not be null, because rethrow_exception has no defined behaviour for a null
// pointer; attempt checks it first. Rethrowing is the way to get back to the error's text, and a
// thrown value outside std::exception gets a fixed text.
std::string resetCreditWarning(const std::exception_ptr& failure) {
    const std::string heading = "Reset-credit request failed.\n";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return heading + widgetErrorDetails(error);
    } catch (...) {
        return heading + widgetErrorDetails(std::runtime_error("unknown error"));
    }
}

// The fetcher receives the addresses of providers inside credentials_. Members are built in
// declaration order, so credentials_ has to be declared before fetcher_, and it must stay in place
// while the fetcher lives.
WidgetUsageFetcher::WidgetUsageFetcher(std::shared_ptr<UrlLoader> session, Clock& clock,
                                       std::function<std::shared_ptr<PreferencesSuite>()> sharedSuite)
    : clock_(clock),
      sharedSuite_(std::move(sharedSuite)),
      credentials_(session, clock),
      fetcher_(session, nullptr, clock,
               {&credentials_.codex(), &credentials_.claude(), &credentials_.grok(), &credentials_.kimi(),
                &credentials_.cursor()},
               WidgetFetchParameters::fetcher()) {}

bool WidgetUsageFetcher::hasCredentials(const AccountConnectionRecord& record) {
    return WidgetCredentialStore::hasCredentials(record);
}

std::string WidgetUsageFetcher::legacyAccessToken(UsageProvider provider) {
    return WidgetCredentialStore::legacyAccessToken(provider);
}

WidgetUsageFetchResult WidgetUsageFetcher::attempt(const AccountConnectionRecord& record, bool connectionKeys,
                                                   const UsageSnapshot& cached, std::stop_token stop) const {
    const auto provider = usageProviderFromRaw(record.providerRaw);
    if (!provider) throw WidgetUsageFetchError::invalidResponse();
    const Route& chosen = route(*provider);
    ConnectionSnapshotFetcher::Fetched fetched;
    try {
        fetched = fetcher_.fetch(record, stop);
    } catch (...) {
        // Runs inside the handler because the translators rethrow the current exception. Each of
        // them leaves by throwing, so the next line only backs up one that returned.
        chosen.translate();
        throw;
    }
    // Read once after the request, so the update time, the choice of usable credits and the
    // projection agree on one moment.
    const Date now = clock_.now();
    UsageSnapshot built = widgetUsageSnapshot(fetched.snapshot, record.providerRaw);
    // Dated when the answer came, the moment it is projected to.
    built.updatedAt = now;
    std::optional<std::string> warning;
    if (fetched.countedResetCredits) {
        // The service's own count; the list, when given, holds the usable credits at the fetch time.
        built.resetCredits = fetched.countedResetCredits->availableCount();
        built.availableResetCredits = fetched.countedResetCredits->availableResetCredits(now);
    }
    // Comes after the count so that the cached values win. With 3 credits cached and a failed
    // request, the widget keeps 3 and gets a warning that starts with "Reset-credit request
    // failed."
    if (fetched.resetCreditsFailure) {
        // The credits shown until now stay; a missing answer is no proof that they were spent.
        built.resetCredits = cached.resetCredits;
        built.availableResetCredits = cached.availableResetCredits;
        warning = resetCreditWarning(fetched.resetCreditsFailure);
    }
    UsageSnapshot snapshot = chosen.projected ? applyingResets(built, now) : std::move(built);
    if (const auto suite = sharedSuite_ ? sharedSuite_() : nullptr) {
        // A legacy connection is stored twice, under its own key prefix and under the service;
        // fetchLegacy passes false for `connectionKeys` because its record is made up on the spot
        // and has no connection behind it.
        if (connectionKeys) storeUsageSnapshot(suite.get(), snapshot, record.credentialKeyPrefix());
        if (record.usesLegacyCredentials) storeProviderUsageSnapshot(suite.get(), snapshot, *provider);
    }
    return {std::move(snapshot), std::move(warning)};
}

WidgetUsageFetchResult WidgetUsageFetcher::fetch(const AccountConnectionRecord& record, const UsageSnapshot& stored,
                                                 std::stop_token stop) {
    // `token` is not sent from here: it shows that something is stored, and it names the refused
    // value if the first attempt fails.
    const std::string token = trimWhitespaceAndNewlines(credentials_.validAccessToken(record, std::nullopt, stop));
    if (token.empty()) throw WidgetUsageFetchError::unauthorized();
    try {
        return attempt(record, true, stored, stop);
    } catch (const WidgetUsageFetchError& error) {
        // Only a refusal leads to a renewal; a server error such as 500 goes straight to the
        // caller.
        if (error.kind() != WidgetUsageFetchError::Case::unauthorized) throw;
    }
    // The refused token is renewed even before its expiry, unless someone has stored a newer one;
    // a key that cannot be renewed ends the fetch here with its service's own refusal.
    credentials_.validAccessToken(record, token, stop);
    // Outside the try, so a second refusal reaches the caller and one fetch makes at most two
    // attempts.
    return attempt(record, true, stored, stop);
}

WidgetUsageFetchResult WidgetUsageFetcher::fetchLegacy(UsageProvider provider, const UsageSnapshot& stored,
                                                       std::stop_token stop) {
    const std::string token =
        trimWhitespaceAndNewlines(credentials_.validLegacyAccessToken(provider, std::nullopt, stop));
    // Services without a single-account token, such as the key services, give an empty string and
    // stop here before any request.
    if (token.empty()) throw WidgetUsageFetchError::unauthorized();
    // The shared fetcher reads a legacy record's credential from the service's single-account item.
    AccountConnectionRecord legacy;
    legacy.providerRaw = std::string(rawValue(provider));
    legacy.usesLegacyCredentials = true;
    try {
        return attempt(legacy, false, stored, stop);
    } catch (const WidgetUsageFetchError& error) {
        if (error.kind() != WidgetUsageFetchError::Case::unauthorized) throw;
    }
    // The result is dropped because attempt takes a record and has the fetcher resolve the
    // credential again.
    credentials_.validLegacyAccessToken(provider, token, stop);
    return attempt(legacy, false, stored, stop);
}

}  // namespace tallimo
