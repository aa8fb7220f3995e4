/*
 * Checks how ClaudeSnapshotBuilder::build maps a usage response to rows, headline numbers and
 * reset times. Tests fill a ClaudeUsageResponse through window(), pass it to the fixture's
 * build(), which supplies a fixed time and default locale and zone, and look at the result by row
 * id. Expected texts such as "Today 08:00" depend on that fixed time, so moving kClaudeNow means
 * revisiting them. Table-driven cases cover missing windows and the extra usage rows.
 */
#include "core/services/snapshots/ClaudeSnapshotBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/Text.h"
#include "core/services/snapshots/SnapshotFormatting.h"
#include "tests/core/services/snapshots/SnapshotTesting.h"

namespace tallimo {
namespace {

const Date kClaudeNow = testing::utc(2026, 3, 10, 6);

// The reset is passed as text, not as a Date, so a test can hand the builder something unparsable.
// An absent utilization here is a different input from an absent window, and the cases below use
// both.
ClaudeUsageWindow window(std::optional<double> utilization, std::optional<std::string> resetsAt = std::nullopt) {
    return ClaudeUsageWindow{utilization, std::move(resetsAt)};
}

// The locale is set through a free function rather than held in the fixture, so it would outlive a
// test; SetUp and TearDown therefore both set it.
class ClaudeSnapshotBuilderTest : public ::testing::Test {
protected:
    void SetUp() override { setCurrentLocaleForTesting("en_US"); }
    void TearDown() override { setCurrentLocaleForTesting(""); }

    static ConnectionUsageSnapshot build(const ClaudeUsageResponse& response, const std::string& email = "",
                                         const std::string& organization = "", const std::string& locale = "en_US",
                                         const std::string& timeZone = "UTC") {
        // The same fixed instant fills both time arguments, which keeps day-relative texts
        // independent of the machine's clock.
        return ClaudeSnapshotBuilder::build(response, email, organization, kClaudeNow, locale, timeZone, kClaudeNow);
    }
};

TEST_F(ClaudeSnapshotBuilderTest, AllWindowsInTableOrderWithResetRows) {
    ClaudeUsageResponse response;
    response.fiveHour = window(12.4, "2026-03-10T08:00:00.250Z");
    response.sevenDay = window(100.4, "2026-03-13T06:00:00Z");
    // Windows without a reset time get no reset row here: "oauth", "sonnet" and "cowork" stand
    // alone in the expected ids. Cowork is also filled before Fable but listed after it, so row
    // order comes from the builder.
    response.sevenDayOAuthApps = window(1);
    response.sevenDayOpus = window(2, "2026-03-12T06:00:00Z");
    response.sevenDaySonnet = window(3);
    response.sevenDayCowork = window(4);
    response.sevenDayFable = window(55, "2026-03-11T06:00:00Z");

    const auto snapshot = build(response, "me@example.com", "Acme");

    EXPECT_EQ(testing::rowIds(snapshot),
              (std::vector<std::string>{"email", "org", "session", "session-reset", "week", "week-reset", "oauth",
                                        "opus", "opus-reset", "sonnet", "fable", "fable-reset", "cowork", "updated"}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "email"),
              (UsageInfoRow{"email", "Email", "me@example.com", std::nullopt, std::nullopt}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "org"),
              (UsageInfoRow{"org", "Organization", "Acme", std::nullopt, std::nullopt}));
    // Used and remaining are rounded separately: 12.4 gives 12%, and 100 - 12.4 = 87.6 gives 88%.
    EXPECT_EQ(*testing::rowWithId(snapshot, "session"),
              (UsageInfoRow{"session", "Current session", "12%", "88%", std::nullopt}));
    EXPECT_EQ(*testing::rowWithId(snapshot, "session-reset"),
              (UsageInfoRow{"session-reset", "Reset at", "Today 08:00", std::nullopt, std::nullopt}));
    // Usage above the quota leaves 0% remaining, not a negative number.
    EXPECT_EQ(*testing::rowWithId(snapshot, "week"),
              (UsageInfoRow{"week", "Current week", "100%", "0%", std::nullopt}));
    EXPECT_EQ(testing::rowWithId(snapshot, "oauth")->label, "Current week \u00b7 OAuth apps");
    EXPECT_EQ(testing::rowWithId(snapshot, "cowork")->label, "Current week \u00b7 Cowork");
    EXPECT_EQ(testing::rowWithId(snapshot, "fable")->label, "Current week \u00b7 Fable");

    EXPECT_EQ(snapshot.segmentLabel, "Weekly");
    // Headline fields keep the unrounded value, while the row text for the same window reads
    // "100%".
    EXPECT_EQ(snapshot.usedPercent, 100.4);
    EXPECT_EQ(snapshot.weeklyUsedPercent, 100.4);
    EXPECT_EQ(snapshot.sessionUsedPercent, 12.4);
    EXPECT_EQ(snapshot.resetAt, testing::utc(2026, 3, 13, 6));
    // The quarter second comes from ".250Z" in the input, so fractions must survive parsing even
    // though the row text shows only minutes.
    EXPECT_EQ(snapshot.nearestResetAt, testing::utc(2026, 3, 10, 8).adding(0.25));
    EXPECT_EQ(snapshot.fableUsedPercent, 55);
    EXPECT_EQ(snapshot.fableResetAt, testing::utc(2026, 3, 11, 6));
    EXPECT_EQ(snapshot.resetCredits, 0);
    EXPECT_FALSE(snapshot.monthlyUsedPercent);
    EXPECT_FALSE(snapshot.apiUsedPercent);
}

// Each case sets only the two main windows. The week supplies the headline when it has a
// utilization, otherwise the session does, and with neither the label is "Usage" and the numbers
// stay empty.
TEST_F(ClaudeSnapshotBuilderTest, HeadlineFallsBackFromWeekToSession) {
    struct Case {
        const char* name;
        std::optional<ClaudeUsageWindow> fiveHour;
        std::optional<ClaudeUsageWindow> sevenDay;
        std::vector<std::string> rows;
        std::string segmentLabel;
        std::optional<double> usedPercent;
        std::optional<Date> resetAt;
        std::optional<Date> nearestResetAt;
    };
    // The second case has a valid reset but no utilization, and that reset must not leak into any
    // field. In the last case "next tuesday" cannot be read as a time, so there is no "week-reset"
    // row; the headline keeps the week's 60% but borrows the session's 08:00 reset.
    const std::vector<Case> cases = {
        {"nothing reported",
         std::nullopt,
         std::nullopt,
         {"unavailable", "updated"},
         "Usage",
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"a window without utilization counts as absent",
         std::nullopt,
         window(std::nullopt, "2026-03-13T06:00:00Z"),
         {"unavailable", "updated"},
         "Usage",
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"only the session",
         window(30, "2026-03-10T08:00:00Z"),
         std::nullopt,
         {"session", "session-reset", "updated"},
         "Session",
         30,
         testing::utc(2026, 3, 10, 8),
         testing::utc(2026, 3, 10, 8)},
        {"unreadable weekly reset takes the session's",
         window(30, "2026-03-10T08:00:00Z"),
         window(60, "next tuesday"),
         {"session", "session-reset", "week", "updated"},
         "Weekly",
         60,
         testing::utc(2026, 3, 10, 8),
         testing::utc(2026, 3, 10, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeUsageResponse response;
        response.fiveHour = c.fiveHour;
        response.sevenDay = c.sevenDay;
        const auto snapshot = build(response);
        EXPECT_EQ(testing::rowIds(snapshot), c.rows);
        EXPECT_EQ(snapshot.segmentLabel, c.segmentLabel);
        EXPECT_EQ(snapshot.usedPercent, c.usedPercent);
        EXPECT_EQ(snapshot.resetAt, c.resetAt);
        EXPECT_EQ(snapshot.nearestResetAt, c.nearestResetAt);
        // The weekly field follows the input week alone. When the headline falls back to the
        // session's 30%, this one must stay empty.
        EXPECT_EQ(snapshot.weeklyUsedPercent,
                  c.sevenDay && c.sevenDay->utilization ? c.sevenDay->utilization : std::nullopt);
    }
    // An entirely empty response still yields a visible row, so the connection is not shown as a
    // bare update time.
    const auto unavailable = build({});
    EXPECT_EQ(*testing::rowWithId(unavailable, "unavailable"),
              (UsageInfoRow{"unavailable", "Usage", "Unavailable", std::nullopt, std::nullopt}));
}

// Covers the optional extra usage block. A disabled block gives a single "No" row even when a
// limit and a percentage are present; an enabled one adds a used row only if a percentage is
// given, and always a limit row in these cases.
TEST_F(ClaudeSnapshotBuilderTest, ExtraUsageRows) {
    struct Case {
        const char* name;
        ClaudeExtraUsage extra;
        std::string locale;
        std::vector<UsageInfoRow> rows;
    };
    // The limit arrives in hundredths of a dollar: 500000 becomes "$5,000.00" and 1234 becomes
    // "$12.34". A used value of 120 shows as "120%" with "0%" remaining.
    const std::vector<Case> cases = {
        {"disabled",
         {false, 5000, 0, 40},
         "en_US",
         {{"extra-enabled", "Extra usage", "No", std::nullopt, std::nullopt}}},
        {"enabled without limit",
         {true, std::nullopt, 0, std::nullopt},
         "en_US",
         {{"extra-enabled", "Extra usage", "Yes", std::nullopt, std::nullopt},
          {"extra-limit", "Monthly limit", "Unlimited", std::nullopt, std::nullopt}}},
        // The limit is in dollars, written like the English words beside it.
        {"limit on a German desktop",
         {true, 500000, 0, 120},
         "de_DE",
         {{"extra-enabled", "Extra usage", "Yes", std::nullopt, std::nullopt},
          {"extra-used", "Extra used", "120%", "0%", "Extra remaining"},
          {"extra-limit", "Monthly limit", "$5,000.00", std::nullopt, std::nullopt}}},
        {"limit in US English",
         {true, 1234, 0, std::nullopt},
         "en_US",
         {{"extra-enabled", "Extra usage", "Yes", std::nullopt, std::nullopt},
          {"extra-limit", "Monthly limit", "$12.34", std::nullopt, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeUsageResponse response;
        // The week has no reset on purpose. It then takes exactly one row, which the begin() + 1
        // below relies on; giving it a reset would put "week-reset" among the extra rows.
        response.sevenDay = window(10);
        response.extraUsage = c.extra;
        const auto snapshot = build(response, "", "", c.locale);
        // Rows after "week" and before "updated".
        const std::vector<UsageInfoRow> extraRows(snapshot.rows.begin() + 1, snapshot.rows.end() - 1);
        EXPECT_EQ(extraRows, c.rows);
    }
}

TEST_F(ClaudeSnapshotBuilderTest, ResetTextsUseTheGivenZoneAndLocale) {
    ClaudeUsageResponse response;
    response.fiveHour = window(10, "2026-03-10T08:00:00Z");
    // Berlin is one hour ahead of UTC on this date, before summer time starts, so 08:00Z reads
    // 09:00. The temporary snapshot lives until the end of the assertion's full expression, so a
    // pointer from rowWithId must not be kept beyond it.
    EXPECT_EQ(testing::rowWithId(build(response, "", "", "en_US", "Europe/Berlin"), "session-reset")->value,
              "Today 09:00");
    // The reset's sentence has no German translation, so its time reads in English too.
    EXPECT_EQ(testing::rowWithId(build(response, "", "", "de_DE", "UTC"), "session-reset")->value, "Today 08:00");
}

}  // namespace
}  // namespace tallimo
