/*
 * Runs KimiUsageService against a fake loader and a fake clock and checks the request it sends,
 * the usage or error a reply turns into, the cooldown it stores and the lines it logs. A test
 * queues a reply with answer() before it fetches; usageError() and cooldown() then make the fetch
 * and turn the expected exception into a value to compare. Cooldowns are kept on disk under the
 * test environment's root and belong to one request, token included, so a test that reuses a token
 * relies on its earlier replies having left none.
 */
#include "core/services/providers/kimi/KimiUsageService.h"

#include <gtest/gtest.h>

#include "core/platform/AppInfo.h"
#include "core/platform/Crypto.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/RequestCooldownStore.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "core/services/providers/kimi/KimiUsageServiceError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;

constexpr Date kNow{700000000};
const std::string kToken = "secret-access-token";
const std::string kDevice = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// 25 used of 100 gives 25 percent; the text is 33 bytes long, which the check of the logged size
// relies on.
constexpr const char* kWeeklyBody = R"({"usage":{"limit":100,"used":25}})";

class KimiUsageServiceTest : public ::testing::Test {
protected:
    // environment, clock and loader stand before service because members are initialised in
    // declaration order and the service's initialiser uses all three.
    testing::TestEnvironment environment;
    FakeClock clock{kNow};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    KimiUsageService service{loader, 15, "iOS", clock, environment.root() / "cooldowns"};

    // Serves one request by default, so that a test can queue a different reply before its next
    // fetch.
    void answer(int status, const std::string& body, HttpHeaders headers = {}, std::optional<int> times = 1) {
        loader->route(kimiUsageEndpoint(), FakeUrlLoader::json(status, body, std::move(headers)), "GET", times);
    }
    // Returns the service error that ends a fetch. A fetch that succeeds is recorded as a failure,
    // and the value returned after that only satisfies the signature. Cooldown and transport
    // errors aren't caught and fail the test by escaping.
    KimiUsageServiceError usageError(const std::string& token = kToken) {
        try {
            service.fetchUsage(token, kDevice);
        } catch (const KimiUsageServiceError& error) {
            return error;
        }
        ADD_FAILURE() << "no KimiUsageServiceError";
        return KimiUsageServiceError::invalidResponse();
    }
    // Returns the retry date of a refused fetch, or nothing when the fetch succeeds. A rate limit
    // reported as a KimiUsageServiceError would escape and fail the test.
    std::optional<Date> cooldown(const std::string& token = kToken) {
        try {
            service.fetchUsage(token, kDevice);
        } catch (const UsageRequestCooldownError& error) {
            return error.retryAt();
        }
        return std::nullopt;
    }
    // Searches the captured lines as a whole, not just those of the latest fetch. An empty text
    // matches as soon as one line exists.
    static bool logged(const std::string& text) {
        for (const auto& line : testing::TestEnvironment::logLines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::size_t sent() const { return loader->requests().size(); }
};

TEST_F(KimiUsageServiceTest, SendsOneGetWithTheKimiHeadersAndLogsOnlyFingerprints) {
    answer(200, kWeeklyBody);
    const KimiUsageResponse reply = service.fetchUsage(kToken, kDevice);
    EXPECT_EQ(reply.weeklyWindow()->window.usedPercent, 25);

    const auto requests = loader->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url, kimiUsageEndpoint());
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(requests[0].timeoutSeconds, 15);
    const std::string version = AppInfo::version();
    EXPECT_EQ(requests[0].headers, (HttpHeaders{
                                       {"Authorization", "Bearer " + kToken},
                                       {"Accept", "application/json"},
                                       {"X-Msh-Platform", "kimi_code_cli"},
                                       {"X-Msh-Version", version},
                                       {"X-Msh-Device-Name", "Tallimo"},
                                       {"X-Msh-Device-Model", "iOS"},
                                       {"X-Msh-Device-Id", kDevice},
                                       {"User-Agent", "Tallimo/" + version},
                                   }));
    EXPECT_TRUE(logged("KimiUsage: Requesting usage endpoint=" + kimiUsageEndpoint() +
                       " platform=kimi_code_cli version=" + version + " access=" + tokenFingerprint(kToken) +
                       " device=" + tokenFingerprint(kDevice)));
    EXPECT_TRUE(logged("KimiUsage: Usage response status=200 bytes=33 access=" + tokenFingerprint(kToken)));
    // The body has only a usage member, so the session, the monthly window and the ratio pools are
    // logged as absent.
    EXPECT_TRUE(
        logged("KimiUsage: Usage decoded weekly=25.000000 sessionPresent=false monthlyPresent=false ratioPools=false"));
    EXPECT_FALSE(logged(kToken));
    EXPECT_FALSE(logged(kDevice));
}

// An empty token isn't refused locally: the request goes out with nothing after the space, and the
// error comes from the 401.
TEST_F(KimiUsageServiceTest, AnEmptyTokenIsSentAsABareBearer) {
    answer(401, "");
    EXPECT_EQ(usageError(""), KimiUsageServiceError::unauthorized());
    EXPECT_EQ(loader->requests().at(0).header("Authorization"), "Bearer ");
    EXPECT_TRUE(logged("access=empty"));
    EXPECT_TRUE(logged("KimiUsage: Usage authentication rejected status=401 body=<0 binary bytes>"));
}

TEST_F(KimiUsageServiceTest, RefusedStatuses) {
    // The telling reason stands in the second entry, so looking at the first one alone would give
    // permissionDenied.
    constexpr const char* kNoPermission =
        R"({"code":"permission_denied","details":[{"debug":{"reason":"OTHER"}},{"debug":{"reason":"REASON_FEATURE_NO_PERMISSION"}}]})";
    struct Case {
        int status;
        std::string body;
        KimiUsageServiceError expected;
        std::string logLine;
    };
    // A 403 means subscriptionRequired only for a body like kNoPermission: a numeric code or a
    // lower-case reason misses it. Null or missing details and plain text also end in
    // permissionDenied, not in a decoding error. The other refusals keep their status in a server
    // error, even 101 and 302, except for 401 and for 0, which stands for a reply without an HTTP
    // status.
    const Case cases[] = {
        {401, "expired", KimiUsageServiceError::unauthorized(),
         "Usage authentication rejected status=401 body=expired"},
        {403, kNoPermission, KimiUsageServiceError::subscriptionRequired(),
         "Usage subscription rejected reason=REASON_FEATURE_NO_PERMISSION body="},
        {403, R"({"code":7,"details":[{"debug":{"reason":"REASON_FEATURE_NO_PERMISSION"}}]})",
         KimiUsageServiceError::permissionDenied(), "Usage permission denied without subscription reason body="},
        {403, R"({"details":[{"debug":{"reason":"reason_feature_no_permission"}}]})",
         KimiUsageServiceError::permissionDenied(), "Usage permission denied without subscription reason"},
        {403, R"({"code":"x","details":null})", KimiUsageServiceError::permissionDenied(), ""},
        {403, R"({"code":"x"})", KimiUsageServiceError::permissionDenied(), ""},
        {403, R"({"details":[{"debug":null},{}]})", KimiUsageServiceError::permissionDenied(), ""},
        {403, "Forbidden", KimiUsageServiceError::permissionDenied(), ""},
        {500, "oops", KimiUsageServiceError::server(500), "Usage request failed status=500 body=oops"},
        {503, "busy", KimiUsageServiceError::server(503), "Usage request failed status=503 body=busy"},
        {404, "", KimiUsageServiceError::server(404), ""},
        {302, "", KimiUsageServiceError::server(302), ""},
        {101, "", KimiUsageServiceError::server(101), ""},
        {0, "", KimiUsageServiceError::invalidResponse(), "Usage endpoint returned a non-HTTP response"},
    };
    // One token serves all cases, which works because none of them stores a cooldown. One that did
    // would make the next fetch throw UsageRequestCooldownError, which usageError() lets through.
    for (const auto& c : cases) {
        answer(c.status, c.body);
        EXPECT_EQ(usageError(), c.expected) << c.status << " " << c.body;
        EXPECT_TRUE(logged("KimiUsage: " + c.logLine)) << c.logLine;
    }
    // Neither the 503 without Retry-After nor any other status above left a cooldown.
    answer(200, kWeeklyBody);
    EXPECT_NO_THROW(service.fetchUsage(kToken, kDevice));
}

TEST_F(KimiUsageServiceTest, MessagesOfTheErrors) {
    EXPECT_EQ(KimiUsageServiceError::server(503).message(), "Kimi usage request failed (503).");
    EXPECT_EQ(KimiUsageServiceError::permissionDenied().message(), "Kimi usage request failed (403).");
    // permissionDenied reads like a failure with status 403 but is a value of its own, so errors
    // are told apart by comparison and not by their message.
    EXPECT_NE(KimiUsageServiceError::permissionDenied(), KimiUsageServiceError::server(403));
    EXPECT_EQ(KimiUsageServiceError::invalidResponse().message(), "Kimi returned an invalid response.");
    EXPECT_EQ(KimiUsageServiceError::unauthorized().message(), "The Kimi connection expired. Reconnect your account.");
    EXPECT_EQ(KimiUsageServiceError::subscriptionRequired().message(),
              "The current Kimi account does not have an active Kimi Code subscription.");
    EXPECT_EQ(KimiUsageServiceError::decoding().message(), "Kimi returned an unsupported usage format.");
    EXPECT_EQ(KimiUsageServiceError::noUsageData().message(),
              "Kimi returned no quota data. Please confirm you have an active Kimi Code subscription.");
}

TEST_F(KimiUsageServiceTest, RateLimitsCoolDownTheSameRequest) {
    struct Case {
        int status;
        std::optional<std::string> retryAfter;
        double seconds;
    };
    // Without Retry-After a 429 waits 300 seconds. A number is taken as seconds, a date as the
    // moment itself. The 503 cools down only because it carries the header; RefusedStatuses has
    // the one without.
    const Case cases[] = {
        {429, std::nullopt, 300},
        {429, "120", 120},
        {429, "Sat, 06 Mar 2023 00:00:00 GMT", 0},  // a past date: now
        {503, "60", 60},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A new token per case: each has its own cooldown key.
        const std::string token = "token-" + std::to_string(index++);
        HttpHeaders headers;
        if (c.retryAfter) headers.emplace_back("Retry-After", *c.retryAfter);
        answer(c.status, "slow down", headers);
        EXPECT_EQ(cooldown(token), kNow.adding(c.seconds)) << c.status << " " << c.retryAfter.value_or("-");
    }

    // Within the 300 s cooldown nothing is sent; another token is not held back.
    const std::size_t before = sent();
    clock.advance(299);
    // One second of the 300 is left. The stored date comes back unchanged: counting again from the
    // advanced clock would give kNow plus 599.
    EXPECT_EQ(cooldown("token-0"), kNow.adding(300));
    EXPECT_EQ(sent(), before);
    answer(200, kWeeklyBody);
    EXPECT_NO_THROW(service.fetchUsage("token-after-refresh", kDevice));
    // A reply that starts a cooldown keeps its body out of the log, unlike the server errors in
    // RefusedStatuses.
    EXPECT_FALSE(logged("slow down"));
}

TEST_F(KimiUsageServiceTest, ALaterCooldownRecordedMeanwhileIsKept) {
    // While the request is in flight the widget host records a longer cooldown for the same request.
    const std::string key = requestCooldownKey(service.usageRequest(kToken, kDevice));
    // The handler runs inside the fetch, after the service has found no cooldown and before it
    // sees the 429. The 900 seconds are therefore already stored when the reply's own 10 come in,
    // and the later date has to win.
    loader->route([](const HttpRequest& request) { return request.url == kimiUsageEndpoint(); },
                  [&](const HttpRequest&) {
                      applyRequestCooldown(key, kNow.adding(900), environment.root() / "cooldowns", clock);
                      return FakeUrlLoader::json(429, "", {{"Retry-After", "10"}});
                  });
    EXPECT_EQ(cooldown(), kNow.adding(900));
    clock.advance(100);
    // The second fetch shows that the later date was kept in the store and not just reported once.
    // It is refused without a request, so the count stays at one.
    EXPECT_EQ(cooldown(), kNow.adding(900));
    EXPECT_EQ(sent(), 1u);
}

TEST_F(KimiUsageServiceTest, SuccessfulRepliesMustDecodeAndCarryAWindow) {
    // An empty body isn't JSON, and the array below is JSON of the wrong type. Both end in
    // decoding(); only the logged reason tells them apart.
    answer(200, "");
    EXPECT_EQ(usageError(), KimiUsageServiceError::decoding());
    EXPECT_TRUE(logged("KimiUsage: Usage response decoding failed reason=dataCorrupted path=$"));

    answer(200, "[1,2]");
    EXPECT_EQ(usageError(), KimiUsageServiceError::decoding());
    EXPECT_TRUE(logged("reason=typeMismatch(expected: Dictionary) path=$"));

    // A 204 is decoded like a 200. The empty object is readable but has no window, hence
    // noUsageData; limitsCount=-1 means that limits is missing, where an empty list gives 0.
    answer(204, "{}");
    EXPECT_EQ(usageError(), KimiUsageServiceError::noUsageData());
    EXPECT_TRUE(
        logged("KimiUsage: Usage response decoded but has no usable window: usagePresent=false "
               "limitsCount=-1 poolsPresent=false"));

    // Members can be present and still give no window: usage has no limit to measure 1 against,
    // and a ratio of -1 is unusable although the pools count as present.
    answer(200, R"({"usage":{"used":1},"limits":[],"usages":{"limit_7d":{"used_ratio":-1}}})");
    EXPECT_EQ(usageError(), KimiUsageServiceError::noUsageData());
    EXPECT_TRUE(logged("usagePresent=false limitsCount=0 poolsPresent=true"));

    // A monthly window alone is enough. The ratio 0.4 becomes 40 percent, and the absent weekly
    // window is logged as -1.
    answer(200, R"({"usages":{"limit_month_total":{"used_ratio":0.4}}})");
    const auto monthlyOnly = service.fetchUsage(kToken, kDevice);
    EXPECT_EQ(monthlyOnly.monthlyWindow()->usedPercent, 40);
    EXPECT_TRUE(logged("Usage decoded weekly=-1.000000 sessionPresent=false monthlyPresent=true ratioPools=true"));
}

// The envelope form's "code": 0 is an answer like the plain one, anything else the service's refusal.
TEST_F(KimiUsageServiceTest, TheEnvelopeCodeDecidesBetweenAnAnswerAndARefusal) {
    struct Case {
        const char* body;
        std::optional<KimiUsageServiceError> error;  // none: the answer's weekly window is 50 percent
    };
    // A missing code counts like 0, and both spellings, limit7d with usedRatio and limit_7d with
    // used_ratio, turn 0.5 into 50 percent. Another code is refused even with usable data beside
    // it, and one that isn't a number becomes server(-1).
    const Case cases[] = {
        {R"({"code":0,"data":{"quota":{"usages":{"limit7d":{"usedRatio":0.5,"resetAt":"2025-03-01T08:00:00Z"}}}}})",
         std::nullopt},
        {R"({"data":{"quota":{"usages":{"limit_7d":{"used_ratio":0.5}}}}})", std::nullopt},
        {R"({"code":40001,"data":{"quota":{"usages":{"limit7d":{"usedRatio":0.5}}}}})",
         KimiUsageServiceError::server(40001)},
        {R"({"code":"bad","data":{}})", KimiUsageServiceError::server(-1)},
        {R"({"code":0,"data":{"quota":{}}})", KimiUsageServiceError::noUsageData()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        answer(200, c.body);
        if (c.error) {
            EXPECT_EQ(usageError(), *c.error);
        } else {
            EXPECT_EQ(service.fetchUsage(kToken, kDevice).weeklyWindow()->window.usedPercent, 50);
        }
    }
    EXPECT_TRUE(logged("KimiUsage: Usage envelope refused code=40001"));
}

TEST_F(KimiUsageServiceTest, ErrorBodiesAreLoggedWithTheTokenRedacted) {
    std::string body = "bad token " + kToken + "\nline two\r\n";
    body += std::string(600, 'z');
    answer(500, body);
    EXPECT_EQ(usageError(), KimiUsageServiceError::server(500));
    // The text before the z's has 31 characters once the token is replaced: 10 for "bad token ",
    // 10 for the placeholder, 9 for " line two" and 2 for the carriage return and line feed, which
    // become one space each. 481 z's then bring it to 512.
    const std::string expected = "bad token <redacted> line two  " + std::string(512 - 31, 'z');
    EXPECT_TRUE(logged("KimiUsage: Usage request failed status=500 body=" + expected));

    // These bytes aren't valid UTF-8, so the log gets their number and not their content.
    answer(403, "\xff\xd8\xff");
    EXPECT_EQ(usageError(), KimiUsageServiceError::permissionDenied());
    EXPECT_TRUE(logged("body=<3 binary bytes>; will not refresh or retry"));
    EXPECT_FALSE(logged(kToken));
}

TEST_F(KimiUsageServiceTest, TransportFailuresPassThroughUnchanged) {
    loader->route(kimiUsageEndpoint(), {.transportError = UrlError::Code::timedOut}, "GET", 1);
    EXPECT_THROW(service.fetchUsage(kToken, kDevice), UrlError);

    std::stop_source stop;
    stop.request_stop();
    // A good reply is waiting, so the exception can only come from the stop requested before the
    // call.
    answer(200, kWeeklyBody);
    EXPECT_THROW(service.fetchUsage(kToken, kDevice, stop.get_token()), CancelledError);
}

}  // namespace
}  // namespace tallimo
