/*
 * Checks the device-code sign-in from the first request to the credentials: asking for a code,
 * choosing the page to show, polling for a token, and reading the account from the first usage
 * answer. The fixture wires the client to a fake loader and to a clock whose waits return at once,
 * so polling runs finish on the test's thread with exact wait lists. Tests queue replies by
 * endpoint before calling the client, then compare the result or the thrown MuseCodeError with the
 * recorded requests and waits. Cancellation runs on a second thread instead, because it needs a
 * wait that is still in progress.
 */
#include "core/services/providers/musecode/MuseCodeOAuthClient.h"

#include <numeric>
#include <ostream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/musecode/MuseCodeError.h"
#include "tests/support/Caught.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;
using Client = MuseCodeOAuthClient;
using Poll = Client::TokenPollResult;
using C = MuseCodeError::Case;

const Date kStart{700000000};
const std::string kHost = endpoints::kMuseCodeSignInHost;
const std::string kPage = "https://" + kHost + "/device";
// Carries the required prefix because the token parser rejects a token without it as an invalid
// response.
const std::string kToken = std::string(endpoints::kMuseCodeTokenPrefix) + "new-token";

// Lets every wait pass at once while recording it, so a whole polling run happens on the test's
// thread and its waits can be compared exactly.
class SteppingClock final : public Clock {
public:
    // Holds a reference to the fake clock, so that clock has to outlive this one; the fixture
    // declares it first for this reason.
    explicit SteppingClock(FakeClock& clock) : clock_(clock) {}
    // The shift applies here and not in elapsedSeconds(), so a jump of the wall clock leaves the
    // measured time untouched.
    Date now() const override { return clock_.now().adding(wallShift_); }
    double elapsedSeconds() const override { return elapsed_; }
    // The stop check comes first, so a wait that was already cancelled is not recorded and moves
    // no time.
    void sleepFor(double seconds, std::stop_token stop) override {
        throwIfStopRequested(stop);
        waits.push_back(seconds);
        clock_.advance(seconds);
        elapsed_ += seconds;
        // The user (or the network time) sets the wall clock during the first wait.
        wallShift_ += std::exchange(wallJump, 0);
    }
    // Grows across runs; a test that polls more than once on one fixture clears it before
    // comparing the next run.
    std::vector<double> waits;
    // Seconds by which the next wait moves the wall clock. That wait resets it to 0, so one
    // assignment gives one jump, and a negative value sets the clock back.
    double wallJump = 0;

private:
    FakeClock& clock_;
    // Not reset between runs. After a run of 120 seconds the next one starts at 120, so a deadline
    // has to be counted from the value at the start of the poll.
    double elapsed_ = 0;
    double wallShift_ = 0;
};

// The defaults give a 600-second lifetime, below the 900-second cap, and no interval, which makes
// the client wait 5 seconds between polls.
MuseCodeDeviceAuthorization authorization(double expiresIn = 600, std::optional<double> interval = std::nullopt) {
    return {"device-code", "ABCD-EFGH", kPage, std::nullopt, expiresIn, interval};
}

class MuseCodeOAuthClientTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The client comes last because it
    // is built from the environment's directory, both clocks and the loader.
    testing::TestEnvironment environment;
    FakeClock fakeClock{kStart};
    SteppingClock clock{fakeClock};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    // The client waits on the stepping clock, while the usage service gets the underlying fake
    // clock, which does not see wallJump.
    Client client{loader, MuseCodeUsageService(15, environment.root() / "cooldowns", fakeClock), clock};

    void answerAuthorization(FakeUrlLoader::Reply reply) {
        loader->route(Client::deviceEndpoint("authorization"), std::move(reply), "POST");
    }
    // Without a count the reply keeps answering. The newest route answers before older ones, so a
    // test queues the final answer first and the limited ones after it: a token, then "pending"
    // twice, gives pending, pending, token.
    void answerToken(int status, std::string body, std::optional<int> times = std::nullopt) {
        loader->route(Client::deviceEndpoint("token"), FakeUrlLoader::json(status, std::move(body)), "POST", times);
    }
    void answerUsage(std::string body) {
        loader->route(MuseCodeUsageService::keyEndpoint(), FakeUrlLoader::json(200, std::move(body)), "POST");
    }
    // Counts from the start of the fixture, so a test with several runs sees their sum.
    std::size_t tokenPolls() const { return loader->requestsTo(Client::deviceEndpoint("token")).size(); }
};

TEST_F(MuseCodeOAuthClientTest, DeviceAuthorizationRequestAndItsChecks) {
    answerAuthorization(FakeUrlLoader::json(200, R"({"device_code":"dc","user_code":"UC","verification_uri":")" +
                                                     kPage + R"(","expires_in":600,"interval":5,"extra":true})"));
    const MuseCodeDeviceAuthorization result = client.startDeviceAuthorization();
    // The unknown field "extra" in the reply is ignored, and the absent filled-in page stays empty
    // instead of becoming an error.
    EXPECT_EQ(result, (MuseCodeDeviceAuthorization{"dc", "UC", kPage, std::nullopt, 600, 5}));

    const auto requests = loader->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "https://" + kHost + "/oidc/device/authorization/");
    EXPECT_EQ(requests[0].method, "POST");
    // Compared without percent-encoding, which holds as long as the client ID consists of
    // unreserved characters.
    EXPECT_EQ(requests[0].body, "client_id=" + Client::clientID());
    EXPECT_EQ(requests[0].timeoutSeconds, 20);
    // Redirects are not followed, so a 302 reaches the client as a status and becomes a server
    // error, as the first row below expects.
    EXPECT_FALSE(requests[0].followRedirects);
    EXPECT_EQ(requests[0].maxBodyBytes, MuseCodeUsageService::kMaxBodyBytes);
    // The whole header set is compared, so an additional header fails the test just as a missing
    // one does.
    EXPECT_EQ(requests[0].headers, (HttpHeaders{{"Content-Type", "application/x-www-form-urlencoded"},
                                                {"Accept", "application/json"},
                                                {"x-api-version", "1.0.0"}}));

    // Starts with a comma and is appended to objects whose closing brace is left off. It supplies
    // a valid page, so the rows using it can fail only for the field they spoil.
    const std::string page = R"(,"verification_uri":")" + kPage + R"(")";
    struct Case {
        int status;
        std::string body;
        MuseCodeError expected;
    };
    const Case cases[] = {
        {302, "", MuseCodeError::server(302)},
        {500, "{}", MuseCodeError::server(500)},
        {200, "<html>", MuseCodeError(C::invalidResponse)},
        {200, R"({"device_code":"dc","user_code":"UC","expires_in":600})", MuseCodeError(C::invalidResponse)},
        {200, R"({"device_code":"dc","user_code":"UC","expires_in":"600")" + page + "}",
         MuseCodeError(C::invalidResponse)},
        {200, R"({"device_code":"","user_code":"UC","expires_in":600)" + page + "}", MuseCodeError(C::invalidResponse)},
        {200, R"({"device_code":"dc","user_code":"","expires_in":600)" + page + "}", MuseCodeError(C::invalidResponse)},
        {200, R"({"device_code":"dc","user_code":"UC","expires_in":0)" + page + "}", MuseCodeError(C::invalidResponse)},
        {200, R"({"device_code":"dc","user_code":"UC","expires_in":600,"interval":0)" + page + "}",
         MuseCodeError(C::invalidResponse)},
        {200, R"({"device_code":"dc","user_code":"UC","expires_in":600,"interval":-1)" + page + "}",
         MuseCodeError(C::invalidResponse)},
        {200, R"({"device_code":"dc","user_code":"UC","expires_in":600,"interval":901)" + page + "}",
         MuseCodeError(C::invalidResponse)},
        {200, R"({"device_code":"dc","user_code":"UC","expires_in":600,"verification_uri":"http://)" + kHost + R"(/"})",
         MuseCodeError(C::invalidResponse)},
    };
    for (const Case& c : cases) {
        // Adds a route on top of the previous one; the newest answers, so earlier rows need no
        // removal.
        answerAuthorization(FakeUrlLoader::json(c.status, c.body));
        EXPECT_EQ(testing::caught<MuseCodeError>([&] { client.startDeviceAuthorization(); }), c.expected)
            << c.status << " " << c.body;
    }
    answerAuthorization(FakeUrlLoader::json(200, std::string(MuseCodeUsageService::kMaxBodyBytes + 1, ' ')));
    EXPECT_EQ(testing::caught<MuseCodeError>([&] { client.startDeviceAuthorization(); }),
              MuseCodeError(C::invalidResponse));
}

// The filled-in page wins if it passes the checks, then the plain one, and otherwise there is no
// page. The host must match exactly, so a subdomain fails, and so does a sign-in host placed
// before "@", where it is merely a user name and the real host follows. The scheme is compared in
// lower case as written.
TEST(MuseCodeDeviceAuthorizationTest, OnlyHttpsPagesOnTheSignInHostAreShown) {
    const std::string other = "https://elsewhere.example/device?code=ABCD";
    struct Case {
        const char* name;
        std::string plain;
        std::optional<std::string> complete;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"the filled-in page first", kPage, kPage + "?user_code=ABCD", kPage + "?user_code=ABCD"},
        {"a filled-in page elsewhere falls back", kPage, other, kPage},
        {"both over plain http", "http://" + kHost + "/device", "http://" + kHost + "/device?c=1", std::nullopt},
        {"user name in the address", "https://user@" + kHost + "/device", std::nullopt, std::nullopt},
        {"user and password in the address", "https://u:p@" + kHost + "/device", std::nullopt, std::nullopt},
        {"host as a user name before another host", "https://" + kHost + "@evil.example/", std::nullopt, std::nullopt},
        {"a subdomain is another host", "https://x." + kHost + "/", std::nullopt, std::nullopt},
        {"scheme in capitals", "HTTPS://" + kHost + "/device", std::nullopt, std::nullopt},
        {"not an address", "device page", "", std::nullopt},
        {"a port is fine", "https://" + kHost + ":8443/device", std::nullopt, "https://" + kHost + ":8443/device"},
    };
    for (const Case& c : cases) {
        const MuseCodeDeviceAuthorization authorization{"dc", "uc", c.plain, c.complete, 600, std::nullopt};
        EXPECT_EQ(authorization.verificationURL(), c.expected) << c.name;
    }
}

// The order of the checks shows in the mixed rows. Status comes first: 429 slows down even with an
// unreadable body, and 500 stays a server error although its body says pending. Next comes the
// error field, which beats a token in the same body and counts under 200 as well as 400. A token
// is accepted last, and only with status 200. Error names are case-sensitive; unknown ones mean
// unauthorized.
TEST(MuseCodeTokenPollTest, AnswersBecomeOutcomesOrErrors) {
    struct Case {
        int status;
        std::string body;
        std::optional<Poll> expected;
        // A row sets either this or the expected result. With both empty, a call that throws
        // nothing would compare equal and pass.
        std::optional<MuseCodeError> error;
    };
    const Case cases[] = {
        {429, "<html>", Poll{Poll::Kind::slowDown, ""}, std::nullopt},
        {400, R"({"error":"authorization_pending"})", Poll{Poll::Kind::pending, ""}, std::nullopt},
        {200, R"({"error":"authorization_pending"})", Poll{Poll::Kind::pending, ""}, std::nullopt},
        {400, R"({"error":"slow_down"})", Poll{Poll::Kind::slowDown, ""}, std::nullopt},
        {400, R"({"error":"expired_token"})", std::nullopt, MuseCodeError(C::expired)},
        {400, R"({"error":"access_denied"})", std::nullopt, MuseCodeError(C::denied)},
        {400, R"({"error":"invalid_grant"})", std::nullopt, MuseCodeError(C::unauthorized)},
        {400, R"({"error":"AUTHORIZATION_PENDING"})", std::nullopt, MuseCodeError(C::unauthorized)},
        {200, R"({"error":"access_denied","access_token":")" + kToken + R"("})", std::nullopt,
         MuseCodeError(C::denied)},
        {200, R"({"access_token":")" + kToken + R"("})", Poll{Poll::Kind::token, kToken}, std::nullopt},
        {400, R"({"access_token":")" + kToken + R"("})", std::nullopt, MuseCodeError(C::invalidResponse)},
        {400, "{}", std::nullopt, MuseCodeError(C::invalidResponse)},
        {200, "{}", std::nullopt, MuseCodeError(C::invalidResponse)},
        {200, R"({"access_token":"no-prefix-token"})", std::nullopt, MuseCodeError(C::invalidResponse)},
        {200, R"({"access_token":")" + kToken + R"( "})", std::nullopt, MuseCodeError(C::invalidResponse)},
        {200, R"({"error":5})", std::nullopt, MuseCodeError(C::invalidResponse)},
        {200, "[]", std::nullopt, MuseCodeError(C::invalidResponse)},
        {500, R"({"error":"authorization_pending"})", std::nullopt, MuseCodeError::server(500)},
        {302, "", std::nullopt, MuseCodeError::server(302)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        if (c.expected) {
            EXPECT_EQ(Client::tokenPollResult(c.body, c.status), *c.expected);
        } else {
            EXPECT_EQ(testing::caught<MuseCodeError>([&] { Client::tokenPollResult(c.body, c.status); }), c.error);
        }
    }
}

TEST_F(MuseCodeOAuthClientTest, ApprovalYieldsCredentialsFromTheFirstUsage) {
    answerToken(200, R"({"access_token":")" + kToken + R"("})");
    answerToken(400, R"({"error":"authorization_pending"})", 2);
    answerUsage(R"({"is_subs_active":true,"user_email":"me@example.com","user_id":"user-7","subs_tier_name":"Pro"})");

    const Client::SignIn result = client.pollForToken(authorization());
    EXPECT_EQ(result.credentials, (MuseCodeCredentials{kToken, "me@example.com", "user-7"}));
    EXPECT_EQ(result.usage.plan, "Pro");
    // Three waits for three polls: the client waits before the first request too, since the user
    // needs time to approve.
    EXPECT_EQ(clock.waits, (std::vector<double>{5, 5, 5}));

    const auto polls = loader->requestsTo(Client::deviceEndpoint("token"));
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_TRUE(polls[0].url.ends_with("/oidc/device/token/"));
    // Fields are in name order, and the colons of the grant type are sent as %3A.
    EXPECT_EQ(polls[0].body,
              "client_id=" + Client::clientID() +
                  "&device_code=device-code&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
    const auto usage = loader->requestsTo(MuseCodeUsageService::keyEndpoint());
    ASSERT_EQ(usage.size(), 1u);
    // The new token itself authorizes the usage request, from which the email and user ID are then
    // taken.
    EXPECT_EQ(usage[0].header("Authorization"), "Bearer " + kToken);
}

TEST_F(MuseCodeOAuthClientTest, AccountFieldsStayAbsentWhenTheUsageOmitsThem) {
    answerToken(200, R"({"access_token":")" + kToken + R"("})");
    answerUsage(R"({"is_subs_active":true})");
    // Omitted account fields must come back as absent, not as empty strings, and do not fail the
    // sign-in.
    EXPECT_EQ(client.pollForToken(authorization()).credentials,
              (MuseCodeCredentials{kToken, std::nullopt, std::nullopt}));
}

TEST_F(MuseCodeOAuthClientTest, TheFirstWaitFollowsTheIntervalButNeverUnderFiveSeconds) {
    // No interval and 2 both give 5, while 10 is kept. 899 is the edge case: it ends one second
    // before the 900-second deadline, which is why the lifetime below is 1800 and not the default
    // 600.
    const std::pair<std::optional<double>, double> cases[] = {{std::nullopt, 5}, {2, 5}, {10, 10}, {899, 899}};
    answerToken(200, R"({"access_token":")" + kToken + R"("})");
    answerUsage(R"({"is_subs_active":true})");
    for (const auto& [interval, wait] : cases) {
        clock.waits.clear();
        client.pollForToken(authorization(1800, interval));
        EXPECT_EQ(clock.waits, std::vector<double>{wait});
    }
}

TEST_F(MuseCodeOAuthClientTest, SlowDownLengthensTheIntervalUpTo900Seconds) {
    answerUsage(R"({"is_subs_active":true})");
    loader->route(Client::deviceEndpoint("token"), FakeUrlLoader::json(200, R"({"access_token":")" + kToken + R"("})"));
    // Queued last, so it answers the first poll. A 429 adds 5 seconds to the interval: wait 5,
    // slow down, wait 10, then the token.
    answerToken(429, "", 1);
    EXPECT_NO_THROW(client.pollForToken(authorization(1800, 5)));
    EXPECT_EQ(clock.waits, (std::vector<double>{5, 10}));

    // 898 + 5 is capped at 900; that wait then reaches past the 900-second deadline.
    answerToken(400, R"({"error":"slow_down"})", 1);
    clock.waits.clear();
    EXPECT_EQ(testing::caught<MuseCodeError>([&] { client.pollForToken(authorization(1800, 898)); }),
              MuseCodeError(C::expired));
    EXPECT_EQ(clock.waits, (std::vector<double>{898, 900}));
}

TEST_F(MuseCodeOAuthClientTest, TheDeadlineIsTheCodesLifetimeButAtMost900Seconds) {
    answerToken(400, R"({"error":"authorization_pending"})");
    // The second row asks for 1800 seconds and is cut to 900.
    const std::pair<double, double> cases[] = {{120, 120}, {1800, 900}};
    for (const auto& [expiresIn, deadline] : cases) {
        // Puts back only the wall time, so each row can be compared with kStart; the elapsed time
        // runs on from the row before.
        fakeClock.set(kStart);
        clock.waits.clear();
        EXPECT_EQ(testing::caught<MuseCodeError>(
                      [&, &expiresIn = expiresIn] { client.pollForToken(authorization(expiresIn)); }),
                  MuseCodeError(C::expired));
        EXPECT_EQ(fakeClock.now(), kStart.adding(deadline)) << expiresIn;
    }
    // With 5-second waits, a 120-second deadline allows polls at 5 to 115, which is 23, and a
    // 900-second one at 5 to 895, which is 179. The wait that ends exactly on the deadline is
    // followed by no poll.
    EXPECT_EQ(tokenPolls(), 23u + 179u);  // every poll before the deadline, none at or after it
}

// The code's lifetime is counted in time that passed, not on the wall clock: setting the clock a day
// ahead does not end the sign-in, setting it a day back does not stretch it.
TEST_F(MuseCodeOAuthClientTest, AWallClockChangeNeitherEndsNorStretchesTheSignIn) {
    answerUsage(R"({"is_subs_active":true})");
    answerToken(200, R"({"access_token":")" + kToken + R"("})");
    answerToken(400, R"({"error":"authorization_pending"})", 2);
    // Applied after the first wait. A deadline on the wall clock would have passed at once, yet
    // the run goes on to its third poll at 15 seconds.
    clock.wallJump = 86400;
    EXPECT_EQ(client.pollForToken(authorization(120)).credentials.accessToken, kToken);
    EXPECT_EQ(clock.waits, (std::vector<double>{5, 5, 5}));

    answerToken(400, R"({"error":"authorization_pending"})");
    clock.waits.clear();
    // Takes back the day added by the first run. A deadline on the wall clock would now allow
    // about a day more of polling, but the waits must still add up to 120.
    clock.wallJump = -86400;
    EXPECT_EQ(testing::caught<MuseCodeError>([&] { client.pollForToken(authorization(120)); }),
              MuseCodeError(C::expired));
    EXPECT_EQ(std::accumulate(clock.waits.begin(), clock.waits.end(), 0.0), 120);
}

TEST_F(MuseCodeOAuthClientTest, PollFailuresEndTheSignInWithoutUsage) {
    struct Case {
        int status;
        std::string body;
        MuseCodeError expected;
    };
    const Case cases[] = {
        {400, R"({"error":"expired_token"})", MuseCodeError(C::expired)},
        {400, R"({"error":"access_denied"})", MuseCodeError(C::denied)},
        {400, R"({"error":"invalid_client"})", MuseCodeError(C::unauthorized)},
        {302, "", MuseCodeError::server(302)},
        {200, R"({"access_token":"wrong-form"})", MuseCodeError(C::invalidResponse)},
    };
    // Usage would succeed if asked, so the empty request list at the end proves that a failed poll
    // stops before the usage request.
    answerUsage(R"({"is_subs_active":true})");
    for (const Case& c : cases) {
        answerToken(c.status, c.body);
        EXPECT_EQ(testing::caught<MuseCodeError>([&] { client.pollForToken(authorization()); }), c.expected) << c.body;
    }
    EXPECT_TRUE(loader->requestsTo(MuseCodeUsageService::keyEndpoint()).empty());
}

// A granted token is not enough: the usage answer decides, and an inactive subscription throws
// instead of returning credentials.
TEST_F(MuseCodeOAuthClientTest, AnAccountWithoutSubscriptionIsNotConnected) {
    answerToken(200, R"({"access_token":")" + kToken + R"("})");
    answerUsage(R"({"is_subs_active":false})");
    const auto error = testing::caught<MuseCodeError>([&] { client.pollForToken(authorization()); });
    // Ends the test on a mismatch, so the next line does not read through an empty optional.
    ASSERT_EQ(error, MuseCodeError(C::subscriptionRequired));
    EXPECT_EQ(error->message(), "This account has no active Muse Code subscription.");
}

TEST(MuseCodeOAuthClientCancelTest, CancellingDuringTheWaitEndsThePollAtOnce) {
    testing::TestEnvironment environment;
    // The plain fake clock is used here because the stepping clock returns from a wait at once and
    // would leave no wait to cancel.
    FakeClock clock{kStart};
    const auto loader = std::make_shared<FakeUrlLoader>();
    const Client client{loader, MuseCodeUsageService(15, environment.root() / "cooldowns", clock), clock};
    std::stop_source source;
    // Empty until the thread finishes its call, then true if CancelledError came out and false if
    // the poll returned normally.
    std::optional<bool> cancelled;
    std::thread poll([&] {
        cancelled = testing::caught<CancelledError>([&] {
                        client.pollForToken(authorization(), source.get_token());
                    }).has_value();
    });
    // Makes sure the poll is already inside its wait; a stop requested earlier would test a
    // different path.
    ASSERT_TRUE(clock.waitForSleepers(1));
    source.request_stop();
    // Must come before reading the result, which the other thread writes without a lock.
    poll.join();
    EXPECT_EQ(cancelled, true);
    // The wait precedes the first request, so cancelling during it leaves nothing sent.
    EXPECT_TRUE(loader->requests().empty());
}

// The second row lists its fields out of order and expects them sorted. In the third, a space
// becomes %20 and not "+", the two UTF-8 bytes of one letter are encoded separately as %C3%A9, and
// "&" and "=" are encoded so that a value cannot be read as another field.
TEST(MuseCodeFormBodyTest, SortsByNameAndKeepsOnlyUnreservedCharacters) {
    const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
        {{}, ""},
        {{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}, {"device_code", "a/b+c"}, {"client_id", "1"}},
         "client_id=1&device_code=a%2Fb%2Bc&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"},
        {{{"k", "A z~._-\xC3\xA9&="}}, "k=A%20z~._-%C3%A9%26%3D"},
    };
    for (const auto& [fields, expected] : cases) EXPECT_EQ(Client::formBody(fields), expected);
}

}  // namespace
}  // namespace tallimo
