/*
 * Checks the selection of at most two menu bar metrics: reading it from stored preferences,
 * toggling it and writing it back. A stored list is read first, then an older single value, then
 * the given fallback, and the result keeps the order of the list. MenuBarMetricSelection is a
 * template, so the same rules are run with the Claude, Cursor and window enumerations. The raw
 * strings are what connects a selection to its stored form, which is why their exact spelling is
 * tested too.
 */
#include "core/services/snapshots/MenuBarMetricSelection.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using Claude = ClaudeMenuBarMetric;
using ClaudeSelection = MenuBarMetricSelection<ClaudeMenuBarMetric>;
using Strings = std::vector<std::string>;

// --- reading what the preferences hold ---

struct StoredCase {
    const char* name;
    // No value means that nothing was stored; an empty list is a stored choice of no metric. The
    // two must stay distinct, since only the first leads to the legacy value or the fallback.
    std::optional<Strings> stored;
    std::optional<std::string> legacy;
    std::vector<Claude> expected;
};

TEST(MenuBarMetricSelectionTest, ReadsStoredListLegacyValueAndFallback) {
    const std::vector<StoredCase> cases = {
        {"nothing stored", std::nullopt, std::nullopt, {Claude::weekly}},
        {"legacy value alone", std::nullopt, "session", {Claude::session}},
        {"unrecognised legacy value", std::nullopt, "Session", {Claude::weekly}},
        {"stored list wins over legacy", Strings{"fable"}, "session", {Claude::fable}},
        {"empty list means no metric", Strings{}, "session", {}},
        {"only unrecognised entries", Strings{"daily"}, std::nullopt, {Claude::weekly}},
        {"letter case matters", Strings{"WEEKLY", "Session"}, std::nullopt, {Claude::weekly}},
        {"duplicates skipped, at most two",
         Strings{"fable", "fable", "weekly", "session"},
         std::nullopt,
         {Claude::fable, Claude::weekly}},
        {"unrecognised entries skipped",
         Strings{"x", "session", "", "fable"},
         std::nullopt,
         {Claude::session, Claude::fable}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unrecognised and repeated entries are skipped before the limit of two applies. From
        // fable, fable, weekly, session the second fable takes no place, weekly becomes the second
        // metric and session is dropped.
        EXPECT_EQ(ClaudeSelection(c.stored, c.legacy, Claude::weekly).metrics, c.expected);
    }
}

TEST(MenuBarMetricSelectionTest, FallbackIsTheGivenMetricOfEachEnumeration) {
    EXPECT_EQ(
        MenuBarMetricSelection<CursorMenuBarMetric>(std::nullopt, std::nullopt, CursorMenuBarMetric::automatic).metrics,
        std::vector{CursorMenuBarMetric::automatic});
    EXPECT_EQ(
        MenuBarMetricSelection<CursorMenuBarMetric>(std::nullopt, "grokBot", CursorMenuBarMetric::automatic).metrics,
        std::vector{CursorMenuBarMetric::grokBot});
    // The result follows the order of the stored list, and its length stays at two.
    EXPECT_EQ(MenuBarMetricSelection<WindowMenuBarMetric>(Strings{"3p-weekly", "gemini-5h", "mcp"}, std::nullopt,
                                                          WindowMenuBarMetric::weekly)
                  .metrics,
              (std::vector{WindowMenuBarMetric::otherWeekly, WindowMenuBarMetric::geminiSession}));
    // One capital letter makes the entry unrecognised, and as the list then yields nothing, the
    // fallback is used.
    EXPECT_EQ(
        MenuBarMetricSelection<WindowMenuBarMetric>(Strings{"3P-weekly"}, std::nullopt, WindowMenuBarMetric::session)
            .metrics,
        std::vector{WindowMenuBarMetric::session});
}

// --- toggling ---

struct ToggleCase {
    const char* name;
    std::vector<Claude> before;
    Claude metric;
    std::vector<Claude> after;
    // False only when two metrics are chosen and this one is not among them; a chosen metric can
    // always be removed.
    bool canToggle;
};

TEST(MenuBarMetricSelectionTest, ToggleAddsUpToTwoAndRemovesChosenOnes) {
    const std::vector<ToggleCase> cases = {
        {"adds to an empty selection", {}, Claude::fable, {Claude::fable}, true},
        {"appends a second", {Claude::weekly}, Claude::session, {Claude::weekly, Claude::session}, true},
        {"a third changes nothing",
         {Claude::weekly, Claude::session},
         Claude::fable,
         {Claude::weekly, Claude::session},
         false},
        {"removes a chosen one of two", {Claude::weekly, Claude::session}, Claude::weekly, {Claude::session}, true},
        {"removing the last leaves none", {Claude::session}, Claude::session, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeSelection selection(c.before);
        // Must be asked before toggle, which changes the selection the answer depends on.
        EXPECT_EQ(selection.canToggle(c.metric), c.canToggle);
        // The limit holds inside toggle itself: a third metric leaves the selection as it was,
        // even without asking canToggle first.
        selection.toggle(c.metric);
        EXPECT_EQ(selection.metrics, c.after);
    }
}

TEST(MenuBarMetricSelectionTest, StoredFormRoundTrips) {
    const ClaudeSelection claude({Claude::fable, Claude::session});
    EXPECT_EQ(claude.rawValues(), (Strings{"fable", "session"}));
    // Order is part of the stored form: fable before session comes back as fable before session.
    EXPECT_EQ(ClaudeSelection(claude.rawValues(), std::nullopt, Claude::weekly), claude);

    const MenuBarMetricSelection<CursorMenuBarMetric> cursor(
        {CursorMenuBarMetric::automatic, CursorMenuBarMetric::grokBot});
    EXPECT_EQ(cursor.rawValues(), (Strings{"auto", "grokBot"}));
    EXPECT_EQ(MenuBarMetricSelection<CursorMenuBarMetric>(Strings{"api"}, std::nullopt, CursorMenuBarMetric::automatic)
                  .rawValues(),
              Strings{"api"});
    // An empty selection is written as an empty list, which reads back as no metric. That is how
    // removing the last metric survives storage instead of turning into the fallback.
    EXPECT_TRUE(ClaudeSelection(Strings{}, std::nullopt, Claude::weekly).rawValues().empty());
}

// --- the metric enumerations ---

TEST(MenuBarMetricSelectionTest, RawValuesMatchExactly) {
    // Runs over the listed metrics, so one added to these arrays is checked for a matching raw
    // value without changing the test.
    for (const auto metric : kAllClaudeMenuBarMetrics) EXPECT_EQ(claudeMenuBarMetricFromRaw(rawValue(metric)), metric);
    for (const auto metric : kAllCursorMenuBarMetrics) EXPECT_EQ(cursorMenuBarMetricFromRaw(rawValue(metric)), metric);
    // The stored string differs from the enumerator's name, and the name itself is refused on the
    // next line.
    EXPECT_EQ(rawValue(CursorMenuBarMetric::automatic), "auto");
    EXPECT_FALSE(cursorMenuBarMetricFromRaw("automatic"));
    EXPECT_FALSE(cursorMenuBarMetricFromRaw("grokbot"));
    EXPECT_FALSE(claudeMenuBarMetricFromRaw("Fable"));
    // Matching neither trims spaces nor ignores letter case.
    EXPECT_FALSE(claudeMenuBarMetricFromRaw(" weekly"));
}

TEST(MenuBarMetricSelectionTest, ClaudeTitles) {
    testing::TestEnvironment environment;
    // Titles are display text, separate from the lower-case raw values that are stored.
    EXPECT_EQ(title(Claude::weekly), "Weekly");
    EXPECT_EQ(title(Claude::session), "Session");
    EXPECT_EQ(title(Claude::fable), "Fable");
}

}  // namespace
}  // namespace tallimo
