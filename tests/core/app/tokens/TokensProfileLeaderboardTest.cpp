/*
 * Checks the leaderboard client from the address it builds to the profile it reads. A name and
 * period become a request, a fake loader answers it, and the status or transport result decides
 * between a profile, a TokensProfileError and a CancelledError. The reading rules are then tested
 * straight on reply bodies: amounts are read leniently, the structure strictly, and a banned
 * profile skips its statistics. The last group covers the two name functions, one that extracts a
 * name from typed text or an address and one that only judges a finished name.
 */
#include <gtest/gtest.h>

#include "core/app/tokens/TokensProfile.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeUrlLoader;
using Case = TokensProfileError::Case;

const std::string kUsersBase = std::string(endpoints::kTokenLeaderboardBaseURL) + "/api/users/";
const std::string kServiceHost = endpoints::kTokenLeaderboardHost;

// Reads a body without a loader in between, so reading errors arrive as JsonDecodeError; fetch
// turns them into an unavailable error.
TokensProfile decode(const std::string& body) { return TokensProfile::fromServiceReply(body); }

// --- address and request ---

TEST(TokensProfileLeaderboardTest, AddressCarriesTheNameAndOnlyANonDefaultPeriod) {
    EXPECT_EQ(TokensProfile::apiURL("coder1", TokensProfilePeriod::all), kUsersBase + "coder1");
    EXPECT_EQ(TokensProfile::apiURL("coder1", TokensProfilePeriod::month), kUsersBase + "coder1?period=month");
    EXPECT_EQ(TokensProfile::apiURL("coder1", TokensProfilePeriod::week), kUsersBase + "coder1?period=week");
    // Characters that would end the path are encoded: "?" becomes %3F and "#" becomes %23, so they
    // cannot start a query or a fragment. A slash stays as it is, because this function only
    // builds the address; judging the name is the job of isValidUsername.
    EXPECT_EQ(TokensProfile::apiURL("a b", TokensProfilePeriod::all), kUsersBase + "a%20b");
    EXPECT_EQ(TokensProfile::apiURL("a/b", TokensProfilePeriod::all), kUsersBase + "a/b");
    EXPECT_EQ(TokensProfile::apiURL("a?b#c", TokensProfilePeriod::all), kUsersBase + "a%3Fb%23c");

    const auto request = TokensProfile::request("coder1", TokensProfilePeriod::week);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->header("Accept"), "application/json");
    EXPECT_EQ(request->header("X-App"), "tallimo");
    EXPECT_EQ(request->timeoutSeconds, 20);
}

// --- fetch: statuses and transport ---

struct StatusCase {
    int status;
    std::optional<Case> error;  // nothing: a profile
};

TEST(TokensProfileLeaderboardTest, StatusesMapToErrors) {
    testing::TestEnvironment environment;
    // Only 200 yields a profile. 201 carries the same readable body and is still unavailable, as
    // is 304.
    const StatusCase cases[] = {{200, std::nullopt},      {404, Case::notFound},    {409, Case::ambiguous},
                                {201, Case::unavailable}, {500, Case::unavailable}, {304, Case::unavailable}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        FakeUrlLoader loader;
        // The body is the same for each status, so the outcome depends on the status alone. The
        // route is given as a prefix of the address requested.
        loader.route(kUsersBase, FakeUrlLoader::json(c.status, R"({"user":{"username":"coder1"}})"));
        try {
            const auto profile = TokensProfile::fetch("coder1", TokensProfilePeriod::all, loader);
            EXPECT_FALSE(c.error);
            EXPECT_EQ(profile.user.username, "coder1");
        } catch (const TokensProfileError& error) {
            ASSERT_TRUE(c.error);
            EXPECT_EQ(error.kind(), *c.error);
        }
        // One request per fetch: a failing status is not retried.
        ASSERT_EQ(loader.requests().size(), 1u);
        EXPECT_EQ(loader.requests()[0].url, kUsersBase + "coder1");
    }
}

TEST(TokensProfileLeaderboardTest, TransportFailuresAndUnreadableRepliesAreUnavailable) {
    testing::TestEnvironment environment;
    FakeUrlLoader loader;
    FakeUrlLoader::Reply failing;
    failing.transportError = UrlError::Code::timedOut;
    loader.route(kUsersBase + "slow", failing);
    loader.route(kUsersBase + "garbled", FakeUrlLoader::json(200, "{\"user\":"));
    loader.route(kUsersBase + "nameless", FakeUrlLoader::json(200, R"({"user":{}})"));
    // No route exists for "unrouted", which the fake loader answers like a transport failure. The
    // four causes differ, yet callers see one kind, so they need no knowledge of JSON or transport
    // errors.
    for (const char* name : {"slow", "garbled", "nameless", "unrouted"}) {
        SCOPED_TRACE(name);
        try {
            TokensProfile::fetch(name, TokensProfilePeriod::all, loader);
            ADD_FAILURE() << "expected a failure";
        } catch (const TokensProfileError& error) {
            EXPECT_EQ(error.kind(), Case::unavailable);
        }
    }
}

// This build's leaderboard host is a placeholder under the reserved ".invalid" domain: a request
// that finds no address for it says the address is not configured, not that the connection failed,
// which checking the connection would not mend. Any other transport failure stays unavailable.
TEST(TokensProfileLeaderboardTest, AHostThatIsNotConfiguredIsSaidSo) {
    testing::TestEnvironment environment;
    // The mapping under test depends on the host's ending. With another host configured the test
    // stops here, because an address that is not found would then no longer mean a missing
    // configuration.
    ASSERT_TRUE(std::string_view(endpoints::kTokenLeaderboardHost).ends_with(".invalid"));
    FakeUrlLoader loader;
    const std::pair<UrlError::Code, Case> cases[] = {{UrlError::Code::cannotFindHost, Case::notConfigured},
                                                     {UrlError::Code::cannotConnectToHost, Case::unavailable}};
    for (const auto& [transport, expected] : cases) {
        FakeUrlLoader::Reply failing;
        failing.transportError = transport;
        // Routed again on the second pass, so the later reply has to take the place of the earlier
        // one.
        loader.route(kUsersBase, failing);
        try {
            TokensProfile::fetch("coder1", TokensProfilePeriod::all, loader);
            ADD_FAILURE() << "expected a failure";
        } catch (const TokensProfileError& error) {
            EXPECT_EQ(error.kind(), expected);
        }
    }
    EXPECT_EQ(TokensProfileError(Case::notConfigured).message(),
              "Could not load usage: this build of Tallimo has no Token Leaderboard address configured.");
}

TEST(TokensProfileLeaderboardTest, CancellationIsNotAFailure) {
    testing::TestEnvironment environment;
    FakeUrlLoader loader;
    FakeUrlLoader::Reply cancelled;
    // A cancelled transfer raises CancelledError, not a TokensProfileError with a kind to show.
    cancelled.transportError = UrlError::Code::cancelled;
    loader.route(kUsersBase + "a", cancelled);
    FakeUrlLoader::Reply blocking;
    blocking.blockUntilCancelled = true;
    loader.route(kUsersBase + "b", blocking);
    EXPECT_THROW(TokensProfile::fetch("a", TokensProfilePeriod::all, loader), CancelledError);
    std::stop_source stop;
    // The stop is requested before the call, and the reply ends only on cancellation. If fetch did
    // not hand the token on to the loader, this would hang.
    stop.request_stop();
    EXPECT_THROW(TokensProfile::fetch("b", TokensProfilePeriod::all, loader, stop.get_token()), CancelledError);
}

// --- the reply's reading rules ---

TEST(TokensProfileLeaderboardTest, MinimalReplyTakesEveryDefault) {
    const auto profile = decode(R"({"user":{"username":"coder1"}})");
    TokensProfile expected;
    expected.user.username = "coder1";
    EXPECT_EQ(profile, expected);
}

TEST(TokensProfileLeaderboardTest, FullReplyIsReadAsGiven) {
    const auto profile = decode(R"({
      "banned": false, "period": "week", "banReason": null, "hasBackfill": true,
      "user": {"username": "coder1", "displayName": "Coder One", "avatarUrl": "https://a.invalid/x.png",
               "createdAt": "2024-01-02T03:04:05Z", "rank": 12, "verified": true, "extra": [1]},
      "stats": {"totalTokens": 1500, "totalCost": "12.5", "inputTokens": 100, "activeDays": 2},
      "dateRange": {"start": "2025-03-01", "end": "2025-03-07"}, "chartRange": {"start": "2025-01-01"},
      "updatedAt": "2025-03-07T12:00:00.250Z", "clients": ["claude", "codex"], "mcpServers": [],
      "modelUsage": [{"model": "m1", "tokens": 10, "cost": "1.5", "percentage": 99}, {}],
      "contributions": [{"date": "2025-03-06", "timestampMs": 1741219200000, "intensity": 3,
                         "totals": {"tokens": 30, "cost": 0.5, "messages": "2"},
                         "tokenBreakdown": {"input": 10, "output": 20},
                         "clients": [{"client": "claude", "modelId": "m1", "cost": 0.5, "messages": 2,
                                      "tokens": {"input": 10, "output": 20},
                                      "models": {"m1": {"tokens": 30, "cost": 0.5, "input": "10"}}}]},
                        {}]
    })");
    EXPECT_FALSE(profile.isBanned);
    EXPECT_EQ(profile.period, TokensProfilePeriod::week);
    EXPECT_TRUE(profile.hasBackfill);
    EXPECT_EQ(profile.user.displayName, "Coder One");
    EXPECT_EQ(profile.user.rank, 12);
    EXPECT_TRUE(profile.user.verified);
    ASSERT_TRUE(profile.user.createdAt);
    // 1704067200 is the start of 2024; one day (86400) plus 3:04:05 (11045) gives 1704164645.
    EXPECT_DOUBLE_EQ(profile.user.createdAt->unixSeconds(), 1704164645);
    ASSERT_TRUE(profile.updatedAt);
    // The fraction .250 survives, so times are not cut to whole seconds.
    EXPECT_DOUBLE_EQ(profile.updatedAt->unixSeconds(), 1741348800.25);
    EXPECT_EQ(profile.stats.totalCost, 12.5);
    EXPECT_EQ(profile.stats.outputTokens, 0);
    EXPECT_EQ(profile.dateRange, (TokensProfile::DateRange{"2025-03-01", "2025-03-07"}));
    EXPECT_EQ(profile.chartRange, (TokensProfile::DateRange{"2025-01-01", std::nullopt}));
    EXPECT_EQ(profile.clients, (std::vector<std::string>{"claude", "codex"}));
    ASSERT_EQ(profile.modelUsage.size(), 2u);
    // The percentage is taken as sent, not worked out again from the token counts.
    EXPECT_EQ(profile.modelUsage[0], (TokensProfile::ModelTotal{"m1", 10, 1.5, 99}));
    // An empty object is kept as an entry of defaults, so list positions match the reply.
    EXPECT_EQ(profile.modelUsage[1], (TokensProfile::ModelTotal{"", 0, 0, 0}));
    ASSERT_EQ(profile.contributions.size(), 2u);
    const auto& day = profile.contributions[0];
    EXPECT_EQ(day.timestampMs, 1741219200000);
    EXPECT_EQ(day.intensity, 3);
    EXPECT_EQ(day.totals, (TokensProfile::Totals{30, 0.5, 2}));
    EXPECT_EQ(day.tokenBreakdown, (TokensTokenParts{10, 20, 0, 0, 0}));
    ASSERT_EQ(day.clients.size(), 1u);
    // The string "10" is read as a number here too; the five counts that were not sent are zero.
    EXPECT_EQ(day.clients[0].models.at("m1"), (TokensProfile::ModelSlice{30, 0.5, 10, 0, 0, 0, 0, 0}));
    EXPECT_EQ(profile.contributions[1], TokensProfile::Day::empty(""));
    EXPECT_FALSE(profile.isDemo);
}

struct LenientCase {
    const char* json;  // the value of "totalCost"
    double expected;
};

TEST(TokensProfileLeaderboardTest, LenientNumbers) {
    // A string counts only when its whole text is one finite number: a sign or exponent is fine,
    // so "-3e2" gives -300, while a space, a decimal comma or a trailing zero byte gives 0.
    // "1e999" overflows a double and gives 0 as well. Values of another type also read as 0, so a
    // bad amount does not make the whole reply unreadable.
    const LenientCase cases[] = {
        {"12.5", 12.5},   {"\"12.5\"", 12.5}, {"\"-3e2\"", -300}, {"\"+4\"", 4},
        {"\"12.5 \"", 0}, {"\" 12.5\"", 0},   {"\"12,5\"", 0},    {"\"\"", 0},
        {"true", 0},      {"null", 0},        {"[1]", 0},         {"{}", 0},
        {"\"inf\"", 0},   {"\"nan\"", 0},     {"\"1e999\"", 0},   {"\"12.5\\u0000\"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto profile = decode(std::string(R"({"user":{"username":"u"},"stats":{"totalCost":)") + c.json + "}}");
        EXPECT_EQ(profile.stats.totalCost, c.expected);
    }
}

struct RankCase {
    const char* json;
    // Empty when the reply holds no usable rank; unlike amounts, it does not fall back to 0.
    std::optional<std::int64_t> expected;
};

TEST(TokensProfileLeaderboardTest, RankIsAnIntegerOrATruncatedNumber) {
    // Fractions are cut toward zero, so -7.9 becomes -7. Strings are refused here, unlike in
    // amounts. 18446744073709551615 is 2^64 - 1 and does not fit a signed 64-bit integer. The
    // largest value that does fit must come back exactly, which rules out a detour through double:
    // that would round it up to 2^63.
    const RankCase cases[] = {{"7", 7},
                              {"7.9", 7},
                              {"-7.9", -7},
                              {"\"7\"", std::nullopt},
                              {"true", std::nullopt},
                              {"null", std::nullopt},
                              {"1e300", std::nullopt},
                              {"18446744073709551615", std::nullopt},
                              {"9223372036854775807", INT64_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto profile = decode(std::string(R"({"user":{"username":"u","rank":)") + c.json + "}}");
        EXPECT_EQ(profile.user.rank, c.expected);
    }
}

TEST(TokensProfileLeaderboardTest, PeriodMatchIsCaseSensitive) {
    // An unknown word or null falls back to the period "all", whereas a number in this place makes
    // the reply unreadable, as the strict cases show.
    const struct {
        const char* period;
        TokensProfilePeriod expected;
    } cases[] = {{"\"month\"", TokensProfilePeriod::month},
                 {"\"week\"", TokensProfilePeriod::week},
                 {"\"Week\"", TokensProfilePeriod::all},
                 {"\"year\"", TokensProfilePeriod::all},
                 {"null", TokensProfilePeriod::all}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        EXPECT_EQ(decode(std::string(R"({"user":{"username":"u"},"period":)") + c.period + "}").period, c.expected);
    }
}

// Bodies whose strictly read keys have the wrong type: the whole reply is unreadable.
TEST(TokensProfileLeaderboardTest, StrictKeysMakeTheReplyUnreadable) {
    // From the user name on, each body has one wrong type and is otherwise valid, so it tests a
    // single key. Amounts are not in the list because they are lenient. An intensity of 1.5 is
    // refused although a rank of 7.9 is cut, and a null inside "clients" is refused although a
    // null "period" is accepted.
    const char* bodies[] = {
        R"([])",
        R"({})",
        R"({"user":null})",
        R"({"user":"coder1"})",
        R"({"user":{"username":7}})",
        R"({"user":{"username":"u","verified":"yes"}})",
        R"({"user":{"username":"u","createdAt":1700000000}})",
        R"({"user":{"username":"u"},"banned":"no"})",
        R"({"user":{"username":"u"},"period":3})",
        R"({"user":{"username":"u"},"stats":"lots"})",
        R"({"user":{"username":"u"},"dateRange":{"start":20250301}})",
        R"({"user":{"username":"u"},"updatedAt":17})",
        R"({"user":{"username":"u"},"clients":["a",null]})",
        R"({"user":{"username":"u"},"mcpServers":{}})",
        R"({"user":{"username":"u"},"modelUsage":[1]})",
        R"({"user":{"username":"u"},"modelUsage":[{"model":5}]})",
        R"({"user":{"username":"u"},"contributions":[{"timestampMs":"1741219200000"}]})",
        R"({"user":{"username":"u"},"contributions":[{"intensity":1.5}]})",
        R"({"user":{"username":"u"},"contributions":[{"intensity":"2"}]})",
        R"({"user":{"username":"u"},"contributions":[{"date":20250301}]})",
        R"({"user":{"username":"u"},"contributions":[{"clients":[{"models":{"m":3}}]}]})",
        R"({"user":{"username":"u"},"contributions":[{"clients":[{"tokens":[]}]}]})",
        R"({"user":{"username":"u"},"hasBackfill":1})",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_THROW(decode(body), JsonDecodeError);
    }
}

TEST(TokensProfileLeaderboardTest, BannedProfilesIgnoreTheirStatistics) {
    // One tail is used with both values of "banned". Its statistics are wrong on purpose, "stats"
    // being a string and "clients" a number, so it can be read only when those keys are skipped.
    const std::string rest = R"(,"user":{"username":"u"},"banReason":"spam","stats":"lots","clients":5,
        "mcpServers":[1],"modelUsage":{"x":1},"contributions":[{"intensity":1.5}],"dateRange":{"end":"2025-03-07"}})";
    const auto banned = decode(R"({"banned":true)" + rest);
    EXPECT_TRUE(banned.isBanned);
    EXPECT_EQ(banned.banReason, "spam");
    EXPECT_EQ(banned.stats, TokensProfile::Stats{});
    EXPECT_TRUE(banned.clients.empty() && banned.mcpServers.empty() && banned.modelUsage.empty() &&
                banned.contributions.empty());
    // The date range does not count as a statistic and is read for a banned user as well.
    EXPECT_EQ(banned.dateRange.end, "2025-03-07");
    // The same tail without the ban throws, which proves that the ban alone made the difference.
    EXPECT_THROW(decode(R"({"banned":false)" + rest), JsonDecodeError);
    // Keys other than the statistics are still read strictly.
    EXPECT_THROW(decode(R"({"banned":true,"user":{"username":"u"},"dateRange":[]})"), JsonDecodeError);
}

// --- user names ---

struct NameCase {
    std::string input;
    std::optional<std::string> expected;
};

TEST(TokensProfileLeaderboardTest, NormalizesWhatTheUserTypes) {
    const std::string github = endpoints::kGitHubWebHost;
    const NameCase cases[] = {
        {"coder1", "coder1"},
        {"  @coder1 \n", "coder1"},
        {"Sample-User", "Sample-User"},
        {"coder1?tab=repositories", "coder1"},
        {"coder1#top", "coder1"},
        {"https://" + kServiceHost + "/u/coder1?period=week", "coder1"},
        {"https://www." + kServiceHost + "/u/coder1", "coder1"},
        {kServiceHost + "/u/coder1", "coder1"},
        {"www." + kServiceHost + "/u/coder1/", "coder1"},
        {"https://" + kServiceHost + "/coder1", std::nullopt},
        {"https://" + kServiceHost + "/u", std::nullopt},
        {"https://" + github + "/coder1/some-repo", "coder1"},
        {github + "/coder1", "coder1"},
        {"https://www." + github + "/coder1?tab=stars", "coder1"},
        {"https://" + github, std::nullopt},
        {"https://" + github + "/", std::nullopt},
        {"https://example.invalid/coder1", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"@", std::nullopt},
        {"coder 1", std::nullopt},
        {"-coder", std::nullopt},
        {"?", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(TokensProfile::normalizedUsername(c.input), c.expected);
    }
}

TEST(TokensProfileLeaderboardTest, HostileNamesNeverPass) {
    // Percent escapes are neither decoded nor let through: "..%2F..%2Fetc" after "/u/" is refused
    // as a whole, not shortened to a part that would pass. The explicit length 3 keeps the zero
    // byte inside the string.
    const std::string hostile[] = {
        "../../etc/x",
        "a/b",
        "..",
        ".",
        std::string("a\0b", 3),
        "a%2Fb",
        "a;b",
        "#",
        "?&",
        "a b",
        "https://" + kServiceHost + "/u/..%2F..%2Fetc",
        "https://" + std::string(endpoints::kGitHubWebHost) + "/a%00b",
        "c\u00F6der",
        "a_b",
        "a.b",
        "\\\\server\\share",
    };
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TokensProfile::normalizedUsername(name), std::nullopt);
        EXPECT_FALSE(TokensProfile::isValidUsername(name));
    }
}

TEST(TokensProfileLeaderboardTest, ValidityRule) {
    // A valid name has 1 to 39 ASCII letters, digits or hyphens and neither starts nor ends with a
    // hyphen; 39 characters pass and 40 fail. Two hyphens in a row are fine. The second column
    // only says whether the name is valid: its text, such as "ok", is not compared.
    const NameCase cases[] = {{"a", "a"},
                              {std::string(39, 'a'), "ok"},
                              {"a--b", "ok"},
                              {"A1-z9", "ok"},
                              {"", std::nullopt},
                              {std::string(40, 'a'), std::nullopt},
                              {"-a", std::nullopt},
                              {"a-", std::nullopt},
                              {"a_b", std::nullopt},
                              {"a.b", std::nullopt},
                              {"\u00E9t\u00E9", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(TokensProfile::isValidUsername(c.input), c.expected.has_value());
    }
}

}  // namespace
}  // namespace tallimo
