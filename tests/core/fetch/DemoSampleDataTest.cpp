/*
 * Checks the canned answers that DemoSampleData gives for five services, first as raw response
 * objects and then as the snapshots the ordinary builders make from them. Both halves walk the
 * same table from referenceCases(), which pairs a reference date and zone with hand-computed reset
 * instants, so one table decides what counts as correct. Other tests cover a daylight-saving gap,
 * fractional seconds, repeatability, a NaN date and the fixed texts.
 */
#include "core/fetch/DemoSampleData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Text.h"
#include "core/services/snapshots/ClaudeSnapshotBuilder.h"
#include "core/services/snapshots/CodexSnapshotBuilder.h"
#include "core/services/snapshots/CursorSnapshotBuilder.h"
#include "core/services/snapshots/GrokSnapshotBuilder.h"
#include "core/services/snapshots/KimiSnapshotBuilder.h"

namespace tallimo {
namespace {

constexpr const char* kDaylightZone = "America/New_York";

// Dereferences the conversion result unchecked, so it must only get fields that form a real date.
// Seconds are fixed at 0; a test that needs a fraction adds it to the result.
Date utc(int year, int month, int day, int hour, int minute = 0) {
    return *dateFromFields(year, month, day, hour, minute, 0, "UTC");
}

// Locale and zone overrides outlive a single call, so they are set before each test and set again
// in TearDown. FixedTextsAreStable relies on this when it switches the locale midway.
class DemoSampleDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentLocaleForTesting("en_US");
        setCurrentTimeZoneForTesting("UTC");
    }
    void TearDown() override {
        setCurrentLocaleForTesting("");
        setCurrentTimeZoneForTesting("");
    }
};

// The reset moments every answer should carry for one reference date, as UTC instants.
struct Expected {
    std::string zone;
    Date now;
    // Elapsed hours from now, the same whatever the zone does in between.
    Date plus2Hours, plus3Hours;
    // Calendar days from now at the same local clock time. In the New York case one day is only 23
    // hours: 15:00 UTC on 7 March becomes 14:00 UTC on 8 March.
    Date plus1Day, plus2Days, plus3Days, plus4Days, plus5Days, plus6Days, plus12Days, plus18Days, plus25Days;
    // The same instants as the Date fields of matching name, as whole-second UTC text for the
    // services whose answers carry strings. A changed date above needs its text changed too.
    std::string plus3HoursText, plus2DaysText, plus4DaysText, plus5DaysText, plus6DaysText;
};

// Rows are filled by position: zone, now, hour offsets, day offsets in rising order, then the
// texts. The dates share one type, so two swapped entries would compile without complaint.
std::vector<Expected> referenceCases() {
    return {
        // 10:00 UTC on an ordinary day.
        {"UTC", utc(2026, 1, 5, 10), utc(2026, 1, 5, 12), utc(2026, 1, 5, 13), utc(2026, 1, 6, 10), utc(2026, 1, 7, 10),
         utc(2026, 1, 8, 10), utc(2026, 1, 9, 10), utc(2026, 1, 10, 10), utc(2026, 1, 11, 10), utc(2026, 1, 17, 10),
         utc(2026, 1, 23, 10), utc(2026, 1, 30, 10), "2026-01-05T13:00:00Z", "2026-01-07T10:00:00Z",
         "2026-01-09T10:00:00Z", "2026-01-10T10:00:00Z", "2026-01-11T10:00:00Z"},
        // 10:00 EST the day before daylight saving starts: day offsets keep 10:00 local, which is
        // 14:00 UTC afterwards; hour offsets stay elapsed hours.
        {kDaylightZone, utc(2026, 3, 7, 15), utc(2026, 3, 7, 17), utc(2026, 3, 7, 18), utc(2026, 3, 8, 14),
         utc(2026, 3, 9, 14), utc(2026, 3, 10, 14), utc(2026, 3, 11, 14), utc(2026, 3, 12, 14), utc(2026, 3, 13, 14),
         utc(2026, 3, 19, 14), utc(2026, 3, 25, 14), utc(2026, 4, 1, 14), "2026-03-07T18:00:00Z",
         "2026-03-09T14:00:00Z", "2026-03-11T14:00:00Z", "2026-03-12T14:00:00Z", "2026-03-13T14:00:00Z"},
    };
}

TEST_F(DemoSampleDataTest, AnswersPlaceEveryResetRelativeToTheReferenceDate) {
    for (const auto& e : referenceCases()) {
        // An ASSERT failure leaves the whole test, so a broken first case also hides the second;
        // the trace names the zone in each failure message.
        SCOPED_TRACE(e.zone);

        const auto codex = DemoSampleData::demoCodexUsage(e.now, e.zone);
        ASSERT_TRUE(codex.rateLimit);
        // The numbers are percent used, reset as Unix seconds and window length in seconds: 18000
        // is 5 hours and 604800 is 7 days. Each reset falls inside its window, 2 hours and 3 days
        // away.
        EXPECT_EQ(codex.rateLimit->primaryWindow, (RateWindow{36, e.plus2Hours.unixSeconds(), 18000}));
        EXPECT_EQ(codex.rateLimit->secondaryWindow, (RateWindow{58, e.plus3Days.unixSeconds(), 604800}));
        ASSERT_TRUE(codex.additionalRateLimits);
        ASSERT_EQ(codex.additionalRateLimits->size(), 2u);
        const auto& gpt = (*codex.additionalRateLimits)[0];
        const auto& review = (*codex.additionalRateLimits)[1];
        EXPECT_EQ(gpt.limitName, "GPT-5-Codex");
        EXPECT_EQ(gpt.meteredFeature, "codex");
        EXPECT_EQ(gpt.rateLimit, (RateLimitInfo{RateWindow{24, e.plus4Days.unixSeconds(), 604800}, std::nullopt}));
        EXPECT_EQ(review.limitName, "Code-review");
        EXPECT_EQ(review.meteredFeature, "code_review");
        EXPECT_EQ(review.rateLimit, (RateLimitInfo{RateWindow{71, e.plus1Day.unixSeconds(), 604800}, std::nullopt}));
        EXPECT_EQ(codex.credits, (CreditInfo{12.5, false}));
        EXPECT_EQ(codex.planType, "plus");

        const auto credits = DemoSampleData::demoCodexResetCredits(e.now, e.zone);
        EXPECT_EQ(credits.availableCount, 2);
        ASSERT_EQ(credits.credits.size(), 2u);
        const auto& weekly = credits.credits[0];
        const auto& codeReview = credits.credits[1];
        EXPECT_EQ(weekly.id, "demo-weekly-reset");
        EXPECT_EQ(weekly.resetType, "weekly");
        EXPECT_EQ(weekly.status, ResetCreditStatus::available());
        EXPECT_EQ(weekly.grantedAt, e.now.adding(-86400));
        EXPECT_EQ(weekly.expiresAt, e.plus12Days);
        EXPECT_EQ(weekly.title, "Weekly limit reset");
        EXPECT_EQ(weekly.description, "Resets the weekly usage window");
        EXPECT_EQ(codeReview.id, "demo-review-reset");
        EXPECT_EQ(codeReview.resetType, "code_review");
        EXPECT_EQ(codeReview.status, ResetCreditStatus::available());
        EXPECT_EQ(codeReview.grantedAt, e.now.adding(-172800));
        EXPECT_EQ(codeReview.expiresAt, e.plus25Days);
        EXPECT_EQ(codeReview.title, "Code review reset");
        EXPECT_EQ(codeReview.description, "Resets the code review usage window");
        for (const auto& credit : credits.credits) {
            EXPECT_FALSE(credit.redeemStartedAt);
            EXPECT_FALSE(credit.redeemedAt);
        }
        const auto available = credits.availableCredits(e.now);
        ASSERT_EQ(available.size(), 2u);
        EXPECT_EQ(available[0].id, "demo-weekly-reset");
        EXPECT_EQ(available[1].id, "demo-review-reset");

        const auto claude = DemoSampleData::demoClaudeUsage(e.now, e.zone);
        // Left is the window from the answer, right the expected value. Comparing an empty
        // optional with a plain value is false, so a missing window fails here without a separate
        // check.
        const std::pair<std::optional<ClaudeUsageWindow>, ClaudeUsageWindow> windows[] = {
            {claude.fiveHour, {32, e.plus3HoursText}},         {claude.sevenDay, {61, e.plus4DaysText}},
            {claude.sevenDayOAuthApps, {18, e.plus5DaysText}}, {claude.sevenDayOpus, {47, e.plus4DaysText}},
            {claude.sevenDaySonnet, {69, e.plus2DaysText}},    {claude.sevenDayCowork, {12, e.plus6DaysText}},
            {claude.sevenDayFable, {46, e.plus4DaysText}},
        };
        for (const auto& [actual, expected] : windows) EXPECT_EQ(actual, expected) << *expected.resetsAt;
        // The last number follows from the two before it: 525 of 2000 is 26.25 percent.
        EXPECT_EQ(claude.extraUsage, (ClaudeExtraUsage{true, 2000, 525, 26.25}));

        const auto kimi = DemoSampleData::demoKimiUsage(e.now, e.zone);
        // Limit, used and remaining must add up: 742 + 1306 = 2048 here, and 57 + 143 = 200 for
        // the short window below.
        EXPECT_EQ(kimi.usage, (KimiUsageDetail{2048, 742, 1306, e.plus4DaysText}));
        ASSERT_TRUE(kimi.limits);
        ASSERT_EQ(kimi.limits->size(), 1u);
        EXPECT_EQ((*kimi.limits)[0].window, (KimiLimitWindow{300, "TIME_UNIT_MINUTE"}));
        EXPECT_EQ((*kimi.limits)[0].detail, (KimiUsageDetail{200, 57, 143, e.plus3HoursText}));
        EXPECT_FALSE(kimi.pools);

        const auto grok = DemoSampleData::demoGrokUsage(e.now, e.zone);
        EXPECT_EQ(grok.usedPercent, 41);
        EXPECT_EQ(grok.resetsAt, e.plus6Days);
        EXPECT_EQ(grok.resetTokens,
                  (std::vector<GrokBillingParser::ResetToken>{{"demo-reset", std::nullopt, e.plus5Days}}));
        EXPECT_EQ(grok.planName, "SuperGrok");

        // Built field by field and compared as a whole. A field that takes part in equality and is
        // not set here must therefore have its default value in the answer.
        CursorUsageResponse cursor;
        cursor.planName = "Pro";
        cursor.usedPercent = 28;
        cursor.autoPercent = 12;
        cursor.apiPercent = 8;
        // Seconds, not calendar days: across the daylight-saving change this stays 72 elapsed hours.
        cursor.botQuota = CursorBotQuota{37, e.now.adding(259200)};
        cursor.onDemandUsedDollars = 12.4;
        cursor.onDemandLimitDollars = 50;
        cursor.creditsRemainingDollars = 18.75;
        cursor.resetsAt = e.plus18Days;
        EXPECT_EQ(DemoSampleData::demoCursorUsage(e.now, e.zone), cursor);
    }
}

TEST_F(DemoSampleDataTest, HourOffsetsAreElapsedTimeAcrossADaylightSavingGap) {
    // 01:30 EST on the night clocks jump from 02:00 to 03:00: two hours later is 04:30 EDT.
    const Date now = utc(2026, 3, 8, 6, 30);
    const auto codex = DemoSampleData::demoCodexUsage(now, kDaylightZone);
    // 06:30 UTC plus two hours is 08:30. Adding two hours to the local clock instead would give
    // 03:30 EDT, which is 07:30 UTC, and fail.
    EXPECT_EQ(codex.rateLimit->primaryWindow->resetAt, utc(2026, 3, 8, 8, 30).unixSeconds());
    EXPECT_EQ(DemoSampleData::demoClaudeUsage(now, kDaylightZone).fiveHour->resetsAt, "2026-03-08T09:30:00Z");
}

TEST_F(DemoSampleDataTest, ResetTextsCarryNoFractionOfASecond) {
    // With a fraction of .75, cutting off and rounding differ: the expected texts end in :42, and
    // rounding would give :43.
    const Date now = utc(2026, 1, 5, 10).adding(42.75);
    EXPECT_EQ(DemoSampleData::demoClaudeUsage(now, "UTC").fiveHour->resetsAt, "2026-01-05T13:00:42Z");
    EXPECT_EQ(DemoSampleData::demoKimiUsage(now, "UTC").usage->resetTime, "2026-01-09T10:00:42Z");
}

TEST_F(DemoSampleDataTest, TheSameReferenceDateGivesEqualAnswers) {
    const Date now = utc(2026, 6, 30, 23, 59);
    EXPECT_EQ(DemoSampleData::demoCodexUsage(now, kDaylightZone), DemoSampleData::demoCodexUsage(now, kDaylightZone));
    EXPECT_EQ(DemoSampleData::demoCodexResetCredits(now, kDaylightZone),
              DemoSampleData::demoCodexResetCredits(now, kDaylightZone));
    EXPECT_EQ(DemoSampleData::demoClaudeUsage(now, kDaylightZone), DemoSampleData::demoClaudeUsage(now, kDaylightZone));
    EXPECT_EQ(DemoSampleData::demoKimiUsage(now, kDaylightZone), DemoSampleData::demoKimiUsage(now, kDaylightZone));
    EXPECT_EQ(DemoSampleData::demoGrokUsage(now, kDaylightZone), DemoSampleData::demoGrokUsage(now, kDaylightZone));
    EXPECT_EQ(DemoSampleData::demoCursorUsage(now, kDaylightZone), DemoSampleData::demoCursorUsage(now, kDaylightZone));
    // A later reference date moves the resets with it.
    EXPECT_NE(DemoSampleData::demoCodexUsage(now, kDaylightZone),
              DemoSampleData::demoCodexUsage(now.adding(60), kDaylightZone));
}

TEST_F(DemoSampleDataTest, ADateTheCalendarCannotPlaceLeavesOptionalResetsAbsent) {
    // NaN stands for a date no calendar arithmetic can handle. The calls must still return an
    // answer, with only the computed optional resets missing.
    const Date now{std::numeric_limits<double>::quiet_NaN()};
    const auto codex = DemoSampleData::demoCodexUsage(now, "UTC");
    // Codex windows always carry a reset; they fall back to the reference date itself.
    EXPECT_TRUE(std::isnan(*codex.rateLimit->secondaryWindow->resetAt));
    const auto kimi = DemoSampleData::demoKimiUsage(now, "UTC");
    EXPECT_FALSE(kimi.usage->resetTime);
    EXPECT_FALSE((*kimi.limits)[0].detail.resetTime);
    const auto grok = DemoSampleData::demoGrokUsage(now, "UTC");
    EXPECT_FALSE(grok.resetsAt);
    // The token itself stays in the list and loses only its expiry; at(0) would throw if it were
    // dropped.
    EXPECT_FALSE(grok.resetTokens.at(0).expiresAt);
    EXPECT_FALSE(DemoSampleData::demoCursorUsage(now, "UTC").resetsAt);
    for (const auto& credit : DemoSampleData::demoCodexResetCredits(now, "UTC").credits)
        EXPECT_FALSE(credit.expiresAt) << credit.id;
}

TEST_F(DemoSampleDataTest, FixedTextsAreStable) {
    EXPECT_EQ(DemoSampleData::demoAccountName(), "Tallimo Demo");
    // Kept from the first use even when the locale changes later.
    setCurrentLocaleForTesting("de_DE");
    // Equal addresses show that the same object is handed out on each call, not a fresh string
    // made for the current locale.
    EXPECT_EQ(&DemoSampleData::demoAccountName(), &DemoSampleData::demoAccountName());
    EXPECT_EQ(DemoSampleData::demoAccountName(), "Tallimo Demo");

    const std::string pages[] = {DemoSampleData::privacyPageURL(), DemoSampleData::termsPageURL()};
    EXPECT_NE(pages[0], pages[1]);
    for (const auto& page : pages) {
        // The .invalid top-level domain is reserved and never resolves, so a demo link cannot
        // reach a real site.
        EXPECT_TRUE(regexFullMatch("https://[a-z0-9.-]+\\.invalid/[a-z/]+", page)) << page;
    }
}

// --- the answers through the ordinary snapshot builders ---

bool showsUnknown(const ConnectionUsageSnapshot& snapshot) {
    for (const auto& row : snapshot.rows)
        if (row.value == "Unknown" || row.value.empty()) return true;
    return false;
}

// Gives the value of the first row with that id, or nullopt when there is none, which keeps a
// missing row apart from one with empty text.
std::optional<std::string> rowValue(const ConnectionUsageSnapshot& snapshot, const std::string& id) {
    for (const auto& row : snapshot.rows)
        if (row.id == id) return row.value;
    return std::nullopt;
}

constexpr const char* kEmail = "demo@example.com";

TEST_F(DemoSampleDataTest, SnapshotsBuiltFromTheAnswersShowEveryValue) {
    for (const auto& e : referenceCases()) {
        SCOPED_TRACE(e.zone);
        const std::string locale = "en_US";

        // The same instant is passed for both date arguments, so this test cannot show which of
        // them ends up in lastUpdated.
        const auto codex = CodexSnapshotBuilder::build(DemoSampleData::demoCodexUsage(e.now, e.zone),
                                                       DemoSampleData::demoCodexResetCredits(e.now, e.zone), e.now,
                                                       locale, e.zone, e.now);
        EXPECT_FALSE(showsUnknown(codex));
        EXPECT_EQ(codex.lastUpdated, e.now);
        EXPECT_EQ(codex.segmentLabel, "Weekly");
        // The weekly window supplies the headline percentage and reset, while the 5-hour window
        // supplies the session value. nearestResetAt is the soonest reset instead, 2 hours away
        // against 3 days.
        EXPECT_EQ(codex.usedPercent, 58);
        EXPECT_EQ(codex.weeklyUsedPercent, 58);
        EXPECT_EQ(codex.sessionUsedPercent, 36);
        EXPECT_EQ(codex.resetAt, e.plus3Days);
        EXPECT_EQ(codex.nearestResetAt, e.plus2Hours);
        EXPECT_EQ(codex.resetCredits, 2);
        ASSERT_EQ(codex.availableResetCredits.size(), 2u);
        EXPECT_EQ(codex.availableResetCredits[0].id, "demo-weekly-reset");
        EXPECT_EQ(codex.planName(), "Plus");
        EXPECT_TRUE(rowValue(codex, "extra-0"));
        EXPECT_TRUE(rowValue(codex, "extra-1"));
        EXPECT_EQ(rowValue(codex, "credits"), "12.5");

        const auto claude =
            ClaudeSnapshotBuilder::build(DemoSampleData::demoClaudeUsage(e.now, e.zone), kEmail,
                                         DemoSampleData::demoAccountName(), e.now, locale, e.zone, e.now);
        EXPECT_FALSE(showsUnknown(claude));
        // The general seven-day window leads with 61, although the Sonnet window stands higher at
        // 69.
        EXPECT_EQ(claude.usedPercent, 61);
        EXPECT_EQ(claude.sessionUsedPercent, 32);
        EXPECT_EQ(claude.resetAt, e.plus4Days);
        EXPECT_EQ(claude.nearestResetAt, e.plus3Hours);
        EXPECT_EQ(claude.fableUsedPercent, 46);
        EXPECT_EQ(claude.fableResetAt, e.plus4Days);

        const auto grok = GrokSnapshotBuilder::build(DemoSampleData::demoGrokUsage(e.now, e.zone), kEmail,
                                                     DemoSampleData::demoAccountName(), e.now, locale, e.zone, e.now);
        EXPECT_FALSE(showsUnknown(grok));
        EXPECT_EQ(grok.segmentLabel, "Weekly");
        EXPECT_EQ(grok.usedPercent, 41);
        EXPECT_EQ(grok.resetAt, e.plus6Days);
        EXPECT_EQ(grok.resetCredits, 1);  // the token is active at the reference date
        ASSERT_EQ(grok.availableResetCredits.size(), 1u);
        EXPECT_EQ(grok.availableResetCredits[0].expiresAt, e.plus5Days);
        EXPECT_EQ(grok.planName(), "SuperGrok");
        EXPECT_EQ(rowValue(grok, "name"), "Tallimo Demo");

        const auto kimi =
            KimiSnapshotBuilder::build(DemoSampleData::demoKimiUsage(e.now, e.zone), e.now, locale, e.zone, e.now);
        EXPECT_FALSE(showsUnknown(kimi));
        EXPECT_EQ(kimi.shortWindowSeconds, 18000);  // 300 minutes
        ASSERT_TRUE(kimi.usedPercent);
        // Kimi reports counts, so the builder works out percentages: 742 of 2048 is about 36.23,
        // and 57 of 200 is 28.5. The tolerance allows for floating-point rounding.
        EXPECT_NEAR(*kimi.usedPercent, 742.0 / 2048.0 * 100, 1e-9);
        ASSERT_TRUE(kimi.sessionUsedPercent);
        EXPECT_NEAR(*kimi.sessionUsedPercent, 28.5, 1e-9);
        EXPECT_EQ(kimi.resetAt, e.plus4Days);
        EXPECT_EQ(kimi.nearestResetAt, e.plus3Hours);

        const auto cursor =
            CursorSnapshotBuilder::build(DemoSampleData::demoCursorUsage(e.now, e.zone), e.now, locale, e.zone, e.now);
        EXPECT_FALSE(showsUnknown(cursor));
        EXPECT_EQ(cursor.usedPercent, 28);
        EXPECT_EQ(cursor.sessionUsedPercent, 12);
        EXPECT_EQ(cursor.apiUsedPercent, 8);
        EXPECT_EQ(cursor.botUsedPercent, 37);
        // In the New York case this is 15:00 UTC on 10 March, one hour later than plus3Days, so
        // the builder must pass the instant through unchanged.
        EXPECT_EQ(cursor.botResetAt, e.now.adding(259200));
        EXPECT_EQ(cursor.resetAt, e.plus18Days);
        EXPECT_EQ(cursor.planName(), "Pro");
    }
}

}  // namespace
}  // namespace tallimo
