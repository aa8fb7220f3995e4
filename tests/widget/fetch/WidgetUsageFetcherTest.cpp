#include "widget/fetch/WidgetUsageFetcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Preferences.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "core/services/providers/glm/GLMUsageError.h"
#include "core/services/providers/musecode/MuseCodeError.h"
#include "tests/support/Caught.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/ServiceAnswers.h"
#include "tests/support/TestEnvironment.h"
#include "widget/fetch/WidgetFetchParameters.h"
#include "widget/fetch/WidgetUsageFetchError.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;
using namespace testing::serviceanswers;

// Where each service's usage request goes, and the time-out the widget gives it.
struct UsageRequest {
    std::string provider;
    std::string url;
    double timeout;
};

std::vector<UsageRequest> usageRequests() {
    return {
        {"codex", UsageService::defaultUsageURL(), 4},
        {"claude", ClaudeUsageService::defaultEndpoint(), 4},
        {"grok", GrokUsageService::defaultEndpoint(), 8},
        {"kimi", kimiUsageEndpoint(), 8},
        {"cursor", CursorEndpoints::standard().currentPeriodUsage, 8},
        {"glm", quotaURL(GLMRegion::global), 8},
        {"minimax", quotaURL(MiniMaxRegion::global), 8},
        {"qoder", qoderUsageURL(), 8},
        {"deepseek", DeepSeekBalanceService::balanceURL(), 8},
        {"opencodego", OpenCodeGoUsageService::usageURL(), 8},
        {"musecode", MuseCodeUsageService::keyEndpoint(), 8},
        {"commandcode", CommandCodeUsageService::creditsURL(), 8},
        {"antigravity", antigravityQuotaURL(), 8},
    };
}

std::string claudeUsageBody(double weekly) {
    return json({{"five_hour", {{"utilization", 25}, {"resets_at", iso(kInOneHour)}}},
                 {"seven_day", {{"utilization", weekly}, {"resets_at", iso(kInThreeDays)}}}})
        .dump();
}

std::string claudeTokenBody(const std::string& access) {
    return json({{"access_token", access}, {"refresh_token", "refresh-2"}, {"expires_in", 28800}}).dump();
}

class WidgetUsageFetcherTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    FakeClock clock{kStart};
    std::shared_ptr<FakeUrlLoader> server = std::make_shared<FakeUrlLoader>();
    std::shared_ptr<PreferencesSuite> suite = PreferencesSuite::open((environment.root() / "group.sqlite").string());
    WidgetUsageFetcher fetcher{server, clock, [this] { return suite; }};

    AccountConnectionRecord claudeConnection(Date expiresAt = kFarFuture, std::string token = "claude-token") {
        const AccountConnectionRecord connection = connectionOf("claude");
        store(connection, ClaudeCredentials{std::move(token), "refresh-1", expiresAt, "acct", "me@example.com", "org-1",
                                            "Team Org"});
        return connection;
    }
    std::vector<std::string> claudeBearers() const {
        std::vector<std::string> bearers;
        for (const auto& request : server->requestsTo(ClaudeUsageService::defaultEndpoint())) {
            bearers.push_back(bearer(request));
        }
        return bearers;
    }
    template <class E>
    static std::optional<E> failure(const std::function<void()>& body) {
        return testing::caught<E>(body);
    }
};

TEST_F(WidgetUsageFetcherTest, EveryServiceFetchesWithTheWidgetsTimeOutAndStoresTheReadingUnderItsConnection) {
    ASSERT_EQ(usageRequests().size(), 13u);
    for (const UsageRequest& c : usageRequests()) {
        SCOPED_TRACE(c.provider);
        const AccountConnectionRecord connection = connectionOf(c.provider);
        testing::serviceAnswer(c.provider).arrange(connection, *server);
        ASSERT_TRUE(fetcher.hasCredentials(connection));

        const WidgetUsageFetchResult result = fetcher.fetch(connection, UsageSnapshot::empty(), {});

        const auto sent = server->requestsTo(c.url);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].timeoutSeconds, c.timeout);
        EXPECT_EQ(result.snapshot.updatedAt, kStart);
        EXPECT_FALSE(result.warningDetails);
        const auto stored = loadUsageSnapshot(suite.get(), connection.credentialKeyPrefix(), clock.now());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->usedPercent, result.snapshot.usedPercent);
        EXPECT_EQ(stored->updatedAt, kStart);
        server->clearRequests();
    }
    // The widget never asks Cursor for its credit grants.
    EXPECT_TRUE(server->requestsTo(CursorEndpoints::standard().creditGrantsBalance).empty());
}

TEST_F(WidgetUsageFetcherTest, AFailedResetCreditRequestKeepsTheCachedCreditsAndWarns) {
    struct Case {
        std::string name;
        UsageSnapshot cached;
        std::int64_t expectedCredits;
        std::optional<std::vector<WidgetResetCredit>> expectedList;
    };
    UsageSnapshot listed = UsageSnapshot::empty();
    listed.resetCredits = 3;
    listed.availableResetCredits = std::vector<WidgetResetCredit>{{kInOneHour}, {kInThreeDays}};
    UsageSnapshot counted = UsageSnapshot::empty();
    counted.resetCredits = 3;
    const std::vector<Case> cases = {
        // The list is kept and the count follows it, as every projection does.
        {"listed credits", listed, 2, listed.availableResetCredits},
        {"a count without a list", counted, 3, std::nullopt},
        {"nothing cached", UsageSnapshot::empty(), 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AccountConnectionRecord connection = connectionOf("codex");
        testing::serviceAnswer("codex").arrange(connection, *server);
        server->route(UsageService::defaultResetCreditsURL(), FakeUrlLoader::json(500, "{}"));

        const WidgetUsageFetchResult result = fetcher.fetch(connection, c.cached, {});

        ASSERT_TRUE(result.warningDetails);
        EXPECT_EQ(result.warningDetails->rfind("Reset-credit request failed.\nType: ", 0), 0u)
            << *result.warningDetails;
        EXPECT_EQ(result.snapshot.usedPercent, 40);  // the usage answer still counts
        EXPECT_EQ(result.snapshot.resetCredits, c.expectedCredits);
        EXPECT_EQ(result.snapshot.availableResetCredits, c.expectedList);
        const auto stored = loadUsageSnapshot(suite.get(), connection.credentialKeyPrefix(), clock.now());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->resetCredits, c.expectedCredits);
        // Only the usage request and the one reset-credit request went out: a warning is no retry.
        EXPECT_EQ(server->requestsTo(UsageService::defaultUsageURL()).size(), 1u);
        EXPECT_EQ(server->requestsTo(UsageService::defaultResetCreditsURL()).size(), 1u);
        server->clearRequests();
    }
}

TEST_F(WidgetUsageFetcherTest, TheResetCreditReplyIsReadAsTheServicesCountWithAnOptionalList) {
    struct Case {
        std::string name;
        std::string body;
        std::int64_t expectedCredits;
        std::optional<std::vector<WidgetResetCredit>> expectedList;
        bool warned;
    };
    const std::vector<Case> cases = {
        // The application refuses a reply without a list; the widget takes the count.
        {"a count without a list", R"({"available_count": 2})", 2, std::nullopt, false},
        // Listed credits: the usable ones, soonest first; the projection counts them.
        {"a count with a list",
         json({{"available_count", 3},
               {"credits",
                {{{"status", "available"}, {"expires_at", iso(kInThreeDays)}},
                 {{"status", "redeemed"}, {"expires_at", iso(kInOneHour)}},
                 {{"status", "available"}, {"expires_at", iso(kInOneHour)}},
                 {{"status", "available"}, {"expires_at", iso(kStart.adding(-60))}}}}})
             .dump(),
         2, std::vector<WidgetResetCredit>{{kInOneHour}, {kInThreeDays}}, false},
        {"a negative count", R"({"available_count": -1})", 0, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AccountConnectionRecord connection = connectionOf("codex");
        testing::serviceAnswer("codex").arrange(connection, *server);
        server->route(UsageService::defaultResetCreditsURL(), FakeUrlLoader::json(200, c.body));

        const WidgetUsageFetchResult result = fetcher.fetch(connection, UsageSnapshot::empty(), {});

        EXPECT_EQ(result.warningDetails.has_value(), c.warned);
        EXPECT_EQ(result.snapshot.resetCredits, c.expectedCredits);
        EXPECT_EQ(result.snapshot.availableResetCredits, c.expectedList);
    }
}

// Where the widget reads an answer by its own rules (SnapshotFieldRules::widget and the stored
// reading), each with an answer on which the application's reading differs.
TEST_F(WidgetUsageFetcherTest, TheWidgetReadsTheseAnswersByItsOwnRules) {
    const Date inHalfAnHour = kStart.adding(1800);
    const Date anHourAgo = kStart.adding(-3600);
    struct Case {
        std::string name;
        std::string provider;
        std::string url;
        std::string body;
        std::function<void(const UsageSnapshot&)> check;
    };
    const std::vector<Case> cases = {
        {"Codex: the soonest reset ahead, an additional limit's included", "codex", UsageService::defaultUsageURL(),
         json({{"rate_limit",
                {{"primary_window",
                  {{"used_percent", 5}, {"limit_window_seconds", 18000}, {"reset_at", unixOf(kInOneHour)}}},
                 {"secondary_window",
                  {{"used_percent", 40}, {"limit_window_seconds", 604800}, {"reset_at", unixOf(kInThreeDays)}}}}},
               {"additional_rate_limits",
                {{{"limit_name", "codex-other"},
                  {"rate_limit",
                   {{"primary_window", {{"used_percent", 70}, {"reset_at", unixOf(inHalfAnHour)}}},
                    {"secondary_window", {{"used_percent", 1}, {"reset_at", unixOf(anHourAgo)}}}}}}}}})
             .dump(),
         [&](const UsageSnapshot& s) {
             EXPECT_EQ(s.nearestResetAt, inHalfAnHour);  // the application: the session's, in an hour
             EXPECT_EQ(s.usedPercent, 40);
             EXPECT_EQ(s.resetAt, kInThreeDays);
         }},
        {"Claude: a five-hour window alone is no headline", "claude", ClaudeUsageService::defaultEndpoint(),
         json({{"five_hour", {{"utilization", 25}, {"resets_at", iso(kInOneHour)}}}}).dump(),
         [&](const UsageSnapshot& s) {
             EXPECT_EQ(s.usedPercent, 0);  // the application: 25
             EXPECT_EQ(s.resetAt, std::nullopt);
             EXPECT_EQ(s.sessionUsedPercent, 25);
             EXPECT_EQ(s.nearestResetAt, kInOneHour);
         }},
        {"Claude: windows without a utilization still give their reset times", "claude",
         ClaudeUsageService::defaultEndpoint(),
         json({{"five_hour", {{"utilization", nullptr}, {"resets_at", iso(kInOneHour)}}},
               {"seven_day", {{"utilization", nullptr}, {"resets_at", iso(kInThreeDays)}}}})
             .dump(),
         [&](const UsageSnapshot& s) {
             EXPECT_EQ(s.usedPercent, 0);
             EXPECT_EQ(s.resetAt, kInThreeDays);       // the application: none
             EXPECT_EQ(s.nearestResetAt, kInOneHour);  // the application: none
             EXPECT_EQ(s.sessionUsedPercent, std::nullopt);
         }},
        {"GLM: a weekly window alone gives the nearest reset", "glm", quotaURL(GLMRegion::global),
         json({{"success", true},
               {"code", 200},
               {"data",
                {{"limits",
                  {{{"type", "TOKENS_LIMIT"},
                    {"unit", 6},
                    {"number", 1},
                    {"percentage", 10},
                    {"nextResetTime", unixOf(kInThreeDays) * 1000}}}}}}})
             .dump(),
         [&](const UsageSnapshot& s) {
             EXPECT_EQ(s.usedPercent, 10);
             EXPECT_EQ(s.nearestResetAt, kInThreeDays);  // the application: none
             EXPECT_EQ(s.sessionUsedPercent, std::nullopt);
         }},
        {"Kimi: a limit window of an unknown unit lasts five hours", "kimi", kimiUsageEndpoint(),
         json({{"limits",
                {{{"window", {{"duration", 2}, {"timeUnit", "WEEK"}}},
                  {"detail", {{"limit", 10}, {"used", 5}, {"resetTime", iso(kInOneHour)}}}}}}})
             .dump(),
         [&](const UsageSnapshot& s) {
             EXPECT_EQ(s.usedPercent, 50);
             EXPECT_EQ(s.shortWindowSeconds, 18000);  // the application: 2 minutes
             EXPECT_EQ(s.primaryWindowSeconds, 18000);
         }},
        {"Muse Code: stored as the service gave it, a past reset included", "musecode",
         MuseCodeUsageService::keyEndpoint(),
         json({{"is_subs_active", true},
               {"subs_usage",
                {{"window", {{"used_percent", 10}, {"window_duration_mins", 300}, {"resets_at", unixOf(anHourAgo)}}},
                 {"weekly", {{"used_percent", 20}, {"resets_at", unixOf(kInThreeDays)}}}}}})
             .dump(),
         [&](const UsageSnapshot& s) {
             EXPECT_EQ(s.sessionUsedPercent, 10);  // a projected reading: 0
             EXPECT_EQ(s.nearestResetAt, anHourAgo);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AccountConnectionRecord connection = connectionOf(c.provider);
        testing::serviceAnswer(c.provider).arrange(connection, *server);
        server->route(c.url, FakeUrlLoader::json(200, c.body));

        const WidgetUsageFetchResult result = fetcher.fetch(connection, UsageSnapshot::empty(), {});

        c.check(result.snapshot);
        EXPECT_EQ(result.snapshot.updatedAt, kStart);
        const auto stored = loadUsageSnapshot(suite.get(), connection.credentialKeyPrefix(), clock.now());
        ASSERT_TRUE(stored);
        c.check(*stored);
    }
}

TEST_F(WidgetUsageFetcherTest, AFailedGrokResetsCallIsLoggedInTheWidgetsWordsAndTheFetchGoesOn) {
    const AccountConnectionRecord connection = connectionOf("grok");
    testing::serviceAnswer("grok").arrange(connection, *server);
    server->route(GrokUsageService::defaultRemainingResetsURL(), FakeUrlLoader::json(500, "{}"));
    testing::TestEnvironment::clearLogLines();

    const WidgetUsageFetchResult result = fetcher.fetch(connection, UsageSnapshot::empty(), {});

    EXPECT_FALSE(result.warningDetails);
    EXPECT_EQ(result.snapshot.resetCredits, 0);
    EXPECT_EQ(result.snapshot.availableResetCredits, std::vector<WidgetResetCredit>{});
    std::vector<std::string> resetLines;
    for (const std::string& line : testing::TestEnvironment::logLines()) {
        if (line.find("remaining resets unavailable") != std::string::npos) resetLines.push_back(line);
    }
    EXPECT_EQ(resetLines, std::vector<std::string>{"WidgetUsage: Grok remaining resets unavailable"});
}

TEST_F(WidgetUsageFetcherTest, ALegacyConnectionIsStoredUnderItsServicesKeysToo) {
    const AccountConnectionRecord connection = connectionOf("glm", true);
    testing::serviceAnswer("glm").arrange(connection, *server);
    fetcher.fetch(connection, UsageSnapshot::empty(), {});
    EXPECT_TRUE(loadUsageSnapshot(suite.get(), connection.credentialKeyPrefix(), clock.now()));
    EXPECT_TRUE(loadProviderUsageSnapshot(suite.get(), UsageProvider::glm, clock.now()));
}

TEST_F(WidgetUsageFetcherTest, ARefusedTokenIsRenewedAndTheFetchRetriedExactlyOnce) {
    // Far from expiry, yet refused: the second resolution renews it because it is still the stored one.
    const AccountConnectionRecord connection = claudeConnection();
    server->route(ClaudeUsageService::defaultEndpoint(), FakeUrlLoader::json(200, claudeUsageBody(50)));
    server->route(ClaudeUsageService::defaultEndpoint(), FakeUrlLoader::json(401, "{}"), std::nullopt, 1);
    server->route(claudeTokenEndpoint(), FakeUrlLoader::json(200, claudeTokenBody("renewed-token")));

    const auto result = fetcher.fetch(connection, UsageSnapshot::empty(), {});

    EXPECT_EQ(claudeBearers(), (std::vector<std::string>{"Bearer claude-token", "Bearer renewed-token"}));
    EXPECT_EQ(server->requestsTo(claudeTokenEndpoint()).size(), 1u);
    EXPECT_EQ(result.snapshot.usedPercent, 50);
    EXPECT_EQ(ConnectionSecrets::loadClaudeCredentials(connection.oauthCredentialKey())->accessToken, "renewed-token");
}

TEST_F(WidgetUsageFetcherTest, AStoredTokenIsSentWithoutTheWhiteSpaceAroundIt) {
    const AccountConnectionRecord connection = claudeConnection(kFarFuture, "  claude-token\n");
    server->route(ClaudeUsageService::defaultEndpoint(), FakeUrlLoader::json(200, claudeUsageBody(50)));
    fetcher.fetch(connection, UsageSnapshot::empty(), {});
    EXPECT_EQ(claudeBearers(), std::vector<std::string>{"Bearer claude-token"});
}

TEST_F(WidgetUsageFetcherTest, ATokenRefusedTwiceEndsUnauthorizedWithoutAThirdAttemptAndStoresNothing) {
    const AccountConnectionRecord connection = claudeConnection();
    server->route(ClaudeUsageService::defaultEndpoint(), FakeUrlLoader::json(403, "{}"));
    server->route(claudeTokenEndpoint(), FakeUrlLoader::json(200, claudeTokenBody("renewed-token")));

    const auto error = failure<WidgetUsageFetchError>([&] { fetcher.fetch(connection, UsageSnapshot::empty(), {}); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), WidgetUsageFetchError::Case::unauthorized);
    EXPECT_EQ(claudeBearers().size(), 2u);
    EXPECT_FALSE(loadUsageSnapshot(suite.get(), connection.credentialKeyPrefix(), clock.now()));
}

TEST_F(WidgetUsageFetcherTest, ARefusedKeyEndsWithItsServicesOwnErrorAfterOneRequest) {
    const AccountConnectionRecord connection = connectionOf("glm");
    store(connection, GLMCredentials{"glm-key", GLMRegion::global});
    server->route(quotaURL(GLMRegion::global), FakeUrlLoader::json(401, "{}"));

    const auto error = failure<GLMUsageError>([&] { fetcher.fetch(connection, UsageSnapshot::empty(), {}); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), GLMUsageError::Case::unauthorized);
    EXPECT_EQ(server->requestsTo(quotaURL(GLMRegion::global)).size(), 1u);
}

TEST_F(WidgetUsageFetcherTest, ServicesThatKeepTheirOwnRefusalAreNotRetried) {
    const AccountConnectionRecord connection = connectionOf("musecode");
    store(connection, MuseCodeCredentials{kMuseCodeToken, std::nullopt, std::nullopt});
    server->route(MuseCodeUsageService::keyEndpoint(), FakeUrlLoader::json(401, "{}"));

    EXPECT_TRUE(failure<MuseCodeError>([&] { fetcher.fetch(connection, UsageSnapshot::empty(), {}); }));
    EXPECT_EQ(server->requestsTo(MuseCodeUsageService::keyEndpoint()).size(), 1u);
}

TEST_F(WidgetUsageFetcherTest, ARateLimitCoolsTheRequestDownInsteadOfRetrying) {
    const AccountConnectionRecord connection = claudeConnection();
    server->route(ClaudeUsageService::defaultEndpoint(), FakeUrlLoader::json(429, "{}", {{"Retry-After", "120"}}));

    const auto first =
        failure<UsageRequestCooldownError>([&] { fetcher.fetch(connection, UsageSnapshot::empty(), {}); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->retryAt(), kStart.adding(120));
    EXPECT_TRUE(server->requestsTo(claudeTokenEndpoint()).empty());

    // Within the cooldown nothing goes out, in this process or the application's (one shared store).
    clock.advance(60);
    const auto second =
        failure<UsageRequestCooldownError>([&] { fetcher.fetch(connection, UsageSnapshot::empty(), {}); });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->retryAt(), kStart.adding(120));
    EXPECT_EQ(claudeBearers().size(), 1u);
}

TEST_F(WidgetUsageFetcherTest, ServerErrorsAndBlankOrUnknownCredentialsFailWithTheWidgetsErrors) {
    struct Case {
        std::string name;
        AccountConnectionRecord connection;
        std::optional<int> status;  // what the usage request answers, if it is sent
        WidgetUsageFetchError expected;
    };
    AccountConnectionRecord blank = connectionOf("claude");
    store(blank, ClaudeCredentials{" \n\t", "refresh-1", kFarFuture, "acct", "", "", ""});
    AccountConnectionRecord capitalised = connectionOf("Claude");
    store(capitalised, ClaudeCredentials{"claude-token", "refresh-1", kFarFuture, "acct", "", "", ""});
    const std::vector<Case> cases = {
        {"server error", claudeConnection(), 500, WidgetUsageFetchError::server(500)},
        {"503 without Retry-After", claudeConnection(), 503, WidgetUsageFetchError::server(503)},
        {"blank token", blank, std::nullopt, WidgetUsageFetchError::unauthorized()},
        {"unknown service string", capitalised, std::nullopt, WidgetUsageFetchError::unauthorized()},
        {"nothing stored", connectionOf("grok"), std::nullopt, WidgetUsageFetchError::unauthorized()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearRequests();
        if (c.status) server->route(ClaudeUsageService::defaultEndpoint(), FakeUrlLoader::json(*c.status, "{}"));
        const auto error =
            failure<WidgetUsageFetchError>([&] { fetcher.fetch(c.connection, UsageSnapshot::empty(), {}); });
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.expected);
        EXPECT_EQ(server->requests().size(), c.status ? 1u : 0u);
    }
}

TEST_F(WidgetUsageFetcherTest, TheSingleAccountRoadRetriesOnceAndStoresUnderTheServicesKeysOnly) {
    writeKeychainItem(ClaudeCredentials{"legacy-token", "refresh-1", kFarFuture, "acct", "", "", ""}.encoded(),
                      kKeychainService, kLegacyClaudeCredentialsAccount, kKeychainAccessGroup);
    server->route(ClaudeUsageService::defaultEndpoint(), FakeUrlLoader::json(200, claudeUsageBody(30)));
    server->route(ClaudeUsageService::defaultEndpoint(), FakeUrlLoader::json(401, "{}"), std::nullopt, 1);
    server->route(claudeTokenEndpoint(), FakeUrlLoader::json(200, claudeTokenBody("renewed-token")));
    EXPECT_EQ(fetcher.legacyAccessToken(UsageProvider::claude), "legacy-token");

    const auto result = fetcher.fetchLegacy(UsageProvider::claude, UsageSnapshot::empty(), {});

    EXPECT_EQ(result.snapshot.usedPercent, 30);
    EXPECT_EQ(claudeBearers(), (std::vector<std::string>{"Bearer legacy-token", "Bearer renewed-token"}));
    EXPECT_TRUE(loadProviderUsageSnapshot(suite.get(), UsageProvider::claude, clock.now()));
    // Services without a single-account credential never fetch on this road.
    EXPECT_TRUE(
        failure<WidgetUsageFetchError>([&] { fetcher.fetchLegacy(UsageProvider::glm, UsageSnapshot::empty(), {}); }));
}

TEST(WidgetUsageFetchErrorTest, DescriptionsNameTheCase) {
    EXPECT_EQ(WidgetUsageFetchError::server(500).description(), "server(status: 500)");
    EXPECT_EQ(WidgetUsageFetchError::unauthorized().description(), "unauthorized");
    EXPECT_EQ(WidgetUsageFetchError::invalidResponse().description(), "invalidResponse");
    EXPECT_EQ(WidgetUsageFetchError::subscriptionRequired().description(), "subscriptionRequired");
    EXPECT_EQ(WidgetUsageFetchError::permissionDenied().description(), "permissionDenied");
}

TEST(WidgetUsageFetcherRoutes, EveryWidgetServiceRunsTheSharedServiceOfTheSameName) {
    for (const auto& raw : {"codex", "claude", "grok", "kimi", "cursor", "glm", "minimax", "qoder", "deepseek",
                            "opencodego", "musecode", "commandcode", "antigravity"}) {
        const auto provider = usageProviderFromRaw(raw);
        ASSERT_TRUE(provider) << raw;
        const auto& route = WidgetUsageFetcher::route(*provider);
        EXPECT_EQ(route.provider, *provider);
        EXPECT_EQ(rawValue(route.service), raw);
    }
}

}  // namespace
}  // namespace tallimo
