#include "core/app/tokens/TokensDayClientDetail.h"

#include <gtest/gtest.h>

#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;
using testing::row;

TEST(TokensDayClientDetailTest, GroupsRowsPerAgentWithTheirModels) {
    const auto details = day("2025-03-07", 0, 0,
                             {row("claude", "a", 100, 1, 2), row("codex", "x", 50, 3, 1), row("claude", "b", 300, 2, 4),
                              row("claude", "a", 10, 0.5, 1)})
                             .clientDetails();
    ASSERT_EQ(details.size(), 2u);
    // Ordered by cost: claude 3.5 before codex 3.
    EXPECT_EQ(details[0].client, "claude");
    EXPECT_EQ(details[0].totalTokens, 410);
    EXPECT_EQ(details[0].cost, 3.5);
    EXPECT_EQ(details[0].messages, 7);
    ASSERT_EQ(details[0].models.size(), 2u);
    // Same model twice is merged field by field; models sorted by cost.
    EXPECT_EQ(details[0].models[0], (TokensDayClientDetail::Model{"b", TokensTokenParts{300, 0, 0, 0, 0}, 300, 2, 4}));
    EXPECT_EQ(details[0].models[1],
              (TokensDayClientDetail::Model{"a", TokensTokenParts{110, 0, 0, 0, 0}, 110, 1.5, 3}));
    EXPECT_EQ(details[1].client, "codex");
}

TEST(TokensDayClientDetailTest, RowEdgeCases) {
    // A blank model identifier adds to the agent's sums but no model.
    auto blank = row("claude", "  \n", 100, 1);
    // A negative cost counts as 0; its tokens still count.
    auto negative = row("codex", "x", 40, -5, -2);
    // Slices with tokens 0 take the sum of their parts; model tables replace the row's own model.
    auto sliced = row("amp", "ignored", 0, 0);
    sliced.models["m"] = {0, 0.25, 1, 2, 3, 4, 5, 1};
    sliced.models["n"] = {100, -1, 0, 0, 0, 0, 0, 0};

    const auto details = day("2025-03-07", 0, 0, {blank, negative, sliced}).clientDetails();
    ASSERT_EQ(details.size(), 3u);
    EXPECT_EQ(details[0].client, "claude");
    EXPECT_EQ(details[0].totalTokens, 100);
    EXPECT_TRUE(details[0].models.empty());

    EXPECT_EQ(details[1].client, "amp");
    EXPECT_EQ(details[1].cost, 0);
    // No parts on the row: the agent's tokens and messages come from its models.
    EXPECT_EQ(details[1].totalTokens, 115);
    EXPECT_EQ(details[1].messages, 1);
    ASSERT_EQ(details[1].models.size(), 2u);
    EXPECT_EQ(details[1].models[0].modelId, "m");
    EXPECT_EQ(details[1].models[0].totalTokens, 15);
    EXPECT_EQ(details[1].models[1].modelId, "n");
    EXPECT_EQ(details[1].models[1].cost, 0);

    EXPECT_EQ(details[2].client, "codex");
    EXPECT_EQ(details[2].totalTokens, 40);
    EXPECT_EQ(details[2].cost, 0);
    EXPECT_EQ(details[2].messages, 0);
    ASSERT_EQ(details[2].models.size(), 1u);
    EXPECT_EQ(details[2].models[0].cost, 0);
}

TEST(TokensDayClientDetailTest, TiesAreBrokenByIdentifier) {
    const auto details =
        day("2025-03-07", 0, 0, {row("claude", "m", 10, 1), row("amp", "m", 10, 1), row("Zed", "m", 10, 1)})
            .clientDetails();
    ASSERT_EQ(details.size(), 3u);
    EXPECT_EQ(details[0].client, "Zed");  // capital letters sort first
    EXPECT_EQ(details[1].client, "amp");
    EXPECT_EQ(details[2].client, "claude");
    EXPECT_TRUE(TokensProfile::Day::empty("2025-03-07").clientDetails().empty());
}

}  // namespace
}  // namespace tallimo
