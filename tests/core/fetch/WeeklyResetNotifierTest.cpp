// The weekly-reset notifier against real files in a temporary container, a fake clock and an
// in-memory notification center.
#include "core/fetch/WeeklyResetNotifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using ::testing::ElementsAre;
using testing::FakeClock;
using testing::FakeUserNotificationCenter;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Status = NotificationAuthorizationStatus;

constexpr double kWeek = 7 * 86400;
const Uuid kWork = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const Uuid kHome = *Uuid::parse("0B5C3D2A-1111-4222-8333-944455566677");

// Gives each test its own container, clock, notification center and a notifier wired to them. The
// helpers read and write the snapshot files and the preference directly, so a test can check what
// was kept without asking the notifier.
class WeeklyResetNotifierTest : public ::testing::Test {
protected:
    // Needs an existing container folder because the optional is dereferenced unchecked. The file
    // helpers are therefore for use before or after the missing-container simulation, not during
    // it.
    std::filesystem::path container() const { return *Container::appGroupFolder(); }

    std::filesystem::path snapshotPath(const std::optional<Uuid>& id, const std::string& service,
                                       const std::string& window) {
        return WeeklyResetNotifier::snapshotFile(container(), WeeklyResetNotifier::windowKey(id, service, window));
    }

    // Returns the file's exact bytes, or nullopt when it cannot be opened, so a missing memory
    // differs from an empty one and a stray line break would show.
    std::optional<std::string> stored(const std::optional<Uuid>& id, const std::string& service,
                                      const std::string& window) {
        std::ifstream stream(snapshotPath(id, service, window), std::ios::binary);
        if (!stream) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    }

    // Plants a memory without any validation, which lets a test store malformed text. The
    // temporary stream closes at the end of the statement, so the text is written out before the
    // notifier reads it.
    void remember(const std::optional<Uuid>& id, const std::string& service, const std::string& window,
                  const std::string& text) {
        std::ofstream(snapshotPath(id, service, window), std::ios::binary) << text;
    }

    void setReminders(bool on) { PreferencesSuite::shared()->setBoolean("weeklyResetReminderEnabled", on); }

    // Reads the raw switch. The notifier's own query can turn the switch off when permission is
    // denied, so it would disturb what a test wants to observe.
    std::optional<bool> storedReminders() { return PreferencesSuite::shared()->boolean("weeklyResetReminderEnabled"); }

    static std::string text(Date date) { return *WeeklyResetNotifier::snapshotText(date); }

    int snapshotFileCount() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(container())) {
            if (entry.path().filename().string().starts_with(WeeklyResetNotifier::kSnapshotFilePrefix)) ++count;
        }
        return count;
    }

    // Members are built in this order: the environment first, then the clock and the center, and
    // last the notifier, which takes both and the shared preferences. Moving the notifier up would
    // hand it objects not yet constructed.
    testing::TestEnvironment environment;
    FakeClock clock{Date{800000000}};
    FakeUserNotificationCenter center;
    WeeklyResetNotifier notifier{center, clock, PreferencesSuite::shared()};
};

TEST(WeeklyResetKeysTest, HashesAndFileNamesFollowTheWindowKey) {
    // The well-known SHA-256 value for abc pins the algorithm. File names contain this hash, so a
    // different one would lose sight of the memories already on disk.
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("").size(), 64u);

    // The key is service, connection id in lower case and window, joined by dots; without an id
    // the word legacy takes its place.
    EXPECT_EQ(WeeklyResetNotifier::windowKey(kWork, "Claude", "weekly"),
              "Claude.e621e1f8-c36c-495a-93fc-0c247a3e6e5f.weekly");
    EXPECT_EQ(WeeklyResetNotifier::windowKey(std::nullopt, "Muse Code", "session"), "Muse Code.legacy.session");

    const std::string key = "Claude.e621e1f8-c36c-495a-93fc-0c247a3e6e5f.weekly";
    // Snapshot and lock hash the same key and differ only in the prefix, so each window has its
    // own lock. Hashing also keeps spaces in a service name out of the file name.
    EXPECT_EQ(WeeklyResetNotifier::snapshotFile("/c", key),
              std::filesystem::path("/c/weekly-reset-notification.snapshot.v2." + sha256Hex(key)));
    EXPECT_EQ(WeeklyResetNotifier::lockFile("/c", key),
              std::filesystem::path("/c/weekly-reset-notification.lock.v2." + sha256Hex(key)));
}

TEST(WeeklyResetKeysTest, SnapshotTextIsTheShortestRoundTripNumber) {
    EXPECT_EQ(WeeklyResetNotifier::snapshotText(Date::fromUnix(1700000000)), "1700000000.0");
    EXPECT_EQ(WeeklyResetNotifier::snapshotText(Date::fromUnix(1700000000.25)), "1700000000.25");
    EXPECT_EQ(WeeklyResetNotifier::snapshotText(Date::fromUnix(0)), "0.0");
    // This fraction has no exact binary form, so the text must hold enough digits to give back the
    // identical double; a rounded one would compare unequal to the time it was made from.
    const Date odd = Date::fromUnix(1712345678.123456);
    EXPECT_EQ(WeeklyResetNotifier::parseSnapshotText(*WeeklyResetNotifier::snapshotText(odd)), odd);
    EXPECT_EQ(WeeklyResetNotifier::snapshotText(Date{std::numeric_limits<double>::infinity()}), std::nullopt);
}

// The whole text must be one finite number. Nothing is trimmed, so a single line break or blank
// makes the memory unreadable, and a leading number such as 12 in 12abc does not count.
TEST(WeeklyResetKeysTest, OnlyABareNumberCountsAsRemembered) {
    struct Case {
        std::string text;
        std::optional<double> unix;
    };
    const std::vector<Case> cases{
        {"1700000000.0", 1700000000.0},
        {"1700000000", 1700000000.0},
        {"1.7e9", 1.7e9},
        {"-5.5", -5.5},
        {"1700000000\n", std::nullopt},
        {" 1700000000", std::nullopt},
        {"1700000000 ", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = WeeklyResetNotifier::parseSnapshotText(c.text);
        ASSERT_EQ(parsed.has_value(), c.unix.has_value());
        if (parsed) {
            EXPECT_DOUBLE_EQ(parsed->unixSeconds(), *c.unix);
        }
    }
}

// The rule has two halves: the remembered time must be at or before now, and the reported time
// must be later than it by more than the one-second tolerance. With due 10 seconds ago, due plus 1
// second gives no reset and due plus a week does. Without a readable memory the reported time is
// just stored.
TEST_F(WeeklyResetNotifierTest, ResetIsSeenOnlyOnceTheRememberedTimeHasPassedAndMovedOn) {
    const Date now = clock.now();
    const Date due = now.adding(-10);
    struct Case {
        const char* name;
        std::optional<std::string> rememberedText;
        Date reported;
        bool reset;
        // What the file holds afterwards: the reported time, except in the backwards case, where
        // it lies before the remembered one and the old time stays.
        Date kept;
    };
    const std::vector<Case> cases{
        {"first sight", std::nullopt, now.adding(kWeek), false, now.adding(kWeek)},
        {"same time again while waiting", text(now.adding(100)), now.adding(100), false, now.adding(100)},
        {"rolling window moves later", text(now.adding(100)), now.adding(3700), false, now.adding(3700)},
        {"due but still the old time", text(due), due, false, due},
        {"due and at most one second later", text(due), due.adding(1), false, due.adding(1)},
        {"due and a later time", text(due), due.adding(kWeek), true, due.adding(kWeek)},
        {"remembered exactly now", text(now), now.adding(kWeek), true, now.adding(kWeek)},
        {"reported time goes backwards", text(due), due.adding(-500), false, due},
        {"line break after the number", text(due) + "\n", due.adding(kWeek), false, due.adding(kWeek)},
        {"blanks around the number", " " + text(due) + " ", due.adding(kWeek), false, due.adding(kWeek)},
        {"not a number", std::string("soon"), due.adding(kWeek), false, due.adding(kWeek)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(snapshotPath(kWork, "Codex", "weekly"));
        if (c.rememberedText) remember(kWork, "Codex", "weekly", *c.rememberedText);
        EXPECT_EQ(notifier.consumeWeeklyResets(c.reported, kWork, "Codex", "weekly"), c.reset);
        EXPECT_EQ(stored(kWork, "Codex", "weekly"), text(c.kept));
    }

    struct stat info {};
    ASSERT_EQ(
        ::stat(WeeklyResetNotifier::lockFile(container(), WeeklyResetNotifier::windowKey(kWork, "Codex", "weekly"))
                   .c_str(),
               &info),
        0);
    // The lock file stays after use, readable and writable by its owner alone; the mask drops the
    // file-type bits from st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(WeeklyResetNotifierTest, FirstRefreshStoresEveryDatedWindowAndPostsNothing) {
    setReminders(true);
    notifier.notifyWeeklyResets({{"session", "Session", clock.now().adding(3600)},
                                 {"weekly", "Weekly", clock.now().adding(kWeek)},
                                 {"monthly", "Monthly", std::nullopt}},
                                "Codex", kWork, "Work");
    EXPECT_THAT(center.added(), IsEmpty());
    EXPECT_EQ(stored(kWork, "Codex", "session"), text(clock.now().adding(3600)));
    EXPECT_EQ(stored(kWork, "Codex", "weekly"), text(clock.now().adding(kWeek)));
    EXPECT_EQ(stored(kWork, "Codex", "monthly"), std::nullopt);
    // Session and weekly have dates and leave one file each; monthly has none and must leave no
    // file, hence the count of 2.
    EXPECT_EQ(snapshotFileCount(), 2);
}

TEST_F(WeeklyResetNotifierTest, PostsOneNotificationPerResetWithFreshIdentifiers) {
    setReminders(true);
    const Date firstReset = clock.now().adding(3600);
    const std::vector<ProviderResetWindow> before{{"weekly", "Current week", firstReset}};
    notifier.notifyWeeklyResets(before, "Claude", kWork, "Work");
    notifier.notifyWeeklyResets(before, "Claude", kWork, "Work");
    EXPECT_THAT(center.added(), IsEmpty());

    // The window was due at 3600 seconds, so the clock is now 400 seconds past it. The next call
    // still reports the old time, and a service slow to update must not cause a notification.
    clock.advance(4000);
    notifier.notifyWeeklyResets(before, "Claude", kWork, "Work");  // passed, still the old time
    EXPECT_THAT(center.added(), IsEmpty());

    const std::vector<ProviderResetWindow> after{{"weekly", "Current week", firstReset.adding(kWeek)}};
    notifier.notifyWeeklyResets(after, "Claude", kWork, "Work");
    notifier.notifyWeeklyResets(after, "Claude", kWork, "Work");  // the same reset is reported once
    ASSERT_EQ(center.added().size(), 1u);
    const auto request = center.added()[0];
    EXPECT_EQ(request.title, "Quota reset");
    EXPECT_EQ(request.body, "Claude (Work) \u00b7 Current week quota has reset.");
    EXPECT_TRUE(request.playsDefaultSound);
    ASSERT_THAT(request.identifier, StartsWith("org.pelmark.tallimo.weekly-reset."));
    const std::string uuid = request.identifier.substr(std::string("org.pelmark.tallimo.weekly-reset.").size());
    ASSERT_TRUE(Uuid::parse(uuid));
    EXPECT_EQ(uuid, Uuid::parse(uuid)->uuidString());

    // The next reset of the same window gets a new identifier.
    clock.advance(kWeek + 10);
    notifier.notifyWeeklyResets({{"weekly", "Current week", firstReset.adding(2 * kWeek)}}, "Claude", kWork, "Work");
    ASSERT_EQ(center.added().size(), 2u);
    EXPECT_NE(center.added()[1].identifier, request.identifier);
}

TEST_F(WeeklyResetNotifierTest, SingleWindowEntryNamesTheServiceAloneWithoutConnectionName) {
    setReminders(true);
    const Date reset = clock.now().adding(60);
    // Without a reset date the call leaves no memory behind. The two optionals after the date are
    // connection id and connection name; then come service, window key and window label.
    notifier.notifyWeeklyReset(std::nullopt, kWork, std::nullopt, "Grok", "credits", "Monthly credits");
    EXPECT_EQ(stored(kWork, "Grok", "credits"), std::nullopt);

    notifier.notifyWeeklyReset(reset, std::nullopt, std::nullopt, "Grok", "credits", "Monthly credits");
    clock.advance(120);
    notifier.notifyWeeklyReset(reset.adding(30 * 86400), std::nullopt, std::nullopt, "Grok", "credits",
                               "Monthly credits");
    ASSERT_EQ(center.added().size(), 1u);
    EXPECT_EQ(center.added()[0].body, "Grok \u00b7 Monthly credits quota has reset.");
    EXPECT_TRUE(stored(std::nullopt, "Grok", "credits"));
}

TEST_F(WeeklyResetNotifierTest, ConnectionsOfOneServiceKeepSeparateMemories) {
    setReminders(true);
    const Date workReset = clock.now().adding(100);
    const Date homeReset = clock.now().adding(5000);
    notifier.notifyWeeklyResets({{"weekly", "Weekly", workReset}}, "Codex", kWork, "Work");
    notifier.notifyWeeklyResets({{"weekly", "Weekly", homeReset}}, "Codex", kHome, "Home");
    EXPECT_NE(snapshotPath(kWork, "Codex", "weekly"), snapshotPath(kHome, "Codex", "weekly"));

    clock.advance(6000);
    notifier.notifyWeeklyResets({{"weekly", "Weekly", workReset.adding(kWeek)}}, "Codex", kWork, "Work");
    notifier.notifyWeeklyResets({{"weekly", "Weekly", homeReset.adding(kWeek)}}, "Codex", kHome, "Home");
    ASSERT_EQ(center.added().size(), 2u);
    EXPECT_EQ(center.added()[0].body, "Codex (Work) \u00b7 Weekly quota has reset.");
    EXPECT_EQ(center.added()[1].body, "Codex (Home) \u00b7 Weekly quota has reset.");
}

// The switch is never set before the first calls, which counts as off. Memory moves on regardless,
// so a reset that passes while off is used up and turning reminders on later does not bring it
// back.
TEST_F(WeeklyResetNotifierTest, ResetsWhileSwitchedOffAreRecordedButNeverPostedLater) {
    const Date reset = clock.now().adding(100);
    notifier.notifyWeeklyResets({{"weekly", "Weekly", reset}}, "Kimi", kWork, "Work");
    clock.advance(200);
    notifier.notifyWeeklyResets({{"weekly", "Weekly", reset.adding(kWeek)}}, "Kimi", kWork, "Work");
    EXPECT_THAT(center.added(), IsEmpty());
    EXPECT_EQ(stored(kWork, "Kimi", "weekly"), text(reset.adding(kWeek)));

    setReminders(true);
    notifier.notifyWeeklyResets({{"weekly", "Weekly", reset.adding(kWeek)}}, "Kimi", kWork, "Work");
    EXPECT_THAT(center.added(), IsEmpty());

    // Now at 605000 seconds with the remembered reset at 604900, so the next reported time counts
    // as a fresh reset and is posted.
    clock.advance(kWeek);
    notifier.notifyWeeklyResets({{"weekly", "Weekly", reset.adding(2 * kWeek)}}, "Kimi", kWork, "Work");
    EXPECT_EQ(center.added().size(), 1u);
}

TEST_F(WeeklyResetNotifierTest, UnauthorizedOrFailedPostsLeaveThePreferenceAndAreNotRepeated) {
    setReminders(true);
    const Date reset = clock.now().adding(100);
    const std::vector<ProviderResetWindow> windows{{"session", "Session", reset}, {"weekly", "Weekly", reset}};
    notifier.notifyWeeklyResets(windows, "GLM", kWork, "Work");
    clock.advance(200);

    center.setStatus(Status::denied);
    // The session reset is consumed although nothing can be posted. Posting leaves the switch
    // alone when permission is denied, unlike weeklyResetRemindersEnabled(), which turns it off.
    notifier.notifyWeeklyResets({{"session", "Session", reset.adding(3600)}}, "GLM", kWork, "Work");
    EXPECT_THAT(center.added(), IsEmpty());
    EXPECT_EQ(storedReminders(), true);

    center.setStatus(Status::provisional);
    center.setAddFails(true);
    notifier.notifyWeeklyResets({{"weekly", "Weekly", reset.adding(kWeek)}}, "GLM", kWork, "Work");
    // The memory moves on even though posting failed; that is why the last call, with posting
    // working again, finds nothing new.
    EXPECT_EQ(stored(kWork, "GLM", "weekly"), text(reset.adding(kWeek)));

    center.setAddFails(false);
    notifier.notifyWeeklyResets({{"session", "Session", reset.adding(3600)}, {"weekly", "Weekly", reset.adding(kWeek)}},
                                "GLM", kWork, "Work");
    EXPECT_THAT(center.added(), IsEmpty());
}

TEST_F(WeeklyResetNotifierTest, MissingContainerOrSuiteMeansNothingIsStoredOrPosted) {
    const Date reset = clock.now().adding(100);
    setReminders(true);
    notifier.notifyWeeklyResets({{"weekly", "Weekly", reset}}, "Cursor", kWork, "Work");
    clock.advance(200);

    Container::simulateMissingContainerForTesting(true);
    // With no container the reset cannot be recorded, so it is not reported either; the file seen
    // afterwards still holds the old time.
    EXPECT_FALSE(notifier.consumeWeeklyResets(reset.adding(kWeek), kWork, "Cursor", "weekly"));
    Container::simulateMissingContainerForTesting(false);
    EXPECT_EQ(stored(kWork, "Cursor", "weekly"), text(reset));

    // Without a shared suite the reminders are off, whatever the other suite says.
    WeeklyResetNotifier withoutSuite{center, clock, nullptr};
    // The switch reads as off without a suite, but the container is there, so the reset is still
    // consumed and the stored time moves on.
    withoutSuite.notifyWeeklyResets({{"weekly", "Weekly", reset.adding(kWeek)}}, "Cursor", kWork, "Work");
    EXPECT_THAT(center.added(), IsEmpty());
    EXPECT_EQ(stored(kWork, "Cursor", "weekly"), text(reset.adding(kWeek)));
    EXPECT_FALSE(withoutSuite.weeklyResetRemindersEnabled());
    EXPECT_EQ(withoutSuite.enableWeeklyResetReminders(), WeeklyResetReminderEnableResult::enabled);
}

TEST_F(WeeklyResetNotifierTest, ConcurrentCallersReportOneResetOnce) {
    const Date due = clock.now().adding(-10);
    remember(kWork, "Claude", "weekly", text(due));
    std::atomic<int> resets = 0;
    {
        // The inner block matters: leaving it destroys the vector, and a jthread joins on
        // destruction, so resets is read only after all eight callers are done.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                // The first caller to see the due time replaces it with one a week later, which is
                // not due, so the other seven must get false. That holds only if reading and
                // storing happen as one step for each window.
                if (notifier.consumeWeeklyResets(due.adding(kWeek), kWork, "Claude", "weekly")) ++resets;
            });
        }
    }
    EXPECT_EQ(resets.load(), 1);
    EXPECT_EQ(stored(kWork, "Claude", "weekly"), text(due.adding(kWeek)));
}

TEST_F(WeeklyResetNotifierTest, SwitchingOnFollowsThePermission) {
    using Answer = FakeUserNotificationCenter::AuthorizationAnswer;
    using Result = WeeklyResetReminderEnableResult;
    struct Case {
        const char* name;
        Status status;
        // Set against the expected result in the rows that must not ask: the authorized and
        // provisional rows would fail, and the denied and ephemeral ones would succeed, if the
        // question were put after all.
        Answer answer;
        Result result;
        bool stored;
        int questions;
    };
    const std::vector<Case> cases{
        {"authorized", Status::authorized, Answer::fail, Result::enabled, true, 0},
        {"provisional", Status::provisional, Answer::fail, Result::enabled, true, 0},
        {"denied", Status::denied, Answer::grant, Result::denied, false, 0},
        {"ephemeral", Status::ephemeral, Answer::grant, Result::denied, false, 0},
        {"never asked, granted", Status::notDetermined, Answer::grant, Result::enabled, true, 1},
        {"never asked, refused", Status::notDetermined, Answer::refuse, Result::denied, false, 1},
        {"never asked, asking fails", Status::notDetermined, Answer::fail, Result::failed, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUserNotificationCenter permissions(c.status);
        permissions.setAuthorizationAnswer(c.answer);
        WeeklyResetNotifier subject(permissions, clock, PreferencesSuite::shared());
        // Starts from the opposite of the expected value, so the test sees enabling write true and
        // also write false.
        setReminders(!c.stored);
        EXPECT_EQ(subject.enableWeeklyResetReminders(), c.result);
        EXPECT_EQ(storedReminders(), c.stored);
        EXPECT_EQ(permissions.authorizationRequests(), c.questions);
        // Pending reminders are removed in just the cases where switching on did not succeed.
        EXPECT_EQ(permissions.removedPending().empty(), c.stored);
    }
}

TEST_F(WeeklyResetNotifierTest, StateAndSwitchingOff) {
    // A switch that is off answers by itself, without a query to the notification center.
    EXPECT_FALSE(notifier.weeklyResetRemindersEnabled());
    EXPECT_EQ(center.statusQueries(), 0);

    setReminders(true);
    EXPECT_TRUE(notifier.weeklyResetRemindersEnabled());

    notifier.disableWeeklyResetReminders();
    EXPECT_EQ(storedReminders(), false);
    EXPECT_THAT(center.removedPending(), ElementsAre("org.pelmark.tallimo.weekly-reset"));
    // Only pending notifications are withdrawn; those already shown stay.
    EXPECT_THAT(center.removedDelivered(), IsEmpty());

    // No notification service answers for one query: the switch stays on, only nothing can be
    // shown now; when the service is back, reminders are shown again.
    setReminders(true);
    center.setStatus(Status::unavailable);
    EXPECT_EQ(notifier.weeklyResetReminderState(), (WeeklyResetReminderState{true, false}));
    EXPECT_EQ(storedReminders(), true);
    EXPECT_THAT(center.removedPending(), ElementsAre("org.pelmark.tallimo.weekly-reset"));
    center.setStatus(Status::authorized);
    EXPECT_EQ(notifier.weeklyResetReminderState(), (WeeklyResetReminderState{true, true}));

    // Permission withdrawn in the desktop's settings: the next query turns the switch off.
    center.setStatus(Status::denied);
    EXPECT_FALSE(notifier.weeklyResetRemindersEnabled());
    EXPECT_EQ(storedReminders(), false);
}

}  // namespace
}  // namespace tallimo
