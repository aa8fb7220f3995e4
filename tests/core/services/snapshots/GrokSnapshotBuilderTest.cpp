/*
 * Checks how a Grok usage answer becomes display rows plus typed snapshot fields, with times,
 * locale and zone passed in so that the results are fixed. Each test fills a GrokUsageResponse,
 * hands it to GrokSnapshotBuilder::build and compares the result with literal rows and values. The
 * refresh time and the current time are separate arguments: the refresh time may be empty, and the
 * current time then decides which reset tokens count. The fixture sets the test locale before and
 * after each test.
 */
#include "core/services/snapshots/GrokSnapshotBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/Text.h"
#include "tests/core/services/snapshots/SnapshotTesting.h"

namespace tallimo {
namespace {

const Date kGrokNow = testing::utc(2026, 3, 10, 6);

class GrokSnapshotBuilderTest : public ::testing::Test {
protected:
    // The expected labels are English literals, so the locale must be set before a snapshot is
    // built.
    void SetUp() override { setCurrentLocaleForTesting("en_US"); }
    void TearDown() override { setCurrentLocaleForTesting(""); }
};

TEST_F(GrokSnapshotBuilderTest, WeeklyAnswerWithTokensAndAccount) {
    GrokUsageResponse response;
    response.usedPercent = 62.5;
    response.resetsAt = testing::utc(2026, 3, 16, 6);  // six days away: a weekly period
    response.planName = "  SuperGrok\n";
    // A token counts when its start, if given, has come and its expiry, if given, is still ahead;
    // a missing date sets no bound. Here "started" and "dateless" pass, which gives the 2 expected
    // below.
    response.resetTokens = {
        {"started", testing::utc(2026, 3, 1, 0), testing::utc(2026, 4, 1, 0)},
        {"future", testing::utc(2026, 3, 11, 0), std::nullopt},  // not yet usable at the refresh time
        {"expired", std::nullopt, kGrokNow},                     // expiring exactly now is gone
        {"dateless", std::nullopt, std::nullopt},
    };

    const auto snapshot = GrokSnapshotBuilder::build(response, "me@x.ai", "Ada", kGrokNow, "en_US", "UTC", kGrokNow);

    EXPECT_EQ(testing::rowIds(snapshot),
              (std::vector<std::string>{"plan", "name", "email", "credits", "reset", "resets", "updated"}));
    EXPECT_EQ(snapshot.rows[0], (UsageInfoRow{"plan", "Plan", "SuperGrok", std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot.rows[1], (UsageInfoRow{"name", "Name", "Ada", std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot.rows[2], (UsageInfoRow{"email", "Email", "me@x.ai", std::nullopt, std::nullopt}));
    // Used and remaining are rounded separately: 62.5 becomes 63% and the other 37.5 becomes 38%,
    // so the two texts can add up to 101.
    EXPECT_EQ(snapshot.rows[3], (UsageInfoRow{"credits", "Weekly", "63%", "38%", std::nullopt}));
    // The text counts days from 10 to 16 March and adds the clock time of the reset.
    EXPECT_EQ(snapshot.rows[4], (UsageInfoRow{"reset", "Reset at", "6d 06:00", std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot.rows[5], (UsageInfoRow{"resets", "Rate-limit resets", "2", std::nullopt, std::nullopt}));

    EXPECT_EQ(snapshot.segmentLabel, "Weekly");
    // The typed field keeps the unrounded value; only the row text is rounded.
    EXPECT_EQ(snapshot.usedPercent, 62.5);
    EXPECT_FALSE(snapshot.weeklyUsedPercent);
    EXPECT_EQ(snapshot.resetAt, testing::utc(2026, 3, 16, 6));
    EXPECT_EQ(snapshot.nearestResetAt, testing::utc(2026, 3, 16, 6));
    EXPECT_EQ(snapshot.resetCredits, 2);
    ASSERT_EQ(snapshot.availableResetCredits.size(), 2u);
    const auto& first = snapshot.availableResetCredits[0];
    EXPECT_EQ(first.id, "started");
    EXPECT_EQ(first.resetType, "grok");
    EXPECT_EQ(first.status, ResetCreditStatus::available());
    EXPECT_EQ(first.grantedAt, testing::utc(2026, 3, 1, 0));
    EXPECT_EQ(first.expiresAt, testing::utc(2026, 4, 1, 0));
    EXPECT_FALSE(first.redeemedAt);
    EXPECT_FALSE(first.title);
    EXPECT_EQ(snapshot.availableResetCredits[1].id, "dateless");
    EXPECT_EQ(snapshot.availableResetCredits[1].grantedAt, kGrokNow);  // granted at the refresh time
    EXPECT_FALSE(snapshot.availableResetCredits[1].expiresAt);
}

TEST_F(GrokSnapshotBuilderTest, BareAnswerWithoutResetOrAccount) {
    GrokUsageResponse response;
    response.usedPercent = 10;
    // Trimming leaves nothing of this name, so the plan row is dropped, as are the name and email
    // rows for empty strings.
    response.planName = " \t ";

    const auto snapshot = GrokSnapshotBuilder::build(response, "", "", kGrokNow, "en_US", "UTC", kGrokNow);

    EXPECT_EQ(testing::rowIds(snapshot), (std::vector<std::string>{"credits", "reset", "resets", "updated"}));
    EXPECT_EQ(testing::rowWithId(snapshot, "credits")->label, "Credits");
    // The reset and token rows stay even when there is nothing to show.
    EXPECT_EQ(testing::rowWithId(snapshot, "reset")->value, "Unknown");
    EXPECT_EQ(testing::rowWithId(snapshot, "resets")->value, "0");
    EXPECT_EQ(snapshot.segmentLabel, "Credits");
    EXPECT_FALSE(snapshot.resetAt);
    EXPECT_EQ(snapshot.resetCredits, 0);
    EXPECT_TRUE(snapshot.availableResetCredits.empty());
}

TEST_F(GrokSnapshotBuilderTest, TokensAreJudgedAtNowWithoutAnUpdateTime) {
    GrokUsageResponse response;
    response.resetTokens = {{"t", std::nullopt, testing::utc(2026, 3, 10, 7)}};
    const auto snapshot = GrokSnapshotBuilder::build(response, "", "", std::nullopt, "en_US", "UTC", kGrokNow);
    ASSERT_EQ(snapshot.availableResetCredits.size(), 1u);
    EXPECT_EQ(snapshot.availableResetCredits[0].grantedAt, kGrokNow);
    EXPECT_EQ(testing::rowWithId(snapshot, "updated")->value, "Waiting for first update");

    // The same token, expiring at 07:00, is gone once the current time is 08:00.
    const auto later =
        GrokSnapshotBuilder::build(response, "", "", std::nullopt, "en_US", "UTC", testing::utc(2026, 3, 10, 8));
    EXPECT_TRUE(later.availableResetCredits.empty());
}

}  // namespace
}  // namespace tallimo
