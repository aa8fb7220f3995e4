/*
 * Feeds hand-made usage answers to the snapshot builder and checks the rows, labels, percentages
 * and reset tokens that come out. The tests pass the locale, the time zone and the current time as
 * arguments, so the expected texts do not depend on when or where they run. The cases go from a
 * full answer with an account, through a nearly empty one, to one without an update time, where
 * the current time decides which tokens count.
 */
#include "corvaneMac/snapshots/GrokSnapshotBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"

namespace tallimo {
namespace {

// Calling value() makes a date that cannot be formed fail loudly instead of giving a wrong
// expectation.
Date utc(int year, int month, int day, int hour, int minute = 0) {
    return dateFromFields(year, month, day, hour, minute, 0, "UTC").value();
}

const Date kNow = utc(2026, 3, 10, 6);

std::vector<std::string> ids(const ConnectionUsageSnapshot& snapshot) {
    std::vector<std::string> result;
    for (const auto& row : snapshot.rows) result.push_back(row.id);
    return result;
}

// The result points into the snapshot's own rows, so it holds only while that snapshot lives
// unchanged; an id without a row gives null.
const UsageInfoRow* row(const ConnectionUsageSnapshot& snapshot, const std::string& id) {
    for (const auto& candidate : snapshot.rows)
        if (candidate.id == id) return &candidate;
    return nullptr;
}

class GrokSnapshotBuilderTest : public ::testing::Test {
protected:
    // The locale set here is shared state outside the builder's arguments, which is why TearDown
    // sets it again after each test.
    void SetUp() override { setCurrentLocaleForTesting("en_US"); }
    void TearDown() override { setCurrentLocaleForTesting(""); }
};

TEST_F(GrokSnapshotBuilderTest, WeeklyAnswerWithTokensAndAccount) {
    GrokUsageResponse response;
    response.usedPercent = 62.5;
    response.resetsAt = utc(2026, 3, 16, 6);  // six days away: a weekly period
    response.planName = "  SuperGrok\n";
    // Two of the four tokens count: "started" runs from 1 March to 1 April around the refresh time
    // of 10 March, and "dateless" has no limits. Expiry is exclusive, so a token ending at kNow
    // itself is already gone.
    response.resetTokens = {
        {"started", utc(2026, 3, 1, 0), utc(2026, 4, 1, 0)},
        {"future", utc(2026, 3, 11, 0), std::nullopt},  // not yet usable at the refresh time
        {"expired", std::nullopt, kNow},                // expiring exactly now is gone
        {"dateless", std::nullopt, std::nullopt},
    };

    const auto snapshot = GrokSnapshotBuilder::build(response, "me@x.ai", "Ada", kNow, "en_US", "UTC", kNow);

    EXPECT_EQ(ids(snapshot),
              (std::vector<std::string>{"plan", "name", "email", "credits", "reset", "resets", "updated"}));
    EXPECT_EQ(snapshot.rows[0], (UsageInfoRow{"plan", "Plan", "SuperGrok", std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot.rows[1], (UsageInfoRow{"name", "Name", "Ada", std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot.rows[2], (UsageInfoRow{"email", "Email", "me@x.ai", std::nullopt, std::nullopt}));
    // Used and remaining are rounded separately: 62.5 gives 63% and the remaining 37.5 gives 38%,
    // so the two texts add up to 101.
    EXPECT_EQ(snapshot.rows[3], (UsageInfoRow{"credits", "Weekly", "63%", "38%", std::nullopt}));
    EXPECT_EQ(snapshot.rows[4], (UsageInfoRow{"reset", "Reset at", "6d 06:00", std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot.rows[5], (UsageInfoRow{"resets", "Rate-limit resets", "2", std::nullopt, std::nullopt}));

    EXPECT_EQ(snapshot.segmentLabel, "Weekly");
    EXPECT_EQ(snapshot.usedPercent, 62.5);
    EXPECT_FALSE(snapshot.weeklyUsedPercent);
    EXPECT_EQ(snapshot.resetAt, utc(2026, 3, 16, 6));
    EXPECT_EQ(snapshot.nearestResetAt, utc(2026, 3, 16, 6));
    EXPECT_EQ(snapshot.resetCredits, 2);
    ASSERT_EQ(snapshot.availableResetCredits.size(), 2u);
    const auto& first = snapshot.availableResetCredits[0];
    EXPECT_EQ(first.id, "started");
    EXPECT_EQ(first.resetType, "grok");
    EXPECT_EQ(first.status, ResetCreditStatus::available());
    EXPECT_EQ(first.grantedAt, utc(2026, 3, 1, 0));
    EXPECT_EQ(first.expiresAt, utc(2026, 4, 1, 0));
    EXPECT_FALSE(first.redeemedAt);
    EXPECT_FALSE(first.title);
    EXPECT_EQ(snapshot.availableResetCredits[1].id, "dateless");
    EXPECT_EQ(snapshot.availableResetCredits[1].grantedAt, kNow);  // granted at the refresh time
    EXPECT_FALSE(snapshot.availableResetCredits[1].expiresAt);
}

// A plan name of blanks only and empty account fields produce no rows at all, while the credits,
// reset, resets and updated rows stay and show fallback texts.
TEST_F(GrokSnapshotBuilderTest, BareAnswerWithoutResetOrAccount) {
    GrokUsageResponse response;
    response.usedPercent = 10;
    response.planName = " \t ";

    const auto snapshot = GrokSnapshotBuilder::build(response, "", "", kNow, "en_US", "UTC", kNow);

    EXPECT_EQ(ids(snapshot), (std::vector<std::string>{"credits", "reset", "resets", "updated"}));
    EXPECT_EQ(row(snapshot, "credits")->label, "Credits");
    EXPECT_EQ(row(snapshot, "reset")->value, "Unknown");
    EXPECT_EQ(row(snapshot, "resets")->value, "0");
    EXPECT_EQ(snapshot.segmentLabel, "Credits");
    EXPECT_FALSE(snapshot.resetAt);
    EXPECT_EQ(snapshot.resetCredits, 0);
    EXPECT_TRUE(snapshot.availableResetCredits.empty());
}

TEST_F(GrokSnapshotBuilderTest, TokensAreJudgedAtNowWithoutAnUpdateTime) {
    GrokUsageResponse response;
    // The token expires at 07:00: it is listed when judged at 06:00 and gone when the same
    // response is judged at 08:00.
    response.resetTokens = {{"t", std::nullopt, utc(2026, 3, 10, 7)}};
    const auto snapshot = GrokSnapshotBuilder::build(response, "", "", std::nullopt, "en_US", "UTC", kNow);
    ASSERT_EQ(snapshot.availableResetCredits.size(), 1u);
    EXPECT_EQ(snapshot.availableResetCredits[0].grantedAt, kNow);
    EXPECT_EQ(row(snapshot, "updated")->value, "Waiting for first update");

    const auto later = GrokSnapshotBuilder::build(response, "", "", std::nullopt, "en_US", "UTC", utc(2026, 3, 10, 8));
    EXPECT_TRUE(later.availableResetCredits.empty());
}

}  // namespace
}  // namespace tallimo
