/*
 * Runs the Updater through manual and scheduled checks with time, network and main queue all under
 * the test's control. A check fetches in the background and posts its outcome to the queue, so
 * nothing reaches the test until it drains that queue; scheduled checks also wait for the fake
 * clock to be advanced. Announcements arrive through the checkFinished and changed signals, which
 * the fixture records, while a scheduled find made out of focus shows up only as
 * availableVersion(). The usual order is to serve the feed, build the options, create and observe
 * the updater, and then start a check or move the clock.
 */
#include "core/app/catalog/Updater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/core/app/catalog/UpdateFeedSigner.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::FakeClock;
using testing::FakeUrlLoader;
using testing::ManualMainQueue;
using testing::UpdateFeedSigner;
using Kind = Updater::CheckResult::Kind;

constexpr const char* kFeedURL = "https://updates.example/tallimo/feed.json";

// Pastes both arguments into the JSON without escaping, so they must not contain quotes or
// backslashes.
std::string feedOf(const std::string& version, const std::string& page = "https://example.org/download") {
    return R"({"releases": [{"version": ")" + version + R"(", "downloadPage": ")" + page + R"("}]})";
}

// The updaters are locals of the test bodies and so go away before these members, which their
// options point into. Members are public because the case lambdas further down reach them through
// an UpdaterTest&, which a test body, being a derived class, could not do with protected ones.
class UpdaterTest : public ::testing::Test {
public:
    Updater::Options options(std::string currentVersion = "1.9.0") {
        Updater::Options result;
        result.publicKey = signer.publicKeyBase64();
        result.feedURL = kFeedURL;
        result.currentVersion = std::move(currentVersion);
        // Takes the loader as it is now, so a test that replaces the loader must do so before
        // calling options().
        result.loader = loader;
        result.clock = &clock;
        // Reads the flag at each call, not once here, so focus can change after the options are
        // built.
        result.isInImmediateFocus = [this] { return inFocus.load(); };
        return result;
    }
    void serve(const std::string& url, FakeUrlLoader::Reply reply) {
        loader->route([url](const HttpRequest& request) { return request.url == url; },
                      [reply](const HttpRequest&) { return reply; });
    }
    // Without a signature file the feed is signed with the fixture's key, which is also the key
    // options() configures.
    void serveFeed(const std::string& feed, std::optional<std::string> signatureFile = std::nullopt) {
        serve(kFeedURL, {.status = 200, .body = feed});
        serve(std::string(kFeedURL) + ".sig",
              {.status = 200, .body = signatureFile.value_or(signer.signatureFile(feed))});
    }
    // Records what the updater announces.
    void observe(Updater& updater) {
        // Connect before starting a check, or its first change is missed. Records from several
        // updaters gather in the same vectors, so tests with more than one clear them in between.
        updater.checkFinished.connect([this](const Updater::CheckResult& result) { results.push_back(result); });
        updater.changed.connect([this](Updater::Property property) { changes.push_back(property); });
    }
    // canCheckForUpdates() is false while a check runs, and its return to true marks the end. It
    // is also true before a check starts, so call this only after runManualCheck().
    bool finishCheck(Updater& updater) {
        return queue.drainUntil([&] { return updater.canCheckForUpdates(); });
    }

    testing::TestEnvironment environment;
    UpdateFeedSigner signer;
    // Shared, so an updater created earlier keeps its own loader alive after a test has put a new
    // one here.
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    ManualMainQueue queue;
    FakeClock clock;
    // Atomic, so that the focus callback may be called from a thread other than the test's.
    std::atomic<bool> inFocus = false;
    std::vector<Updater::CheckResult> results;
    std::vector<Updater::Property> changes;
};

TEST_F(UpdaterTest, IsOffWithoutAUsableKeyOrFeed) {
    struct Case {
        const char* name;
        std::string key;
        std::string feed;
        bool hasKey;
    };
    // hasUpdateSigningKey tells only whether a key is given: text that is no base64 and a key of
    // 16 bytes both count as a key, yet neither lets the updater start.
    const Case cases[] = {
        {"no key", "", kFeedURL, false},
        {"key that is no base64", "not a key!", kFeedURL, true},
        {"key of the wrong size", base64Encode(std::string(16, 'k')), kFeedURL, true},
        {"no feed address", signer.publicKeyBase64(), "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = options();
        settings.publicKey = c.key;
        settings.feedURL = c.feed;
        Updater updater(queue, settings);
        EXPECT_EQ(Updater::hasUpdateSigningKey(c.key), c.hasKey);
        EXPECT_FALSE(updater.isStarted());
        EXPECT_FALSE(updater.canCheckForUpdates());
        EXPECT_TRUE(updater.automaticallyChecksForUpdates());  // the stored switch still shows
        updater.runManualCheck();
        // Moves fake time on by a week, 604800 seconds, to show that no check falls due.
        clock.advance(7 * 24 * 3600);
        queue.drain();
        EXPECT_EQ(clock.sleeperCount(), 0);  // no schedule either
    }
    // One loader serves all four cases, so this covers the manual check attempted in each of them.
    EXPECT_TRUE(loader->requests().empty());
}

TEST_F(UpdaterTest, ManualCheckAnnouncesANewerVersionWithItsDownloadPage) {
    serveFeed(feedOf("1.10.0", "https://example.org/tallimo/1.10"));
    Updater updater(queue, options("1.9.0"));
    observe(updater);
    ASSERT_TRUE(updater.canCheckForUpdates());

    updater.runManualCheck();
    EXPECT_FALSE(updater.canCheckForUpdates());
    updater.runManualCheck();  // a check is under way: nothing more happens
    ASSERT_TRUE(finishCheck(updater));

    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, Kind::updateAvailable);
    EXPECT_TRUE(results[0].userInitiated);
    EXPECT_EQ(results[0].release->displayVersion, "1.10.0");
    EXPECT_EQ(results[0].release->downloadPage, "https://example.org/tallimo/1.10");
    EXPECT_FALSE(updater.availableVersion());            // shown by the interface, not kept as a reminder
    // The count takes in the ".sig" address as well as the feed's own, so a second check would
    // have raised it above two.
    EXPECT_EQ(loader->requestsTo(kFeedURL).size(), 2u);  // one feed and one signature
    // One change when the check starts and one when it ends; the ignored second call adds none.
    EXPECT_EQ(changes, (std::vector{Updater::Property::canCheckForUpdates, Updater::Property::canCheckForUpdates}));
}

TEST_F(UpdaterTest, ManualCheckReportsEveryOtherOutcome) {
    const UpdateFeedSigner stranger;
    struct Case {
        const char* name;
        std::function<void(UpdaterTest&)> serve;
        Kind kind;
        std::optional<UpdateFeedError::Case> error;
    };
    // 1.9 equals the running 1.9.0, so it is no update. The 3.0 release with an http page is
    // dropped while the feed is decoded, which leaves nothing to offer and ends as upToDate, not
    // as a failure.
    const Case cases[] = {
        {"same version", [](UpdaterTest& t) { t.serveFeed(feedOf("1.9")); }, Kind::upToDate, {}},
        {"older version", [](UpdaterTest& t) { t.serveFeed(feedOf("1.8.9")); }, Kind::upToDate, {}},
        {"newer version with an http page",
         [](UpdaterTest& t) { t.serveFeed(feedOf("3.0", "http://example.org/download")); },
         Kind::upToDate,
         {}},
        {"signature of another key",
         [&stranger](UpdaterTest& t) { t.serveFeed(feedOf("3.0"), stranger.signatureFile(feedOf("3.0"))); },
         Kind::failed, UpdateFeedError::Case::invalidSignature},
        {"missing signature",
         [](UpdaterTest& t) {
             t.serve(kFeedURL, {.status = 200, .body = feedOf("3.0")});
             t.serve(std::string(kFeedURL) + ".sig", {.status = 404});
         },
         Kind::failed, UpdateFeedError::Case::missingSignature},
        {"transport error",
         [](UpdaterTest& t) { t.serve(kFeedURL, {.transportError = UrlError::Code::notConnectedToInternet}); },
         Kind::failed, UpdateFeedError::Case::transport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The new loader has to come first: the case adds its routes to it, and options() then
        // hands that same loader to the updater.
        loader = std::make_shared<FakeUrlLoader>();
        results.clear();
        c.serve(*this);
        Updater updater(queue, options("1.9.0"));
        observe(updater);
        updater.runManualCheck();
        ASSERT_TRUE(finishCheck(updater));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].kind, c.kind);
        EXPECT_FALSE(results[0].release);
        if (c.error) {
            ASSERT_TRUE(results[0].error);
            EXPECT_EQ(results[0].error->kind(), *c.error);
        }
    }
}

TEST_F(UpdaterTest, ScheduledCheckOutOfFocusKeepsAReminderUntilTheUserAttends) {
    serveFeed(feedOf("2.0"));
    auto settings = options();
    settings.firstScheduledCheckDelay = 60;
    settings.scheduledCheckInterval = 3600;
    Updater updater(queue, settings);
    observe(updater);

    // The schedule must already be asleep on the clock before time moves; otherwise the advance
    // could pass before it has set its wake-up time.
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_TRUE(loader->requests().empty());  // nothing before the first delay
    clock.advance(60);
    ASSERT_TRUE(queue.drainUntil([&] { return updater.availableVersion().has_value(); }));
    EXPECT_EQ(updater.availableVersion(), "2.0");
    EXPECT_TRUE(results.empty());  // the interface is not interrupted
    EXPECT_TRUE(updater.canCheckForUpdates());

    // Attention clears the reminder without starting a check or announcing a result.
    updater.didReceiveUserAttention();
    EXPECT_FALSE(updater.availableVersion());

    // The next scheduled check comes an interval later; a manual check ends the session and the reminder.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(3600);
    ASSERT_TRUE(queue.drainUntil([&] { return updater.availableVersion().has_value(); }));
    updater.runManualCheck();
    ASSERT_TRUE(finishCheck(updater));
    EXPECT_FALSE(updater.availableVersion());
    // Only the manual check is recorded; the two scheduled ones, both out of focus, left reminders
    // instead.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].userInitiated);
}

TEST_F(UpdaterTest, ScheduledCheckInFocusIsShownAndQuietWhenNothingIsNew) {
    serveFeed(feedOf("2.0"));
    inFocus = true;
    auto settings = options();
    settings.firstScheduledCheckDelay = 1;
    Updater updater(queue, settings);
    observe(updater);
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(1);
    ASSERT_TRUE(queue.drainUntil([&] { return !results.empty(); }));
    EXPECT_FALSE(results[0].userInitiated);
    EXPECT_EQ(results[0].kind, Kind::updateAvailable);
    EXPECT_FALSE(updater.availableVersion());

    // The first updater is still alive but keeps the old loader, so requests seen on this new one
    // come from the second updater alone.
    loader = std::make_shared<FakeUrlLoader>();
    results.clear();
    serve(kFeedURL, {.transportError = UrlError::Code::timedOut});
    auto quiet = options();
    quiet.firstScheduledCheckDelay = 1;
    Updater second(queue, quiet);
    observe(second);
    // Two sleepers, because the first updater is waiting for its next check while the second waits
    // for its first.
    ASSERT_TRUE(clock.waitForSleepers(2));
    clock.advance(1);
    // Both conditions are needed: checking is possible before the scheduled check begins as well
    // as after it ends, and the recorded request proves that it did begin.
    ASSERT_TRUE(queue.drainUntil([&] { return !loader->requests().empty() && second.canCheckForUpdates(); }));
    queue.drain();
    EXPECT_TRUE(results.empty());  // a failed background check is only logged
}

TEST_F(UpdaterTest, SwitchIsStoredOnlyWhenItDiffersAndStopsScheduledChecks) {
    auto preferences = PreferencesSuite::open((environment.root() / "standard.sqlite").string());
    ASSERT_TRUE(preferences);
    int writes = 0;
    // Counts writes to this one key, so other settings stored in the same suite do not disturb the
    // numbers.
    preferences->changed.connect([&](const std::string& key) {
        if (key == kAutomaticallyChecksForUpdatesKey) ++writes;
    });
    serveFeed(feedOf("2.0"));
    auto settings = options();
    settings.preferences = preferences;
    settings.firstScheduledCheckDelay = 1;
    {
        Updater updater(queue, settings);
        observe(updater);
        EXPECT_TRUE(updater.automaticallyChecksForUpdates());
        // Nothing is stored yet and the switch reads as on, so setting it to true neither writes
        // nor announces a change.
        updater.setAutomaticallyChecksForUpdates(true);  // the stored setting already says so
        EXPECT_EQ(writes, 0);
        EXPECT_TRUE(changes.empty());
        updater.setAutomaticallyChecksForUpdates(false);
        EXPECT_EQ(writes, 1);
        EXPECT_EQ(changes, std::vector{Updater::Property::automaticallyChecksForUpdates});

        // Switching off does not take the schedule away: it still sleeps and wakes, and looks at
        // the switch before it fetches.
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(1);
        ASSERT_TRUE(queue.drainWhenPosted());  // the schedule ticked, and found the switch off
        EXPECT_TRUE(loader->requests().empty());
    }
    // The first updater is gone by now, so the value can only come from the preferences both were
    // given.
    Updater reopened(queue, settings);
    EXPECT_FALSE(reopened.automaticallyChecksForUpdates());
}

TEST_F(UpdaterTest, GoingAwayMidCheckDropsTheOutcome) {
    // The reply is held back until the request is cancelled, which guarantees that the updater is
    // destroyed in the middle of a check.
    serve(kFeedURL, {.blockUntilCancelled = true});
    {
        Updater updater(queue, options());
        observe(updater);
        updater.runManualCheck();
        while (loader->requests().empty()) std::this_thread::yield();
    }  // cancels and joins the blocked check

    serveFeed(feedOf("2.0"));
    {
        // This time the check is allowed to finish. The loop waits until something is posted but
        // does not drain it, so the updater goes away with the outcome still queued.
        Updater updater(queue, options());
        updater.runManualCheck();
        while (queue.pending() == 0) std::this_thread::yield();
    }
    queue.drain();  // the finished check's outcome finds no updater and does nothing
    EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace tallimo
