// The one list of where the widget host's fetches differ from the application's. Everything not
// listed here is shared code with the same values: a new difference must be added to this table.
#include "widget/fetch/WidgetFetchParameters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/platform/Json.h"
#include "core/services/credentials/ClaudeCredentialProvider.h"
#include "core/services/credentials/CodexCredentialProvider.h"
#include "core/services/credentials/CursorCredentialProvider.h"
#include "core/services/credentials/GrokCredentialProvider.h"
#include "core/services/credentials/KimiCredentialProvider.h"
#include "core/services/providers/kimi/KimiUsageResponse.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"
#include "widget/fetch/WidgetCredentialStore.h"
#include "widget/fetch/WidgetUsageFetcher.h"

namespace tallimo {
namespace {

double on(bool flag) { return flag ? 1 : 0; }

// The length of a Kimi window description, as the shared decoder reads it.
double kimiWindowSeconds(const char* window) {
    return static_cast<double>(KimiLimitWindow::fromJson(JsonReader(parseJson(window))).seconds());
}

TEST(WidgetFetchParameters, TheWidgetDiffersFromTheApplicationOnlyWhereThisTableSays) {
    testing::TestEnvironment environment;
    testing::FakeClock clock{Date{700000000}};
    const WidgetCredentialStore widget(std::make_shared<testing::FakeUrlLoader>(), clock);
    const ConnectionSnapshotFetcher::Parameters app;
    const ConnectionSnapshotFetcher::Parameters ours = WidgetFetchParameters::fetcher();

    struct Difference {
        std::string what;
        double application;
        double widget;
        double expectedApplication;
        double expectedWidget;
    };
    const std::vector<Difference> table = {
        // Usage request time-outs (seconds): the host waits for the widget's timeline.
        {"Codex usage time-out", app.codexTimeout, ours.codexTimeout, 60, 4},
        {"Claude usage time-out", app.claudeTimeout, ours.claudeTimeout, 10, 4},
        {"Grok usage time-out", app.grokTimeout, ours.grokTimeout, 15, 8},
        {"Kimi usage time-out", app.kimiTimeout, ours.kimiTimeout, 15, 8},
        {"Cursor usage time-out", app.cursorTimeout, ours.cursorTimeout, 12, 8},
        {"key services' time-out", app.keyServiceTimeout, ours.keyServiceTimeout, 20, 8},
        {"Muse Code time-out", app.museCodeTimeout, ours.museCodeTimeout, 15, 8},
        {"Command Code plan grace", app.commandCodeSubscriptionGrace, ours.commandCodeSubscriptionGrace, 2, 2},
        // Renewal lead times (seconds before expiry): one value for the widget.
        {"Codex renewal lead", CodexCredentialProvider::kRefreshLeeway, widget.codex().refreshLeeway(), 60, 600},
        {"Claude renewal lead", ClaudeCredentialProvider::kRefreshLeeway, widget.claude().refreshLeeway(), 14400, 600},
        {"Grok renewal lead", GrokCredentialProvider::kRefreshLeeway, widget.grok().refreshLeeway(), 14400, 600},
        {"Kimi renewal lead", KimiCredentialProvider::kRefreshLeeway, widget.kimi().refreshLeeway(), 300, 600},
        {"Cursor renewal lead", CursorCredentialProvider::kRefreshLeeway, widget.cursor().refreshLeeway(), 300, 600},
        // Token request time-outs (seconds).
        {"Codex token request time-out", CodexOAuthClient::kRequestTimeoutSeconds,
         widget.codex().client().requestTimeout(), 60, 8},
        {"Claude token request time-out", ClaudeOAuthClient::kRequestTimeoutSeconds,
         widget.claude().client().requestTimeout(), 60, 8},
        {"Grok token request time-out", GrokOAuthClient::kRequestTimeoutSeconds,
         widget.grok().client().requestTimeout(), 60, 8},
        {"Kimi token request time-out", KimiOAuthClient::kRequestTimeoutSeconds,
         widget.kimi().client().requestTimeout(), 30, 8},
        {"Cursor token request time-out", CursorCredentialProvider::kRefreshTimeout,
         widget.cursor().client().client().timeout(), 12, 8},
        // Behaviour switches (1 = on).
        {"Kimi and Cursor retry inside the service", on(app.retryRefusedToken), on(ours.retryRefusedToken), 1, 0},
        {"Cursor credit grants requested", on(app.cursorCreditGrants), on(ours.cursorCreditGrants), 1, 0},
        {"stored token trimmed before sending", on(app.trimToken), on(ours.trimToken), 0, 1},
        // A failed Codex reset-credit request: the application lists no credits, the widget keeps its
        // cached ones and returns a warning.
        {"Codex reset-credit failure reported", on(app.reportResetCreditFailure), on(ours.reportResetCreditFailure), 0,
         1},
        // Reading the answers (SnapshotFieldRules).
        {"Codex nearest reset: the soonest ahead of every window", on(app.snapshotRules.codexSoonestResetAhead),
         on(ours.snapshotRules.codexSoonestResetAhead), 0, 1},
        {"Codex reset credits: the service's count, the list optional", on(app.snapshotRules.codexCountedResetCredits),
         on(ours.snapshotRules.codexCountedResetCredits), 0, 1},
        {"Claude headline: the weekly window alone", on(app.snapshotRules.claudeWeeklyHeadline),
         on(ours.snapshotRules.claudeWeeklyHeadline), 0, 1},
        {"GLM nearest reset falls back to the weekly window", on(app.snapshotRules.glmWeeklyResetFallback),
         on(ours.snapshotRules.glmWeeklyResetFallback), 0, 1},
        {"Kimi limit window: standard units only, else five hours",
         on(app.snapshotRules.kimiLimitLength == KimiUsageResponse::LimitLength::standardUnitsOnly),
         on(ours.snapshotRules.kimiLimitLength == KimiUsageResponse::LimitLength::standardUnitsOnly), 0, 1},
        // Kimi's window description is read by the application's decoder in both: where a reading of
        // the widget's own would refuse the whole answer (a text duration, a "timeUnit" that is not
        // a text), the shared one is lenient: the text duration is no length, and "time_unit" stands
        // in for a "timeUnit" that is not a text. Same value in both columns, on purpose.
        {"Kimi window with the duration \"5\" (seconds)", kimiWindowSeconds(R"({"duration":"5","timeUnit":"HOURS"})"),
         kimiWindowSeconds(R"({"duration":"5","timeUnit":"HOURS"})"), 0, 0},
        {"Kimi window with a number under timeUnit (seconds)",
         kimiWindowSeconds(R"({"duration":5,"timeUnit":7,"time_unit":"Hour"})"),
         kimiWindowSeconds(R"({"duration":5,"timeUnit":7,"time_unit":"Hour"})"), 18000, 18000},
        // Storing the reading: the application exports its snapshot as built; the widget projects it
        // to the fetch time first, except for Muse Code, DeepSeek and Qoder.
        {"Codex reading projected before it is stored", 0,
         on(WidgetUsageFetcher::route(UsageProvider::codex).projected), 0, 1},
        {"Muse Code reading projected before it is stored", 0,
         on(WidgetUsageFetcher::route(UsageProvider::musecode).projected), 0, 0},
        // Log categories: a failed Grok resets call is logged under "WidgetUsage" in the widget.
        {"Grok resets failure reported in the widget's log", on(bool(app.grokResetsUnavailable)),
         on(bool(ours.grokResetsUnavailable)), 0, 1},
        // Posting weekly-reset notifications: the application's alone (the widget passes no notifier).
    };
    for (const Difference& row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.application, row.expectedApplication);
        EXPECT_EQ(row.widget, row.expectedWidget);
    }
}

}  // namespace
}  // namespace tallimo
