/*
 * Tests how Muse Code usage is read: a stored token becomes one POST, and the answer becomes
 * session and weekly windows, a typed error or a cooldown. The token form and the cooldown store
 * are checked before anything is sent; afterwards the status is judged before the body. The
 * fixture puts a fake loader in place of the network, holds the clock at kNow so that retry times
 * can be compared exactly, and keeps cooldowns in a directory the tests can also write to. The
 * decoding tests leave the fetch out and call decodeUsage and window directly.
 */
#include "core/services/providers/musecode/MuseCodeUsageService.h"

#include <ostream>

#include <gtest/gtest.h>

#include "core/platform/Text.h"
#include "core/services/providers/RequestCooldownStore.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "core/services/providers/musecode/MuseCodeError.h"
#include "tests/support/Caught.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

using testing::FakeUrlLoader;
using Service = MuseCodeUsageService;
using Window = MuseCodeUsage::Window;
using C = MuseCodeError::Case;

// The fixture's clock stands at this moment, so a Retry-After of 120 must give exactly kNow plus
// 120 seconds.
const Date kNow{700000000};
const std::string kPrefix = endpoints::kMuseCodeTokenPrefix;
const std::string kUsageToken = kPrefix + "token-123";
const char* kActive = R"({"is_subs_active":true})";

TEST(MuseCodeCredentialsTest, JsonWritesOnlyPresentValuesAndNeedsTheToken) {
    const MuseCodeCredentials full{kUsageToken, "me@example.com", "user-1"};
    // Compared as parsed JSON, so neither spacing nor the order of members matters.
    EXPECT_EQ(nlohmann::json::parse(full.encoded()),
              nlohmann::json({{"accessToken", kUsageToken}, {"email", "me@example.com"}, {"accountID", "user-1"}}));
    EXPECT_EQ(MuseCodeCredentials::decoded(full.encoded()), full);

    // Absent values are left out of the text rather than written as null, while the reader takes
    // both a null and a missing member as absent.
    const MuseCodeCredentials bare{kUsageToken, std::nullopt, std::nullopt};
    EXPECT_EQ(nlohmann::json::parse(bare.encoded()), nlohmann::json({{"accessToken", kUsageToken}}));
    EXPECT_EQ(MuseCodeCredentials::decoded(R"({"accessToken":"t","email":null})"),
              (MuseCodeCredentials{"t", std::nullopt, std::nullopt}));

    // The token must be present and a string. An optional value of the wrong type is not dropped
    // but makes the whole record unreadable, as the numeric accountID shows.
    for (const char* bytes : {R"({"email":"me@example.com"})", R"({"accessToken":null})", R"({"accessToken":1})",
                              R"({"accessToken":"t","accountID":5})", "[]"}) {
        EXPECT_FALSE(MuseCodeCredentials::decoded(bytes)) << bytes;
    }
}

TEST(MuseCodeErrorTest, MessagesOfEveryCase) {
    testing::TestEnvironment environment;
    // Only the server case is built with a status, which its message repeats.
    EXPECT_EQ(MuseCodeError::server(503).message(), "Muse Code request failed (HTTP 503). Try again later.");
    EXPECT_EQ(MuseCodeError(C::unauthorized).message(), "Sign in to Muse Code again.");
    EXPECT_EQ(MuseCodeError(C::subscriptionRequired).message(), "This account has no active Muse Code subscription.");
    EXPECT_EQ(MuseCodeError(C::paymentRequired).message(),
              std::string("Complete your Muse Code billing setup at ") + endpoints::kMuseCodeDeveloperSiteDomain + ".");
    EXPECT_EQ(MuseCodeError(C::invalidResponse).message(),
              "Muse Code returned an unreadable response. Try again later.");
    EXPECT_EQ(MuseCodeError(C::expired).message(), "The verification code expired. Please try again.");
    EXPECT_EQ(MuseCodeError(C::denied).message(), "Authorization was denied. Please try again.");
}

// Members are built in the order they are declared: the environment must come before the cooldown
// path made from its root, and both the path and the clock before the service that is constructed
// from them.
class MuseCodeUsageServiceTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    testing::FakeClock clock{kNow};
    FakeUrlLoader loader;
    std::filesystem::path cooldowns = environment.root() / "cooldowns";
    // The 15 is the timeout in seconds that the request test expects to find on the sent request.
    Service service{15, cooldowns, clock};

    // Serves this reply to POSTs at the key endpoint. Calling it again replaces the reply, which
    // the loops over statuses depend on.
    void answer(FakeUrlLoader::Reply reply) { loader.route(Service::keyEndpoint(), std::move(reply), "POST"); }
    // The email and account ID stay empty, since the request is made from the token alone.
    MuseCodeUsage fetch(const std::string& token = kUsageToken) { return service.fetchUsage({token, {}, {}}, loader); }
};

TEST_F(MuseCodeUsageServiceTest, TokensOfTheWrongFormAreRefusedBeforeSending) {
    // A token is the exact prefix, in its own letter case, plus at least one more character, with
    // no spaces, control characters, invisible characters or broken UTF-8. Some literals are split
    // after a hex escape because such an escape takes in as many hex digits as follow: without the
    // split, the e of "en" would become part of it.
    const std::pair<std::string, bool> cases[] = {
        {kUsageToken, true},
        {kPrefix + "x", true},
        {kPrefix, false},
        {uppercased(kPrefix, "en_US_POSIX") + "token", false},
        {"Bearer " + kUsageToken, false},
        {kUsageToken + "\n", false},
        {kPrefix + "to ken", false},
        {kPrefix + "tok\x01"
                   "en",
         false},
        {kPrefix + "tok\xE2\x80\x8B"
                   "en",
         false},  // zero-width space
        {kPrefix + "tok\xC2\xA0"
                   "en",
         false},  // no-break space
        {kPrefix + "tok\xFF", false},
        {"", false},
    };
    // A good answer is ready, so a bad token that got through would make the fetch succeed and the
    // check for unauthorized fail.
    answer(FakeUrlLoader::json(200, kActive));
    for (const auto& [token, valid] : cases) {
        EXPECT_EQ(Service::isValidToken(token), valid) << token;
        // Well-formed tokens are not fetched here, because the last check needs the list of
        // requests to stay empty.
        if (!valid) {
            // The init-capture gives the lambda an ordinary reference, as not every compiler lets
            // a lambda capture a structured binding directly.
            EXPECT_EQ(testing::caught<MuseCodeError>([&, &token = token] { fetch(token); }),
                      MuseCodeError(C::unauthorized))
                << token;
        }
    }
    EXPECT_TRUE(loader.requests().empty());
}

TEST_F(MuseCodeUsageServiceTest, RequestIsAnEmptyObjectWithTheTokenAndNoRedirects) {
    answer(FakeUrlLoader::json(200, kActive));
    fetch();
    const auto requests = loader.requests();
    // ASSERT ends the test here if nothing was sent, before requests[0] would read past the end.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, Service::keyEndpoint());
    EXPECT_TRUE(Service::keyEndpoint().ends_with("/muse-code/key"));
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].timeoutSeconds, 15);
    // With redirects off, a 302 comes back as an answer of its own and fails as server(302) in the
    // status test, and the bearer token is not carried on to another address.
    EXPECT_FALSE(requests[0].followRedirects);
    // The loader is told the cap as well, although decodeUsage checks the length again itself.
    EXPECT_EQ(requests[0].maxBodyBytes, Service::kMaxBodyBytes);
    // The headers are compared as a whole, so adding one to the request also means changing this
    // list.
    EXPECT_EQ(requests[0].headers, (HttpHeaders{{"Authorization", "Bearer " + kUsageToken},
                                                {"Content-Type", "application/json"},
                                                {"Accept", "application/json"},
                                                {"x-api-version", "1.0.0"},
                                                {"User-Agent", "Tallimo"}}));
}

TEST_F(MuseCodeUsageServiceTest, StatusesOtherThan200Fail) {
    // 401 and 403 both mean that the token was refused; the others keep their number. 204 is among
    // them, so success means exactly 200 and not the whole 2xx range.
    const std::pair<int, MuseCodeError> cases[] = {
        {401, MuseCodeError(C::unauthorized)}, {403, MuseCodeError(C::unauthorized)}, {204, MuseCodeError::server(204)},
        {302, MuseCodeError::server(302)},     {404, MuseCodeError::server(404)},     {500, MuseCodeError::server(500)},
        {503, MuseCodeError::server(503)},
    };
    for (const auto& [status, expected] : cases) {
        // The body would decode if it were read, so the failure can come from the status alone.
        answer(FakeUrlLoader::json(status, kActive));
        EXPECT_EQ(testing::caught<MuseCodeError>([&] { fetch(); }), expected) << status;
    }
    // None of them, the 503 without Retry-After included, cooled the request down.
    answer(FakeUrlLoader::json(200, kActive));
    EXPECT_NO_THROW(fetch());
}

TEST_F(MuseCodeUsageServiceTest, RateLimitsCoolTheRequestDown) {
    struct Case {
        const char* name;
        int status;
        HttpHeaders headers;
        double expectedAhead;
    };
    // A 429 cools down even without a header, for 300 seconds by default. A 503 does so only with
    // Retry-After; without it, it is the plain server error of the test above.
    const Case cases[] = {
        {"429 without Retry-After", 429, {}, 300},
        {"429 with Retry-After", 429, {{"Retry-After", "120"}}, 120},
        {"503 with Retry-After", 503, {{"Retry-After", "30"}}, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one token and therefore one cooldown key. Without emptying the store, the
        // 300 seconds left by the first row would stop the second before it was sent.
        std::filesystem::remove_all(cooldowns);
        loader.clearRequests();
        answer(FakeUrlLoader::json(c.status, "{}", c.headers));
        EXPECT_EQ(testing::caught<UsageRequestCooldownError>([&] { fetch(); }),
                  UsageRequestCooldownError(kNow.adding(c.expectedAhead)));
        // The second call gets its error from the store and must name the same moment as the
        // first, which got it from the answer.
        EXPECT_EQ(testing::caught<UsageRequestCooldownError>([&] { fetch(); }),
                  UsageRequestCooldownError(kNow.adding(c.expectedAhead)));
        EXPECT_EQ(loader.requests().size(), 1u);  // the second fetch sent nothing
    }
}

TEST_F(MuseCodeUsageServiceTest, ARateLimitCarriesTheLaterTimeTheStoreKeeps) {
    // The widget host records a longer cooldown while our request is in flight.
    const std::string key = requestCooldownKey(service.makeRequest(kUsageToken));
    // The handler runs once the request is on its way, so the longer cooldown is written after the
    // service has looked into the store and before it handles the 429.
    loader.route([](const HttpRequest&) { return true; },
                 [&](const HttpRequest&) {
                     applyRequestCooldown(key, kNow.adding(600), cooldowns, clock);
                     return FakeUrlLoader::json(429, "{}", {{"Retry-After", "120"}});
                 });
    // The answer alone would give kNow plus 120. The store already holds plus 600 and keeps the
    // later time, and the error must report what was kept, not what the header said.
    EXPECT_EQ(testing::caught<UsageRequestCooldownError>([&] { fetch(); }),
              UsageRequestCooldownError(kNow.adding(600)));
}

TEST_F(MuseCodeUsageServiceTest, StoredRetryTimesStopOnlyWhileAhead) {
    const std::string key = requestCooldownKey(service.makeRequest(kUsageToken));
    answer(FakeUrlLoader::json(200, kActive));

    // A retry time one second in the past no longer counts, so the request goes out.
    applyRequestCooldown(key, kNow.adding(-1), cooldowns, clock);
    EXPECT_NO_THROW(fetch());
    EXPECT_EQ(loader.requests().size(), 1u);

    applyRequestCooldown(key, kNow.adding(60), cooldowns, clock);
    EXPECT_EQ(testing::caught<UsageRequestCooldownError>([&] { fetch(); }), UsageRequestCooldownError(kNow.adding(60)));
    // Still the one request from before: the refused fetch added none.
    EXPECT_EQ(loader.requests().size(), 1u);

    // Another account's token has a key of its own.
    EXPECT_NO_THROW(fetch(kPrefix + "other"));
}

TEST_F(MuseCodeUsageServiceTest, OversizedBodiesAreUnreadable) {
    std::string body = kActive;
    // Trailing spaces are valid JSON whitespace, so the text stays readable and only its length,
    // one byte over the cap, can be the reason for refusing it.
    body.append(Service::kMaxBodyBytes + 1 - body.size(), ' ');
    EXPECT_EQ(testing::caught<MuseCodeError>([&] { Service::decodeUsage(body); }), MuseCodeError(C::invalidResponse));
    // Now exactly at the cap, which is still accepted.
    body.pop_back();
    EXPECT_NO_THROW(Service::decodeUsage(body));

    // Two bytes over the cap, this time through the whole fetch, which must end in the same error
    // as decoding directly.
    answer(FakeUrlLoader::json(200, body + "  "));
    EXPECT_EQ(testing::caught<MuseCodeError>([&] { fetch(); }), MuseCodeError(C::invalidResponse));
}

// Only the body of an answer that would be decoded is capped: one far over the cap is judged by
// its status first, so a rate limit still cools the request down and a refused token is still one.
TEST_F(MuseCodeUsageServiceTest, AnAnswerOverTheCapIsJudgedByItsStatusFirst) {
    const std::string huge(2 * 1024 * 1024, ' ');
    // Only in the 200 row does the size decide the outcome; the others give what a short body
    // would give.
    const std::pair<int, MuseCodeError> refused[] = {
        {401, MuseCodeError(C::unauthorized)},
        {403, MuseCodeError(C::unauthorized)},
        {500, MuseCodeError::server(500)},
        {200, MuseCodeError(C::invalidResponse)},
    };
    for (const auto& [status, expected] : refused) {
        answer(FakeUrlLoader::json(status, huge));
        EXPECT_EQ(testing::caught<MuseCodeError>([&] { fetch(); }), expected) << status;
    }

    answer(FakeUrlLoader::json(429, huge, {{"Retry-After", "120"}}));
    EXPECT_EQ(testing::caught<UsageRequestCooldownError>([&] { fetch(); }),
              UsageRequestCooldownError(kNow.adding(120)));
    // Forgetting the earlier requests lets the final check show that the second fetch was stopped
    // by the stored cooldown.
    loader.clearRequests();
    EXPECT_EQ(testing::caught<UsageRequestCooldownError>([&] { fetch(); }),
              UsageRequestCooldownError(kNow.adding(120)));
    EXPECT_TRUE(loader.requests().empty());
}

TEST(MuseCodeUsageDecodingTest, AnswersBecomeUsageOrTheirError) {
    const Date reset = Date::fromUnix(1700000000);
    // Each row sets exactly one of expected and error, and the loop below chooses its check by
    // whether expected is set.
    struct Case {
        const char* name;
        const char* body;
        std::optional<MuseCodeUsage> expected;
        std::optional<MuseCodeError> error;
    };
    // Builds a result that has windows but no account fields, as the bodies that use it send none.
    const auto usage = [](std::optional<Window> session, std::optional<Window> weekly) {
        MuseCodeUsage result;
        result.session = session;
        result.weekly = weekly;
        return result;
    };
    // Types are checked first, so a numeric user_id fails even an active account. Then a required
    // payment wins over an active subscription, and a missing subscription over whatever usage was
    // sent. Usage that is present needs both windows. Session minutes become seconds, so 300 gives
    // 18000, while the weekly window is 604800 seconds (7 days) even when the answer says 300
    // minutes. A percent of -3 becomes 0 and 140 becomes 100, and a reset of 0 or 7e10 is dropped
    // without losing its window.
    const Case cases[] = {
        {"active only", R"({"is_subs_active":true})", MuseCodeUsage{}, std::nullopt},
        {"account fields as sent",
         R"({"is_subs_active":true,"subs_tier_name":"Pro","user_email":" Me@Example.com","user_id":"u1","x":[]})",
         MuseCodeUsage{"Pro", " Me@Example.com", "u1", std::nullopt, std::nullopt}, std::nullopt},
        {"payment wins over an active subscription", R"({"is_subs_active":true,"require_payment":true})", std::nullopt,
         MuseCodeError(C::paymentRequired)},
        {"payment not required", R"({"is_subs_active":true,"require_payment":false})", MuseCodeUsage{}, std::nullopt},
        {"empty object", "{}", std::nullopt, MuseCodeError(C::subscriptionRequired)},
        {"inactive", R"({"is_subs_active":false,"subs_usage":{}})", std::nullopt,
         MuseCodeError(C::subscriptionRequired)},
        {"both windows",
         R"({"is_subs_active":true,"subs_usage":{
              "window":{"used_percent":12.5,"window_duration_mins":300,"resets_at":1700000000},
              "weekly":{"used_percent":40,"window_duration_mins":300}}})",
         usage(Window{12.5, 18000, reset}, Window{40, 604800, std::nullopt}), std::nullopt},
        {"percent clamped, unusable resets ignored",
         R"({"is_subs_active":true,"subs_usage":{
              "window":{"used_percent":-3,"window_duration_mins":60,"resets_at":0},
              "weekly":{"used_percent":140,"resets_at":7e10}}})",
         usage(Window{0, 3600, std::nullopt}, Window{100, 604800, std::nullopt}), std::nullopt},
        {"negative reset ignored, null windows mean no usage", R"({"is_subs_active":true,"subs_usage":null})",
         MuseCodeUsage{}, std::nullopt},
        {"only weekly", R"({"is_subs_active":true,"subs_usage":{"weekly":{"used_percent":1}}})", std::nullopt,
         MuseCodeError(C::invalidResponse)},
        {"session without length",
         R"({"is_subs_active":true,"subs_usage":{"window":{"used_percent":1},"weekly":{"used_percent":1}}})",
         std::nullopt, MuseCodeError(C::invalidResponse)},
        {"fractional length",
         R"({"is_subs_active":true,"subs_usage":{"window":{"used_percent":1,"window_duration_mins":2.5},"weekly":{"used_percent":1}}})",
         std::nullopt, MuseCodeError(C::invalidResponse)},
        {"zero length",
         R"({"is_subs_active":true,"subs_usage":{"window":{"used_percent":1,"window_duration_mins":0},"weekly":{"used_percent":1}}})",
         std::nullopt, MuseCodeError(C::invalidResponse)},
        {"length beyond a year",
         R"({"is_subs_active":true,"subs_usage":{"window":{"used_percent":1,"window_duration_mins":600000},"weekly":{"used_percent":1}}})",
         std::nullopt, MuseCodeError(C::invalidResponse)},
        {"window without percent",
         R"({"is_subs_active":true,"subs_usage":{"window":{"window_duration_mins":5},"weekly":{"used_percent":1}}})",
         std::nullopt, MuseCodeError(C::invalidResponse)},
        {"wrong type anywhere", R"({"is_subs_active":"true"})", std::nullopt, MuseCodeError(C::invalidResponse)},
        {"wrong type even when paid up", R"({"is_subs_active":true,"user_id":7})", std::nullopt,
         MuseCodeError(C::invalidResponse)},
        {"percent as text",
         R"({"is_subs_active":true,"subs_usage":{"window":{"used_percent":"1","window_duration_mins":5},"weekly":{"used_percent":1}}})",
         std::nullopt, MuseCodeError(C::invalidResponse)},
        {"not an object", "[]", std::nullopt, MuseCodeError(C::invalidResponse)},
        {"not JSON", "<html>", std::nullopt, MuseCodeError(C::invalidResponse)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(Service::decodeUsage(c.body), *c.expected);
        } else {
            EXPECT_EQ(testing::caught<MuseCodeError>([&] { Service::decodeUsage(c.body); }), c.error);
        }
    }
}

TEST(MuseCodeUsageDecodingTest, WindowLimitsAtTheirEdges) {
    using P = Service::Payload;
    // A missing payload gives no window instead of an error; that the session and weekly windows
    // belong together is checked by decodeUsage. The second argument says whether the window is
    // the weekly one.
    EXPECT_FALSE(Service::window(std::nullopt, false));
    // Both upper limits are still allowed: 525600 minutes is 365 days, or 31536000 seconds, and
    // the reset is the latest one that is kept.
    EXPECT_EQ(Service::window(P{50, 525600, 64092211200}, false),
              (Window{50, 525600 * 60, Date::fromUnix(64092211200)}));
    // One second past that limit the reset is dropped, but the window stays, here with the
    // shortest length of one minute.
    EXPECT_EQ(Service::window(P{50, 1, 64092211201}, false), (Window{50, 60, std::nullopt}));
    // The weekly window needs no length in the payload, since its length is fixed.
    EXPECT_EQ(Service::window(P{50, std::nullopt, -1}, true), (Window{50, 604800, std::nullopt}));
    // An infinite percent is refused, not clamped to 100 as 140 is. NaN needs a check of its own
    // because it compares false with every number and would slip past a test for "too small or too
    // large". A length of 525601 is one minute over the limit.
    for (const P& bad : {P{NAN, 5, {}}, P{INFINITY, 5, {}}, P{5, 525601, {}}, P{5, INFINITY, {}}, P{5, NAN, {}}}) {
        EXPECT_EQ(testing::caught<MuseCodeError>([&] { Service::window(bad, false); }),
                  MuseCodeError(C::invalidResponse));
    }
}

}  // namespace
}  // namespace tallimo
