/*
 * Checks the path from raw Codex JSON through UsageResponse::decode and
 * CodexSnapshotBuilder::build to rows and headline fields. Tests assemble the JSON by hand, with
 * window() writing the single rate-limit windows, so decoding and building are exercised together.
 * Reset credits are decoded separately and passed as an optional second input. The time is fixed
 * at kCodexNow, which decides both the "Today" texts and which credits have expired.
 */
#include "core/services/snapshots/CodexSnapshotBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/Text.h"
#include "core/services/snapshots/UsageTexts.h"
#include "tests/core/services/snapshots/SnapshotTesting.h"

namespace tallimo {
namespace {

const Date kCodexNow = testing::utc(2026, 3, 10, 6);

// Absent values are left out of the object entirely, not written as null, so the cases test
// missing keys. std::to_string writes six decimals, so 49.5 becomes 49.500000, and a reset is cut
// to whole seconds.
std::string window(double used, std::optional<Date> reset, std::optional<long long> seconds) {
    std::string json = "{\"used_percent\":" + std::to_string(used);
    if (reset) json += ",\"reset_at\":" + std::to_string(static_cast<long long>(reset->unixSeconds()));
    if (seconds) json += ",\"limit_window_seconds\":" + std::to_string(*seconds);
    return json + "}";
}

class CodexSnapshotBuilderTest : public ::testing::Test {
protected:
    void SetUp() override { setCurrentLocaleForTesting("en_US"); }
    void TearDown() override { setCurrentLocaleForTesting(""); }

    static ConnectionUsageSnapshot build(const std::string& json,
                                         const std::optional<ResetCreditsResponse>& credits = std::nullopt,
                                         const std::string& timeZone = "UTC") {
        // Decoding happens inside the helper, so a test that fails here may be failing in
        // UsageResponse::decode and not in the builder.
        return CodexSnapshotBuilder::build(UsageResponse::decode(json), credits, kCodexNow, "en_US", timeZone,
                                           kCodexNow);
    }
};

TEST_F(CodexSnapshotBuilderTest, FullAnswerGivesEveryRowInOrder) {
    const Date sessionReset = testing::utc(2026, 3, 10, 8);
    const Date weeklyReset = testing::utc(2026, 3, 13, 6);
    // The pieces are joined into one object, so every brace left open by a raw string must be
    // closed by a later one. The first additional limit has an empty rate_limit and yields no row;
    // the second carries only a secondary window, which is enough for "extra-1".
    const std::string json =
        R"({"plan_type":"pro_lite","rate_limit":{"primary_window":)" + window(49.5, sessionReset, 18000) +
        R"(,"secondary_window":)" + window(120, weeklyReset, 604800) +
        R"(},"additional_rate_limits":[{"limit_name":"gpt-spark","rate_limit":{}},)"
        R"({"limit_name":"Code-Review-x","metered_feature":"x","rate_limit":{"secondary_window":)" +
        window(30, std::nullopt, std::nullopt) + R"(}}],"credits":{"balance":12.5,"unlimited":false}})";
    // The answer claims two available credits, but "old" expired on 1 March, before the fixed
    // time. The builder must count the usable entries, giving 1, and not repeat available_count.
    const auto credits = ResetCreditsResponse::decode(
        R"({"credits":[)"
        R"({"id":"old","reset_type":"codex","status":"available","granted_at":"2026-01-01T00:00:00Z","expires_at":"2026-03-01T00:00:00Z"},)"
        R"({"id":"live","reset_type":"codex","status":"available","granted_at":"2026-03-01T00:00:00Z","expires_at":"2026-04-01T00:00:00Z"}],)"
        R"("available_count":2})");

    const auto snapshot = build(json, credits);

    EXPECT_EQ(testing::rowIds(snapshot),
              (std::vector<std::string>{"plan", "session", "session-reset", "weekly", "weekly-reset", "extra-1",
                                        "credits", "unlimited", "reset-credits", "updated"}));
    EXPECT_EQ(snapshot.rows[0], (UsageInfoRow{"plan", "Plan", "Pro Lite", std::nullopt, std::nullopt}));
    // Halves round up on both sides: 49.5 gives 50% and the remaining 50.5 gives 51%, so the two
    // texts may add up to 101. The label reflects the window length, 18000 seconds being 5 hours.
    EXPECT_EQ(snapshot.rows[1], (UsageInfoRow{"session", "5-hour limit", "50%", "51%", std::nullopt}));
    EXPECT_EQ(snapshot.rows[2],
              (UsageInfoRow{"session-reset", "Session reset", "Today 08:00", std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot.rows[3], (UsageInfoRow{"weekly", "Weekly", "120%", "0%", std::nullopt}));
    EXPECT_EQ(snapshot.rows[4].label, "Weekly reset");
    // The expected text comes from the shared formatter, so this line checks that the right date,
    // locale and zone reach it, not the wording itself.
    EXPECT_EQ(snapshot.rows[4].value, resetDateText(weeklyReset, "en_US", "UTC", kCodexNow, false));
    // Hyphens become spaces; the letters stay as the service wrote them.
    EXPECT_EQ(snapshot.rows[5], (UsageInfoRow{"extra-1", "Code Review x", "30%", "70%", std::nullopt}));
    EXPECT_EQ(snapshot.rows[6].value, "12.5");
    EXPECT_EQ(snapshot.rows[7].value, "No");
    EXPECT_EQ(snapshot.rows[8], (UsageInfoRow{"reset-credits", "Reset credits", "1", std::nullopt, std::nullopt}));
    EXPECT_EQ(snapshot.rows[9], UsageInfoRow::updatedRow(kCodexNow, "en_US", "UTC"));

    EXPECT_FALSE(snapshot.isLoading);
    EXPECT_FALSE(snapshot.errorMessage);
    EXPECT_EQ(snapshot.lastUpdated, kCodexNow);
    EXPECT_EQ(snapshot.segmentLabel, "Weekly");
    EXPECT_EQ(snapshot.usedPercent, 120);
    EXPECT_EQ(snapshot.weeklyUsedPercent, 120);
    EXPECT_EQ(snapshot.sessionUsedPercent, 49.5);
    EXPECT_EQ(snapshot.resetAt, weeklyReset);
    EXPECT_EQ(snapshot.nearestResetAt, sessionReset);
    EXPECT_EQ(snapshot.resetCredits, 1);
    // Stops the test on a wrong size, because the next line indexes the first element.
    ASSERT_EQ(snapshot.availableResetCredits.size(), 1u);
    EXPECT_EQ(snapshot.availableResetCredits[0].id, "live");
    // These stay empty although the input states the lengths of both windows.
    EXPECT_FALSE(snapshot.shortWindowSeconds);
    EXPECT_FALSE(snapshot.primaryWindowSeconds);
    EXPECT_FALSE(snapshot.monthlyUsedPercent);
}

// Windows are classified by length as well as by position. The headline prefers the weekly window,
// and nearestResetAt takes the session's reset when there is one and the weekly reset otherwise.
TEST_F(CodexSnapshotBuilderTest, WindowShapesDecideRowsAndHeadline) {
    const Date reset = testing::utc(2026, 3, 11, 6);
    struct Case {
        const char* name;
        std::string rateLimit;  // JSON member, or empty for none
        std::vector<std::string> rows;
        std::string segmentLabel;
        std::optional<double> usedPercent;
        std::optional<Date> resetAt;
        std::optional<Date> nearestResetAt;
    };
    // A lone primary of 604800 seconds, seven days, becomes "weekly" despite its slot, while one
    // without a length is taken as the session. In the last case the session has no reset but
    // keeps its "session-reset" row, and nearestResetAt comes from the weekly window.
    const std::vector<Case> cases = {
        {"no rate limit", "", {"updated"}, "Usage", std::nullopt, std::nullopt, std::nullopt},
        {"lone weekly primary is the weekly window",
         R"("rate_limit":{"primary_window":)" + window(10, reset, 604800) + "}",
         {"weekly", "weekly-reset", "updated"},
         "Weekly",
         10,
         reset,
         reset},
        {"lone session without length keeps the fallback label",
         R"("rate_limit":{"primary_window":)" + window(20, reset, std::nullopt) + "}",
         {"session", "session-reset", "updated"},
         "Session",
         20,
         reset,
         reset},
        {"session without reset falls back to the weekly reset",
         R"("rate_limit":{"primary_window":)" + window(20, std::nullopt, 18000) + R"(,"secondary_window":)" +
             window(5, reset, 604800) + "}",
         {"session", "session-reset", "weekly", "weekly-reset", "updated"},
         "Weekly",
         5,
         reset,
         reset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case supplies a bare member without outer braces, so an empty string turns into
        // "{}", a valid answer with no limits.
        const auto snapshot = build("{" + c.rateLimit + "}");
        EXPECT_EQ(testing::rowIds(snapshot), c.rows);
        EXPECT_EQ(snapshot.segmentLabel, c.segmentLabel);
        EXPECT_EQ(snapshot.usedPercent, c.usedPercent);
        EXPECT_EQ(snapshot.resetAt, c.resetAt);
        EXPECT_EQ(snapshot.nearestResetAt, c.nearestResetAt);
    }
}

// With no weekly window to fall back on, nearestResetAt stays empty, while the reset row is still
// shown with a placeholder text.
TEST_F(CodexSnapshotBuilderTest, SessionWithoutResetShowsUnknown) {
    const auto snapshot = build(R"({"rate_limit":{"primary_window":)" + window(20, std::nullopt, 18000) + "}}");
    // A fatal assertion, since the next line dereferences the pointer.
    ASSERT_NE(testing::rowWithId(snapshot, "session-reset"), nullptr);
    EXPECT_EQ(testing::rowWithId(snapshot, "session-reset")->value, "Unknown");
    EXPECT_FALSE(snapshot.nearestResetAt);
}

// The same instant is rendered twice, 08:00 in UTC and 09:00 in Berlin, which is one hour ahead on
// this date. Only the zone argument differs, so the builder must use it and not the machine's
// zone.
TEST_F(CodexSnapshotBuilderTest, ResetTextsFollowTheGivenTimeZone) {
    const std::string json =
        R"({"rate_limit":{"primary_window":)" + window(20, testing::utc(2026, 3, 10, 8), 18000) + "}}";
    EXPECT_EQ(testing::rowWithId(build(json, std::nullopt, "UTC"), "session-reset")->value, "Today 08:00");
    EXPECT_EQ(testing::rowWithId(build(json, std::nullopt, "Europe/Berlin"), "session-reset")->value, "Today 09:00");
}

TEST_F(CodexSnapshotBuilderTest, CreditRowsFollowWhatTheAnswerCarries) {
    // A balance that is no number keeps its row and reads "Unknown". As "unlimited" is missing
    // from this answer, it gets no row at all.
    auto snapshot = build(R"({"credits":{"balance":"abc"}})");
    EXPECT_EQ(testing::rowIds(snapshot), (std::vector<std::string>{"credits", "updated"}));
    EXPECT_EQ(testing::rowWithId(snapshot, "credits")->value, "Unknown");

    snapshot = build(R"({"credits":{"unlimited":true}})");
    EXPECT_EQ(testing::rowWithId(snapshot, "unlimited")->value, "Yes");

    // The expiry equals kCodexNow exactly, which pins the boundary: a credit is already unusable
    // at the instant it expires. The row still appears, with "0", because a credits answer was
    // given; without one there is no such row.
    const auto expired = ResetCreditsResponse::decode(
        R"({"credits":[{"id":"a","reset_type":"codex","status":"available","granted_at":"2026-01-01T00:00:00Z",)"
        R"("expires_at":"2026-03-10T06:00:00Z"}],"available_count":1})");
    snapshot = build("{}", expired);
    EXPECT_EQ(testing::rowWithId(snapshot, "reset-credits")->value, "0");
    EXPECT_EQ(snapshot.resetCredits, 0);
    EXPECT_TRUE(snapshot.availableResetCredits.empty());
}

TEST_F(CodexSnapshotBuilderTest, PlanIsCapitalisedForTheLocale) {
    // Underscores separate words, and each word is recased as a whole, so "PLUS" becomes "Plus"
    // and does not keep its capitals.
    EXPECT_EQ(testing::rowWithId(build(R"({"plan_type":"team_PLUS"})"), "plan")->value, "Team Plus");
    EXPECT_EQ(testing::rowWithId(build(R"({"plan_type":"plus"})"), "plan")->value, "Plus");
}

}  // namespace
}  // namespace tallimo
