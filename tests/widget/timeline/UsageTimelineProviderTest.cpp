/*
 * Checks how the usage widget turns stored and fetched readings into timeline entries, reload
 * dates and sync log records. The fixture saves connections and dated readings in a temporary
 * preferences database, then a provider loads them: a fresh reading is shown as stored, while a
 * stale one goes to the fake source if the connection has credentials. The clock and the source's
 * replaceable answer steer a load. The last tests need no fixture: they check the entry schedule
 * and the projection of resets by direct calls.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/platform/Preferences.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HangGuard.h"
#include "tests/support/TestEnvironment.h"
#include "widget/timeline/SnapshotProjection.h"
#include "widget/timeline/UsageTimelineProvider.h"
#include "widget/timeline/WidgetSyncLog.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
const Date kTimelineNow{800000000};

// Stands in for the credentials and the service behind the provider. A test fills withCredentials
// and answer before it starts a load, because loads may call in from several threads and nothing
// here takes a lock.
class FakeSource : public WidgetUsageSource {
public:
    std::set<std::string> withCredentials;
    // Must be set before a fetch, since calling an empty std::function throws
    // std::bad_function_call. An answer may throw too, which is how the tests stage a failed
    // fetch.
    std::function<WidgetUsageFetchResult(const AccountConnectionRecord&, const UsageSnapshot&)> answer;
    // Atomic because the provider may fetch for several connections at once, and one test loads
    // from three threads.
    std::atomic<int> fetches{0};
    /// Called on each look at a connection's credentials, which a load makes after reading the
    /// stored reading and before it fetches.
    std::function<void()> lookedAtCredentials;

    bool hasCredentials(const AccountConnectionRecord& record) override {
        if (lookedAtCredentials) lookedAtCredentials();
        return withCredentials.contains(record.id.lowercaseString());
    }
    std::string legacyAccessToken(UsageProvider) override { return {}; }
    WidgetUsageFetchResult fetchLegacy(UsageProvider, const UsageSnapshot&, std::stop_token) override {
        throw std::logic_error("no single-account road in these tests");
    }
    WidgetUsageFetchResult fetch(const AccountConnectionRecord& record, const UsageSnapshot& stored,
                                 std::stop_token) override {
        // Counted before the answer is made, so a fetch that throws counts as well.
        ++fetches;
        return answer(record, stored);
    }
};

class UsageTimelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tallimo-timeline-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        suite_ = PreferencesSuite::open((folder_ / "group.sqlite").string());
        syncLog_ = std::make_unique<WidgetSyncLogStore>(folder_);
        // 55 differs from the 10 that connection() stores, so a test can tell from the percentage
        // alone whether the figures were fetched.
        source_.answer = [](const AccountConnectionRecord&, const UsageSnapshot&) {
            UsageSnapshot fresh;
            fresh.usedPercent = 55;
            return WidgetUsageFetchResult{fresh, std::nullopt};
        };
    }
    void TearDown() override {
        suite_.reset();
        std::error_code error;
        fs::remove_all(folder_, error);
    }
    // Builds a new provider on each call over the same fixture members. The provider is given
    // their addresses, so it must not outlive the test.
    UsageTimelineProvider provider() {
        UsageTimelineProvider::Environment environment;
        environment.sharedSuite = [this] { return suite_; };
        environment.clock = &clock_;
        environment.source = &source_;
        environment.syncLog = syncLog_.get();
        return UsageTimelineProvider(environment);
    }
    // Adds a connection to library_ and saves the whole list, so a test that clears library_ first
    // is left with this one connection. exportedAgo is the age of the stored reading in seconds:
    // 10 dates it ten seconds before kTimelineNow, a negative age dates it ahead, and nullopt
    // stores none. The id is random, so credentials given to an earlier record do not carry over.
    AccountConnectionRecord connection(const char* name, std::optional<double> exportedAgo, bool credentials = true) {
        AccountConnectionRecord record;
        record.id = Uuid::random();
        record.providerRaw = "claude";
        record.name = name;
        library_.push_back(record);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return a record.
        EXPECT_TRUE(suite_->setData(kLocalLibraryKey, *AccountConnectionRecord::encodeLibrary(library_)));
        if (exportedAgo) {
            UsageSnapshot stored;
            stored.usedPercent = 10;
            stored.updatedAt = kTimelineNow.adding(-*exportedAgo);
            storeUsageSnapshot(suite_.get(), stored, record.credentialKeyPrefix());
        }
        if (credentials) source_.withCredentials.insert(record.id.lowercaseString());
        return record;
    }
    // The log file appears with the first record, not when SetUp makes the store, so its absence
    // shows that nothing was logged.
    bool syncLogWritten() const { return fs::exists(folder_ / WidgetSyncLogStore::kLogFileName); }

    testing::TestEnvironment environment_;
    testing::FakeClock clock_{kTimelineNow};
    fs::path folder_;
    std::shared_ptr<PreferencesSuite> suite_;
    std::unique_ptr<WidgetSyncLogStore> syncLog_;
    FakeSource source_;
    std::vector<AccountConnectionRecord> library_;
};

TEST_F(UsageTimelineTest, placeholderPreviewAndDemonstrationNeverReadCredentialsOrTheNetwork) {
    // Differs from what the placeholder must show, so the check for used below proves that it
    // ignores this preference.
    suite_->setString(kUsageDisplayPreferenceKey, "remaining");
    const auto placeholder = provider().placeholder(WidgetFamily::systemLarge);
    EXPECT_EQ(placeholder.colorScheme, WidgetColorScheme::system);
    EXPECT_EQ(placeholder.highlightMetric, UsageDisplayPreference::used);
    EXPECT_EQ(placeholder.items.size(), 3u);

    ConfigurationAppIntent dark;
    dark.appearance = WidgetColorScheme::dark;
    const auto preview = provider().snapshot(dark, {WidgetFamily::systemSmall, true, {}});
    EXPECT_EQ(preview.colorScheme, WidgetColorScheme::dark);
    EXPECT_EQ(preview.items.at(0).snapshot.usedPercent, 38);

    // With credentials and no stored reading this connection would normally be fetched, so the
    // zero count below comes from demonstration mode.
    connection("Work", std::nullopt);
    suite_->setBoolean("demonstrationModeEnabled", true);
    const auto demo = provider().timeline(dark, {WidgetFamily::systemSmall, false, {}}, {});
    ASSERT_EQ(demo.entries.size(), 1u);
    EXPECT_EQ(demo.entries[0].date, kTimelineNow);
    EXPECT_EQ(demo.entries[0].items.at(0).name, "Work");
    EXPECT_EQ(demo.entries[0].items.at(0).snapshot.usedPercent, UsageSnapshot::sample().usedPercent);
    EXPECT_TRUE(demo.entries[0].items.at(0).hasToken);
    EXPECT_EQ(demo.reloadAfter, kTimelineNow.adding(300));
    EXPECT_EQ(source_.fetches, 0);
    EXPECT_FALSE(syncLogWritten());
}

// An export is fresh for the app's interval plus its 30-second tick plus a minute's grace (the
// default 300 s when the app named none; the widget's own 300 s when the app refreshes only when
// asked), and while the app says a refresh is under way, for at most two minutes of it.
TEST_F(UsageTimelineTest, aFreshExportIsShownAndAStaleOneFetched) {
    // The limit for a 300 s interval is 300 + 30 + 60 = 390 s, and an age of exactly 390 is stale.
    // With 900 s it is 990, so 980 is fresh; with 60 s it is 150, so 100 is fresh and 300 is not.
    // An interval of 0 gets 300 s with no margin, so 300 is stale. At 500 s only the refresh begun
    // 20 s ago keeps the reading; one begun 200 s ago is past its two minutes.
    struct Case {
        const char* name;
        std::optional<double> exportedAgo;
        std::optional<double> interval;
        std::optional<double> refreshStartedAgo;
        bool fetched;
    } cases[] = {
        {"389 s, default interval", 389, std::nullopt, std::nullopt, false},
        {"390 s, default interval", 390, std::nullopt, std::nullopt, true},
        {"never exported", std::nullopt, std::nullopt, std::nullopt, true},
        {"dated ahead", -30, std::nullopt, std::nullopt, false},
        {"980 s, every 900 s", 980, 900, std::nullopt, false},
        {"100 s, every 60 s", 100, 60, std::nullopt, false},
        {"300 s, every 60 s", 300, 60, std::nullopt, true},
        {"300 s, only when asked", 300, 0, std::nullopt, true},
        {"500 s, a refresh under way for 20 s", 500, 300, 20, false},
        {"500 s, a refresh announced 200 s ago", 500, 300, 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The suite lives through the whole loop, so an interval or refresh mark left behind would
        // shift the next case's limit.
        library_.clear();
        suite_->remove(kAppRefreshIntervalKey);
        suite_->remove(kAppRefreshStartedAtKey);
        if (c.interval) {
            ASSERT_TRUE(suite_->setReal(kAppRefreshIntervalKey, *c.interval));
        }
        if (c.refreshStartedAgo) {
            ASSERT_TRUE(writeAppRefreshStarted(*suite_, kTimelineNow.adding(-*c.refreshStartedAgo), std::nullopt));
        }
        const auto record = connection("Work", c.exportedAgo);
        const int before = source_.fetches;
        const auto load =
            provider().loadConnection(*WidgetConnectionEntity::fromRecord(record), suite_.get(), kTimelineNow, {});
        EXPECT_EQ(source_.fetches - before, c.fetched ? 1 : 0);
        EXPECT_EQ(load.path, c.fetched ? WidgetSyncLogPath::network : WidgetSyncLogPath::cache);
        EXPECT_EQ(load.status, c.fetched ? WidgetSyncLogStatus::success : WidgetSyncLogStatus::cached);
        EXPECT_EQ(load.item.snapshot.usedPercent, c.fetched ? 55 : 10);
        EXPECT_EQ(load.item.appURL, connectionWidgetURL(record.id));
    }
}

TEST_F(UsageTimelineTest, whileTheAppKeepsExportingTheWidgetNeverFetches) {
    const auto record = connection("Work", 0);
    Date exported = kTimelineNow;
    Date now = kTimelineNow;
    // Each round moves the clock to the reload date of the last timeline, as a punctual host
    // would. For a look at 390 s, the export of 307 s has landed and the reading is 83 s old, well
    // inside the 390 s limit.
    for (int cycle = 0; cycle < 12; ++cycle) {
        SCOPED_TRACE(cycle);
        clock_.set(now);
        const auto timeline = provider().timeline({}, {WidgetFamily::systemMedium, false, {}}, {});
        EXPECT_EQ(source_.fetches, 0);
        // The app refreshes every 300 s, each a little late; the host looks when its timeline asks.
        while (exported.adding(307) <= timeline.reloadAfter) {
            exported = exported.adding(307);
            UsageSnapshot stored;
            stored.usedPercent = 10;
            stored.updatedAt = exported;
            storeUsageSnapshot(suite_.get(), stored, record.credentialKeyPrefix());
        }
        now = timeline.reloadAfter;
    }
    EXPECT_FALSE(syncLogWritten());
}

// Widgets showing the same connection ask together when the app's reload reaches them all: one
// fetch answers every one of them, whether a widget comes while it runs or only after it ended
// (each judged the stored reading stale before the fetch ended).
TEST_F(UsageTimelineTest, widgetsAskingForTheSameConnectionTogetherShareOneFetch) {
    connection("Shared", std::nullopt);
    std::mutex mutex;
    std::condition_variable looked;
    int lookedAt = 0;
    source_.lookedAtCredentials = [&] {
        std::lock_guard lock(mutex);
        ++lookedAt;
        looked.notify_all();
    };
    source_.answer = [&](const AccountConnectionRecord&, const UsageSnapshot&) {
        // Answers once every widget has judged the stored reading; they may ask before or after.
        std::unique_lock lock(mutex);
        // Bounded: a widget that never judged fails the test below rather than hanging it.
        looked.wait_for(lock, testing::kHangGuard, [&] { return lookedAt >= 3; });
        UsageSnapshot fresh;
        fresh.usedPercent = 55;
        return WidgetUsageFetchResult{fresh, std::nullopt};
    };
    const auto shared = provider();
    // Declared after shared: futures from std::async wait for their threads when destroyed, so the
    // threads end before the provider they refer to goes.
    std::vector<std::future<UsageTimeline>> widgets;
    for (const auto family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge}) {
        // launch::async gives each load its own thread. A deferred load would start only at get(),
        // and the first fetch would wait in vain for the other looks.
        widgets.push_back(std::async(std::launch::async, [&shared, family] {
            return shared.timeline({}, {family, false, {}}, {});
        }));
    }
    for (auto& widget : widgets) EXPECT_EQ(widget.get().entries.at(0).items.at(0).snapshot.usedPercent, 55);
    EXPECT_EQ(source_.fetches, 1);
    // A later round asks anew: the ended fetch answered the loads that judged before it ended.
    shared.timeline({}, {WidgetFamily::systemSmall, false, {}}, {});
    EXPECT_EQ(source_.fetches, 2);
}

TEST_F(UsageTimelineTest, withoutCredentialsNothingIsFetchedOrRecorded) {
    connection("Work", std::nullopt, false);
    const auto timeline = provider().timeline({}, {WidgetFamily::systemSmall, false, {}}, {});
    EXPECT_EQ(source_.fetches, 0);
    EXPECT_FALSE(timeline.entries.at(0).items.at(0).hasToken);
    EXPECT_EQ(timeline.reloadAfter, kTimelineNow.adding(300));
    EXPECT_FALSE(syncLogWritten());
}

TEST_F(UsageTimelineTest, oneSyncLogEntryPerRequestThatWentToTheNetworkAndCooldownsPushTheReload) {
    connection("Cached", 10);
    connection("Fetched", 1000);
    auto timeline = provider().timeline({}, {WidgetFamily::systemMedium, false, {}}, {});
    // The cached copy is looked at again once it would go stale (300 + 30 + 60 - 10 s): a running
    // app's next export and reload come before that.
    EXPECT_EQ(timeline.reloadAfter, kTimelineNow.adding(380));
    ASSERT_TRUE(syncLogWritten());
    std::ifstream in(folder_ / WidgetSyncLogStore::kLogFileName);
    const Json log = Json::parse(in);
    // One record covers the whole request: it names both connections, in library order, though
    // only the second was fetched.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["status"], "success");
    EXPECT_EQ(log[0]["weeklyUsedPercent"], 10.0) << "the first (cached) item's figures";
    EXPECT_EQ(log[0]["provider"], "claude:Cached,claude:Fetched");

    // The cached copy is due at 380 s. A cooldown that ends at 900 s is later and moves the reload
    // there; one that ends at 100 s, or ended 50 s ago, leaves it at 380.
    struct Case {
        double retryIn;
        double reloadIn;
    } cases[] = {{900, 900}, {100, 380}, {-50, 380}};  // never before the cached copy is due again
    for (const auto& c : cases) {
        source_.answer = [&](const AccountConnectionRecord&, const UsageSnapshot&) -> WidgetUsageFetchResult {
            throw UsageRequestCooldownError(kTimelineNow.adding(c.retryIn));
        };
        timeline = provider().timeline({}, {WidgetFamily::systemMedium, false, {}}, {});
        EXPECT_EQ(timeline.reloadAfter, kTimelineNow.adding(c.reloadIn)) << c.retryIn;
        const auto& shown = timeline.entries.at(0).items.at(1);
        EXPECT_TRUE(shown.hasToken);
        // The 10 is what connection() stored for Fetched; the 55 that the first timeline fetched
        // has not replaced it.
        EXPECT_EQ(shown.snapshot.usedPercent, 10) << "a failed fetch keeps the stored snapshot";
    }
}

// An item tells whether any service's answer stands behind its figures: a connection whose first
// fetch failed, with nothing stored, has none (its snapshot is the empty one, which would read as
// nothing used), and says so; one with an earlier reading keeps showing it.
TEST_F(UsageTimelineTest, anItemSaysWhetherAServiceAnsweredForIt) {
    // Two cases pair a failing fetch with a load that must not reach it. The fresh export still
    // reads answered, because the stored reading is enough, and the connection without credentials
    // reads none rather than failed, because the load stops before the fetch.
    struct Case {
        const char* name;
        std::optional<double> exportedAgo;
        bool credentials;
        bool fetchFails;
        UsageReading reading;
        std::optional<std::string> shownInstead;
    } cases[] = {
        {"never read, the fetch failed", std::nullopt, true, true, UsageReading::failed, "Refresh failed"},
        {"an old reading, the fetch failed", 1000, true, true, UsageReading::answered, std::nullopt},
        {"never read, fetched", std::nullopt, true, false, UsageReading::answered, std::nullopt},
        {"a fresh export", 10, true, true, UsageReading::answered, std::nullopt},
        {"never read, no credentials: set up instead", std::nullopt, false, true, UsageReading::none, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library_.clear();
        connection("Work", c.exportedAgo, c.credentials);
        source_.answer = [&](const AccountConnectionRecord&, const UsageSnapshot&) -> WidgetUsageFetchResult {
            if (c.fetchFails) throw std::runtime_error("the service did not answer");
            UsageSnapshot fresh;
            fresh.usedPercent = 55;
            fresh.updatedAt = kTimelineNow;
            return WidgetUsageFetchResult{fresh, std::nullopt};
        };
        const auto timeline = provider().timeline({}, {WidgetFamily::systemSmall, false, {}}, {});
        for (const auto& entry : timeline.entries) {
            ASSERT_EQ(entry.items.size(), 1u);
            EXPECT_EQ(entry.items[0].reading, c.reading);
            EXPECT_EQ(entry.items[0].missingReadingText(), c.shownInstead);
        }
    }
    // Without asking (a snapshot of the stored readings): none yet.
    library_.clear();
    // Credentials make the difference from the last case above: both read none, but this
    // connection could be fetched, so it shows a text in place of its figures.
    connection("Unread", std::nullopt);
    const auto stored = provider().snapshot({}, {WidgetFamily::systemSmall, false, {}});
    EXPECT_EQ(stored.items.at(0).reading, UsageReading::none);
    EXPECT_EQ(stored.items.at(0).missingReadingText(), "No usage information is available yet.");
}

// Every entry of a timeline (one a minute while a reset is near) holds the items: a synced name of
// 61 KB was kept once per entry and widget, 45 MB in three widgets.
TEST_F(UsageTimelineTest, anItemKeepsOfALongNameWhatAWidgetShows) {
    // The prefix of 11 characters and 61 * 1024 more make 62475, all ASCII, so one byte is one
    // grapheme and substr can cut at a grapheme count.
    const std::string longName = "Connection " + std::string(61 * 1024, 'x');
    connection(longName.c_str(), 10);
    UsageSnapshot soon;
    soon.usedPercent = 10;
    soon.updatedAt = kTimelineNow.adding(-10);
    soon.resetAt = kTimelineNow.adding(1800);
    // Replaces the reading connection() just stored, because that helper sets no reset date. The
    // reset 1800 s ahead is what brings the entries a minute apart.
    storeUsageSnapshot(suite_.get(), soon, library_.back().credentialKeyPrefix());
    const auto timeline = provider().timeline({}, {WidgetFamily::systemSmall, false, {}}, {});
    ASSERT_GT(timeline.entries.size(), 30u) << "an entry a minute until the reset";
    for (const auto& entry : timeline.entries) {
        EXPECT_EQ(entry.items.at(0).name, longName.substr(0, UsageTimelineProvider::kShownNameGraphemes));
    }
    library_.clear();
    connection("Work", 10);
    EXPECT_EQ(provider().timeline({}, {WidgetFamily::systemSmall, false, {}}, {}).entries.at(0).items.at(0).name,
              "Work");
}

TEST_F(UsageTimelineTest, loadsKeepTheConnectionOrderWhateverOrderTheyFinishIn) {
    connection("First", std::nullopt);
    connection("Second", std::nullopt);
    std::mutex mutex;
    std::condition_variable secondDone;
    bool second = false;
    source_.answer = [&](const AccountConnectionRecord& record, const UsageSnapshot&) {
        std::unique_lock lock(mutex);
        if (record.name == "First") {
            // First is held until Second has been answered, so the loads finish in reverse.
            // wait_for gives up the mutex while it waits; otherwise Second could not enter to set
            // the flag. The guard bounds the wait if the loads do not overlap.
            secondDone.wait_for(lock, testing::kHangGuard, [&] { return second; });
        } else {
            second = true;
            secondDone.notify_all();
        }
        UsageSnapshot fresh;
        fresh.usedPercent = record.name == "First" ? 1 : 2;
        return WidgetUsageFetchResult{fresh, std::nullopt};
    };
    const auto timeline = provider().timeline({}, {WidgetFamily::systemMedium, false, {}}, {});
    const auto& items = timeline.entries.at(0).items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "First");
    EXPECT_EQ(items[0].snapshot.usedPercent, 1);
    EXPECT_EQ(items[1].name, "Second");
}

UsageSnapshot resettingAt(std::optional<double> resetIn, std::optional<double> nearestIn = std::nullopt) {
    UsageSnapshot snapshot;
    snapshot.usedPercent = 50;
    if (resetIn) snapshot.resetAt = kTimelineNow.adding(*resetIn);
    if (nearestIn) snapshot.nearestResetAt = kTimelineNow.adding(*nearestIn);
    return snapshot;
}

std::vector<double> offsets(const std::vector<UsageEntry>& entries) {
    std::vector<double> result;
    for (const auto& entry : entries) result.push_back(entry.date.secondsSince(kTimelineNow));
    return result;
}

TEST(UsageTimelineEntries, scheduleTable) {
    const UsageTimelineSettings settings;
    auto make = [&](UsageSnapshot snapshot) {
        ProviderUsageItem item{Uuid::random(), UsageProvider::codex, "Codex", std::move(snapshot), true, {}};
        return UsageTimelineProvider::makeEntries({item}, kTimelineNow, WidgetColorScheme::system,
                                                  UsageDisplayPreference::used, settings);
    };
    EXPECT_EQ(offsets(make(resettingAt(std::nullopt))), std::vector<double>{0});
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. A reset 25 hours away gets one entry of its own and no countdown.
    EXPECT_EQ(offsets(make(resettingAt(25 * 3600.0))), (std::vector<double>{0, 25 * 3600.0}));
    EXPECT_EQ(offsets(make(resettingAt(-60))), std::vector<double>{0}) << "past resets add nothing";

    // The minute steps are lined up with the nearest reset: 150 s leaves 30 over whole minutes, so
    // they run 30, 90, 150 and on. Sixty of them end at 30 + 59 * 60 = 3570. The far reset adds
    // its own entry, which makes 62 with the one for now.
    auto near = offsets(make(resettingAt(86400.0 * 3, 150)));
    ASSERT_GE(near.size(), 4u);
    EXPECT_EQ((std::vector<double>(near.begin(), near.begin() + 4)), (std::vector<double>{0, 30, 90, 150}));
    EXPECT_EQ(near[near.size() - 2], 3570);
    EXPECT_EQ(near.back(), 86400.0 * 3);
    EXPECT_EQ(near.size(), 1 + 60 + 1u);

    // 120 s is a whole number of minutes, so the first step is 60, not a second entry at 0.
    auto exact = offsets(make(resettingAt(std::nullopt, 120)));
    EXPECT_EQ((std::vector<double>(exact.begin(), exact.begin() + 3)), (std::vector<double>{0, 60, 120}));

    EXPECT_EQ(offsets(make(resettingAt(7200, 7200))).size(), 1 + 60 + 1u) << "one date for equal resets";
    UsageSnapshot credit;
    credit.availableResetCredits = std::vector<WidgetResetCredit>{{kTimelineNow.adding(600)}};
    EXPECT_EQ(offsets(make(credit)).size(), 1 + 60u) << "an expiring credit starts the countdown too";
    UsageSnapshot bot;
    // A bot reset adds no entry, neither a countdown nor one at its own date.
    bot.botResetAt = kTimelineNow.adding(600);
    EXPECT_EQ(offsets(make(bot)).size(), 1u);

    // Each later entry shows its windows as they read at its date.
    const auto entries = make(resettingAt(90));
    // 90 s leaves 30 over whole minutes, so the entries fall at 0, 30 and 90, and index 2 is the
    // reset itself.
    ASSERT_EQ(entries[2].date, kTimelineNow.adding(90));
    EXPECT_EQ(entries[0].items[0].snapshot.usedPercent, 50);
    EXPECT_EQ(entries[1].items[0].snapshot.usedPercent, 50) << "at +30 the reset is still ahead";
    EXPECT_EQ(entries[2].items[0].snapshot.usedPercent, 0);
    EXPECT_EQ(entries[2].items[0].appURL, "tallimo://provider/codex");
}

TEST(SnapshotProjectionTest, reachedResetsClearTheirWindowsAndExpiredCreditsDrop) {
    const Date d = kTimelineNow;
    UsageSnapshot snapshot;
    snapshot.usedPercent = 40;
    snapshot.apiUsedPercent = 5;
    snapshot.fableUsedPercent = 6;
    // A reset dated exactly d counts as reached at d, and it sets the three percentages above to 0
    // together.
    snapshot.resetAt = d;
    snapshot.nearestResetAt = d.adding(-1);
    snapshot.botUsedPercent = 9;
    snapshot.botResetAt = d;
    snapshot.shortWindowSeconds = 18000;
    // Two of the four remain: those dated one second before d and at d are gone, the one an hour
    // ahead and the undated one stay.
    snapshot.availableResetCredits =
        std::vector<WidgetResetCredit>{{d.adding(-1)}, {d}, {d.adding(3600)}, {std::nullopt}};
    MiniMaxUsage minimax;
    // Each of these windows goes by its own date: weekly was reached five seconds ago and clears,
    // session has no date and keeps its 20.
    minimax.weekly = MiniMaxUsageWindow{70, d.adding(-5)};
    minimax.session = MiniMaxUsageWindow{20, std::nullopt};
    snapshot.miniMaxUsage = minimax;

    const auto projected = applyingResets(snapshot, d);
    EXPECT_EQ(projected.usedPercent, 0);
    EXPECT_EQ(projected.apiUsedPercent, 0);
    EXPECT_EQ(projected.fableUsedPercent, 0);
    EXPECT_FALSE(projected.resetAt);
    EXPECT_FALSE(projected.sessionUsedPercent) << "absent stays absent";
    EXPECT_FALSE(projected.nearestResetAt);
    EXPECT_FALSE(projected.botUsedPercent) << "the bot share goes, it does not become 0";
    EXPECT_FALSE(projected.botResetAt);
    EXPECT_EQ(projected.shortWindowSeconds, 18000);
    EXPECT_EQ(projected.resetCredits, 2);
    EXPECT_EQ(projected.availableResetCredits->at(0).expiresAt, d.adding(3600));
    EXPECT_EQ(projected.miniMaxUsage->weekly->usedPercent, 0);
    EXPECT_FALSE(projected.miniMaxUsage->weekly->resetsAt);
    EXPECT_EQ(projected.miniMaxUsage->session->usedPercent, 20);

    // nearestResetAt is already reached at this date, but usedPercent goes by resetAt, which is
    // still one second ahead.
    const auto before = applyingResets(snapshot, d.adding(-1));
    EXPECT_EQ(before.usedPercent, 40) << "one second early nothing resets";
    // Projecting a snapshot twice must give the same percentage as projecting the original once at
    // the later date: the first pass cleared the reset date, so the second finds no reset left to
    // apply to it.
    EXPECT_EQ(applyingResets(applyingResets(snapshot, d), d.adding(50)).usedPercent,
              applyingResets(snapshot, d.adding(50)).usedPercent);
    // resetCredits is recounted from the list when there is one, as with the 2 above; with no list
    // the stored count is all there is to go by.
    UsageSnapshot counted;
    counted.resetCredits = 3;
    EXPECT_EQ(applyingResets(counted, d).resetCredits, 3) << "without a list the count stands";
}

}  // namespace
}  // namespace tallimo
