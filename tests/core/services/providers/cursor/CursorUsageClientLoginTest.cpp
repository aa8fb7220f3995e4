#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <variant>

#include "core/platform/Tasks.h"
#include "core/platform/Uuid.h"
#include "core/services/providers/OAuthAttempt.h"
#include "core/services/providers/cursor/CursorLoginAttempt.h"
#include "core/services/providers/cursor/CursorUsageClient.h"
#include "tests/core/services/providers/cursor/CursorTestTokens.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/HangGuard.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPrinting.h"

namespace tallimo {

namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;

const std::string kPoll = std::string(testing::kCursorTestApi) + "/auth/poll";

// The fake clock, with a record of every wait the poll asked for, so a driver can move time by
// exactly that wait while the poll sleeps on its worker.
class RecordingClock final : public Clock {
public:
    /// `wallJump`: how far the wall clock is set during the first wait (the fake time is the time
    /// that passes).
    explicit RecordingClock(FakeClock& fake, double wallJump = 0) : fake_(fake), wallJump_(wallJump) {}
    Date now() const override {
        std::lock_guard lock(mutex_);
        return fake_.now().adding(wallShift_);
    }
    double elapsedSeconds() const override { return fake_.now().unixSeconds(); }
    void sleepFor(double seconds, std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            waits_.push_back(seconds);
            wallShift_ += std::exchange(wallJump_, 0);
        }
        changed_.notify_all();
        fake_.sleepFor(seconds, stop);
    }
    void finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }
    // The `index`-th wait once it has been asked for; nothing when the poll finished first.
    std::optional<double> waitNumber(std::size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, testing::kHangGuard, [&] { return waits_.size() > index || finished_; });
        if (waits_.size() > index) return waits_[index];
        return std::nullopt;
    }
    std::vector<double> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    FakeClock& fake_;
    double wallJump_;
    double wallShift_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<double> waits_;
    bool finished_ = false;
};

using PollOutcome = std::variant<CursorTokenPair, CursorUsageError, UsageRequestCooldownError>;

class CursorLoginTest : public ::testing::Test {
protected:
    // Runs one poll on a worker and plays the clock: whenever the poll sleeps, time jumps by
    // exactly the wait it asked for.
    PollOutcome poll() {
        RecordingClock recording(fake, wallJump);
        CursorUsageClient polling(loader, 12, recording, client.endpoints());
        Task<PollOutcome> task([&](std::stop_token stop) -> PollOutcome {
            struct Finish {
                RecordingClock& clock;
                ~Finish() { clock.finish(); }
            } finish{recording};
            try {
                return polling.pollForTokens("the-uuid", "the-verifier", stop);
            } catch (const CursorUsageError& error) {
                return error;
            } catch (const UsageRequestCooldownError& error) {
                return error;
            }
        });
        for (std::size_t index = 0;; ++index) {
            const auto wait = recording.waitNumber(index);
            if (!wait) break;
            EXPECT_TRUE(fake.waitForSleepers(1));
            fake.advance(*wait);
        }
        waits = recording.waits();
        return task.get();
    }
    // Seconds after the start at which each poll request went out.
    std::vector<double> requestTimes() const {
        std::lock_guard lock(timesMutex);
        return times;
    }
    // Answers the poll with `replies` in turn, noting the time of each request; the last repeats.
    void script(std::vector<FakeUrlLoader::Reply> replies) {
        loader->route([](const HttpRequest& r) { return r.url.starts_with(kPoll); },
                      [this, replies, next = std::make_shared<std::size_t>(0)](const HttpRequest&) {
                          {
                              std::lock_guard lock(timesMutex);
                              times.push_back(fake.now().secondsSince(start));
                          }
                          const std::size_t index = std::min(*next, replies.size() - 1);
                          ++*next;
                          return replies[index];
                      });
    }

    testing::TestEnvironment environment;
    const Date start{700000000};
    FakeClock fake{start};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    CursorUsageClient client{loader, 12, fake,
                             CursorEndpoints::forHosts(testing::kCursorTestWeb, testing::kCursorTestApi)};
    std::vector<double> waits;
    double wallJump = 0;
    mutable std::mutex timesMutex;
    std::vector<double> times;
};

TEST_F(CursorLoginTest, LoginPageCarriesItsFourItemsInOrder) {
    EXPECT_EQ(client.loginURL("ch-al_lenge", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"),
              "https://cursor.test/loginDeepControl?challenge=ch-al_lenge&uuid=1b4e28ba-2fa1-11d2-883f-0016d3cca427"
              "&mode=login&redirectTarget=cli");
    // A query of the page itself is replaced; outside text cannot add items.
    CursorEndpoints withQuery = client.endpoints();
    withQuery.loginPage = "https://cursor.test/loginDeepControl?old=1#top";
    CursorUsageClient other(loader, 12, fake, withQuery);
    EXPECT_EQ(other.loginURL("a&b=c", "u"),
              "https://cursor.test/loginDeepControl?challenge=a%26b%3Dc&uuid=u&mode=login&redirectTarget=cli#top");

    CursorUsageClient broken(loader, 12, fake, CursorEndpoints::forHosts("cursor", "nowhere"));
    EXPECT_THROW(broken.loginURL("c", "u"), CursorUsageError);
}

TEST_F(CursorLoginTest, AnAttemptHoldsAFreshIdentifierAndTheVerifiersChallenge) {
    const CursorLoginAttempt attempt = CursorLoginAttempt::make(client);
    EXPECT_EQ(attempt.verifier.size(), 86u);  // 64 bytes in base64url without padding
    ASSERT_TRUE(Uuid::parse(attempt.uuid));
    EXPECT_EQ(attempt.uuid, Uuid::parse(attempt.uuid)->lowercaseString());
    EXPECT_EQ(attempt.loginURL, client.loginURL(pkceChallenge(attempt.verifier), attempt.uuid));
    EXPECT_NE(CursorLoginAttempt::make(client), attempt);
}

TEST_F(CursorLoginTest, PollsWithGrowingWaitsUntilApproved) {
    script({FakeUrlLoader::json(404, ""), FakeUrlLoader::json(404, ""),
            FakeUrlLoader::json(200, R"({"accessToken":" the-access ","refreshToken":"the-refresh","other":1})")});
    EXPECT_EQ(std::get<CursorTokenPair>(poll()), (CursorTokenPair{"the-access", "the-refresh"}));
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_DOUBLE_EQ(waits[0], 1.2);
    EXPECT_DOUBLE_EQ(waits[1], 1.44);
    const auto sentAt = requestTimes();
    ASSERT_EQ(sentAt.size(), 3u);
    EXPECT_NEAR(sentAt[2], 2.64, 1e-6);

    const HttpRequest request = loader->requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, kPoll + "?uuid=the-uuid&verifier=the-verifier");
    EXPECT_TRUE(request.headers.empty());
    EXPECT_EQ(request.timeoutSeconds, 12);
}

TEST_F(CursorLoginTest, EndsOnTheFirstDecisiveAnswer) {
    struct Case {
        const char* name;
        FakeUrlLoader::Reply reply;
        std::optional<CursorUsageError> error;  // none: still pending, so the deadline ends it
    };
    const Case cases[] = {
        {"400", FakeUrlLoader::json(400, ""), CursorUsageError::loginRejected(400)},
        {"401", FakeUrlLoader::json(401, ""), CursorUsageError::loginRejected(401)},
        {"403", FakeUrlLoader::json(403, ""), CursorUsageError::loginRejected(403)},
        {"410", FakeUrlLoader::json(410, ""), CursorUsageError::loginRejected(410)},
        {"200 access only", FakeUrlLoader::json(200, R"({"accessToken":"a"})"), CursorUsageError::missingTokens()},
        {"200 snake case", FakeUrlLoader::json(200, R"({"access_token":"a","refresh_token":"r"})"),
         CursorUsageError::missingTokens()},
        {"200 blank access", FakeUrlLoader::json(200, R"({"accessToken":"  ","refreshToken":"r"})"),
         CursorUsageError::missingTokens()},
        {"200 array", FakeUrlLoader::json(200, "[]"), CursorUsageError::missingTokens()},
        {"200 not JSON", FakeUrlLoader::json(200, "ok"), CursorUsageError::missingTokens()},
        {"no HTTP answer", FakeUrlLoader::Reply{.status = 0}, CursorUsageError::invalidResponse()},
    };
    for (const Case& c : cases) {
        loader = std::make_shared<FakeUrlLoader>();
        times.clear();
        script({FakeUrlLoader::json(500, "busy"), c.reply});  // a 500 first: treated like 404
        EXPECT_EQ(std::get<CursorUsageError>(poll()), c.error) << c.name;
        EXPECT_EQ(requestTimes().size(), 2u) << c.name;
        EXPECT_EQ(waits.size(), 1u) << c.name;
    }
}

TEST_F(CursorLoginTest, TimesOutAfterTheDeadlineWithWaitsCappedAtTenSeconds) {
    script({FakeUrlLoader::json(404, "")});
    EXPECT_EQ(std::get<CursorUsageError>(poll()), CursorUsageError::pollTimedOut());

    // 1.2, 1.44, ... each 1.2 times the one before; the thirteenth and later are capped at 10.
    ASSERT_GT(waits.size(), 14u);
    double expected = 1;
    for (std::size_t i = 0; i < waits.size(); ++i) {
        expected = std::min(expected * 1.2, 10.0);
        EXPECT_NEAR(waits[i], expected, 1e-9) << "wait " << i;
    }
    EXPECT_LT(waits[11], 10);
    EXPECT_EQ(waits[12], 10);

    // The deadline is checked before each wait: the last request goes out before 300 s plus one
    // wait, and the poll gives up after the first answer at or past 300 s.
    const auto sentAt = requestTimes();
    ASSERT_GE(sentAt.size(), 2u);
    EXPECT_LT(sentAt[sentAt.size() - 2], 300);
    EXPECT_GE(sentAt.back(), 300);
    EXPECT_LT(sentAt.back(), 310);
    EXPECT_EQ(waits.size(), sentAt.size() - 1);
}

// The 300 seconds are counted in time that passes, not on the wall clock: setting the clock a day
// ahead does not end the poll, setting it a day back does not stretch it.
TEST_F(CursorLoginTest, AWallClockChangeNeitherEndsNorStretchesThePoll) {
    wallJump = 86400;
    script({FakeUrlLoader::json(404, ""), FakeUrlLoader::json(200, R"({"accessToken":"a","refreshToken":"r"})")});
    EXPECT_EQ(std::get<CursorTokenPair>(poll()), (CursorTokenPair{"a", "r"}));

    loader = std::make_shared<FakeUrlLoader>();
    times.clear();
    wallJump = -86400;
    script({FakeUrlLoader::json(404, "")});
    EXPECT_EQ(std::get<CursorUsageError>(poll()), CursorUsageError::pollTimedOut());
    const auto sentAt = requestTimes();
    ASSERT_FALSE(sentAt.empty());
    EXPECT_GE(sentAt.back(), 300);
    EXPECT_LT(sentAt.back(), 310);
}

TEST_F(CursorLoginTest, ARateLimitEndsThePollAndBlocksTheSameAddress) {
    script({FakeUrlLoader::json(404, ""), FakeUrlLoader::json(429, "")});
    const auto outcome = poll();
    ASSERT_TRUE(std::holds_alternative<UsageRequestCooldownError>(outcome));
    EXPECT_EQ(std::get<UsageRequestCooldownError>(outcome).retryAt(), start.adding(1.2 + 300));

    // A new poll of the same login is refused before anything is sent, until the cooldown passes.
    const std::size_t before = loader->requests().size();
    EXPECT_TRUE(std::holds_alternative<UsageRequestCooldownError>(poll()));
    EXPECT_EQ(loader->requests().size(), before);

    fake.advance(300);
    loader->route(kPoll, FakeUrlLoader::json(200, R"({"accessToken":"a","refreshToken":"r"})"));
    EXPECT_EQ(std::get<CursorTokenPair>(poll()), (CursorTokenPair{"a", "r"}));
}

TEST_F(CursorLoginTest, TransportFailuresEndThePoll) {
    FakeUrlLoader::Reply offline;
    offline.transportError = UrlError::Code::timedOut;
    loader->route(kPoll, offline);
    EXPECT_THROW(client.pollForTokens("u", "v"), UrlError);
    EXPECT_EQ(loader->requests().size(), 1u);
}

TEST_F(CursorLoginTest, CancellingDuringAWaitEndsThePollWithoutAnotherRequest) {
    loader->route(kPoll, FakeUrlLoader::json(404, ""));
    Task<void> task([&](std::stop_token stop) { client.pollForTokens("u", "v", stop); });
    ASSERT_TRUE(fake.waitForSleepers(1));
    task.cancel();
    EXPECT_THROW(task.get(), CancelledError);
    EXPECT_EQ(loader->requests().size(), 1u);

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(client.pollForTokens("u", "v", stopped.get_token()), CancelledError);
    EXPECT_EQ(loader->requests().size(), 1u);
}

}  // namespace
}  // namespace tallimo
