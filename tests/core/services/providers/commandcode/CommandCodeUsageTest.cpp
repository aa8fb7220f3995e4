/*
 * Checks how Command Code plan ids, usage records, credentials and error messages behave as plain
 * values, without any network request. Plan lookup goes from an id string to an optional plan.
 * Usage and credentials go out through encoded() and back through decoded(), which gives an empty
 * optional for input it refuses. The tests share no state, so each builds its own values and can
 * run alone or in any order.
 */
#include "core/services/providers/commandcode/CommandCodeUsage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/services/providers/commandcode/CommandCodeCredentials.h"
#include "core/services/providers/commandcode/CommandCodeUsageError.h"
#include "core/services/providers/commandcode/CommandCodeUsageService.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using Kind = CommandCodeWindowKind;
using Window = CommandCodeUsage::Window;

// The whole id has to match once case is ignored. individual-go is a prefix of individual-goat and
// individual-pro of individual-provider, yet each pair gives different plans. Blanks are not
// trimmed, so " individual-pro" finds nothing.
TEST(CommandCodePlanTableTest, LookupIgnoresLetterCaseOnly) {
    struct PlanCase {
        const char* id;
        std::optional<CommandCodePlan> plan;
    };
    // Expected plans carry the lower-case id even when the query does not: "Teams-Pro" gives
    // teams-pro. The display name is not unique, since individual-pro and individual-pro-v1 are
    // both "Pro" but hold 30 and 80, so code must tell plans apart by id.
    const PlanCase cases[] = {
        {"individual-go", CommandCodePlan{"individual-go", "Go", 10}},
        {"individual-goat", CommandCodePlan{"individual-goat", "GOAT", 70}},
        {"INDIVIDUAL-PRO", CommandCodePlan{"individual-pro", "Pro", 30}},
        {"Individual-Pro-V1", CommandCodePlan{"individual-pro-v1", "Pro", 80}},
        {"individual-provider", CommandCodePlan{"individual-provider", "Provider", 15}},
        {"individual-max", CommandCodePlan{"individual-max", "Max", 150}},
        {"individual-ultra", CommandCodePlan{"individual-ultra", "Ultra", 300}},
        {"Teams-Pro", CommandCodePlan{"teams-pro", "Teams Pro", 40}},
        {" individual-pro", std::nullopt},
        {"individual-pro ", std::nullopt},
        {"individual-pro-v2", std::nullopt},
        {"", std::nullopt},
    };
    for (const PlanCase& c : cases) EXPECT_EQ(CommandCodeUsageService::planForID(c.id), c.plan) << c.id;
}

TEST(CommandCodeUsageTest, JsonRoundTripLeavesAbsentMembersOut) {
    // The values cover the edges: a fractional percentage, a window with no reset time, and a
    // negative remaining balance that must survive unclamped. The fraction .25 is exact in binary,
    // so comparing with == after the round trip is reliable.
    const CommandCodeUsage full{{Window{Kind::session, 12.5, Date{767000000.25}}, Window{Kind::weekly, 0, std::nullopt},
                                 Window{Kind::monthly, 100, Date{768000000}}},
                                "Pro",
                                -2.5,
                                30,
                                4};
    // Comparing parsed JSON makes key order and number formatting irrelevant, but a null resetsAt
    // on the weekly window would still fail, because a null member differs from a missing one.
    const auto json = nlohmann::json::parse(full.encoded());
    EXPECT_EQ(json, nlohmann::json::parse(R"({"windows":[{"kind":"session","usedPercent":12.5,"resetsAt":767000000.25},
        {"kind":"weekly","usedPercent":0},{"kind":"monthly","usedPercent":100,"resetsAt":768000000}],
        "planName":"Pro","monthlyCreditsRemaining":-2.5,"monthlyCreditsTotal":30,"purchasedCredits":4})"));
    EXPECT_EQ(CommandCodeUsage::decoded(full.encoded()), full);

    // An empty window list is a valid record. Only the plan name and the monthly total may be left
    // out; the two remaining credit numbers are required when decoding.
    const CommandCodeUsage bare{{}, std::nullopt, 3, std::nullopt, 0};
    const auto bareJson = nlohmann::json::parse(bare.encoded());
    EXPECT_FALSE(bareJson.contains("planName"));
    EXPECT_FALSE(bareJson.contains("monthlyCreditsTotal"));
    EXPECT_EQ(CommandCodeUsage::decoded(bare.encoded()), bare);
}

TEST(CommandCodeUsageTest, DecodingTreatsNullAsAbsentAndRefusesUnknownKinds) {
    const auto usage = CommandCodeUsage::decoded(
        R"({"windows":[{"kind":"weekly","usedPercent":5,"resetsAt":null,"x":1}],"planName":null,
            "monthlyCreditsRemaining":1,"monthlyCreditsTotal":null,"purchasedCredits":0,"extra":[]})");
    // Stops the test here if decoding failed, because the next line dereferences the optional.
    ASSERT_TRUE(usage);
    // The extra parentheses keep the commas inside the braces from being read as macro arguments.
    EXPECT_EQ(*usage, (CommandCodeUsage{{Window{Kind::weekly, 5, std::nullopt}}, std::nullopt, 1, std::nullopt, 0}));

    // Each body has a single defect, so a failure points to one rule. Window kinds are
    // case-sensitive, unlike plan ids: "Weekly" is refused. One bad window rejects the whole
    // record instead of being skipped, and a mistyped optional member such as planName 7 is
    // refused although null is accepted.
    const char* refused[] = {
        R"({"windows":[{"kind":"daily","usedPercent":5}],"monthlyCreditsRemaining":1,"purchasedCredits":0})",
        R"({"windows":[{"kind":"Weekly","usedPercent":5}],"monthlyCreditsRemaining":1,"purchasedCredits":0})",
        R"({"windows":[{"kind":"weekly"}],"monthlyCreditsRemaining":1,"purchasedCredits":0})",
        R"({"windows":[{"kind":"weekly","usedPercent":"5"}],"monthlyCreditsRemaining":1,"purchasedCredits":0})",
        R"({"windows":[null],"monthlyCreditsRemaining":1,"purchasedCredits":0})",
        R"({"monthlyCreditsRemaining":1,"purchasedCredits":0})",
        R"({"windows":[],"purchasedCredits":0})",
        R"({"windows":[],"monthlyCreditsRemaining":1,"purchasedCredits":null})",
        R"({"windows":[],"monthlyCreditsRemaining":1,"purchasedCredits":0,"planName":7})",
    };
    for (const char* json : refused) EXPECT_FALSE(CommandCodeUsage::decoded(json)) << json;
}

TEST(CommandCodeUsageTest, WindowLookupsAndTheSecondaryWindow) {
    const Window weekly{Kind::weekly, 10, std::nullopt};
    const Window monthly{Kind::monthly, 20, std::nullopt};
    // The order of the list matters: secondaryWindow() yields the second entry, here monthly,
    // whereas window() searches by kind.
    const CommandCodeUsage withoutSession{{weekly, monthly}, std::nullopt, 0, std::nullopt, 0};
    EXPECT_EQ(withoutSession.secondaryWindow(), monthly) << "positional: monthly when there is no session window";
    EXPECT_EQ(withoutSession.window(Kind::weekly), weekly);
    EXPECT_EQ(withoutSession.window(Kind::session), std::nullopt);
    EXPECT_EQ(withoutSession.windows.front().id(), Kind::weekly);

    // With one entry there is no second position, so the result is empty and does not fall back to
    // the weekly window.
    const CommandCodeUsage one{{weekly}, std::nullopt, 0, std::nullopt, 0};
    EXPECT_EQ(one.secondaryWindow(), std::nullopt);
    EXPECT_EQ(one.window(Kind::monthly), std::nullopt);
}

TEST(CommandCodeUsageTest, KindsTitlesAndCredentials) {
    testing::TestEnvironment environment;
    EXPECT_EQ(title(Kind::session), "5 hour");
    EXPECT_EQ(title(Kind::weekly), "Weekly");
    EXPECT_EQ(title(Kind::monthly), "Monthly");
    EXPECT_EQ(commandCodeWindowKindFromRaw("monthly"), Kind::monthly);
    // The raw name must match exactly; the capitalised form is the display title, not the stored
    // value.
    EXPECT_EQ(commandCodeWindowKindFromRaw("Monthly"), std::nullopt);

    const CommandCodeCredentials credentials{" key with blanks\n"};  // stored as given: the service checks it
    // The leading blank and the trailing newline must both come back, so neither encoding nor
    // decoding may trim the key.
    EXPECT_EQ(CommandCodeCredentials::decoded(credentials.encoded()), credentials);
    EXPECT_FALSE(CommandCodeCredentials::decoded(R"({"key":"k"})"));
    EXPECT_FALSE(CommandCodeCredentials::decoded(R"({"apiKey":true})"));
}

TEST(CommandCodeUsageErrorTest, MessagesCarryTheirPayload) {
    testing::TestEnvironment environment;
    // The status code appears in the text, so 503 reads as "HTTP 503".
    EXPECT_EQ(CommandCodeUsageError::server(503).message(),
              "Command Code quota request failed (HTTP 503). Try again later.");
    // The plan id is shown with the letter case it was given.
    EXPECT_EQ(CommandCodeUsageError::unknownPlan("Individual-Mega").message(),
              "Command Code reported an unsupported plan (Individual-Mega). Update Tallimo to show its quota.");
    EXPECT_EQ(CommandCodeUsageError(CommandCodeUsageError::Case::invalidKey).message(),
              "Enter a valid Command Code API key.");
    EXPECT_EQ(CommandCodeUsageError(CommandCodeUsageError::Case::unauthorized).message(),
              "Command Code could not verify this API key. Check the key and try again.");
    EXPECT_EQ(CommandCodeUsageError(CommandCodeUsageError::Case::invalidResponse).message(),
              "Command Code returned an unreadable quota response. Try again later.");
    // Equality includes the payload and respects letter case, so two errors of the same kind
    // differ when their plan ids do.
    EXPECT_NE(CommandCodeUsageError::unknownPlan("a"), CommandCodeUsageError::unknownPlan("A"));
}

}  // namespace
}  // namespace tallimo
