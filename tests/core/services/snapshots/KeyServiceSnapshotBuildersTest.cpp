/*
 * Checks the snapshot builders for GLM, MiniMax, Qoder and DeepSeek, which turn a usage record
 * into ordered rows and typed fields. Most tests build a record, call the matching snapshotFor
 * function and compare row ids first, then single rows and fields. GLM and MiniMax also take a
 * clock, because their reset texts depend on the current day; Qoder and DeepSeek get only the
 * update time, locale and zone. The fixture supplies a fresh fake clock for each test, so
 * advancing it in one test does not affect another.
 */
#include "core/services/snapshots/KeyServiceSnapshotBuilders.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"
#include "tests/core/services/snapshots/UsageInfoRowPrinter.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

// Reset times in these tests are offsets from this moment, so moving it changes expected texts
// such as "Today 11:00".
const Date kKeyServiceNow = Date::fromUnix(1772704800);  // 2026-03-05 10:00 UTC
const Date kUpdated = Date::fromUnix(1772704740);        // a minute earlier

// Keeps the order of the rows, so comparing the result with a list also catches moved, missing and
// extra rows.
std::vector<std::string> keyServiceIds(const ConnectionUsageSnapshot& snapshot) {
    std::vector<std::string> ids;
    for (const auto& row : snapshot.rows) ids.push_back(row.id);
    return ids;
}

// Returns a pointer into snapshot.rows, valid only while that snapshot lives and its rows stay
// unchanged, so pass a named snapshot rather than a temporary. An id that is absent gives nullptr.
const UsageInfoRow* keyServiceRow(const ConnectionUsageSnapshot& snapshot, const std::string& id) {
    for (const auto& row : snapshot.rows)
        if (row.id == id) return &row;
    return nullptr;
}

class KeyServiceSnapshotBuildersTest : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so the locale is set after environment_ has
    // been set up.
    KeyServiceSnapshotBuildersTest() { setCurrentLocaleForTesting("en_US"); }

    testing::TestEnvironment environment_;
    testing::FakeClock clock_{kKeyServiceNow};
};

// Fields every builder of this family sets the same way.
void expectBase(const ConnectionUsageSnapshot& snapshot, std::optional<Date> updated) {
    EXPECT_FALSE(snapshot.isLoading);
    EXPECT_FALSE(snapshot.errorMessage);
    EXPECT_EQ(snapshot.lastUpdated, updated);
    EXPECT_EQ(snapshot.resetCredits, 0);
    EXPECT_TRUE(snapshot.availableResetCredits.empty());
    // Guards the back() call below, which is undefined on an empty vector. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_FALSE(snapshot.rows.empty());
    // The locale and zone are fixed here, so this helper fits only snapshots built with "en_US"
    // and "UTC". The tests that vary them compare the updated row themselves.
    EXPECT_EQ(snapshot.rows.back(), UsageInfoRow::updatedRow(updated, "en_US", "UTC"));
}

TEST_F(KeyServiceSnapshotBuildersTest, GLMFullRecord) {
    // The windows are given in the order weekly, session, MCP. Their resets are at 11:00, at 10:10
    // and unknown, so the headline reset and the nearest reset differ.
    const GLMUsage glm{"Pro", GLMUsageWindow{42.5, kKeyServiceNow.adding(3600)},
                       GLMUsageWindow{120, kKeyServiceNow.adding(600)}, GLMUsageWindow{7, std::nullopt}};
    const auto snapshot = snapshotForGLM(glm, kUpdated, "en_US", "UTC", clock_);

    expectBase(snapshot, kUpdated);
    EXPECT_EQ(keyServiceIds(snapshot), (std::vector<std::string>{"plan", "weekly", "weekly-reset", "session",
                                                                 "session-reset", "mcp", "mcp-reset", "updated"}));
    EXPECT_EQ(snapshot.rows[0], (UsageInfoRow{"plan", "Plan", "Pro", std::nullopt, std::nullopt}));
    // Both halves round up: 42.5 shows as 43% and the remaining 57.5 as 58%.
    EXPECT_EQ(snapshot.rows[1], (UsageInfoRow{"weekly", "Weekly", "43%", "58%", std::nullopt}));
    EXPECT_EQ(snapshot.rows[2],
              (UsageInfoRow{"weekly-reset", "Weekly \u00b7 Reset at", "Today 11:00", std::nullopt, std::nullopt}));
    // Usage above 100 is shown as it is, while the remaining share stops at 0% instead of reading
    // -20%.
    EXPECT_EQ(snapshot.rows[3], (UsageInfoRow{"session", "5-hour limit", "120%", "0%", std::nullopt}));
    EXPECT_EQ(snapshot.rows[5], (UsageInfoRow{"mcp", "MCP", "7%", "93%", std::nullopt}));
    EXPECT_EQ(snapshot.rows[6].label, "MCP \u00b7 Reset at");
    // A window without a reset time still gets its reset row.
    EXPECT_EQ(snapshot.rows[6].value, "Unknown");

    EXPECT_EQ(snapshot.segmentLabel, "Weekly");
    EXPECT_EQ(snapshot.usedPercent, 42.5);
    EXPECT_EQ(snapshot.weeklyUsedPercent, 42.5);
    // The typed field keeps the 120 too, so readers of it must expect values above 100.
    EXPECT_EQ(snapshot.sessionUsedPercent, 120);
    EXPECT_EQ(snapshot.mcpUsedPercent, 7);
    EXPECT_EQ(snapshot.mcpResetAt, std::nullopt);
    EXPECT_EQ(snapshot.resetAt, kKeyServiceNow.adding(3600));
    // The session reset at 10:10 comes before the weekly one at 11:00, although the weekly window
    // supplies resetAt.
    EXPECT_EQ(snapshot.nearestResetAt, kKeyServiceNow.adding(600));
    // An optional tests true when it holds a value, even zero, so this line demands that all three
    // are unset.
    EXPECT_FALSE(snapshot.shortWindowSeconds || snapshot.primaryWindowSeconds || snapshot.monthlyUsedPercent);
    EXPECT_FALSE(snapshot.miniMaxUsage || snapshot.qoderUsage || snapshot.deepSeekBalance);
}

// GLM and MiniMax share the rule that the session window becomes the headline without a weekly one.
TEST_F(KeyServiceSnapshotBuildersTest, SessionOnlyRecordsMakeTheSessionTheHeadline) {
    const Date sessionReset = kKeyServiceNow.adding(900);
    const std::vector<std::pair<const char*, ConnectionUsageSnapshot>> cases = {
        {"GLM", snapshotForGLM(GLMUsage{std::nullopt, std::nullopt, GLMUsageWindow{30, sessionReset}, std::nullopt},
                               kUpdated, "en_US", "UTC", clock_)},
        {"MiniMax",
         snapshotForMiniMax(MiniMaxUsage{std::nullopt, std::nullopt, MiniMaxUsageWindow{30, sessionReset}, false},
                            kUpdated, "en_US", "UTC", clock_)},
    };
    for (const auto& [name, snapshot] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(snapshot.segmentLabel, "5-hour limit");
        EXPECT_EQ(snapshot.usedPercent, 30);
        // The 30 moves into usedPercent and is not repeated here, so a reader sees a session value
        // only when another window leads.
        EXPECT_EQ(snapshot.sessionUsedPercent, std::nullopt);
        EXPECT_EQ(snapshot.weeklyUsedPercent, std::nullopt);
        EXPECT_EQ(snapshot.resetAt, sessionReset);
        // With a single window both reset fields hold the same time.
        EXPECT_EQ(snapshot.nearestResetAt, sessionReset);
        EXPECT_EQ(keyServiceIds(snapshot), (std::vector<std::string>{"session", "session-reset", "updated"}));
    }
}

TEST_F(KeyServiceSnapshotBuildersTest, EmptyFixedWindowRecordsHaveOnlyTheUpdatedRow) {
    const auto glm = snapshotForGLM(GLMUsage{}, std::nullopt, "en_US", "UTC", clock_);
    expectBase(glm, std::nullopt);
    EXPECT_EQ(keyServiceIds(glm), std::vector<std::string>{"updated"});
    EXPECT_EQ(glm.rows.back().value, "Waiting for first update");
    // The label falls back to the session's even when no window exists at all, so a label does not
    // prove that there is a percentage.
    EXPECT_EQ(glm.segmentLabel, "5-hour limit");
    EXPECT_FALSE(glm.usedPercent || glm.resetAt || glm.nearestResetAt);

    const auto miniMax = snapshotForMiniMax(MiniMaxUsage{}, kUpdated, "en_US", "UTC", clock_);
    EXPECT_EQ(keyServiceIds(miniMax), std::vector<std::string>{"updated"});
    // The record is attached to the snapshot even when it is empty.
    EXPECT_EQ(miniMax.miniMaxUsage, MiniMaxUsage{});
}

TEST_F(KeyServiceSnapshotBuildersTest, MiniMaxRows) {
    struct Case {
        const char* name;
        MiniMaxUsage usage;
        std::vector<std::string> ids;
        // Expected headline reset. It follows the leading window, so it can be empty while the
        // session reset is known.
        std::optional<Date> resetAt;
    };
    const Date weeklyReset = kKeyServiceNow.adding(86400 * 2);
    const Date sessionReset = kKeyServiceNow.adding(3600);
    // Built field by field: GCC 12 at -O3 misreads a disengaged std::optional<std::string> inside a
    // braced array element as read before it is set.
    const auto usage = [&](bool withPlan, std::optional<MiniMaxUsageWindow> weekly, bool unlimited) {
        MiniMaxUsage value;
        if (withPlan) value.plan = "Max";
        value.weekly = weekly;
        value.session = MiniMaxUsageWindow{50, sessionReset};
        value.weeklyUnlimited = unlimited;
        return value;
    };
    const std::vector<Case> cases = {
        {"both windows",
         usage(true, MiniMaxUsageWindow{10, weeklyReset}, false),
         {"plan", "weekly", "weekly-reset", "session", "session-reset", "updated"},
         weeklyReset},
        {"unlimited weekly",
         usage(true, std::nullopt, true),
         {"plan", "weekly-unlimited", "session", "session-reset", "updated"},
         sessionReset},
        // The weekly window leads even when its reset time is unknown.
        {"weekly without reset",
         usage(false, MiniMaxUsageWindow{10, std::nullopt}, false),
         {"weekly", "weekly-reset", "session", "session-reset", "updated"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto snapshot = snapshotForMiniMax(c.usage, kUpdated, "en_US", "UTC", clock_);
        expectBase(snapshot, kUpdated);
        EXPECT_EQ(keyServiceIds(snapshot), c.ids);
        EXPECT_EQ(snapshot.resetAt, c.resetAt);
        // The session's 11:00 is nearest in all three cases: the weekly reset is two days off,
        // absent or unknown.
        EXPECT_EQ(snapshot.nearestResetAt, sessionReset);
        EXPECT_EQ(snapshot.miniMaxUsage, c.usage);
    }
    // Uses the position in the list above, so reordering the cases changes what is checked here
    // and for "both windows" below.
    const auto unlimited = snapshotForMiniMax(cases[1].usage, kUpdated, "en_US", "UTC", clock_);
    EXPECT_EQ(*keyServiceRow(unlimited, "weekly-unlimited"),
              (UsageInfoRow{"weekly-unlimited", "Weekly", "Unlimited", std::nullopt, std::nullopt}));
    // An unlimited week has no percentage to show, so the session window leads, although the
    // weekly row is listed before it.
    EXPECT_EQ(unlimited.segmentLabel, "5-hour limit");
    const auto both = snapshotForMiniMax(cases[0].usage, kUpdated, "en_US", "UTC", clock_);
    EXPECT_EQ(both.segmentLabel, "Weekly");
    EXPECT_EQ(both.usedPercent, 10);
    EXPECT_EQ(both.sessionUsedPercent, 50);
    // Two days after 5 March 10:00 is 7 March 10:00, written as the day count and the clock time.
    EXPECT_EQ(keyServiceRow(both, "weekly-reset")->value, "2d 10:00");
}

TEST_F(KeyServiceSnapshotBuildersTest, QoderRowsAcrossLocales) {
    QoderUsage usage;
    usage.userID = "u1";
    usage.plan = "Pro";
    usage.usedPercent = 12.5;
    usage.expiresAt = Date::fromUnix(1772719620);  // 2026-03-05 14:07 UTC
    // The plan quota lacks its used count and the add-on quota its remaining count, so each row
    // has one gap to show.
    usage.quotas = {QoderQuota{QoderQuota::Kind::plan, std::nullopt, 2000, 1234.567, std::nullopt},
                    QoderQuota{QoderQuota::Kind::addOn, 5, 10, std::nullopt, 50}};

    struct Case {
        const char* locale;
        const char* timeZone;
        const char* remaining;
        // The date follows the given locale and zone: 14:07 UTC is 2:07 PM in the English form and
        // 15:07 in Berlin. Only the English form has the narrow no-break space before PM.
        const char* expires;
    };
    const Case cases[] = {
        {"en_US", "UTC", "1,234.57", "Mar 5, 2026, 2:07\u202fPM"},
        // The credits are counted beside English words.
        {"de_DE", "Europe/Berlin", "1,234.57", "05.03.2026, 15:07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const auto snapshot = snapshotForQoder(usage, kUpdated, c.locale, c.timeZone);
        EXPECT_EQ(keyServiceIds(snapshot),
                  (std::vector<std::string>{"plan", "qoder-plan", "qoder-addOn", "expires", "updated"}));
        EXPECT_EQ(snapshot.rows[1], (UsageInfoRow{"qoder-plan", "Plan Credits", "\u2014", c.remaining, std::nullopt}));
        // A missing count becomes a dash. It is not worked out from the others: 10 minus 5 would
        // give 5, yet the remaining text stays a dash.
        EXPECT_EQ(snapshot.rows[2], (UsageInfoRow{"qoder-addOn", "Add-on Credits", "5", "\u2014", std::nullopt}));
        EXPECT_EQ(snapshot.rows[3], (UsageInfoRow{"expires", "Expires at", c.expires, std::nullopt, std::nullopt}));
        EXPECT_EQ(snapshot.rows[4], UsageInfoRow::updatedRow(kUpdated, c.locale, c.timeZone));
        EXPECT_EQ(snapshot.segmentLabel, "Credits");
        // Taken from the record's own percentage, not from the add-on quota's 50.
        EXPECT_EQ(snapshot.usedPercent, 12.5);
        EXPECT_EQ(snapshot.qoderUsage, usage);
        EXPECT_FALSE(snapshot.resetAt || snapshot.weeklyUsedPercent || snapshot.sessionUsedPercent);
    }
}

TEST_F(KeyServiceSnapshotBuildersTest, QoderWithEmptyPlanAndNoExpiry) {
    QoderUsage usage;
    usage.quotas = {QoderQuota{QoderQuota::Kind::organization, 1, 2, 1, 50}};
    const auto snapshot = snapshotForQoder(usage, kUpdated, "en_US", "UTC");
    // The plan row is always there, even for an empty plan; planName then treats it as none.
    EXPECT_EQ(keyServiceIds(snapshot), (std::vector<std::string>{"plan", "qoder-organization", "updated"}));
    EXPECT_EQ(snapshot.rows[0].value, "");
    EXPECT_EQ(snapshot.planName(), std::nullopt);
    EXPECT_EQ(snapshot.rows[1].label, "Organization Credits");
    // The quota has 50 percent, but the record itself has none, and the quota does not stand in
    // for it.
    EXPECT_EQ(snapshot.usedPercent, std::nullopt);
}

TEST_F(KeyServiceSnapshotBuildersTest, DeepSeekRows) {
    struct Case {
        const char* name;
        bool available;
        const char* locale;
        const char* granted;
        const char* toppedUp;
        // The availability row is added only for an unavailable balance; the two amounts are shown
        // either way.
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"available", true, "en_US", "CN\u00a510.00", "CN\u00a51,100.50", {"granted", "topped-up", "updated"}},
        {"unavailable",
         false,
         "en_US",
         "CN\u00a510.00",
         "CN\u00a51,100.50",
         {"granted", "topped-up", "availability", "updated"}},
        {"beside English words on a German desktop",
         true,
         "de_DE",
         "CN\u00a510.00",
         "CN\u00a51,100.50",
         {"granted", "topped-up", "updated"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 1110.50 is the sum of the 10 granted and the 1100.5 topped up. Only the two parts become
        // rows, in the order granted, then topped up. Each parse result is dereferenced unchecked,
        // so the literals must be valid decimals.
        const DeepSeekBalance balance{"CNY", *Decimal::fromPlainText("1110.50"), *Decimal::fromPlainText("10"),
                                      *Decimal::fromPlainText("1100.5"), c.available};
        const auto snapshot = snapshotForDeepSeek(balance, kUpdated, c.locale, "UTC");
        EXPECT_EQ(keyServiceIds(snapshot), c.ids);
        // Amounts are written with two decimals and English grouping in both locales: 10 gives
        // 10.00 and 1100.5 gives 1,100.50.
        EXPECT_EQ(snapshot.rows[0], (UsageInfoRow{"granted", "Granted", c.granted, std::nullopt, std::nullopt}));
        EXPECT_EQ(snapshot.rows[1], (UsageInfoRow{"topped-up", "Topped", c.toppedUp, std::nullopt, std::nullopt}));
        EXPECT_EQ(snapshot.segmentLabel, "Total balance");
        EXPECT_EQ(snapshot.deepSeekBalance, balance);
        EXPECT_FALSE(snapshot.usedPercent || snapshot.resetAt);
        EXPECT_EQ(snapshot.rows.back(), UsageInfoRow::updatedRow(kUpdated, c.locale, "UTC"));
    }
    const DeepSeekBalance unavailable{"USD", {}, {}, {}, false};
    const auto snapshot = snapshotForDeepSeek(unavailable, kUpdated, "en_US", "UTC");
    EXPECT_EQ(
        *keyServiceRow(snapshot, "availability"),
        (UsageInfoRow{"availability", "Status", "Balance unavailable for API calls", std::nullopt, std::nullopt}));
    // Default decimals are zero and still produce an amount, in the currency of the record.
    EXPECT_EQ(snapshot.rows[0].value, "$0.00");
}

TEST_F(KeyServiceSnapshotBuildersTest, ResetTextsFollowTheClockAndTheGivenZone) {
    // 23:30 UTC on 5 March is 00:30 on 6 March in Berlin: "Today" in UTC, the next day in Berlin.
    // The reset's sentence has no German translation, so its time reads in English.
    const GLMUsage glm{std::nullopt, GLMUsageWindow{1, kKeyServiceNow.adding(3600 * 13 + 1800)}, std::nullopt,
                       std::nullopt};
    // Without a plan the weekly row comes first, so index 1 is its reset row.
    EXPECT_EQ(snapshotForGLM(glm, kUpdated, "de_DE", "UTC", clock_).rows[1].value, "Today 23:30");
    EXPECT_EQ(snapshotForGLM(glm, kUpdated, "de_DE", "Europe/Berlin", clock_).rows[1].value, "1d 00:30");
    // A day later the same reset is "Today" and, a day after that, in the past.
    clock_.advance(86400);
    // It is now 11:00 on 6 March in Berlin, more than ten hours after the reset. The text still
    // says "Today" because calendar days are compared, not instants.
    EXPECT_EQ(snapshotForGLM(glm, kUpdated, "de_DE", "Europe/Berlin", clock_).rows[1].value, "Today 00:30");
    // The advances add up, so the order of these checks matters: it is now 7 March, and a reset on
    // an earlier day reads as unknown.
    clock_.advance(86400);
    EXPECT_EQ(snapshotForGLM(glm, kUpdated, "en_US", "UTC", clock_).rows[1].value, "Unknown");
}

}  // namespace
}  // namespace tallimo
