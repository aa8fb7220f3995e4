// The displayed-day summary: the day's totals and its (at most four) biggest agents.
#include <gtest/gtest.h>

#include <limits>

#include "core/app/presentation/TokensDaySummaryModel.h"
#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;
using testing::dayOfRows;
using testing::profileOf;
using testing::row;

TEST(TokensDaySummaryModelTest, TheDaysTotalsAndItsFourBiggestAgents) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto profile =
        profileOf({dayOfRows("2025-03-10",
                             {row("aider", "m", 10, 1), row("claude", "opus", 500, 4), row("codex", "gpt", 300, 2),
                              row("zed", "m", 10, 2), row("cursor", "m", 50, 2), row("unknown-agent", "m", 5, 0.5)}),
                   day("2025-03-09", 0), day("2025-03-08", nan, -2, {row("codex", "gpt", 100, -5)})},
                  {"2025-03-01", "2025-03-10"});
    struct Case {
        const char* name;
        TokensProfile profile;
        std::string key;
        double cost, tokens;
        std::vector<std::string> agents;
    };
    const std::vector<Case> cases{
        // Equal costs: more tokens first, then by id.
        {"six agents", profile, "2025-03-10", 11.5, 875, {"claude", "codex", "cursor", "zed"}},
        {"one agent",
         profileOf({dayOfRows("2025-03-10", {row("unknown-agent", "m", 5, 0.5)})}),
         "2025-03-10",
         0.5,
         5,
         {"unknown-agent"}},
        {"a day without rows", profile, "2025-03-09", 0, 0, {}},
        {"a day without an entry", profile, "2025-03-01", 0, 0, {}},
        // A damaged reply's amounts show as nothing spent.
        {"damaged amounts", profile, "2025-03-08", 0, 0, {"codex"}},
        {"an empty profile", profileOf({}), "2025-03-10", 0, 0, {}},
        {"a key that is not a date", profile, "garbage", 0, 0, {}},
    };
    for (const auto& c : cases) {
        const auto model = TokensDaySummaryModel::make(c.profile, c.key);
        EXPECT_EQ(model.dayKey, c.key) << c.name;
        EXPECT_DOUBLE_EQ(model.cost, c.cost) << c.name;
        EXPECT_DOUBLE_EQ(model.tokens, c.tokens) << c.name;
        std::vector<std::string> agents;
        for (const auto& agent : model.agents) agents.push_back(agent.client);
        EXPECT_EQ(agents, c.agents) << c.name;
    }
    // Names come from the agents' table; an id it does not know is shown as it is.
    const auto six = TokensDaySummaryModel::make(profile, "2025-03-10");
    EXPECT_EQ(six.agents[0].name, "Claude Code");
    EXPECT_DOUBLE_EQ(six.agents[0].cost, 4);
    EXPECT_EQ(TokensDaySummaryModel::make(cases[1].profile, "2025-03-10").agents[0].name, "unknown-agent");
}

}  // namespace
}  // namespace tallimo
