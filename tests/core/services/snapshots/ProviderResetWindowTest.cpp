/*
 * Checks how the usage answers of Codex, Claude and Kimi are turned into lists of reset windows,
 * each with an id, a display name and an optional date. The tests build a response by hand, pass
 * it to the matching ProviderResetWindow function and compare ids, names and dates in order. A
 * missing or unreadable reset time leaves the entry in the list without a date. The dates are
 * built around one shared instant, kReset, and the fixture pins an English locale for the names.
 */
#include "core/services/snapshots/ProviderResetWindow.h"

#include <gtest/gtest.h>

#include <ostream>

#include "core/platform/Text.h"
#include "core/services/providers/claude/ClaudeUsageResponse.h"
#include "core/services/providers/codex/UsageResponse.h"
#include "core/services/providers/kimi/KimiUsageResponse.h"
#include "core/services/snapshots/UsageTexts.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {

// GoogleTest calls this to show a window when a comparison fails. It has to stay in the namespace
// of ProviderResetWindow, outside the unnamed one, because argument-dependent lookup would not
// find it there.
void PrintTo(const ProviderResetWindow& window, std::ostream* out) {
    *out << "{" << window.id << ", " << window.name << ", ";
    if (window.date) {
        *out << window.date->unixSeconds();
    } else {
        *out << "no date";
    }
    *out << "}";
}

namespace {

constexpr double kReset = 1772719620;  // 2026-03-05 14:07 UTC, seconds since 1970

std::vector<std::string> idsOf(const std::vector<ProviderResetWindow>& windows) {
    std::vector<std::string> ids;
    for (const auto& window : windows) ids.push_back(window.id);
    return ids;
}

class ProviderResetWindowTest : public ::testing::Test {
protected:
    ProviderResetWindowTest() { setCurrentLocaleForTesting("en_US"); }
    testing::TestEnvironment environment_;
};

// The two basic entries, session and weekly, are present even when nothing is reported. A window
// is assigned by its length rather than its position: 604800 seconds in the primary slot still
// fills the weekly entry and leaves session without a date.
TEST_F(ProviderResetWindowTest, CodexWindows) {
    const RateWindow weekly{10, kReset, 604800};
    const RateWindow fiveHours{20, kReset + 60, 18000};
    struct Case {
        const char* name;
        UsageResponse response;
        std::vector<ProviderResetWindow> expected;
    };
    // An additional limit adds two entries, primary and secondary, after the basic ones. The id
    // keeps the limit name as given, while the display name turns hyphens into spaces. The part
    // after the dot comes from the window length: 18000 seconds gives 5-hour limit, 604800 gives
    // Weekly, and a window without a length gives Usage. A slot without a window keeps its entry
    // with nothing after the dot.
    const Case cases[] = {
        {"nothing reported", {}, {{"session", "Session", std::nullopt}, {"weekly", "Weekly", std::nullopt}}},
        {"a lone weekly primary window is the weekly one",
         {RateLimitInfo{weekly, std::nullopt}, std::nullopt, std::nullopt, std::nullopt},
         {{"session", "Session", std::nullopt}, {"weekly", "Weekly", Date::fromUnix(kReset)}}},
        {"both windows",
         {RateLimitInfo{fiveHours, weekly}, std::nullopt, std::nullopt, std::nullopt},
         {{"session", "Session", Date::fromUnix(kReset + 60)}, {"weekly", "Weekly", Date::fromUnix(kReset)}}},
        {"window without a reset time",
         {RateLimitInfo{RateWindow{5, std::nullopt, 18000}, std::nullopt}, std::nullopt, std::nullopt, std::nullopt},
         {{"session", "Session", std::nullopt}, {"weekly", "Weekly", std::nullopt}}},
        {"additional limits, in answer order, both entries each",
         {std::nullopt,
          std::vector<AdditionalRateLimit>{
              {"gpt-5-codex-mini", std::nullopt, RateLimitInfo{fiveHours, std::nullopt}},
              {"other", std::nullopt, RateLimitInfo{RateWindow{1, std::nullopt, std::nullopt}, weekly}},
              {"empty", std::nullopt, RateLimitInfo{}}},
          std::nullopt, std::nullopt},
         {{"session", "Session", std::nullopt},
          {"weekly", "Weekly", std::nullopt},
          {"extra-gpt-5-codex-mini-primary", "gpt 5 codex mini \u00b7 5-hour limit", Date::fromUnix(kReset + 60)},
          {"extra-gpt-5-codex-mini-secondary", "gpt 5 codex mini \u00b7 ", std::nullopt},
          {"extra-other-primary", "other \u00b7 Usage", std::nullopt},
          {"extra-other-secondary", "other \u00b7 Weekly", Date::fromUnix(kReset)},
          {"extra-empty-primary", "empty \u00b7 ", std::nullopt},
          {"extra-empty-secondary", "empty \u00b7 ", std::nullopt}}},
    };
    // The case name is streamed into the assertion, so a failure in this loop can be traced to its
    // row.
    for (const auto& c : cases) EXPECT_EQ(ProviderResetWindow::codexWindows(c.response), c.expected) << c.name;
}

// An empty answer still yields the full list in a fixed order, so the other Claude test can pick
// entries by index.
TEST_F(ProviderResetWindowTest, ClaudeWindowsAreAlwaysSeven) {
    const auto empty = ProviderResetWindow::claudeWindows(ClaudeUsageResponse{});
    EXPECT_EQ(idsOf(empty),
              (std::vector<std::string>{"session", "weekly", "oauth", "opus", "sonnet", "fable", "cowork"}));
    for (const auto& window : empty) EXPECT_FALSE(window.date) << window.id;
    EXPECT_EQ(empty[0].name, "Current session");
    EXPECT_EQ(empty[2].name, "Current week \u00b7 OAuth apps");
    EXPECT_EQ(empty[6].name, "Current week \u00b7 Cowork");
}

// A date needs two things, a utilization and a time that parses. The response fields are filled
// out of order on purpose of showing that the position in the result depends on the kind of
// window: fiveHour lands at 0, sevenDayOpus at 3.
TEST_F(ProviderResetWindowTest, ClaudeDatesNeedAUtilizationAndAReadableTime) {
    ClaudeUsageResponse response;
    response.sevenDayOpus = ClaudeUsageWindow{12, "2026-03-05T14:07:00.250Z"};
    response.fiveHour = ClaudeUsageWindow{3, "2026-03-05T14:07:00Z"};
    response.sevenDay = ClaudeUsageWindow{std::nullopt, "2026-03-05T14:07:00Z"};  // counts as absent
    response.sevenDaySonnet = ClaudeUsageWindow{5, "next Tuesday"};
    response.sevenDayFable = ClaudeUsageWindow{5, std::nullopt};
    const auto windows = ProviderResetWindow::claudeWindows(response);
    // Stops the test on a wrong size, since the lines below index into the list.
    ASSERT_EQ(windows.size(), 7u);
    EXPECT_EQ(windows[0].date, Date::fromUnix(kReset));
    EXPECT_EQ(windows[1].date, std::nullopt);
    ASSERT_TRUE(windows[3].date);
    // The fraction of a second survives parsing: .250 ends up as 0.25 after kReset.
    EXPECT_DOUBLE_EQ(windows[3].date->unixSeconds(), kReset + 0.25);
    EXPECT_EQ(windows[4].date, std::nullopt);
    EXPECT_EQ(windows[5].date, std::nullopt);
}

// Builds a limit whose quota figures are fixed, as the tests here vary only the window length and
// the reset time.
KimiRateLimit limit(std::optional<KimiLimitWindow> window, std::optional<std::string> resetTime) {
    return KimiRateLimit{std::move(window), KimiUsageDetail{100, 10, std::nullopt, std::move(resetTime)}};
}

// With no pools, the limits follow weekly and monthly, and their ids are numbered by position from
// zero. Lengths are converted to hours whatever their unit: 300 minutes give 5-hour limit and 7
// days give 168-hour limit. A limit without a window gets the generic name but keeps its date.
TEST_F(ProviderResetWindowTest, KimiWithoutSessionPoolListsEveryLimit) {
    KimiUsageResponse response;
    response.limits = std::vector<KimiRateLimit>{
        limit(KimiLimitWindow{300, "TIME_UNIT_MINUTE"}, "2026-03-05T14:07:00Z"),
        limit(KimiLimitWindow{7, "TIME_UNIT_DAY"}, std::nullopt),
        limit(std::nullopt, "2026-03-05T14:08:00.5Z"),
    };
    const auto windows = ProviderResetWindow::kimiWindows(response);
    ASSERT_EQ(windows.size(), 5u);
    EXPECT_EQ(windows[0].id, "weekly");
    EXPECT_EQ(windows[0].name, "Weekly");
    EXPECT_EQ(windows[1], (ProviderResetWindow{"monthly", "Monthly", std::nullopt}));
    EXPECT_EQ(windows[2], (ProviderResetWindow{"session-0", "5-hour limit", Date::fromUnix(kReset)}));
    EXPECT_EQ(windows[3], (ProviderResetWindow{"session-1", "168-hour limit", std::nullopt}));
    EXPECT_EQ(windows[4].id, "session-2");
    EXPECT_EQ(windows[4].name, "Short-term quota");
    ASSERT_TRUE(windows[4].date);
    // 14:08:00.5 is one minute and half a second after kReset.
    EXPECT_DOUBLE_EQ(windows[4].date->unixSeconds(), kReset + 60.5);
}

// Once a session pool exists, the three limits collapse into the single entry session-0 instead of
// adding three.
TEST_F(ProviderResetWindowTest, KimiSessionPoolGivesOneSessionEntry) {
    KimiUsageResponse response;
    response.pools =
        KimiUsagePools{KimiRatioPool{0.25, "2026-03-05T14:07:00Z"}, KimiRatioPool{0.5, "2026-03-06T14:07:00Z"},
                       KimiRatioPool{0.75, "2026-03-07T14:07:00Z"}};
    response.limits = std::vector<KimiRateLimit>{limit(KimiLimitWindow{300, "MINUTE"}, std::nullopt),
                                                 limit(std::nullopt, std::nullopt), limit(std::nullopt, std::nullopt)};
    const auto windows = ProviderResetWindow::kimiWindows(response);
    EXPECT_EQ(idsOf(windows), (std::vector<std::string>{"weekly", "monthly", "session-0"}));
    const auto session = response.sessionWindow();
    // The expected name and date are read from the response itself, so the session must exist
    // before it is dereferenced below.
    ASSERT_TRUE(session);
    // Whichever source the Kimi model prefers, the entry mirrors its session window.
    EXPECT_EQ(windows[2].name, shortWindowLabel(session->window.limitWindowSeconds));
    EXPECT_EQ(windows[2].date,
              session->window.resetAt ? std::optional<Date>(Date::fromUnix(*session->window.resetAt)) : std::nullopt);
    // The monthly date comes from the third pool, 7 March 14:07, which is two days after kReset.
    EXPECT_EQ(windows[1].date, Date::fromUnix(kReset + 2 * 86400));
}

TEST_F(ProviderResetWindowTest, KimiWithoutPoolsOrLimitsHasOnlyWeeklyAndMonthly) {
    EXPECT_EQ(idsOf(ProviderResetWindow::kimiWindows(KimiUsageResponse{})),
              (std::vector<std::string>{"weekly", "monthly"}));
    // An empty limits list behaves like an absent one, and an empty set of pools adds no session
    // entry.
    KimiUsageResponse emptyLimits;
    emptyLimits.limits = std::vector<KimiRateLimit>{};
    emptyLimits.pools = KimiUsagePools{};  // pools without a session pool
    EXPECT_EQ(idsOf(ProviderResetWindow::kimiWindows(emptyLimits)), (std::vector<std::string>{"weekly", "monthly"}));
}

}  // namespace
}  // namespace tallimo
