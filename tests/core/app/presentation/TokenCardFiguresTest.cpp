#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "core/app/presentation/MenuBarCostTrendModel.h"
#include "core/app/presentation/MenuBarTokensTodayFigures.h"
#include "core/app/presentation/TokensPalette.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensClientNames.h"
#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;
using testing::profileOf;
using testing::row;

Date noonOf(const char* key) { return Date{tokensDate(key)->secondsSinceReferenceDate + 12 * 3600}; }

TEST(MenuBarCostTrendModelTest, SevenLocalDaysEndingTodayWithTheirCosts) {
    auto profile =
        profileOf({day("2025-03-10", 100, 4), day("2025-03-08", 100, -2), day("2025-03-07", 10, std::nan("")),
                   day("2025-03-06", 100, 7), day("2025-03-06", 100, 99),  // only the first counts
                   day("2025-03-01", 100, 50)});                           // before the week
    const auto model = MenuBarCostTrendModel::make(profile, noonOf("2025-03-10"), "UTC");
    ASSERT_EQ(model.days.size(), 7u);
    EXPECT_EQ(model.days.front().key, "2025-03-04");
    EXPECT_EQ(model.days.back().key, "2025-03-10");
    EXPECT_EQ(model.days.back().id, *tokensDate("2025-03-10"));
    EXPECT_EQ(model.values(), (std::vector<double>{0, 0, 7, 0, 0, 0, 4}));
    EXPECT_EQ(model.peak, 2u);
    EXPECT_DOUBLE_EQ(model.weekCost, 11);
    // The user's time zone decides which day is today: 23:00 on the 10th in UTC is the 11th in Tokyo.
    const Date lateEvening{tokensDate("2025-03-10")->secondsSinceReferenceDate + 23 * 3600};
    EXPECT_EQ(MenuBarCostTrendModel::make(profile, lateEvening, "Asia/Tokyo").days.back().key, "2025-03-11");
}

TEST(MenuBarCostTrendModelTest, PeakAndHighlightedDay) {
    struct Case {
        const char* label;
        std::vector<double> values;
        std::optional<std::size_t> peak;
        double week;
    };
    for (const auto& c : std::vector<Case>{{"all zero: the oldest day", {0, 0, 0, 0, 0, 0, 0}, 0, 0},
                                           {"ties: the earliest", {1, 5, 2, 5, 5, 0, 1}, 1, 19},
                                           {"no days", {}, std::nullopt, 0}}) {
        std::vector<MenuBarCostTrendModel::Day> days;
        for (const double value : c.values) days.push_back({"2025-01-01", Date{}, value});
        const auto model = MenuBarCostTrendModel::fromDays(days);
        EXPECT_EQ(model.peak, c.peak) << c.label;
        EXPECT_DOUBLE_EQ(model.weekCost, c.week) << c.label;
        EXPECT_EQ(model.highlighted(std::nullopt), c.peak) << c.label;
    }
    const auto model = MenuBarCostTrendModel::fromDays({{"a", Date{}, 1}, {"b", Date{}, 3}, {"c", Date{}, 2}});
    EXPECT_EQ(model.highlighted(2), 2u);  // the hovered day wins
    EXPECT_EQ(model.highlighted(9), 1u);  // a day that is not there does not
}

TEST(MenuBarTokensTodayFiguresTest, TodaysFiguresPartsAndSources) {
    auto today = day("2025-03-10", 600, 3.5,
                     {row("codex", "gpt-5", 100, 1), row("claude", "opus", 250, 1), row("cursor", "auto", 250, 1.5),
                      row("claude", "sonnet", 0, 0)});
    today.tokenBreakdown = {300, 0, 200, 0, 100};
    const auto figures = MenuBarTokensTodayFigures::make(profileOf({today}), "2025-03-10");
    EXPECT_DOUBLE_EQ(figures.tokens, 600);
    EXPECT_DOUBLE_EQ(figures.cost, 3.5);
    EXPECT_TRUE(figures.canShare());
    // Only positive kinds, in kind order.
    ASSERT_EQ(figures.parts.size(), 3u);
    EXPECT_EQ(figures.parts[0].kind, TokensTokenKind::input);
    EXPECT_EQ(figures.parts[1].kind, TokensTokenKind::cacheRead);
    EXPECT_EQ(figures.parts[2].kind, TokensTokenKind::reasoning);
    EXPECT_DOUBLE_EQ(figures.breakdownTotal, 600);
    // By tokens, largest first; equal totals keep the spending order of the day's details (cursor
    // spent more than claude).
    ASSERT_EQ(figures.sources.size(), 3u);
    EXPECT_EQ(figures.sources[0].client, "cursor");
    EXPECT_EQ(figures.sources[1].client, "claude");
    EXPECT_EQ(figures.sources[2].client, "codex");

    // No contribution today: zero figures, nothing to share, no parts and no sources.
    const auto empty = MenuBarTokensTodayFigures::make(profileOf({today}), "2025-03-11");
    EXPECT_DOUBLE_EQ(empty.tokens, 0);
    EXPECT_FALSE(empty.canShare());
    EXPECT_TRUE(empty.parts.empty());
    EXPECT_TRUE(empty.sources.empty());
    // A day of zero tokens that lists sources still cannot be shared but keeps its sources.
    const auto zero =
        MenuBarTokensTodayFigures::make(profileOf({day("2025-03-12", 0, 0, {row("codex", "m", 0)})}), "2025-03-12");
    EXPECT_FALSE(zero.canShare());
    EXPECT_EQ(zero.sources.size(), 1u);
}

TEST(MenuBarTokensTodayFiguresTest, SegmentWidths) {
    const std::vector<TokensTokenPart> parts{
        {TokensTokenKind::input, 900}, {TokensTokenKind::output, 99}, {TokensTokenKind::reasoning, 1}};
    struct Case {
        const char* label;
        double total;
        std::vector<double> expected;
    };
    for (const auto& c : std::vector<Case>{
             {"shares of the sum, at least 3", 1000, {270, 29.7, 3}},
             {"a sum below 1 is not divided by", 0.5, {270000, 29700, 300}},
         }) {
        const auto widths = MenuBarTokensTodayFigures::segmentWidths(parts, c.total, 300);
        ASSERT_EQ(widths.size(), c.expected.size()) << c.label;
        for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(widths[i], c.expected[i], 1e-9) << c.label;
    }
    const auto tiny = MenuBarTokensTodayFigures::segmentWidths({{TokensTokenKind::input, 0.2}}, 0.5, 10);
    EXPECT_DOUBLE_EQ(tiny[0], 3);
}

TEST(TokensPaletteTest, SeriesColoursHashOrBrand) {
    EXPECT_EQ(TokensPalette::seriesHash(5381, "abc"), 193485963u);
    EXPECT_EQ(TokensPalette::seriesHash(5381, ""), 5381u);
    // Ids nobody has named hash into the slots.
    EXPECT_EQ(TokensPalette::series("abc", false), 0x7E22CEu);
    EXPECT_EQ(TokensPalette::series("abc", true), 0xC084FCu);
    EXPECT_EQ(TokensPalette::series("", false), 0x0369A1u);
    EXPECT_EQ(TokensPalette::series("__other__", false), 0x9CA3AFu);
    EXPECT_EQ(TokensPalette::series("__other__", true), 0x6B7280u);
    // Another letter case is not the folded series.
    EXPECT_NE(TokensPalette::series("__OTHER__", false), 0x9CA3AFu);
    EXPECT_EQ(TokensPalette::tokenKind(TokensTokenKind::cacheWrite, false), 0xA855F7u);
    EXPECT_EQ(TokensPalette::tokenKind(TokensTokenKind::cacheWrite, true), 0xC084FCu);
}

TEST(TokensPaletteTest, EveryNamedAgentHasAColourOfItsOwn) {
    // Any two agents may stand side by side in one chart: none may share a colour, in either theme,
    // nor take the folded series' grey.
    for (const bool dark : {false, true}) {
        std::map<std::uint32_t, std::string> owners;
        owners[TokensPalette::series(TokensPalette::kOtherSeries, dark)] = "__other__";
        for (const auto& [id, name] : tokensClientDisplayNames()) {
            const std::uint32_t colour = TokensPalette::series(id, dark);
            const auto [it, fresh] = owners.emplace(colour, name);
            EXPECT_TRUE(fresh) << name << " and " << it->second << " share " << std::hex << colour
                               << (dark ? " (dark)" : " (light)");
        }
    }
    EXPECT_NE(TokensPalette::series("codex", false), TokensPalette::series("gemini", false));
    // Brand colours stay.
    EXPECT_EQ(TokensPalette::series("claude", false), 0xD97757u);
}

}  // namespace
}  // namespace tallimo
