/*
 * Checks the snapshot value type itself: its empty defaults, its equality and planName(). No
 * builder is involved; tests set fields directly and use row() for rows where only id and value
 * matter. The equality test changes one field at a time on a copy of a common base, so a
 * comparison that ignores one of those fields fails under that case's name.
 */
#include "core/services/snapshots/ConnectionUsageSnapshot.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

UsageInfoRow row(std::string id, std::string value) {
    return UsageInfoRow{std::move(id), "Label", std::move(value), std::nullopt, std::nullopt};
}

TEST(ConnectionUsageSnapshotTest, EmptySnapshotHasNothing) {
    const ConnectionUsageSnapshot empty;
    EXPECT_FALSE(empty.isLoading);
    EXPECT_FALSE(empty.errorMessage);
    EXPECT_FALSE(empty.lastUpdated);
    EXPECT_EQ(empty.segmentLabel, "");
    EXPECT_FALSE(empty.usedPercent);
    EXPECT_FALSE(empty.resetAt);
    EXPECT_EQ(empty.resetCredits, 0);
    EXPECT_TRUE(empty.availableResetCredits.empty());
    EXPECT_TRUE(empty.rows.empty());
    // Joining the optionals with || asks whether any provider record is present, not what it
    // contains.
    EXPECT_FALSE(empty.openCodeGoUsage || empty.commandCodeUsage || empty.antigravityUsage || empty.deepSeekBalance ||
                 empty.miniMaxUsage || empty.qoderUsage);
    EXPECT_FALSE(empty.planName());
}

TEST(ConnectionUsageSnapshotTest, EqualityCoversEveryKindOfField) {
    // The base needs this content: two different rows so that swapping them changes something, and
    // a percentage so that clearing it does.
    ConnectionUsageSnapshot base;
    base.rows = {row("plan", "Pro"), row("updated", "now")};
    base.usedPercent = 10;

    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything. A new
        // comparable field needs its own case here to be covered.
        void (*change)(ConnectionUsageSnapshot&);
    };
    // The record cases assign a default-constructed record, so a present but empty record must
    // differ from an absent one.
    const Case cases[] = {
        {"loading", [](ConnectionUsageSnapshot& s) { s.isLoading = true; }},
        {"row order", [](ConnectionUsageSnapshot& s) { std::swap(s.rows[0], s.rows[1]); }},
        {"remaining value", [](ConnectionUsageSnapshot& s) { s.rows[0].remainingValue = "1%"; }},
        {"percent", [](ConnectionUsageSnapshot& s) { s.usedPercent = 10.5; }},
        {"absent percent", [](ConnectionUsageSnapshot& s) { s.usedPercent.reset(); }},
        {"nearest reset", [](ConnectionUsageSnapshot& s) { s.nearestResetAt = Date{1}; }},
        {"credits", [](ConnectionUsageSnapshot& s) { s.resetCredits = 1; }},
        {"credit list", [](ConnectionUsageSnapshot& s) { s.availableResetCredits.push_back(ResetCredit{}); }},
        {"qoder record", [](ConnectionUsageSnapshot& s) { s.qoderUsage = QoderUsage{}; }},
        {"deepseek record", [](ConnectionUsageSnapshot& s) { s.deepSeekBalance = DeepSeekBalance{}; }},
        {"antigravity record", [](ConnectionUsageSnapshot& s) { s.antigravityUsage = AntigravityUsage{}; }},
    };
    for (const auto& c : cases) {
        ConnectionUsageSnapshot changed = base;
        c.change(changed);
        EXPECT_NE(changed, base) << c.name;
    }
    // The counterpart to the loop: without it, an equality that always returned false would pass.
    EXPECT_EQ(ConnectionUsageSnapshot(base), base);
}

// 1.50 and 1.5 differ as text but are the same amount, so the records must compare by numeric
// value.
TEST(ConnectionUsageSnapshotTest, DeepSeekAmountsCompareAsDecimalNumbers) {
    ConnectionUsageSnapshot a;
    ConnectionUsageSnapshot b;
    a.deepSeekBalance = DeepSeekBalance{"CNY", *Decimal::fromPlainText("1.50"), {}, {}, true};
    b.deepSeekBalance = DeepSeekBalance{"CNY", *Decimal::fromPlainText("1.5"), {}, {}, true};
    EXPECT_EQ(a, b);
}

TEST(ConnectionUsageSnapshotTest, PlanNameIsTheFirstTrimmedPlanRow) {
    struct Case {
        const char* name;
        std::vector<UsageInfoRow> rows;
        std::optional<std::string> expected;
    };
    // The search stops at the first row whose id is exactly "plan", even if its value is blank:
    // the third case gives nothing and does not move on to "Max". Trimming also removes the
    // no-break space U+00A0, which takes two bytes in UTF-8, so trimming single ASCII bytes would
    // not be enough.
    const Case cases[] = {
        {"no rows", {}, std::nullopt},
        {"trimmed", {row("weekly", "1%"), row("plan", "  Pro \n")}, "Pro"},
        {"blank first plan row wins", {row("plan", " \t\n"), row("plan", "Max")}, std::nullopt},
        {"first of two", {row("plan", "Team"), row("plan", "Max")}, "Team"},
        {"id must match exactly", {row("Plan", "Pro"), row("plan ", "Max")}, std::nullopt},
        {"inner blanks kept", {row("plan", "\u00a0Pro Plus ")}, "Pro Plus"},
    };
    for (const auto& c : cases) {
        ConnectionUsageSnapshot snapshot;
        snapshot.rows = c.rows;
        EXPECT_EQ(snapshot.planName(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tallimo
