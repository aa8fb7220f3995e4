/*
 * Checks the quota window logic in three stages: predicting whether a window runs out before its
 * reset, choosing the most urgent window of a list, and building that list from a service's usage
 * snapshot. The predictions rest on a start and a reset, so the list tests also check how a start
 * is derived, either by subtracting a known length from the reset or by going back one calendar
 * month. Windows without enough data stay in the list without a start. The current time is passed
 * in as a fixed value, which keeps the forecasts reproducible.
 */
#include "core/services/snapshots/QuotaWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/platform/Text.h"

namespace tallimo {
namespace {

using Status = QuotaWindow::Status;
constexpr double kDay = 86400;
// Counted in seconds from the reference date of Date, not from 1970 as in Date::fromUnix.
const Date kNow{800000000};

// Turns wall-clock fields in a zone into an instant. The value() call throws if the fields give no
// date, so a mistyped expectation fails at once.
Date at(int year, int month, int day, int hour, int minute, const std::string& timeZone) {
    return dateFromFields(year, month, day, hour, minute, 0, timeZone).value();
}

// Takes start before reset, whereas QuotaWindow stores reset before start. The swap happens here,
// so keep the argument order in mind when adding cases.
QuotaWindow window(std::string id, std::optional<double> used, std::optional<Date> start = std::nullopt,
                   std::optional<Date> reset = std::nullopt) {
    return QuotaWindow{std::move(id), "t", used, reset, start};
}

std::vector<std::string> ids(const std::vector<QuotaWindow>& windows) {
    std::vector<std::string> result;
    for (const auto& w : windows) result.push_back(w.id);
    return result;
}

// The forecast extends the average rate since the start: time left is elapsed time times the
// unused percent, divided by the used percent. A run-out counts only if it falls before the reset.
TEST(QuotaWindowStatusTest, Prediction) {
    struct Case {
        const char* name;
        QuotaWindow window;
        Status status;
    };
    const Date twoDaysAgo = kNow.adding(-2 * kDay);
    const Date inFiveDays = kNow.adding(5 * kDay);
    // With 60% used after 172800 seconds, the remaining 40% lasts 172800 * 40 / 60 = 115200
    // seconds, well inside five days. With 20% used, it lasts 2 * 80 / 20 = 8 days and outlives
    // the reset. The tenth rule concerns elapsed time: 100000 of 1000000 seconds is enough for a
    // forecast, 99999 is not. Missing, reversed or future dates give fine rather than an error,
    // and 99.5% counts as exhausted even without dates.
    const std::vector<Case> cases = {
        {"no percent", window("a", std::nullopt, twoDaysAgo, inFiveDays), Status::unknown()},
        {"60% after 2 of 7 days runs out in 1.33 days", window("a", 60, twoDaysAgo, inFiveDays),
         Status::runsOut(kNow.adding(115200))},
        {"20% after 2 of 7 days lasts 8 more days", window("a", 20, twoDaysAgo, inFiveDays), Status::fine()},
        {"below 10% is never projected", window("a", 9.9, kNow.adding(-6.9 * kDay), kNow.adding(0.1 * kDay)),
         Status::fine()},
        {"exactly a tenth gone qualifies", window("a", 50, kNow.adding(-100000), kNow.adding(900000)),
         Status::runsOut(kNow.adding(100000))},
        {"just under a tenth gone does not", window("a", 50, kNow.adding(-99999), kNow.adding(900001)), Status::fine()},
        {"running out exactly at the reset is fine", window("a", 50, kNow.adding(-65536), kNow.adding(65536)),
         Status::fine()},
        {"99.5% is exhausted without dates", window("a", 99.5), Status::exhausted()},
        {"over 100% is exhausted", window("a", 130, twoDaysAgo, inFiveDays), Status::exhausted()},
        {"99.4% without dates is fine", window("a", 99.4), Status::fine()},
        {"start in the future", window("a", 50, kNow.adding(kDay), kNow.adding(8 * kDay)), Status::fine()},
        {"reset equal to start", window("a", 50, twoDaysAgo, twoDaysAgo), Status::fine()},
        {"reset before start", window("a", 50, twoDaysAgo, twoDaysAgo.adding(-kDay)), Status::fine()},
        {"start without reset", window("a", 50, twoDaysAgo), Status::fine()},
        {"not a number", window("a", std::nan(""), twoDaysAgo, inFiveDays), Status::fine()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = QuotaWindow::status(c.window, kNow);
        EXPECT_EQ(status.kind, c.status.kind);
        // The run-out time means something only for this kind. It results from a division of
        // doubles, hence the tolerance of a millisecond.
        if (c.status.kind == Status::Case::runsOut) {
            EXPECT_NEAR(status.runOutAt.secondsSinceReferenceDate, c.status.runOutAt.secondsSinceReferenceDate, 1e-3);
        }
    }
    // Equality of two run-out statuses includes the time, not just the kind.
    EXPECT_NE(Status::runsOut(kNow), Status::runsOut(kNow.adding(1)));
    EXPECT_EQ(Status::fine(), Status::fine());
}

// Statuses rank first: exhausted, then running out, then fine, then unknown. Inside a rank the
// tie-break differs: the latest reset for exhausted windows, the earliest run-out for those
// running out, and the highest use for fine ones.
TEST(QuotaWindowStatusTest, MostUrgent) {
    const Date start = kNow.adding(-2 * kDay);
    const Date reset = kNow.adding(5 * kDay);
    const auto runsOutSoon = window("soon", 60, start, reset);    // about 1.33 days left
    const auto runsOutLater = window("later", 50, start, reset);  // 2 days left
    // Both exhausted windows share a start and a percentage, so only the reset, one day away
    // against three, can decide between them.
    const auto exhaustedEarly = window("ex-early", 100, start, kNow.adding(kDay));
    const auto exhaustedLate = window("ex-late", 100, start, kNow.adding(3 * kDay));
    const auto exhaustedForever = window("ex-none", 100);
    struct Case {
        const char* name;
        std::vector<QuotaWindow> windows;
        std::optional<std::string> expected;
    };
    // A forecast outweighs plain use: the 50% window that runs out in two days beats windows at
    // 80% and 90% that have no dates. Full ties go to the earlier entry, which keeps the choice
    // stable.
    const std::vector<Case> cases = {
        {"empty", {}, std::nullopt},
        {"run-out beats higher use", {window("f80", 80), runsOutLater, window("f90", 90)}, "later"},
        {"earliest run-out", {runsOutLater, runsOutSoon}, "soon"},
        {"exhausted beats run-out", {runsOutSoon, exhaustedEarly}, "ex-early"},
        {"longest blocked exhausted", {exhaustedEarly, exhaustedLate}, "ex-late"},
        {"exhausted without reset is blocked longest", {exhaustedLate, exhaustedForever}, "ex-none"},
        {"highest use among fine", {window("f50", 50), window("f70", 70), window("f60", 60)}, "f70"},
        {"equal windows keep the first", {window("first", 50), window("second", 50)}, "first"},
        {"unknown windows keep the first", {window("u1", std::nullopt), window("u2", std::nullopt)}, "u1"},
        {"fine beats unknown", {window("u", std::nullopt), window("f0", 0)}, "f0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = QuotaWindow::mostUrgent(c.windows, kNow);
        // An empty list yields no choice, which is compared as an absent id.
        EXPECT_EQ(chosen ? std::optional<std::string>(chosen->id) : std::nullopt, c.expected);
    }
}

// Going back a month works on calendar fields in the given zone, not on a fixed number of seconds.
// From 31 March 10:00 in Berlin to 28 February 10:00 is 30 days and 23 hours, because the clocks
// change in between. A day the shorter month lacks becomes its last day: 28, 29 or 30 in these
// cases. A date that is not finite gives no result.
TEST(QuotaWindowMonthTest, OneMonthBeforeClampsAndKeepsTheWallClock) {
    struct Case {
        const char* name;
        std::string zone;
        Date date;
        std::optional<Date> expected;
    };
    const std::vector<Case> cases = {
        {"month end clamps across daylight saving", "Europe/Berlin", at(2026, 3, 31, 10, 0, "Europe/Berlin"),
         at(2026, 2, 28, 10, 0, "Europe/Berlin")},
        {"leap February", "UTC", at(2024, 3, 30, 10, 0, "UTC"), at(2024, 2, 29, 10, 0, "UTC")},
        {"thirty-day month", "UTC", at(2026, 5, 31, 23, 59, "UTC"), at(2026, 4, 30, 23, 59, "UTC")},
        {"year wraps, fraction kept", "UTC", at(2026, 1, 15, 0, 0, "UTC").adding(0.5),
         at(2025, 12, 15, 0, 0, "UTC").adding(0.5)},
        // 02:30 on 29 March 2026 does not exist in Berlin; the wall time moves forward by the gap.
        {"skipped wall time", "Europe/Berlin", at(2026, 4, 29, 2, 30, "Europe/Berlin"),
         at(2026, 3, 29, 3, 30, "Europe/Berlin")},
        {"not finite", "UTC", Date{std::numeric_limits<double>::infinity()}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuotaWindow::oneMonthBefore(c.date, c.zone), c.expected);
    }
}

class QuotaWindowListTest : public ::testing::Test {
protected:
    void SetUp() override { setCurrentLocaleForTesting("en_US"); }
    void TearDown() override { setCurrentLocaleForTesting(""); }

    // Fixes the display locale and leaves the zone open, since the zone matters only to starts
    // that are found by calendar month.
    static std::vector<QuotaWindow> windows(std::optional<UsageProvider> service,
                                            const ConnectionUsageSnapshot& snapshot,
                                            const std::string& timeZone = "UTC") {
        return QuotaWindow::windows(service, snapshot, "en_US", timeZone);
    }

    // The last day of March makes going back a month clamp to 28 February, and 10:00 in Berlin is
    // 08:00 UTC, so a mix-up of zones would show.
    const Date reset_ = at(2026, 3, 31, 10, 0, "Europe/Berlin");
    // Initialized from reset_, so it has to be declared after it.
    const Date nearest_ = reset_.adding(-3 * kDay);
};

// Weekly comes first, with its reset from resetAt; session takes nearestResetAt. The start is the
// reset minus the window length, so it is missing when either of the two is unknown.
TEST_F(QuotaWindowListTest, MetricServicesFollowTheOfferedMetrics) {
    ConnectionUsageSnapshot codex;
    codex.weeklyUsedPercent = 40;
    codex.sessionUsedPercent = 10;
    codex.resetAt = reset_;
    codex.nearestResetAt = nearest_;
    // The session title expected below is the label of this row.
    codex.rows = {{"session", "5-hour limit", "10%", std::nullopt, std::nullopt}};
    EXPECT_EQ(windows(UsageProvider::codex, codex),
              (std::vector<QuotaWindow>{
                  {"weekly", "Weekly", 40, reset_, reset_.adding(-604800)},
                  {"session", "5-hour limit", 10, nearest_, nearest_.adding(-18000)},
              }));

    // Kimi's lone session window is the headline; without a short length it spans the primary one.
    ConnectionUsageSnapshot kimi;
    // Only the headline percent is set, with no separate weekly or session figure.
    kimi.usedPercent = 30;
    kimi.resetAt = reset_;
    kimi.primaryWindowSeconds = 604800;
    auto lanes = windows(UsageProvider::kimi, kimi);
    ASSERT_EQ(lanes.size(), 1u);
    EXPECT_EQ(lanes[0].id, "session");
    EXPECT_EQ(lanes[0].startAt, reset_.adding(-604800));
    // Once a short length is known it wins over the primary one, and the start moves from seven
    // days to five hours before the reset.
    kimi.shortWindowSeconds = 18000;
    EXPECT_EQ(windows(UsageProvider::kimi, kimi)[0].startAt, reset_.adding(-18000));

    // Muse Code without any window length has no start.
    ConnectionUsageSnapshot muse;
    muse.weeklyUsedPercent = 5;
    muse.sessionUsedPercent = 6;
    muse.nearestResetAt = nearest_;
    lanes = windows(UsageProvider::musecode, muse);
    EXPECT_EQ(ids(lanes), (std::vector<std::string>{"weekly", "session"}));
    EXPECT_FALSE(lanes[0].startAt);  // no weekly reset, so no start
    EXPECT_FALSE(lanes[1].startAt);

    // GLM's MCP window has no fixed length.
    ConnectionUsageSnapshot glm;
    glm.mcpUsedPercent = 50;
    glm.mcpResetAt = reset_;
    lanes = windows(UsageProvider::glm, glm);
    ASSERT_EQ(lanes.size(), 1u);
    EXPECT_EQ(lanes[0], (QuotaWindow{"mcp", "MCP", 50, reset_, std::nullopt}));
}

// The time zone changes the result here: the same reset instant gives a different start in Berlin
// and in UTC.
TEST_F(QuotaWindowListTest, MonthlyWindowsStartOneCalendarMonthBack) {
    ConnectionUsageSnapshot kimi;
    kimi.monthlyUsedPercent = 20;
    kimi.monthlyResetAt = reset_;
    const auto berlin = windows(UsageProvider::kimi, kimi, "Europe/Berlin");
    ASSERT_EQ(ids(berlin), (std::vector<std::string>{"monthly"}));
    EXPECT_EQ(berlin[0].startAt, at(2026, 2, 28, 10, 0, "Europe/Berlin"));
    // In UTC the same instant is 08:00 on the 31st, so the start is 08:00 UTC on 28 February.
    EXPECT_EQ(windows(UsageProvider::kimi, kimi, "UTC")[0].startAt, at(2026, 2, 28, 8, 0, "UTC"));

    ConnectionUsageSnapshot openCode;
    // Weekly and session use fixed lengths of 604800 and 18000 seconds, and only the monthly
    // window goes through the calendar.
    openCode.openCodeGoUsage = OpenCodeGoUsage{{{OpenCodeGoWindowKind::weekly, 10, reset_},
                                                {OpenCodeGoWindowKind::session, 20, nearest_},
                                                {OpenCodeGoWindowKind::monthly, 30, reset_}}};
    const auto lanes = windows(UsageProvider::opencodego, openCode, "Europe/Berlin");
    EXPECT_EQ(lanes, (std::vector<QuotaWindow>{
                         {"weekly", "Weekly", 10, reset_, reset_.adding(-604800)},
                         {"session", "5 hour", 20, nearest_, nearest_.adding(-18000)},
                         {"monthly", "Monthly", 30, reset_, at(2026, 2, 28, 10, 0, "Europe/Berlin")},
                     }));
}

TEST_F(QuotaWindowListTest, AntigravityAndCommandCodeWindows) {
    ConnectionUsageSnapshot antigravity;
    antigravity.antigravityUsage = AntigravityUsage{};
    // Given with the other weekly window first, yet the Gemini session is expected first: the
    // output order does not follow the input.
    antigravity.antigravityUsage->windows = {{AntigravityWindowKind::otherWeekly, 70, reset_},
                                             {AntigravityWindowKind::geminiSession, 10, nearest_}};
    EXPECT_EQ(windows(UsageProvider::antigravity, antigravity),
              (std::vector<QuotaWindow>{
                  {"gemini-5h", "Gemini \u00b7 5 hour", 10, nearest_, nearest_.adding(-18000)},
                  {"3p-weekly", "Claude \u00b7 Weekly", 70, reset_, reset_.adding(-604800)},
              }));

    ConnectionUsageSnapshot commandCode;
    commandCode.commandCodeUsage = CommandCodeUsage{};
    // Here too the input is weekly first, while the list starts with the session window.
    commandCode.commandCodeUsage->windows = {{CommandCodeWindowKind::weekly, 5, reset_},
                                             {CommandCodeWindowKind::session, 15, nearest_}};
    EXPECT_EQ(ids(windows(UsageProvider::commandcode, commandCode)), (std::vector<std::string>{"session", "weekly"}));
    EXPECT_EQ(windows(UsageProvider::commandcode, commandCode)[0].startAt, nearest_.adding(-18000));
}

TEST_F(QuotaWindowListTest, ServicesBuiltFromSnapshotFields) {
    ConnectionUsageSnapshot claude;
    claude.weeklyUsedPercent = 40;
    claude.resetAt = reset_;
    claude.sessionUsedPercent = 70;
    claude.nearestResetAt = nearest_;
    claude.fableUsedPercent = 5;
    claude.fableResetAt = nearest_;
    EXPECT_EQ(windows(UsageProvider::claude, claude), (std::vector<QuotaWindow>{
                                                          {"weekly", "Weekly", 40, reset_, reset_.adding(-604800)},
                                                          {"session", "Session", 70, nearest_, nearest_.adding(-18000)},
                                                          {"fable", "Fable", 5, std::nullopt, std::nullopt},
                                                      }));

    // Grok gives no window until a used percent is known; the segment label alone is not enough.
    // The label then becomes the title, and no start is derived from it even though it says
    // Monthly.
    ConnectionUsageSnapshot grok;
    grok.segmentLabel = "Monthly";
    EXPECT_TRUE(windows(UsageProvider::grok, grok).empty());
    grok.usedPercent = 12;
    grok.resetAt = reset_;
    EXPECT_EQ(windows(UsageProvider::grok, grok),
              (std::vector<QuotaWindow>{{"grok", "Monthly", 12, reset_, std::nullopt}}));

    // Three Cursor windows share the headline reset and start one calendar month before it. The
    // Grok Bot window has its own reset and gets no start, so no run-out can be forecast for it.
    ConnectionUsageSnapshot cursor;
    cursor.usedPercent = 50;
    cursor.sessionUsedPercent = 20;
    cursor.apiUsedPercent = 10;
    cursor.botUsedPercent = 90;
    cursor.resetAt = reset_;
    cursor.botResetAt = nearest_;
    const Date monthBack = at(2026, 2, 28, 10, 0, "Europe/Berlin");
    EXPECT_EQ(windows(UsageProvider::cursor, cursor, "Europe/Berlin"),
              (std::vector<QuotaWindow>{
                  {"total", "Included usage", 50, reset_, monthBack},
                  {"auto", "Auto", 20, reset_, monthBack},
                  {"api", "API", 10, reset_, monthBack},
                  {"grokBot", "Grok Bot", 90, nearest_, std::nullopt},
              }));

    // A used percent alone does not give DeepSeek a window, and without a service even a filled
    // snapshot gives an empty list.
    ConnectionUsageSnapshot deepSeek;
    deepSeek.usedPercent = 50;
    EXPECT_TRUE(windows(UsageProvider::deepseek, deepSeek).empty());
    EXPECT_TRUE(windows(std::nullopt, claude).empty());
}

// While quotas are listed they replace the headline percent, so the 33 does not appear. It is used
// only once the list is empty, as a single Credits window, and without it nothing is left to show.
TEST_F(QuotaWindowListTest, QoderListsEveryQuota) {
    ConnectionUsageSnapshot qoder;
    qoder.usedPercent = 33;
    qoder.qoderUsage = QoderUsage{};
    qoder.qoderUsage->quotas = {
        QoderQuota{QoderQuota::Kind::plan, 1, 2, 1, 50},
        QoderQuota{QoderQuota::Kind::organization, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    const auto lanes = windows(UsageProvider::qoder, qoder);
    EXPECT_EQ(lanes, (std::vector<QuotaWindow>{
                         {"plan", "Plan Credits", 50, std::nullopt, std::nullopt},
                         {"organization", "Organization Credits", std::nullopt, std::nullopt, std::nullopt},
                     }));
    // The quota without figures stays in the list, and its missing percent makes the status
    // unknown rather than fine.
    EXPECT_EQ(QuotaWindow::status(lanes[1], kNow), Status::unknown());

    qoder.qoderUsage->quotas.clear();
    EXPECT_EQ(windows(UsageProvider::qoder, qoder),
              (std::vector<QuotaWindow>{{"credits", "Credits", 33, std::nullopt, std::nullopt}}));
    qoder.usedPercent.reset();
    EXPECT_TRUE(windows(UsageProvider::qoder, qoder).empty());
}

}  // namespace
}  // namespace tallimo
