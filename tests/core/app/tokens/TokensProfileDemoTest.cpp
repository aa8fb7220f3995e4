/*
 * Checks the generated demo profile against a fixed time, so dates and figures can be written down
 * exactly. The generator yields 365 days ending on the user's current day, and statistics for the
 * chosen period. Changing the period changes the statistics and their date range but leaves the
 * days alone. The cases go from the outer frame, through exact seeded figures, to sums that must
 * agree within a day and across the profile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensProfile.h"
#include "core/platform/Text.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

// 2025-03-10T12:00:00Z, a Monday.
const Date kNow = Date::fromUnix(1741608000);

class TokensProfileDemoTest : public ::testing::Test {
protected:
    testing::TestEnvironment environment_;
};

TEST_F(TokensProfileDemoTest, AYearOfConsecutiveDaysEndingToday) {
    const auto profile = TokensProfile::demo(TokensProfilePeriod::all, kNow);
    ASSERT_EQ(profile.contributions.size(), 365u);
    EXPECT_EQ(profile.contributions.front().date, "2024-03-11");
    EXPECT_EQ(profile.contributions.back().date, "2025-03-10");
    // Both ends are included: 11 March 2024 to 10 March 2025 is 365 keys, since 29 February 2024
    // lies before the start.
    const auto keys = tokensDayKeys(std::string("2024-03-11"), "2025-03-10");
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(profile.contributions[i].date, keys[i]);
    EXPECT_EQ(profile.chartRange, (TokensProfile::DateRange{"2024-03-11", "2025-03-10"}));
    EXPECT_EQ(profile.dateRange, profile.chartRange);
    EXPECT_TRUE(profile.isDemo);
    EXPECT_FALSE(profile.avatarURL());
    EXPECT_EQ(profile.user.username, "tallimo-demo");
    EXPECT_EQ(profile.user.displayName, "Demo Builder");
    EXPECT_EQ(profile.user.rank, 128);
    EXPECT_EQ(profile.user.createdAt, Date::fromUnix(1710072000));  // one year earlier, 2024-03-10 12:00
    // 480 seconds is eight minutes, so this is 11:52 UTC.
    EXPECT_EQ(profile.updatedAt, kNow.adding(-480));
    EXPECT_EQ(profile.clients, (std::vector<std::string>{"claude", "codex", "cursor", "gemini", "opencode"}));
    EXPECT_EQ(profile.mcpServers, (std::vector<std::string>{"github", "playwright", "context7"}));
}

// Figures of the first days, worked out independently from the generator's definition.
TEST_F(TokensProfileDemoTest, FollowsTheSeededGenerator) {
    const auto profile = TokensProfile::demo(TokensProfilePeriod::all, kNow);
    const auto& days = profile.contributions;
    EXPECT_EQ(days[0].totals.tokens, 11303367);
    // Token counts are whole numbers and compare exactly; costs are fractional and need a
    // tolerance.
    EXPECT_NEAR(days[0].totals.cost, 8.06105987, 1e-8);
    EXPECT_EQ(days[1].totals.tokens, 10640267);
    EXPECT_NEAR(days[1].totals.cost, 8.12270411, 1e-8);
    EXPECT_EQ(days[2], TokensProfile::Day::empty("2024-03-13"));  // idle
    EXPECT_EQ(days[3].totals.tokens, 20456436);
    EXPECT_EQ(days[5].totals.tokens, 6028449);  // a Saturday
    EXPECT_EQ(days[8].totals.tokens, 9714582);

    // 14 March used only the small Codex model: one "codex" client named after it.
    const auto& codex = *std::find_if(days[3].clients.begin(), days[3].clients.end(),
                                      [](const auto& client) { return client.client == "codex"; });
    EXPECT_EQ(codex.modelId, "gpt-6-mini");
    EXPECT_EQ(codex.models.size(), 1u);
    // 11 March used both: one client with two models, named after the first.
    const auto& both = days[0].clients[1];
    EXPECT_EQ(both.client, "codex");
    EXPECT_EQ(both.modelId, "gpt-6-astra");
    EXPECT_EQ(both.models.size(), 2u);

    // The same period and time must give the same profile, so no state may carry over from one
    // call to the next.
    EXPECT_EQ(TokensProfile::demo(TokensProfilePeriod::all, kNow), profile);
}

TEST_F(TokensProfileDemoTest, DaysAreConsistent) {
    const auto profile = TokensProfile::demo(TokensProfilePeriod::all, kNow);
    // Intensity is relative to the busiest day, so the maximum has to be known before the second
    // pass.
    double maxTokens = 0;
    for (const auto& day : profile.contributions) maxTokens = std::max(maxTokens, day.totals.tokens);
    for (const auto& day : profile.contributions) {
        SCOPED_TRACE(day.date);
        EXPECT_TRUE(std::is_sorted(day.clients.begin(), day.clients.end(),
                                   [](const auto& a, const auto& b) { return a.client < b.client; }));
        TokensTokenParts parts;
        for (const auto& client : day.clients) parts += client.tokens;
        // One chain of sums: client tokens add up to the breakdown, and the breakdown's parts to
        // the day total.
        EXPECT_EQ(day.tokenBreakdown, parts);
        EXPECT_EQ(day.totals.tokens, parts.total());
        if (day.totals.tokens <= 0) {
            EXPECT_EQ(day.intensity, 0);
            EXPECT_TRUE(day.clients.empty());
        } else {
            EXPECT_GE(day.intensity, 1);
        }
        if (day.totals.tokens == maxTokens) {
            EXPECT_EQ(day.intensity, 4);
        }
    }
    // Today is never idle and carries 0.6 of a full day.
    EXPECT_GT(profile.contributions.back().totals.tokens, 0);
}

TEST_F(TokensProfileDemoTest, PeriodNarrowsStatisticsNotDays) {
    const auto all = TokensProfile::demo(TokensProfilePeriod::all, kNow);
    const auto week = TokensProfile::demo(TokensProfilePeriod::week, kNow);
    EXPECT_EQ(week.contributions, all.contributions);
    EXPECT_EQ(week.chartRange, all.chartRange);
    // Seven days counted with today: 4 to 10 March.
    EXPECT_EQ(week.dateRange, (TokensProfile::DateRange{"2025-03-04", "2025-03-10"}));
    EXPECT_LE(week.stats.activeDays, 7);
    EXPECT_EQ(week.period, TokensProfilePeriod::week);
    double weekTokens = 0;
    // Today is index 364, so the last seven days start at 364 - 6 = 358.
    for (std::size_t i = 358; i < 365; ++i) weekTokens += all.contributions[i].totals.tokens;
    EXPECT_EQ(week.stats.totalTokens, weekTokens);

    for (const auto* profile : {&all, &week}) {
        // Both counts are fixed multiples of the active days: 6 active days would give 18
        // submissions and 66 sessions.
        EXPECT_EQ(profile->stats.submissionCount, 3 * profile->stats.activeDays);
        EXPECT_EQ(profile->stats.sessionCount, 11 * profile->stats.activeDays);
        double percentages = 0;
        for (const auto& model : profile->modelUsage) percentages += model.percentage;
        // The shares are summed in floating point, so 100 is met only within a margin.
        EXPECT_NEAR(percentages, 100, 0.01);
        EXPECT_TRUE(std::is_sorted(profile->modelUsage.begin(), profile->modelUsage.end(),
                                   [](const auto& a, const auto& b) { return a.tokens > b.tokens; }));
    }
}

TEST_F(TokensProfileDemoTest, DaysFollowTheUserTimeZone) {
    // Auckland is 13 hours ahead of UTC in early March, so 12:00 UTC is 01:00 on the next day. The
    // window moves by one day and keeps its length.
    setCurrentTimeZoneForTesting("Pacific/Auckland");  // already 11 March there
    const auto profile = TokensProfile::demo(TokensProfilePeriod::all, kNow);
    EXPECT_EQ(profile.contributions.back().date, "2025-03-11");
    EXPECT_EQ(profile.contributions.size(), 365u);
}

}  // namespace
}  // namespace tallimo
