/*
 * Pins down what the tokens page shows outside its charts: the tracker commands for each platform,
 * the per-agent rows and the cached derived values. The command lists are compared by their notes,
 * and the automatic command must also equal an entry of the set-up list. Agent rows are built from
 * days with known amounts, so merging and ordering can be checked by hand. The cache test makes
 * its calls in a fixed order and counts computations, so a call added or moved there changes the
 * totals expected later.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/app/presentation/TokensProfileDerived.h"
#include "core/app/presentation/TokensTrackerCommands.h"
#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;
using testing::dayOfRows;
using testing::profileOf;
using testing::row;

// Each case gives the set-up notes, the number of automatic commands and the manual notes. Set-up
// commands must also be non-empty, as a note alone gives the user nothing to run.
TEST(TokensTrackerCommandsTest, RowsPerPlatform) {
    struct Case {
        TokensPlatform platform;
        std::vector<std::string> setupNotes;
        std::size_t automatic;
        std::vector<std::string> manualNotes;
    };
    for (const auto& c : std::vector<Case>{
             {TokensPlatform::macOS,
              {"Install", "Sign in with GitHub", "Keep it running in the background"},
              1,
              {"Send your usage", "See what has been sent"}},
             {TokensPlatform::linuxOS,
              {"Install", "Sign in with GitHub", "Keep it running in the background"},
              1,
              {"Send your usage", "See what has been sent"}},
             {TokensPlatform::windows, {"Sign in with GitHub", "Send your usage"}, 1, {"Send your usage"}},
         }) {
        std::vector<std::string> notes;
        for (const auto& command : TokensTrackerCommands::setup(c.platform)) {
            EXPECT_FALSE(command.command.empty());
            notes.push_back(command.note);
        }
        EXPECT_EQ(notes, c.setupNotes) << rawValue(c.platform);
        EXPECT_EQ(TokensTrackerCommands::automatic(c.platform).size(), c.automatic);
        // The vector is reused for the manual list; without clearing, the set-up notes would still
        // stand in front of it.
        notes.clear();
        for (const auto& command : TokensTrackerCommands::manual(c.platform)) notes.push_back(command.note);
        EXPECT_EQ(notes, c.manualNotes) << rawValue(c.platform);
    }
    // The background command is the set-up list's last line on macOS and Linux; on Windows the
    // scheduled command is the set-up list's submit line.
    EXPECT_EQ(TokensTrackerCommands::automatic(TokensPlatform::macOS)[0],
              TokensTrackerCommands::setup(TokensPlatform::macOS)[2]);
    // On Windows the submit line has index 1, because that set-up list starts with the sign-in and
    // has no install step.
    EXPECT_EQ(TokensTrackerCommands::automatic(TokensPlatform::windows)[0],
              TokensTrackerCommands::setup(TokensPlatform::windows)[1]);
    // The raw name is matched with its case: "linux" gives a platform, "Linux" gives none.
    EXPECT_EQ(tokensPlatformFromRaw("linux"), TokensPlatform::linuxOS);
    EXPECT_EQ(tokensPlatformFromRaw("Linux"), std::nullopt);
}

// Rows are merged by agent over all days, then ordered by cost descending, tokens descending and
// id ascending. Here claude costs 3, while codex sums to 1 + 1 + 0.5 = 2.5 with 100 + 100 + 10 =
// 210 tokens, so it ties with aider and zed on cost and beats their 10 tokens.
TEST(TokensProfileDerivedTest, AgentRowsMergeAcrossDaysAndOrderBySpending) {
    const auto rows = TokensProfileDerived::rangeClientDetails(
        {dayOfRows("2025-03-01", {row("codex", "gpt", 100, 1), row("claude", "opus", 50, 3)}),
         dayOfRows("2025-03-02", {row("codex", "gpt", 100, 1), row("codex", "mini", 10, 0.5)}),
         dayOfRows("2025-03-03", {row("zed", "m", 10, 2.5), row("aider", "m", 10, 2.5)})});
    // Fatal on purpose: the lines below index into the rows.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].client, "claude");
    EXPECT_EQ(rows[1].client, "codex");  // 2.5 like the next two, but more tokens
    EXPECT_DOUBLE_EQ(rows[1].cost, 2.5);
    EXPECT_DOUBLE_EQ(rows[1].totalTokens, 210);
    ASSERT_EQ(rows[1].models.size(), 2u);
    EXPECT_EQ(rows[1].models[0].modelId, "gpt");
    // The same model on two days becomes one entry, 100 + 100, placed ahead of "mini" with its 10
    // tokens.
    EXPECT_DOUBLE_EQ(rows[1].models[0].totalTokens, 200);
    EXPECT_EQ(rows[2].client, "aider");  // equal cost and tokens: by id
    EXPECT_EQ(rows[3].client, "zed");
    EXPECT_TRUE(TokensProfileDerived::rangeClientDetails({}).empty());
}

TEST(TokensProfileDerivedTest, TheCacheComputesOncePerProfileDayAndLocale) {
    auto profile =
        std::make_shared<const TokensProfile>(profileOf({dayOfRows("2025-03-09", {row("codex", "gpt", 100, 1)}),
                                                         dayOfRows("2025-03-10", {row("claude", "opus", 100, 1)})},
                                                        {"2025-03-01", "2025-03-10"}));
    TokensProfileDerivedCache cache;
    // Counts how often the cache asks for month titles, which shows that a hit skips this callback
    // as well.
    int titleCalls = 0;
    const auto titles = [&titleCalls] {
        ++titleCalls;
        return std::vector<std::string>{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    };
    const auto& first = cache.derived(profile, "2025-03-10", "en_US", titles);
    EXPECT_EQ(first.providerIDs, (std::vector<std::string>{"claude", "codex"}));  // "Claude Code" < "Codex CLI"
    EXPECT_EQ(first.analyses.size(), 3u);
    // The analyses read the profile's own days: none keeps a copy of them, and each reads as the
    // full analysis does.
    for (const auto& [range, analysed] : first.analyses) {
        EXPECT_TRUE(analysed.contributions.empty());
        auto full = profile->analysis(range);
        // Compared before the days are cleared from the full analysis, so the expected range comes
        // from an analysis that still has them.
        EXPECT_EQ(analysed.displayRange(), full.displayRange());
        // The day list is the one permitted difference; with it emptied, the equality below covers
        // all that is left.
        full.contributions.clear();
        EXPECT_EQ(analysed, full);
        // The expected insights come from a fresh analysis that still holds its days, so leaving
        // the days out of the stored analyses must not change the insights.
        EXPECT_EQ(first.rangeInsights.at(range), TokensInsights::make(profile->analysis(range), "2025-03-10"));
    }
    EXPECT_EQ(first.rangeInsights.size(), 3u);
    EXPECT_TRUE(first.habits.has_value());
    // Same shared object, day and locale: a hit, so both counters stay at 1.
    cache.derived(profile, "2025-03-10", "en_US", titles);
    EXPECT_EQ(cache.computations(), 1);
    EXPECT_EQ(titleCalls, 1);
    cache.derived(profile, "2025-03-11", "en_US", titles);  // midnight passed
    cache.derived(profile, "2025-03-11", "de_DE", titles);  // another locale
    auto refreshed = *profile;                              // a refreshed profile is a new shared object
    // Drops 2025-03-10, the one day with claude, so the last result must list codex alone. An
    // outdated entry would still name both agents.
    refreshed.contributions.pop_back();
    const auto& last =
        cache.derived(std::make_shared<const TokensProfile>(std::move(refreshed)), "2025-03-11", "de_DE", titles);
    // One first computation plus three changes of key: the day, the locale and the profile object.
    EXPECT_EQ(cache.computations(), 4);
    EXPECT_EQ(titleCalls, 4);
    EXPECT_EQ(last.providerIDs, (std::vector<std::string>{"codex"}));

    // A profile without days: empty rows for every range, no habits, no agents, the analyses still there.
    TokensProfileDerivedCache emptyCache;
    const auto& empty =
        emptyCache.derived(std::make_shared<const TokensProfile>(profileOf({})), "2025-03-10", "en_US", titles);
    EXPECT_FALSE(empty.habits);
    EXPECT_TRUE(empty.providerIDs.empty());
    EXPECT_EQ(empty.analyses.size(), 3u);
    for (const auto& [range, rows] : empty.rangeClients) EXPECT_TRUE(rows.empty());
}

}  // namespace
}  // namespace tallimo
