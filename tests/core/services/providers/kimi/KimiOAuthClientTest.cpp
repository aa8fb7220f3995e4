/*
 * Drives the Kimi OAuth client against a scripted loader and fake clocks, from the first device
 * request through polling to the renewal of a stored record. The static conversions are tested
 * first on decoded replies, then the same outcomes are checked through whole requests. Polling
 * runs either on a clock that lets waits pass at once, on the test's own thread, or as a task on a
 * clock the test moves by hand. Both clients share one loader, which supplies the replies and
 * keeps the requests for inspection. The log is checked as well, since tokens, device codes and
 * device identifiers must not appear there in clear.
 */
#include "core/services/providers/kimi/KimiOAuthClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>
#include <utility>

#include "core/platform/AppInfo.h"
#include "core/platform/Crypto.h"
#include "core/platform/Tasks.h"
#include "core/platform/Text.h"
#include "core/services/providers/KeychainStore.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/kimi/KimiOAuthError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/LockWaiters.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;

constexpr Date kStart{700000000};
const std::string kDeviceID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Lets every wait pass at once while recording it, so a whole polling run happens on the test's
// thread and its waits can be compared exactly.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(FakeClock& clock) : clock_(clock) {}
    // Wall time is the shared fake clock plus the shifts applied so far, while elapsedSeconds
    // counts only the waits. Code that measures a span with now() therefore behaves differently
    // after a jump from code that uses elapsed time.
    Date now() const override { return clock_.now().adding(wallShift_); }
    double elapsedSeconds() const override { return elapsed_; }
    void sleepFor(double seconds, std::stop_token stop) override {
        // A stopped wait throws before it is recorded, so waits holds only those that ran.
        throwIfStopRequested(stop);
        waits.push_back(seconds);
        clock_.advance(seconds);
        elapsed_ += seconds;
        // The user (or the network time) sets the wall clock during the first wait.
        wallShift_ += std::exchange(wallJump, 0);
    }
    std::vector<double> waits;
    // Seconds to move the wall clock during the next wait. The wait resets it to 0, so one
    // assignment causes a single jump.
    double wallJump = 0;

private:
    FakeClock& clock_;
    double elapsed_ = 0;
    double wallShift_ = 0;
};

// Runs the body and hands back the KimiOAuthError it throws, so that tests can compare it by
// value. Other exceptions pass through. If nothing is thrown, the test is marked as failed and a
// made-up error is returned, because a fatal gtest assertion cannot be used in a function that
// returns a value.
template <class F>
KimiOAuthError kimiError(F&& body) {
    try {
        body();
    } catch (const KimiOAuthError& error) {
        return error;
    }
    ADD_FAILURE() << "no KimiOAuthError";
    return KimiOAuthError::server("<none>");
}

// Looks for the text within single log lines, so text that spans two lines is not found.
bool logsContain(const std::string& text) {
    for (const auto& line : testing::TestEnvironment::logLines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// Sets up two clients on one loader: client waits until a test advances clock, steppingClient
// waits without blocking. Members are initialised in the order they are declared, so the clocks
// and the loader have to stay above the clients built from them.
class KimiOAuthClientTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment;
    FakeClock clock{kStart};
    SteppingClock stepping{clock};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    KimiOAuthClient client{loader, clock};
    KimiOAuthClient steppingClient{loader, stepping};

    // With times given, the route answers that many requests; without it, it has no such limit.
    // Loops add a route per case and leave the old ones in place, so they rely on the newest
    // matching route answering first.
    void tokenAnswer(int status, const std::string& body, std::optional<int> times = std::nullopt) {
        loader->route(kimiTokenEndpoint(), FakeUrlLoader::json(status, body), "POST", times);
    }
    // Token replies in order, the last one repeated; each request's time is recorded.
    void tokenAnswers(std::vector<std::pair<int, std::string>> replies) {
        loader->route(
            [](const HttpRequest& request) { return request.url == kimiTokenEndpoint(); },
            // The loader copies its responders, so the position lives outside the lambda.
            [this, replies = std::move(replies), next = std::make_shared<std::size_t>(0)](const HttpRequest&) {
                // Taken from the shared clock and not from stepping, so a wall clock jump does not
                // show in these times.
                requestTimes.push_back(clock.now().secondsSince(kStart));
                // The position grows with each request and is held at the last reply: two replies
                // are served as 0, 1, 1 and so on. The list must not be empty, because size() - 1
                // would wrap around and index 0 would be read from nothing.
                const auto& [status, body] = replies[std::min((*next)++, replies.size() - 1)];
                return FakeUrlLoader::json(status, body);
            });
    }
    std::vector<double> requestTimes;

    static KimiDeviceAuthorization authorization(double expiresIn, double interval) {
        return {"the-device-code", "ABCD-EFGH", "https://kimi.example/device", std::nullopt, expiresIn, interval};
    }
    // The expiry lies far before kStart, and the token names differ from those in the replies, so
    // a test can tell which values were kept and which were renewed.
    static KimiCredentials storedRecord() {
        return {"old-access", "old-refresh", "Bearer", "kimi-code", Date{1}, kDeviceID};
    }
};

constexpr const char* kPending = R"({"error":"authorization_pending"})";
// Carries a description on purpose: it must not turn a request to slow down into a failure.
constexpr const char* kSlowDown = R"({"error":"slow_down","error_description":"later"})";
constexpr const char* kApproved =
    R"({"access_token":"new-access","refresh_token":"new-refresh","token_type":"Bearer","expires_in":3600,
        "scope":"kimi-code"})";

// --- Conversions of token replies ---

TEST_F(KimiOAuthClientTest, DeviceTokenReplyBecomesAPollOutcome) {
    using Result = KimiOAuthClient::DeviceExchangeResult;
    const auto outcome = [](const std::string& body) {
        return KimiOAuthClient::deviceExchangeResult(KimiTokenResponse::decode(body), kStart, kDeviceID);
    };
    // The error code is compared after trimming, lowering its case and reading hyphens and spaces
    // as underscores, so " AUTHORIZATION-PENDING " matches. The first body also holds tokens, and
    // its error still decides the outcome.
    for (const char* pending : {R"({"error":"authorization_pending","access_token":"a","refresh_token":"r"})",
                                R"({"error":" AUTHORIZATION-PENDING "})", R"({"error":"authorization pending"})"}) {
        EXPECT_TRUE(std::holds_alternative<KimiOAuthClient::Pending>(outcome(pending))) << pending;
    }
    EXPECT_TRUE(std::holds_alternative<KimiOAuthClient::SlowDown>(outcome(R"({"error":"Slow-Down"})")));

    // An empty token type becomes Bearer, a missing scope becomes an empty string, and the 90
    // seconds are added to the time passed in.
    const Result approved = outcome(R"({"access_token":"a","refresh_token":"r","token_type":"","expires_in":90})");
    ASSERT_TRUE(std::holds_alternative<KimiCredentials>(approved));
    EXPECT_EQ(std::get<KimiCredentials>(approved),
              (KimiCredentials{"a", "r", "Bearer", "", kStart.adding(90), kDeviceID}));

    // Without a lifetime the record is due at once.
    EXPECT_EQ(std::get<KimiCredentials>(outcome(R"({"access_token":"a","refresh_token":"r","scope":""})")).expiresAt,
              kStart);

    struct Failure {
        const char* body;
        KimiOAuthError expected;
    };
    // Expiry and refusal have errors of their own and drop the description. Other codes carry the
    // description or, when that is empty, the code as the server spelled it: "Server-Error" is not
    // normalised. Without an error, both tokens must be present and not empty.
    const Failure failures[] = {
        {R"({"error":"expired_token","error_description":"x"})", KimiOAuthError::deviceCodeExpired()},
        {R"({"error":"access_denied","error_description":"User declined"})", KimiOAuthError::accessDenied()},
        {R"({"error":"server_error","error_description":"Try later"})", KimiOAuthError::server("Try later")},
        {R"({"error":"Server-Error","error_description":""})", KimiOAuthError::server("Server-Error")},
        {R"({"access_token":"a"})", KimiOAuthError::invalidTokenResponse()},
        {R"({"access_token":"a","refresh_token":""})", KimiOAuthError::invalidTokenResponse()},
        {R"({"access_token":"","refresh_token":"r"})", KimiOAuthError::invalidTokenResponse()},
    };
    for (const auto& f : failures) EXPECT_EQ(kimiError([&] { outcome(f.body); }), f.expected) << f.body;
}

TEST_F(KimiOAuthClientTest, RefreshReplyKeepsWhatItLeavesOut) {
    const auto renewed = [](const std::string& body) {
        return KimiOAuthClient::renewedCredentials(KimiTokenResponse::decode(body), storedRecord(), kStart);
    };
    // An empty type or scope and an absent refresh token are filled from the old record.
    EXPECT_EQ(renewed(R"({"access_token":"a2","token_type":"","scope":"","expires_in":600})"),
              (KimiCredentials{"a2", "old-refresh", "Bearer", "kimi-code", kStart.adding(600), kDeviceID}));
    // The lifetime is not carried over: without expires_in the new record expires at kStart, not
    // at the old record's date. The device identifier comes from the old record.
    EXPECT_EQ(renewed(R"({"access_token":"a2","refresh_token":"r2","token_type":"MAC","scope":"other"})"),
              (KimiCredentials{"a2", "r2", "MAC", "other", kStart, kDeviceID}));

    // A renewal has no polling loop to return to, so here the pending code is thrown as an error
    // and slow_down is treated like any other server code.
    EXPECT_EQ(kimiError([&] { renewed(R"({"error":"authorization_pending"})"); }),
              KimiOAuthError::authorizationPending());
    EXPECT_EQ(kimiError([&] { renewed(R"({"error":"slow_down"})"); }), KimiOAuthError::server("slow_down"));
    EXPECT_EQ(kimiError([&] { renewed(R"({"refresh_token":"r2"})"); }), KimiOAuthError::invalidTokenResponse());
}

TEST_F(KimiOAuthClientTest, ServerMessageOfARefusedBody) {
    const std::string longText(300, 'x');
    struct Case {
        std::string body;
        std::string expected;
    };
    // The first non-empty string among error_description, message and error is used; values of
    // another type are passed over. An object with none of them gives the fixed text, as does a
    // body that is not valid UTF-8. Other text that is not an object is returned itself, cut to
    // 240 characters, and an empty body stays empty.
    const Case cases[] = {
        {R"({"error_description":"desc","message":"msg","error":"err"})", "desc"},
        {R"({"error_description":"","message":"msg","error":"err"})", "msg"},
        {R"({"error_description":5,"message":null,"error":"err"})", "err"},
        {R"({"code":1})", "Unknown server error"},
        {R"(["a list"])", R"(["a list"])"},
        {longText, std::string(240, 'x')},
        {"", ""},
        {"\xff\xfe", "Unknown server error"},
    };
    for (const auto& c : cases) EXPECT_EQ(KimiOAuthClient::serverMessage(c.body), c.expected) << c.body;
}

TEST_F(KimiOAuthClientTest, OsVersionIsThreeNumbersOfTheKernelRelease) {
    // Numbers are read from the start of the text, up to three of them. Missing ones become 0, a
    // fourth is dropped, leading zeros go, and text that does not start with a number gives 0.0.0.
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-18-amd64", "6.1.0"},
        {"5.15.90.1-microsoft-standard-WSL2", "5.15.90"},
        {"6.8", "6.8.0"},
        {"4", "4.0.0"},
        {"06.01.02", "6.1.2"},
        {"", "0.0.0"},
        {"rc-1", "0.0.0"},
    };
    for (const auto& [release, expected] : cases) EXPECT_EQ(KimiOAuthClient::osVersion(release), expected) << release;
    EXPECT_TRUE(regexFullMatch("[0-9]+\\.[0-9]+\\.[0-9]+", KimiOAuthClient::osVersion()));
}

// --- Device authorization ---

TEST_F(KimiOAuthClientTest, DeviceAuthorizationSendsTheClientAndDeviceHeaders) {
    loader->route(kimiDeviceAuthorizationEndpoint(),
                  FakeUrlLoader::json(200, R"({"device_code":"dc","user_code":"UC","verification_uri_complete":
                                              "https://kimi.example/device?code=UC","expires_in":600,"interval":5})"),
                  "POST");
    const KimiDeviceAuthorization authorization = client.requestDeviceAuthorization(kDeviceID);
    EXPECT_EQ(authorization.deviceCode, "dc");
    EXPECT_EQ(authorization.verificationURL(), "https://kimi.example/device?code=UC");

    const auto requests = loader->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, std::string("client_id=") + endpoints::kKimiOAuthClientID);
    EXPECT_EQ(requests[0].timeoutSeconds, 30);
    const std::string version = AppInfo::version();
    // The whole header set is compared, so a header added to or dropped from the client has to be
    // changed here too.
    EXPECT_EQ(requests[0].headers, (HttpHeaders{
                                       {"Content-Type", "application/x-www-form-urlencoded"},
                                       {"Accept", "application/json"},
                                       {"User-Agent", "Tallimo/" + version},
                                       {"X-Msh-Platform", "kimi_code_cli"},
                                       {"X-Msh-Version", version},
                                       {"X-Msh-Device-Name", "Tallimo"},
                                       {"X-Msh-Device-Model", "Linux"},
                                       {"X-Msh-Os-Version", KimiOAuthClient::osVersion()},
                                       {"X-Msh-Device-Id", kDeviceID},
                                   }));
    // The device identifier may be logged only as its fingerprint, which still lets log lines
    // about the same device be matched.
    EXPECT_TRUE(logsContain("KimiAuth: Requesting device authorization platform=kimi_code_cli device=" +
                            tokenFingerprint(kDeviceID)));
    EXPECT_FALSE(logsContain(kDeviceID));
}

TEST_F(KimiOAuthClientTest, DeviceAuthorizationFailures) {
    struct Case {
        int status;
        std::string body;
        KimiOAuthError expected;
    };
    // A 200 reply with a missing or empty code is an invalid authorization, just like one that is
    // not JSON. A refusal keeps its status together with the message taken from its body. Status 0
    // stands apart and counts as an invalid token response.
    const Case cases[] = {
        {200, R"({"device_code":"dc","expires_in":600,"interval":5})", KimiOAuthError::invalidDeviceAuthorization()},
        {200, R"({"device_code":"","user_code":"u","expires_in":600,"interval":5})",
         KimiOAuthError::invalidDeviceAuthorization()},
        {200, R"({"device_code":"dc","user_code":"","expires_in":600,"interval":5})",
         KimiOAuthError::invalidDeviceAuthorization()},
        {200, "<html>", KimiOAuthError::invalidDeviceAuthorization()},
        {400, R"({"error":"invalid_client","error_description":"Unknown client"})",
         KimiOAuthError::tokenRequestFailed(400, "Unknown client")},
        {502, "Bad gateway", KimiOAuthError::tokenRequestFailed(502, "Bad gateway")},
        {0, "", KimiOAuthError::invalidTokenResponse()},
    };
    for (const auto& c : cases) {
        loader->route(kimiDeviceAuthorizationEndpoint(), FakeUrlLoader::json(c.status, c.body), "POST", 1);
        EXPECT_EQ(kimiError([&] { client.requestDeviceAuthorization(kDeviceID); }), c.expected) << c.body;
    }
    // Transport errors are passed on as UrlError and not wrapped in a KimiOAuthError, so callers
    // have to expect both types.
    loader->route(kimiDeviceAuthorizationEndpoint(), {.transportError = UrlError::Code::timedOut}, "POST", 1);
    EXPECT_THROW(client.requestDeviceAuthorization(kDeviceID), UrlError);
}

// --- Polling ---

TEST_F(KimiOAuthClientTest, PollingWaitsAnIntervalOfAtLeastFiveSeconds) {
    // Pairs of the server's interval and the wait that must result: the larger of the interval and
    // 5, which also covers zero and negative values.
    const std::pair<double, double> cases[] = {{0, 5}, {3, 5}, {5, 5}, {7, 7}, {-2, 5}};
    for (const auto& [interval, expectedWait] : cases) {
        stepping.waits.clear();
        requestTimes.clear();
        loader->clearRequests();
        // The clock runs on from case to case, so each case measures from its own start.
        const Date start = clock.now();
        tokenAnswers({{400, kPending}, {200, kApproved}});
        const KimiCredentials record = steppingClient.pollForCredentials(authorization(600, interval), kDeviceID);

        EXPECT_EQ(stepping.waits, (std::vector<double>{expectedWait, expectedWait})) << interval;
        // The lifetime counts from the approving reply, which arrives after two waits. With an
        // interval of 7, that is 14 + 3600 = 3614 seconds after the start.
        EXPECT_EQ(record, (KimiCredentials{"new-access", "new-refresh", "Bearer", "kimi-code",
                                           start.adding(2 * expectedWait + 3600), kDeviceID}));
    }
    const auto sent = loader->requests().back();
    // Compared as exact text: the colons of the grant type go out unescaped.
    EXPECT_EQ(sent.body, std::string("client_id=") + endpoints::kKimiOAuthClientID +
                             "&device_code=the-device-code&grant_type=urn:ietf:params:oauth:grant-type:device_code");
    EXPECT_EQ(*sent.header("X-Msh-Device-Id"), kDeviceID);
}

TEST_F(KimiOAuthClientTest, PollingEndsWhenTheCodesLifetimeHasPassed) {
    // expires_in -> the time of the last poll: the deadline is checked before each wait, so the
    // last poll may be sent up to one interval after it.
    struct Case {
        double expiresIn;
        double interval;
        double lastPoll;
    };
    // A lifetime above 900 is cut to 900, and one of zero or less is replaced by 900. With 10 and
    // 7, the poll at 7 is pending and still within the lifetime, so another wait begins and the
    // last poll goes out at 14.
    const Case cases[] = {{600, 5, 600}, {1800, 5, 900}, {0, 5, 900}, {-30, 5, 900}, {10, 7, 14}};
    for (const auto& c : cases) {
        requestTimes.clear();
        // Resets only the wall time that requestTimes is measured against. The elapsed time of
        // stepping runs on through the cases, so the client has to measure from the start of each
        // polling run.
        clock.set(kStart);
        tokenAnswers({{400, kPending}});
        EXPECT_EQ(
            kimiError([&] { steppingClient.pollForCredentials(authorization(c.expiresIn, c.interval), kDeviceID); }),
            KimiOAuthError::deviceCodeExpired())
            << c.expiresIn;
        ASSERT_FALSE(requestTimes.empty());
        EXPECT_EQ(requestTimes.front(), std::max(c.interval, 5.0));
        EXPECT_EQ(requestTimes.back(), c.lastPoll) << c.expiresIn;
    }
    EXPECT_TRUE(logsContain("KimiAuth: Device authorization polling expired"));
}

// The code's lifetime is counted in time that passed, not on the wall clock: setting the clock a day
// ahead does not end the polling, setting it a day back does not stretch it.
TEST_F(KimiOAuthClientTest, AWallClockChangeNeitherEndsNorStretchesThePolling) {
    tokenAnswers({{400, kPending}, {200, kApproved}});
    // A day is far more than the 600 seconds of the code, so a deadline kept on the wall clock
    // would end the polling after the first reply.
    stepping.wallJump = 86400;
    EXPECT_EQ(steppingClient.pollForCredentials(authorization(600, 5), kDeviceID).accessToken, "new-access");
    EXPECT_EQ(stepping.waits, (std::vector<double>{5, 5}));

    tokenAnswers({{400, kPending}});
    stepping.waits.clear();
    stepping.wallJump = -86400;
    EXPECT_EQ(kimiError([&] { steppingClient.pollForCredentials(authorization(600, 5), kDeviceID); }),
              KimiOAuthError::deviceCodeExpired());
    // 120 waits of 5 seconds use up the lifetime exactly. The start value is 0.0 because a plain 0
    // would make the sum an int.
    EXPECT_EQ(std::accumulate(stepping.waits.begin(), stepping.waits.end(), 0.0), 600);
}

TEST_F(KimiOAuthClientTest, SlowDownLengthensEveryLaterWait) {
    tokenAnswers({{400, kSlowDown}, {400, kSlowDown}, {400, kPending}, {200, kApproved}});
    steppingClient.pollForCredentials(authorization(900, 5), kDeviceID);
    // Each slow_down adds 5 seconds to the interval: 5, then 10, then 15. The pending reply that
    // follows does not bring it back down.
    EXPECT_EQ(stepping.waits, (std::vector<double>{5, 10, 15, 15}));
    EXPECT_TRUE(logsContain("KimiAuth: Device authorization requested slow_down; interval=15.000000"));
}

TEST_F(KimiOAuthClientTest, APollFailureEndsThePollingAtOnce) {
    struct Case {
        int status;
        std::string body;
        KimiOAuthError expected;
    };
    const std::string notJson(300, 'n');
    // A refused JSON body with an error code is converted by that code and loses its status.
    // Without a code, the status is kept with the message, the text cut to 240 characters, or
    // nothing for an empty body. A 200 reply that is not JSON or lacks a token is an invalid
    // response.
    const Case cases[] = {
        {400, R"({"error":"expired_token"})", KimiOAuthError::deviceCodeExpired()},
        {403, R"({"error":"access_denied","error_description":"Declined"})", KimiOAuthError::accessDenied()},
        {400, R"({"error":"invalid_grant","error_description":"Bad code"})", KimiOAuthError::server("Bad code")},
        {400, notJson, KimiOAuthError::tokenRequestFailed(400, std::string(240, 'n'))},
        {500, R"({"message":"Internal failure"})", KimiOAuthError::tokenRequestFailed(500, "Internal failure")},
        {500, "", KimiOAuthError::tokenRequestFailed(500, "")},
        {200, "not json", KimiOAuthError::invalidTokenResponse()},
        {200, R"({"access_token":"a"})", KimiOAuthError::invalidTokenResponse()},
        {0, "", KimiOAuthError::invalidTokenResponse()},
    };
    for (const auto& c : cases) {
        requestTimes.clear();
        tokenAnswers({{400, kPending}, {c.status, c.body}});
        EXPECT_EQ(kimiError([&] { steppingClient.pollForCredentials(authorization(900, 5), kDeviceID); }), c.expected)
            << c.status << " " << c.body;
        // One pending poll and the failing one; a third request would mean that the loop had gone
        // on after the failure.
        EXPECT_EQ(requestTimes.size(), 2u);
    }
    loader->route(kimiTokenEndpoint(), {.transportError = UrlError::Code::networkConnectionLost}, "POST", 1);
    EXPECT_THROW(steppingClient.pollForCredentials(authorization(900, 5), kDeviceID), UrlError);
}

TEST_F(KimiOAuthClientTest, TheFirstPollGoesOutOneIntervalAfterTheStart) {
    tokenAnswers({{200, kApproved}});
    Task<KimiCredentials> polling(
        [&](std::stop_token stop) { return client.pollForCredentials(authorization(600, 7), kDeviceID, stop); });
    // The polling runs on another thread. Advancing the clock before that thread has begun its
    // wait would start the interval late, and the two steps below would no longer complete it.
    ASSERT_TRUE(clock.waitForSleepers(1));
    // Half a second short of the interval, then the rest: the one poll is stamped with when it went.
    clock.advance(6.5);
    clock.advance(0.5);
    EXPECT_EQ(polling.get().accessToken, "new-access");
    // A poll sent too early would be stamped 6.5. The vector is filled on the polling thread, so
    // it is read only after get() has returned.
    EXPECT_EQ(requestTimes, (std::vector<double>{7}));
}

TEST_F(KimiOAuthClientTest, CancellingDuringTheWaitStopsWithoutAnotherRequest) {
    tokenAnswers({{400, kPending}});
    Task<KimiCredentials> polling(
        [&](std::stop_token stop) { return client.pollForCredentials(authorization(600, 5), kDeviceID, stop); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(5);
    // The first poll was pending; the loop has begun its second wait.
    ASSERT_TRUE(testing::waitForState([&] { return clock.sleepsBegun() >= 2; }));
    EXPECT_EQ(loader->requests().size(), 1u);
    // The loop is in its second wait here, so the cancellation has to wake the sleeper. It
    // surfaces as CancelledError, not as a KimiOAuthError, and the request count stays at one.
    polling.cancel();
    EXPECT_THROW(polling.get(), CancelledError);
    EXPECT_EQ(loader->requests().size(), 1u);
}

// --- Renewal ---

TEST_F(KimiOAuthClientTest, RefreshSendsTheStoredRefreshTokenAndDevice) {
    // The empty refresh token counts as left out, so the stored one is kept in the result below.
    tokenAnswer(200, R"({"access_token":"new-access-2","refresh_token":"","expires_in":900})");
    const KimiCredentials renewed = client.refresh(storedRecord());
    EXPECT_EQ(renewed,
              (KimiCredentials{"new-access-2", "old-refresh", "Bearer", "kimi-code", kStart.adding(900), kDeviceID}));

    const auto requests = loader->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, kimiTokenEndpoint());
    EXPECT_EQ(requests[0].body, std::string("client_id=") + endpoints::kKimiOAuthClientID +
                                    "&grant_type=refresh_token&refresh_token=old-refresh");
    EXPECT_EQ(*requests[0].header("X-Msh-Device-Id"), kDeviceID);
    EXPECT_TRUE(logsContain("KimiAuth: Refreshing token access=" + tokenFingerprint("old-access") +
                            " refresh=" + tokenFingerprint("old-refresh") + " device=" + tokenFingerprint(kDeviceID)));
    EXPECT_TRUE(logsContain("KimiAuth: Token refresh completed access=" + tokenFingerprint("new-access-2") +
                            " rotatedRefresh=true expiresIn=900.000000"));
    for (const char* secret : {"old-access", "old-refresh", "new-access-2"})
        EXPECT_FALSE(logsContain(secret)) << secret;
    EXPECT_FALSE(logsContain(kDeviceID));
}

TEST_F(KimiOAuthClientTest, RefreshFailures) {
    // Without a refresh token there is nothing to send, so the call fails before it reaches the
    // loader.
    KimiCredentials noRefresh = storedRecord();
    noRefresh.refreshToken = "";
    EXPECT_EQ(kimiError([&] { client.refresh(noRefresh); }), KimiOAuthError::missingRefreshToken());
    EXPECT_TRUE(loader->requests().empty());

    struct Case {
        int status;
        std::string body;
        KimiOAuthError expected;
    };
    // A refused renewal with an error code gives that code's error, while one without a code keeps
    // its status. In the last body the access token is there, but a lifetime of the wrong type
    // makes the whole reply invalid.
    const Case cases[] = {
        {401, R"({"error":"invalid_grant","error_description":"Token revoked"})",
         KimiOAuthError::server("Token revoked")},
        {400, R"({"error":"authorization_pending"})", KimiOAuthError::authorizationPending()},
        {401, R"({"detail":"nope"})", KimiOAuthError::tokenRequestFailed(401, "Unknown server error")},
        {200, R"({"token_type":"Bearer"})", KimiOAuthError::invalidTokenResponse()},
        {200, R"({"access_token":"a","expires_in":"soon"})", KimiOAuthError::invalidTokenResponse()},
    };
    for (const auto& c : cases) {
        tokenAnswer(c.status, c.body, 1);
        EXPECT_EQ(kimiError([&] { client.refresh(storedRecord()); }), c.expected) << c.body;
    }
}

TEST_F(KimiOAuthClientTest, AnEmptyDeviceIdentifierIsStillSent) {
    tokenAnswer(200, R"({"access_token":"fresh"})");
    KimiCredentials record = storedRecord();
    record.deviceID = "";
    EXPECT_EQ(client.refresh(record).deviceID, "");
    // The header has to be present with an empty value; one that was left out would not compare
    // equal to an empty string.
    EXPECT_EQ(loader->requests().at(0).header("X-Msh-Device-Id"), "");
}

TEST_F(KimiOAuthClientTest, AFailedTokenReplyIsLoggedWithoutItsTokens) {
    // A successful reply that does not decode still carries the fresh tokens.
    tokenAnswer(
        200, "{\"access_token\": \"fresh-access\",\n\"refresh_token\":\"fresh-refresh\",\"expires_in\":\"3600\"}", 1);
    EXPECT_EQ(kimiError([&] { client.refresh(storedRecord()); }), KimiOAuthError::invalidTokenResponse());
    // The reply fails to decode because expires_in is quoted, so its tokens have to be hidden in
    // the raw text. The line break in the body becomes a space, which keeps the entry on one line.
    EXPECT_TRUE(logsContain(
        "KimiAuth: Token response failed status=200 error=Kimi returned an incomplete token response. "
        "body={\"access_token\": \"<redacted>\", \"refresh_token\":\"<redacted>\",\"expires_in\":\"3600\"}"));

    // A refused reply that echoes what was sent, as its body and in the message taken from it.
    tokenAnswer(500, "upstream rejected refresh_token=old-refresh for old-access", 1);
    // The message inside the error is redacted as well, since callers may show or log it outside
    // this client.
    EXPECT_EQ(kimiError([&] { client.refresh(storedRecord()); }),
              KimiOAuthError::tokenRequestFailed(500, "upstream rejected refresh_token=<redacted> for <redacted>"));
    EXPECT_TRUE(logsContain("body=upstream rejected refresh_token=<redacted> for <redacted>"));

    // The device code of a poll is a secret too; a cut-off body is redacted to its end.
    tokenAnswers({{502, "{\"device_code\":\"the-device-code\",\"access_token\":\"cut-off-tok"}});
    // Only the kind is compared; the loop at the end checks that neither the device code nor the
    // cut-off token was logged.
    EXPECT_EQ(kimiError([&] { steppingClient.pollForCredentials(authorization(600, 5), kDeviceID); }).kind(),
              KimiOAuthError::Case::tokenRequestFailed);

    tokenAnswer(200, "\xff\xfe\x01", 1);
    EXPECT_THROW(client.refresh(storedRecord()), KimiOAuthError);
    EXPECT_TRUE(logsContain("body=<3 binary bytes>"));

    // Checked last so that it covers the log lines of every reply above, for secrets that were
    // sent as well as those received.
    for (const char* secret :
         {"fresh-access", "fresh-refresh", "old-refresh", "old-access", "the-device-code", "cut-off-tok"}) {
        EXPECT_FALSE(logsContain(secret)) << secret;
    }
}

}  // namespace
}  // namespace tallimo
