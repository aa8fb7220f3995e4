// Texts of the panel's small pieces: Qoder rows, metric toggles, reset credits.
#include <gtest/gtest.h>

#include "core/app/presentation/MenuBarMetricToggleText.h"
#include "core/app/presentation/QoderUsageRows.h"
#include "core/app/presentation/ResetCreditTexts.h"

namespace tallimo {
namespace {

// The figures are passed on as given and none is worked out from the others, so a case can leave
// out exactly the one it is about.
QoderQuota quota(QoderQuota::Kind kind, std::optional<double> used, std::optional<double> total,
                 std::optional<double> remaining, std::optional<double> percent) {
    return QoderQuota{kind, used, total, remaining, percent};
}

TEST(QoderUsageRowsTest, AmountsFollowTheDisplayForm) {
    using K = QoderQuota::Kind;
    struct Case {
        QoderQuota quota;
        UsageDisplayPreference display;
        std::optional<std::string> text;
    };
    // Each form needs its own figure, while the total is optional. The fourth case has 10 used of
    // 2,000 but no remaining figure, and the text stays empty instead of being computed as 1,990.
    // Amounts are rounded to two decimals at most: 1234.567 becomes "1,234.57".
    const Case cases[] = {
        {quota(K::plan, 1260.5, 2000, 739.5, 63), UsageDisplayPreference::used, "1,260.5 / 2,000"},
        {quota(K::plan, 1260.5, 2000, 739.5, 63), UsageDisplayPreference::remaining, "739.5 / 2,000"},
        {quota(K::plan, 1234.567, std::nullopt, std::nullopt, 10), UsageDisplayPreference::used, "1,234.57"},
        {quota(K::plan, 10, 2000, std::nullopt, 1), UsageDisplayPreference::remaining, std::nullopt},
        {quota(K::plan, std::nullopt, 2000, 5, 1), UsageDisplayPreference::used, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(qoderAmountText(c.quota, c.display, "en_US"), c.text);
}

// Goes through three stages: no usage gives one row without a percentage, usage without quotas
// gives one row with the overall figure, and usage with quotas gives a row for each in the order
// given.
TEST(QoderUsageRowsTest, OneRowPerQuotaElseTheCreditsSummary) {
    const auto none = qoderUsageRows(std::nullopt, UsageDisplayPreference::used, "en_US");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].title, "Credits");
    EXPECT_FALSE(none[0].usedPercent);

    QoderUsage usage;
    usage.usedPercent = 40;
    const auto summary = qoderUsageRows(usage, UsageDisplayPreference::remaining, "en_US");
    ASSERT_EQ(summary.size(), 1u);
    // The row carries the used percentage even though the remaining form was asked for, so whoever
    // draws it has to convert it.
    EXPECT_EQ(summary[0].usedPercent, 40);
    EXPECT_FALSE(summary[0].amount);

    using K = QoderQuota::Kind;
    // The add-on has amounts of 0 and no percentage; it still gets its row, with the percentage
    // left empty.
    usage.quotas = {quota(K::organization, 1, 2, 1, 50), quota(K::plan, 3, 4, 1, 75), quota(K::addOn, 0, 0, 0, {})};
    const auto rows = qoderUsageRows(usage, UsageDisplayPreference::used, "en_US");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "Organization Credits");
    EXPECT_EQ(rows[1].title, "Plan Credits");
    EXPECT_EQ(rows[2].title, "Add-on Credits");
    EXPECT_EQ(rows[0].amount, "1 / 2");
    EXPECT_FALSE(rows[2].usedPercent);
}

TEST(MenuBarMetricToggleTextTest, SaysWhatAClickDoes) {
    EXPECT_EQ(menuBarMetricToggleLabel("Weekly", false, "en_US"), "Show Weekly in the top bar");
    EXPECT_EQ(menuBarMetricToggleLabel("Weekly", true, "en_US"), "Hide Weekly from the top bar");
    EXPECT_EQ(menuBarMetricToggleHelp("Weekly", false, true, "en_US"), "Show Weekly in the top bar");
    EXPECT_EQ(menuBarMetricToggleHelp("Weekly", true, true, "en_US"), "Hide Weekly from the top bar");
    // Not selected and not free: two other metrics are already chosen, so the help explains the
    // limit instead of naming an action.
    EXPECT_EQ(menuBarMetricToggleHelp("Weekly", false, false, "en_US"),
              "Select up to two metrics. Deselect one to show another.");
    // A title with a format sequence of its own is inserted as it stands.
    EXPECT_EQ(menuBarMetricToggleLabel("100% %@", false, "en_US"), "Show 100% %@ in the top bar");
}

TEST(ResetCreditTextsTest, CountEarliestExpiryAndLines) {
    EXPECT_EQ(resetCreditCountText(1200, "en_US"), "1,200");
    EXPECT_EQ(resetCreditCountText(0, "en_US"), "0");

    ResetCredit march;
    march.id = "m";
    march.expiresAt = Date::fromUnix(1773316800);  // 2026-03-12 12:00 UTC
    ResetCredit january;
    january.id = "j";
    january.title = "Welcome";
    january.expiresAt = Date::fromUnix(1767625620);  // 2026-01-05 15:07 UTC
    ResetCredit never;
    never.id = "n";
    // January is the earliest but stands second, so the expiry text has to compare dates and
    // cannot take the first entry. The lines, in contrast, keep this order.
    const std::vector<ResetCredit> credits{march, january, never};

    EXPECT_EQ(resetCreditEarliestExpiryText(credits, "en_US", "UTC"), "Jan 5");
    // A credit without an expiry date does not count towards the earliest one. If there is no
    // other, the result is empty, just as for an empty list.
    EXPECT_FALSE(resetCreditEarliestExpiryText({never}, "en_US", "UTC"));
    EXPECT_FALSE(resetCreditEarliestExpiryText({}, "en_US", "UTC"));

    const auto lines = resetCreditLines(credits, "en_US", "UTC");
    ASSERT_EQ(lines.size(), 3u);
    // This credit has no title, so the general label takes its place.
    EXPECT_EQ(lines[0].label, "Reset credit");
    EXPECT_EQ(lines[1].label, "Welcome");
    // A narrow no-break space, U+202F, stands before "PM"; an ordinary space would fail the
    // comparison although it looks much the same.
    EXPECT_EQ(lines[1].expiry, "January 5, 2026 at 3:07\u202fPM");
    EXPECT_EQ(lines[2].expiry, "Does not expire");
    EXPECT_EQ(lines[2].id, "n");
}

}  // namespace
}  // namespace tallimo
