/*
 * Exercises the Qoder usage service against a scripted loader and a fake clock. A fetch validates
 * the personal access token, trades it for a job token unless a stored one lasts long enough, and
 * sends the usage request with that job token. A 401 there leads to one renewal and one more usage
 * request, and rate limits become cooldowns that refuse later calls without a request. The fixture
 * tests check this flow mostly through the list of requests sent. The later tests call the static
 * parsers directly and cover which member names, number forms and dates they accept.
 */
#include "core/services/providers/qoder/QoderUsageService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/services/providers/UsageRequestCooldownError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;
using testing::TestEnvironment;
using Case = QoderUsageError::Case;

constexpr const char* kPAT = "pt-personal-access-token";
// Fixed start of the fake clock. Expiries and retry times can therefore be compared exactly,
// without a tolerance.
const Date kNow{700000000};
const std::string kExchangeURL = apiBaseURL(QoderRegion::global) + "/api/v1/jobToken/exchange";
const std::string kUsageURL = apiBaseURL(QoderRegion::global) + "/api/v2/quota/usage";
// 0.25 is read as a fraction, which is why kUsage below expects 25 percent. With no quota members
// in the body, the quota list stays empty.
const std::string kUsageBody = R"({"user_id": "u-1", "user_type": "pro", "total_usage_percentage": 0.25})";
const QoderUsage kUsage{"u-1", "pro", 25, std::nullopt, {}};

// Compared as a whole list, so order counts as well as content. Tests append the one extra header
// of a request at the end, where the service must put it too.
const HttpHeaders kIdentityHeaders = {
    {"Accept", "application/json"},
    {"User-Agent", "qoder/1.1.49"},
    {"Cosy-Version", "1.1.49"},
    {"Cosy-ClientType", "5"},
    {"Cosy-MachineOS", QoderUsageService::machineOS()},
};

// The token is pasted into the JSON unescaped, so it must not contain quotes or backslashes. The
// lifetime of 3600 is the source of the kNow + 3600 expiries in the tests.
std::string exchangeAnswer(const std::string& token) { return R"({"token": ")" + token + R"(", "expires_in": 3600})"; }

std::string authorization(const HttpRequest& request) { return request.header("Authorization").value_or(""); }

// Shared setup, built anew for each test, so cooldowns recorded by one test don't reach the next.
// The declaration order matters: cooldowns is derived from env, and service is constructed from
// cooldowns and clock, so these must come first.
class QoderUsageServiceTest : public ::testing::Test {
protected:
    // Each exchange issues the next job token: "job-1", "job-2", …
    void issueTokens() {
        // The counter is read when a request arrives, not when the route is set up. Resetting
        // exchanges to 0 therefore makes the next token "job-1" again.
        loader.route([](const HttpRequest& request) { return request.url == kExchangeURL; },
                     [this](const HttpRequest&) {
                         return FakeUrlLoader::json(200, exchangeAnswer("job-" + std::to_string(++exchanges)));
                     });
    }
    // The usage endpoint answers with `statuses` in turn (200 answers carry kUsageBody).
    void answerUsage(std::vector<int> statuses) {
        // The list is captured by value because the handler runs long after this call has
        // returned.
        loader.route([](const HttpRequest& request) { return request.url == kUsageURL; },
                     [this, statuses](const HttpRequest&) {
                         // The index stops at the last entry, so that status repeats. With {401,
                         // 200} the calls get 401, 200, 200 and so on. The list must not be empty,
                         // since size() - 1 would wrap around and at() would throw.
                         const int status = statuses.at(std::min<std::size_t>(usageCalls++, statuses.size() - 1));
                         return FakeUrlLoader::json(status, status == 200 ? kUsageBody : "{}");
                     });
    }
    // "E" for an exchange, "U <token>" for a usage request.
    std::vector<std::string> trace() const {
        std::vector<std::string> steps;
        for (const HttpRequest& request : loader.requests()) {
            // substr(7) cuts off "Bearer ", which is seven characters long. A usage request
            // without an Authorization header would make it throw std::out_of_range, so such a
            // request can't slip through as an empty token.
            steps.push_back(request.url == kExchangeURL ? "E" : "U " + authorization(request).substr(7));
        }
        return steps;
    }
    // Catches just QoderUsageError, so a cooldown, cancellation or transport error of another type
    // escapes and fails the test. A fetch that succeeds is reported as a failure and gives
    // nothing.
    std::optional<QoderUsageError> fetchError(const QoderCredentials& credentials) {
        try {
            service.fetchUsage(credentials, loader);
            ADD_FAILURE() << "the fetch succeeded";
        } catch (const QoderUsageError& error) {
            return error;
        }
        return std::nullopt;
    }
    static QoderCredentials withToken(std::string value, std::optional<Date> expiresAt) {
        return QoderCredentials{kPAT, QoderRegion::global, QoderAccessToken{std::move(value), expiresAt}};
    }

    TestEnvironment env;
    FakeClock clock{kNow};
    FakeUrlLoader loader;
    std::filesystem::path cooldowns = env.root() / "cooldowns";
    QoderUsageService service{20, cooldowns, clock};
    int exchanges = 0;
    std::size_t usageCalls = 0;
    const QoderCredentials fresh{kPAT, QoderRegion::global, std::nullopt};
};

TEST_F(QoderUsageServiceTest, RequestsCarryTheClientIdentityHeadersInOrder) {
    const HttpRequest request = service.makeRequest("https://qoder.example/x");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "https://qoder.example/x");
    EXPECT_EQ(request.timeoutSeconds, 20);
    // With redirects off, a 302 comes back to the service as an ordinary status and ends as a
    // server error, as the later tables show.
    EXPECT_FALSE(request.followRedirects);
    EXPECT_EQ(request.headers, kIdentityHeaders);
#if defined(__aarch64__)
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare pointers. The
    // expected value follows the architecture the test is built for.
    EXPECT_STREQ(QoderUsageService::machineOS(), "aarch64_darwin");
#elif defined(__x86_64__)
    EXPECT_STREQ(QoderUsageService::machineOS(), "x86_64_darwin");
#endif

    issueTokens();
    answerUsage({200});
    service.fetchUsage(fresh, loader);
    const auto requests = loader.requests();
    ASSERT_EQ(requests.size(), 2u);

    // The exchange posts the token in its body and sends no Authorization.
    const HttpRequest& exchange = requests[0];
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.url, kExchangeURL);
    HttpHeaders exchangeHeaders = kIdentityHeaders;
    exchangeHeaders.emplace_back("Content-Type", "application/json");
    EXPECT_EQ(exchange.headers, exchangeHeaders);
    EXPECT_EQ(Json::parse(exchange.body), Json::parse(std::string(R"({"personal_token": ")") + kPAT + "\"}"));
    EXPECT_FALSE(exchange.followRedirects);

    // Here the credentials move from the body to the header, and it is the job token that is sent,
    // not the personal one.
    const HttpRequest& usage = requests[1];
    EXPECT_EQ(usage.method, "GET");
    EXPECT_EQ(usage.url, kUsageURL);
    HttpHeaders usageHeaders = kIdentityHeaders;
    usageHeaders.emplace_back("Authorization", "Bearer job-1");
    EXPECT_EQ(usage.headers, usageHeaders);
    EXPECT_EQ(usage.body, "");
    EXPECT_FALSE(usage.followRedirects);
}

TEST_F(QoderUsageServiceTest, TheRegionChoosesTheHost) {
    const std::string chinaExchange = apiBaseURL(QoderRegion::china) + "/api/v1/jobToken/exchange";
    loader.route(chinaExchange, FakeUrlLoader::json(200, exchangeAnswer("cn-job")));
    // Calling exchangeToken directly leaves the usage request out, so exactly one request is
    // expected and its host is the thing under test.
    const QoderAccessToken token = service.exchangeToken({kPAT, QoderRegion::china, std::nullopt}, loader);
    EXPECT_EQ(token.value, "cn-job");
    ASSERT_EQ(loader.requests().size(), 1u);
    EXPECT_EQ(loader.requests()[0].url, chinaExchange);
    EXPECT_NE(apiBaseURL(QoderRegion::china), apiBaseURL(QoderRegion::global));
}

TEST_F(QoderUsageServiceTest, ExchangeThenUsageReturnsTheNewTokenInTheCredentials) {
    issueTokens();
    answerUsage({200});
    const QoderUsageService::Result result = service.fetchUsage(fresh, loader);
    EXPECT_EQ(result.usage, kUsage);
    // The returned credentials keep the personal token and region and add the new job token. The
    // expiry is the clock's time plus the 3600 seconds in the answer.
    EXPECT_EQ(result.credentials, withToken("job-1", kNow.adding(3600)));
    EXPECT_EQ(trace(), (std::vector<std::string>{"E", "U job-1"}));
}

TEST_F(QoderUsageServiceTest, AStoredTokenIsReusedOnlyWhileItLastsMoreThanAMinute) {
    struct Row {
        const char* name;
        QoderCredentials stored;
        std::vector<std::string> trace;
    };
    // The limit is strict: 61 seconds left is enough, 60 is not. A token without an expiry can't
    // be shown to last, so it is exchanged again, as is one with an empty value.
    const Row rows[] = {
        {"61 s left", withToken("stored", kNow.adding(61)), {"U stored"}},
        {"60 s left", withToken("stored", kNow.adding(60)), {"E", "U job-1"}},
        {"expired", withToken("stored", kNow.adding(-5)), {"E", "U job-1"}},
        {"no expiry", withToken("stored", std::nullopt), {"E", "U job-1"}},
        {"empty value", withToken("", kNow.adding(3600)), {"E", "U job-1"}},
        {"no token", fresh, {"E", "U job-1"}},
    };
    for (const Row& row : rows) {
        loader.clearRequests();
        // Restarts the numbering so that each exchanging row expects "job-1". usageCalls can keep
        // growing, because a list with the single status 200 gives the same answer at every index.
        exchanges = 0;
        issueTokens();
        answerUsage({200});
        const QoderUsageService::Result result = service.fetchUsage(row.stored, loader);
        EXPECT_EQ(trace(), row.trace) << row.name;
        // A reused token comes back unchanged, so the caller has nothing to store.
        if (row.trace.size() == 1) {
            EXPECT_EQ(result.credentials, row.stored) << row.name;
        } else {
            EXPECT_EQ(result.credentials, withToken("job-1", kNow.adding(3600))) << row.name;
        }
    }
}

// Only a 401 on the usage request earns a renewal, and a second 401 ends the fetch. This also
// holds for a token exchanged moments before: a fresh start with {401, 200} sends E, U job-1, E, U
// job-2 and returns job-2.
TEST_F(QoderUsageServiceTest, A401RenewsTheJobTokenOnce) {
    struct Row {
        const char* name;
        QoderCredentials stored;
        std::vector<int> usageStatuses;
        std::vector<std::string> trace;
        std::optional<QoderUsageError> error;
        std::optional<std::string> finalToken;
    };
    const QoderCredentials reusable = withToken("stored", kNow.adding(3600));
    // Rows that expect an error leave finalToken out, which makes it empty. 403 ends in the same
    // error as two 401s but without an exchange in between, so the trace is what tells them apart.
    // A 503 is a plain server error here because it has no Retry-After.
    const Row rows[] = {
        {"stored token refused, renewed one accepted",
         reusable,
         {401, 200},
         {"U stored", "E", "U job-1"},
         std::nullopt,
         "job-1"},
        {"fresh token refused, renewed one accepted",
         fresh,
         {401, 200},
         {"E", "U job-1", "E", "U job-2"},
         std::nullopt,
         "job-2"},
        {"stored token refused twice",
         reusable,
         {401, 401},
         {"U stored", "E", "U job-1"},
         QoderUsageError(Case::unauthorized)},
        {"fresh token refused twice",
         fresh,
         {401, 401},
         {"E", "U job-1", "E", "U job-2"},
         QoderUsageError(Case::unauthorized)},
        {"403 is not renewed", reusable, {403}, {"U stored"}, QoderUsageError(Case::unauthorized)},
        {"500 is not renewed", reusable, {500}, {"U stored"}, QoderUsageError::server(500)},
        {"a refused redirect", reusable, {302}, {"U stored"}, QoderUsageError::server(302)},
        {"503 without Retry-After", reusable, {503}, {"U stored"}, QoderUsageError::server(503)},
        {"renewed token then 500", reusable, {401, 500}, {"U stored", "E", "U job-1"}, QoderUsageError::server(500)},
    };
    for (const Row& row : rows) {
        loader.clearRequests();
        exchanges = 0;
        // Must go back to 0 for each row. Otherwise the index would already be at the end of the
        // list, and {401, 200} would answer 200 at once with no renewal to test.
        usageCalls = 0;
        issueTokens();
        answerUsage(row.usageStatuses);
        if (row.error) {
            EXPECT_EQ(fetchError(row.stored), row.error) << row.name;
        } else {
            const QoderUsageService::Result result = service.fetchUsage(row.stored, loader);
            EXPECT_EQ(result.usage, kUsage) << row.name;
            // The renewed token has to replace the refused one in the result. If the old one came
            // back, the caller would store a token the server has just rejected.
            EXPECT_EQ(result.credentials, withToken(*row.finalToken, kNow.adding(3600))) << row.name;
        }
        EXPECT_EQ(trace(), row.trace) << row.name;
    }
}

TEST_F(QoderUsageServiceTest, UnusableTokensFailBeforeAnyRequest) {
    issueTokens();
    answerUsage({200});
    // Blanks at the ends are refused, not trimmed, and so are a tab, a line break and a zero-width
    // space, which is hard to spot in a pasted token.
    for (const std::string& pat : std::vector<std::string>{"", " pt", "pt ", "p\tt", "pt\n", "p\u200Bt"}) {
        EXPECT_EQ(fetchError({pat, QoderRegion::global, std::nullopt}), QoderUsageError(Case::invalidPAT)) << pat;
        // A usable job token doesn't excuse a bad personal one. The check comes first even though
        // this fetch would not need an exchange.
        EXPECT_EQ(fetchError({pat, QoderRegion::global, QoderAccessToken{"ok", kNow.adding(3600)}}),
                  QoderUsageError(Case::invalidPAT))
            << pat;
    }
    // A malformed stored job token is refused without a renewal.
    EXPECT_EQ(fetchError(withToken("job token", kNow.adding(3600))), QoderUsageError(Case::unauthorized));
    EXPECT_TRUE(loader.requests().empty());

    // So is a malformed token that an exchange hands out.
    loader.route(kExchangeURL, FakeUrlLoader::json(200, R"({"token": "x", "access_token": "y"})"));
    // The doubled backslash leaves a JSON escape in the body, which the parser turns into a
    // zero-width space. The check therefore has to look at the decoded token. The error is
    // invalidResponse, because this time the server's answer is at fault.
    loader.route(kExchangeURL, FakeUrlLoader::json(200, "{\"token\": \"job\\u200btoken\"}"));
    EXPECT_EQ(fetchError(fresh), QoderUsageError(Case::invalidResponse));
    EXPECT_EQ(trace(), (std::vector<std::string>{"E"}));
}

// For an exchange, 400, 401 and 403 mean the personal token was refused, while other failing
// statuses keep their number. 201 is read like 200, and an answer without an HTTP status counts as
// unreadable.
TEST_F(QoderUsageServiceTest, ExchangeStatuses) {
    struct Row {
        const char* name;
        FakeUrlLoader::Reply reply;
        std::optional<QoderUsageError> error;
    };
    const Row rows[] = {
        {"400", FakeUrlLoader::json(400, "{}"), QoderUsageError(Case::unauthorized)},
        {"401", FakeUrlLoader::json(401, "{}"), QoderUsageError(Case::unauthorized)},
        {"403", FakeUrlLoader::json(403, "{}"), QoderUsageError(Case::unauthorized)},
        {"402", FakeUrlLoader::json(402, "{}"), QoderUsageError::server(402)},
        {"404", FakeUrlLoader::json(404, "{}"), QoderUsageError::server(404)},
        {"302", FakeUrlLoader::json(302, "", {{"Location", "https://elsewhere.example/"}}),
         QoderUsageError::server(302)},
        {"500", FakeUrlLoader::json(500, "{}"), QoderUsageError::server(500)},
        {"503 without Retry-After", FakeUrlLoader::json(503, "{}"), QoderUsageError::server(503)},
        {"201 readable", FakeUrlLoader::json(201, exchangeAnswer("job")), std::nullopt},
        {"200 unreadable", FakeUrlLoader::json(200, "token=job"), QoderUsageError(Case::invalidResponse)},
        {"no HTTP status", FakeUrlLoader::Reply{.status = 0}, QoderUsageError(Case::invalidResponse)},
    };
    for (const Row& row : rows) {
        loader.clearRequests();
        // Rows reuse the same URL, so the expectations rely on the route added last being the one
        // that answers.
        loader.route(kExchangeURL, row.reply);
        // The row's index, taken from its position in the array, gives each row its own personal
        // token. Cooldowns are kept per token, so one row can't block another.
        const QoderCredentials credentials{"pat-" + std::to_string(&row - rows), QoderRegion::global, std::nullopt};
        try {
            const QoderAccessToken token = service.exchangeToken(credentials, loader);
            // Reached when no error was thrown, so a row that expects one fails here. The catch
            // below compares the error for the other rows.
            EXPECT_FALSE(row.error) << row.name;
            EXPECT_EQ(token, (QoderAccessToken{"job", kNow.adding(3600)})) << row.name;
        } catch (const QoderUsageError& error) {
            EXPECT_EQ(error, row.error) << row.name;
        }
        // Nothing but a rate limit keeps the next exchange from going out.
        try {
            // The outcome was checked above, so a repeated error is ignored. What counts is the
            // total of two requests, one for each call.
            service.exchangeToken(credentials, loader);
        } catch (const QoderUsageError&) {
        }
        EXPECT_EQ(loader.requests().size(), 2u) << row.name;
    }
}

// Without a Retry-After the cooldown lasts 300 seconds. It is tied to the personal token, so a
// limit on one account does not hold up another.
TEST_F(QoderUsageServiceTest, ARateLimitedExchangeCoolsDownOnlyThatToken) {
    loader.route(kExchangeURL, FakeUrlLoader::json(429, "{}"));
    const auto cooldownOf = [&](const QoderCredentials& credentials) -> std::optional<Date> {
        try {
            service.fetchUsage(credentials, loader);
        } catch (const UsageRequestCooldownError& error) {
            return error.retryAt();
        }
        return std::nullopt;
    };
    // The first call does reach the server, and its 429 is reported as a cooldown error instead of
    // a server error.
    EXPECT_EQ(cooldownOf(fresh), kNow.adding(300));
    EXPECT_EQ(loader.requests().size(), 1u);

    // Same token within the cooldown: refused at once.
    clock.advance(299);
    // One second before the end the retry time is still the first one. A refused call must not
    // push it back, or frequent polling would keep the cooldown alive for good.
    EXPECT_EQ(cooldownOf(fresh), kNow.adding(300));
    EXPECT_EQ(loader.requests().size(), 1u);

    // Another personal access token has a key of its own, although its request differs only in the body.
    EXPECT_EQ(cooldownOf({"pt-other", QoderRegion::global, std::nullopt}), clock.now().adding(300));
    EXPECT_EQ(loader.requests().size(), 2u);
}

TEST_F(QoderUsageServiceTest, RateLimitsOnTheUsageRequestAreRecordedWithTheirRetryTime) {
    // A 503 with Retry-After is treated as a rate limit, and the header's 120 seconds replace the
    // default wait. The same status without the header gives a server error.
    loader.route(kUsageURL, FakeUrlLoader::json(503, "{}", {{"Retry-After", "120"}}));
    const QoderCredentials stored = withToken("stored", kNow.adding(3600));
    // The first attempt gets its error from the answer, the second from the recorded cooldown.
    // Both name the same time, and the trace below holds a single request.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            service.fetchUsage(stored, loader);
            ADD_FAILURE() << "the fetch succeeded";
        } catch (const UsageRequestCooldownError& error) {
            EXPECT_EQ(error.retryAt(), kNow.adding(120));
        }
    }
    EXPECT_EQ(trace(), (std::vector<std::string>{"U stored"}));
}

TEST_F(QoderUsageServiceTest, CancellationEndsTheFetchBeforeTheRenewal) {
    std::stop_source source;
    issueTokens();
    loader.route([](const HttpRequest& request) { return request.url == kUsageURL; },
                 [&](const HttpRequest&) {
                     // The stop arrives together with a 401, which would normally start a renewal.
                     // The service has to look at the stop token before acting on that answer, or
                     // the trace would go on with another E.
                     source.request_stop();  // cancelled while the answer was on its way
                     return FakeUrlLoader::json(401, "{}");
                 });
    EXPECT_THROW(service.fetchUsage(fresh, loader, source.get_token()), CancelledError);
    EXPECT_EQ(trace(), (std::vector<std::string>{"E", "U job-1"}));

    loader.clearRequests();
    // The source stays stopped, so this fetch must end before even the exchange is sent.
    EXPECT_THROW(service.fetchUsage(fresh, loader, source.get_token()), CancelledError);
    EXPECT_TRUE(loader.requests().empty());
}

TEST_F(QoderUsageServiceTest, TransportFailuresPassThroughUnchanged) {
    FakeUrlLoader::Reply reply;
    // A failure below HTTP keeps its own type and code, so callers can tell being offline from a
    // refusal by Qoder.
    reply.transportError = UrlError::Code::notConnectedToInternet;
    loader.route(kExchangeURL, reply);
    try {
        service.fetchUsage(fresh, loader);
        ADD_FAILURE() << "no error";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::Code::notConnectedToInternet);
    }
}

// ---- the exchange answer ----

TEST(QoderAccessTokenParsingTest, ReadsTheTokenAndItsExpiry) {
    // Expiry times in the answers count from the Unix epoch, so they are built from this value and
    // not from the number kNow was constructed with.
    const double nowUnix = kNow.unixSeconds();
    // Fixed notation keeps a millisecond time as plain digits with three decimals, so it reads as
    // an ordinary JSON number with no exponent.
    const auto number = [](double value) { return fmt::format("{:.3f}", value); };
    struct Row {
        std::string body;
        std::optional<QoderAccessToken> token;  // nothing: invalidResponse
    };
    // Token names are tried in turn: a number or a blank text is passed over for "access_token" or
    // "device_token". Spaces around a token are trimmed, but one inside it is an error. Text dates
    // may carry a fraction and an offset: 08:00:00.500+01:00 is 07:00:00.5 UTC, an hour before the
    // row above it. A token wrapped in "data" is not looked for.
    const std::vector<Row> rows = {
        {R"({"token": "  job \n", "expires_in": 3600})", QoderAccessToken{"job", kNow.adding(3600)}},
        {R"({"token": "job", "expires_in": 7200000})", QoderAccessToken{"job", kNow.adding(7200)}},
        {R"({"token": "job", "expires_in": 86400})", QoderAccessToken{"job", kNow.adding(86400)}},
        {R"({"token": "job", "expires_in": 86401})", QoderAccessToken{"job", kNow.adding(86.401)}},
        {R"({"token": "job", "expires_in": "60"})", QoderAccessToken{"job", kNow.adding(60)}},
        {R"({"token": "job", "expires_in": 0})", QoderAccessToken{"job", std::nullopt}},
        {R"({"token": "job", "expires_in": -60})", QoderAccessToken{"job", std::nullopt}},
        {R"({"token": "job"})", QoderAccessToken{"job", std::nullopt}},
        {R"({"token": "job", "expires_at": )" + number((nowUnix + 600) * 1000) + "}",
         QoderAccessToken{"job", kNow.adding(600)}},
        {R"({"token": "job", "expires_at": )" + number(nowUnix + 600) + "}", QoderAccessToken{"job", kNow.adding(600)}},
        {R"({"token": "job", "expireTime": "2025-03-01T08:00:00Z"})",
         QoderAccessToken{"job", Date::fromUnix(1740816000)}},
        {R"({"token": "job", "expire_time": "2025-03-01T08:00:00.500+01:00"})",
         QoderAccessToken{"job", Date::fromUnix(1740812400.5)}},
        // A usable number in any member wins over every text; the expiry wins over a lifetime.
        {R"({"token": "job", "expires_at": "2025-03-01T08:00:00Z", "expireTime": )" + number(nowUnix + 60) + "}",
         QoderAccessToken{"job", kNow.adding(60)}},
        {R"({"token": "job", "expiresAt": )" + number(nowUnix + 60) + R"(, "expires_in": 3600})",
         QoderAccessToken{"job", kNow.adding(60)}},
        {R"({"token": 7, "access_token": "from-access"})", QoderAccessToken{"from-access", std::nullopt}},
        {R"({"token": " ", "device_token": "device"})", QoderAccessToken{"device", std::nullopt}},
        {R"({"token": "job", "expires_at": )" + number(nowUnix) + "}", std::nullopt},
        {R"({"token": "job", "expires_at": )" + number(nowUnix - 1) + "}", std::nullopt},
        {R"({"token": "job", "expires_at": "2001-01-01T00:00:00Z"})", std::nullopt},
        {R"({"data": {"token": "job", "expires_in": 3600}})", std::nullopt},
        {R"({"token": "jo b"})", std::nullopt},
        {R"({"token": ""})", std::nullopt},
        {R"(["job"])", std::nullopt},
        {"job", std::nullopt},
    };
    for (const Row& row : rows) {
        try {
            // The current time is passed in, so parsing needs neither a service nor a clock, and
            // relative lifetimes come out exact.
            const QoderAccessToken token = QoderUsageService::parseAccessToken(row.body, kNow);
            EXPECT_EQ(std::optional(token), row.token) << row.body;
        } catch (const QoderUsageError& error) {
            EXPECT_FALSE(row.token) << row.body;
            EXPECT_EQ(error, QoderUsageError(Case::invalidResponse)) << row.body;
        }
    }
}

// ---- the usage answer ----

std::optional<QoderUsageError> parseError(const std::string& body) {
    // Gives nothing when the body parses. Exceptions of other types pass through, so a raw JSON
    // error that leaks out of the parser fails the test.
    try {
        QoderUsageService::parseUsage(body);
    } catch (const QoderUsageError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(QoderUsageParsingTest, TheOverallPercentage) {
    struct Row {
        const char* value;
        std::optional<double> percent;
    };
    // Values up to 1 are fractions and are multiplied by 100, so 1 means 100 percent. Larger
    // values are taken as percentages, so 1.5 stays 1.5, and 250 is capped at 100. Text must be a
    // bare number without spaces. Negative values, booleans and "nan" count as absent.
    const Row rows[] = {
        {"0.42", 42},
        {"1", 100},
        {"1.5", 1.5},
        {"250", 100},
        {"\"37.5\"", 37.5},
        {"0", 0},
        {"-3", std::nullopt},
        {"true", std::nullopt},
        {"\" 37.5\"", std::nullopt},
        {"\"37.5 \"", std::nullopt},
        {"\"nan\"", std::nullopt},
    };
    for (const Row& row : rows) {
        // The quota keeps the answer usable. Without it, a row whose percentage is unreadable
        // would throw unavailable instead of returning a usage without a percentage.
        const std::string body = std::string(R"({"user_id": "u", "user_type": "free", "user_quota": {"used": 1},
            "total_usage_percentage": )") +
                                 row.value + "}";
        const QoderUsage usage = QoderUsageService::parseUsage(body);
        // Stops the test on a mismatch, so the dereference below can't touch an empty optional.
        ASSERT_EQ(usage.usedPercent.has_value(), row.percent.has_value()) << row.value;
        if (row.percent) {
            EXPECT_DOUBLE_EQ(*usage.usedPercent, *row.percent) << row.value;
        }
    }
    EXPECT_EQ(
        QoderUsageService::parseUsage(R"({"userId": "u", "userType": "t", "totalUsagePercentage": 0.5})").usedPercent,
        50);
}

TEST(QoderUsageParsingTest, IdentityMembersAndEmptyAnswers) {
    // The identity is fine but there is neither a percentage nor a quota, which is a different
    // error from an unreadable answer. A percentage of 0 is a real value and is enough, as the
    // next check shows.
    EXPECT_EQ(parseError(R"({"user_id": "u", "user_type": "free"})"), QoderUsageError(Case::unavailable));
    EXPECT_EQ(QoderUsageService::parseUsage(R"({"user_id": "u", "user_type": "free", "total_usage_percentage": 0})"),
              (QoderUsage{"u", "free", 0, std::nullopt, {}}));

    // Both the user and the plan must be non-blank text at the top level. A number is not
    // converted, and members wrapped in "data" are not searched.
    for (const char* body :
         {R"({"user_id": 42, "user_type": "free", "total_usage_percentage": 1})",
          R"({"user_id": "u", "total_usage_percentage": 1})",
          R"({"user_id": " ", "user_type": "free", "total_usage_percentage": 1})",
          R"({"data": {"user_id": "u", "user_type": "free", "total_usage_percentage": 1}})", "[]", "", "nope"}) {
        EXPECT_EQ(parseError(body), QoderUsageError(Case::invalidResponse)) << body;
    }
    // An unusable member doesn't end the search: the blank user_id gives way to userId, which is
    // trimmed, and the numeric user_type gives way to userType.
    const QoderUsage fallback = QoderUsageService::parseUsage(
        R"({"user_id": "  ", "userId": " u-2 ", "user_type": 3, "userType": "Pro", "total_usage_percentage": 1,
            "expiresAt": "2025-03-01T08:00:00Z"})");
    EXPECT_EQ(fallback.userID, "u-2");
    EXPECT_EQ(fallback.plan, "Pro");
    EXPECT_EQ(fallback.expiresAt, Date::fromUnix(1740816000));
}

// Missing amounts are worked out from the others. From a cap of 1000 with 250 remaining, 750 are
// used, which is 75 percent. Derived amounts stop at zero and percentages at 100, so 130 used of
// 100 leaves 0 remaining at 100 percent. A quota without a single readable number is dropped.
TEST(QoderUsageParsingTest, QuotasFollowTheQuotaRule) {
    struct Row {
        const char* object;
        std::optional<QoderQuota> quota;  // kind plan
    };
    using K = QoderQuota::Kind;
    // Reported amounts are kept even when they disagree: 20 used of 100 with 10 remaining stays
    // so, and its percentage is 20, not the reported 0.9. The reported percentage counts when
    // there is no total to divide by, as with a total of 0. "total" comes before "cap", but a
    // negative total is skipped, so 10 used of a cap of 40 gives 25 percent.
    const Row rows[] = {
        {R"({"cap": 1000, "remaining": 250})", QoderQuota{K::plan, 750, 1000, 250, 75}},
        {R"({"total": 0, "used": 5, "percentage": 0.5})", QoderQuota{K::plan, 5, 0, 0, 50}},
        {R"({"used": 10})", QoderQuota{K::plan, 10, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"total": 100, "used": 30})", QoderQuota{K::plan, 30, 100, 70, 30}},
        {R"({"total": 100, "used": 130})", QoderQuota{K::plan, 130, 100, 0, 100}},
        {R"({"total": 100, "remaining": 150})", QoderQuota{K::plan, 0, 100, 150, 0}},
        {R"({"total": 100, "used": 20, "remaining": 10, "percentage": 0.9})", QoderQuota{K::plan, 20, 100, 10, 20}},
        {R"({"total": "200", "cap": 50, "used": "50"})", QoderQuota{K::plan, 50, 200, 150, 25}},
        {R"({"total": -5, "cap": 40, "used": 10})", QoderQuota{K::plan, 10, 40, 30, 25}},
        {R"({"percentage": 42})", QoderQuota{K::plan, std::nullopt, std::nullopt, std::nullopt, 42}},
        {R"({"percentage": 420})", QoderQuota{K::plan, std::nullopt, std::nullopt, std::nullopt, 100}},
        {R"({})", std::nullopt},
        {R"({"used": -3})", std::nullopt},
        {R"({"used": "many"})", std::nullopt},
    };
    for (const Row& row : rows) {
        // The overall percentage of 0 lets the rows without a usable quota parse; otherwise they
        // would end in the unavailable error.
        const std::string body = std::string(R"({"user_id": "u", "user_type": "t", "total_usage_percentage": 0,
            "user_quota": )") + row.object +
                                 "}";
        const QoderUsage usage = QoderUsageService::parseUsage(body);
        const std::optional<QoderQuota> quota = usage.quotas.empty() ? std::nullopt : std::optional(usage.quotas[0]);
        EXPECT_EQ(quota, row.quota) << row.object;
    }
}

TEST(QoderUsageParsingTest, EachKindReadsItsOwnMembersInOrder) {
    // The members are written in reverse to show that the result follows the order of kinds, not
    // of the JSON. The number in user_quota is passed over for the object in userQuota.
    // sharedQuota yields to orgResourcePackage, so the organization shows 3, not 4.
    const QoderUsage usage = QoderUsageService::parseUsage(R"({
        "user_id": "u", "user_type": "t",
        "sharedQuota": {"used": 4},
        "orgResourcePackage": {"used": 3},
        "addOnQuota": {"used": 2},
        "user_quota": 5, "userQuota": {"used": 1}})");
    using K = QoderQuota::Kind;
    const std::vector<QoderQuota> expected = {
        {K::plan, 1, std::nullopt, std::nullopt, std::nullopt},
        {K::addOn, 2, std::nullopt, std::nullopt, std::nullopt},
        {K::organization, 3, std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(usage.quotas, expected);
    // The overall percentage is not computed from the quotas; it stays empty when the answer lacks
    // it.
    EXPECT_EQ(usage.usedPercent, std::nullopt);

    // An array is no quota object, so the search moves on to shared_quota, which also counts as
    // the organization's quota.
    const QoderUsage shared =
        QoderUsageService::parseUsage(R"({"user_id": "u", "user_type": "t", "org_resource_package": [],
            "shared_quota": {"used": 9}})");
    ASSERT_EQ(shared.quotas.size(), 1u);
    EXPECT_EQ(shared.quotas[0].kind, K::organization);
    EXPECT_EQ(shared.quotas[0].used, 9);
}

// ---- the lookups ----

TEST(QoderLookupTest, NumbersAndDatesOfTheNamedMembers) {
    const Json object = Json::parse(R"({"neg": -1, "bool": true, "lead": " 5", "trail": "5 ", "text": "7.5",
        "exp": "1e2", "num": 3, "nan": "nan", "zero": 0, "ms": 1740816000000, "s": 1740816000,
        "iso": "2025-03-01T08:00:00Z", "isoFraction": "2025-03-01T08:00:00.25Z", "day": "2025-03-01"})");
    using S = QoderUsageService;
    // Names are tried in the order given, and the first usable one wins. Negative numbers,
    // booleans, padded text and "nan" are skipped, so "text" gives 7.5 before "num" is reached.
    EXPECT_EQ(S::numberValue({"missing", "neg", "bool", "lead", "trail", "nan", "text", "num"}, object), 7.5);
    EXPECT_EQ(S::numberValue({"exp"}, object), 100);
    EXPECT_EQ(S::numberValue({"neg", "bool"}, object), std::nullopt);
    // Milliseconds and seconds are told apart by size, so both members give the same date.
    EXPECT_EQ(S::dateValue({"ms"}, object), Date::fromUnix(1740816000));
    EXPECT_EQ(S::dateValue({"s"}, object), Date::fromUnix(1740816000));
    EXPECT_EQ(S::dateValue({"iso", "s"}, object), Date::fromUnix(1740816000));
    // Numbers in all the named members are tried before any text. The 3 in the second member
    // therefore beats the valid date text in the first.
    EXPECT_EQ(S::dateValue({"isoFraction", "num"}, object), Date::fromUnix(3));
    // Zero is not a usable time, so the search falls back to the text, whose fraction is kept.
    EXPECT_EQ(S::dateValue({"zero", "isoFraction"}, object), Date::fromUnix(1740816000.25));
    // A day without a time is not accepted as a date, and a negative number is not a time either.
    EXPECT_EQ(S::dateValue({"day", "neg"}, object), std::nullopt);
    // Numbers are not turned into text, so "num" is skipped. " 5" is trimmed to "5" here, although
    // numberValue refuses the same member because of its space.
    EXPECT_EQ(S::stringValue({"num", "lead", "text"}, object), "5");
    EXPECT_EQ(S::stringValue({"num", "bool"}, object), std::nullopt);
    // A value that is not an object gives nothing instead of throwing, so callers need not check
    // the type first.
    EXPECT_EQ(S::numberValue({"x"}, Json::array()), std::nullopt);
}

}  // namespace
}  // namespace tallimo
