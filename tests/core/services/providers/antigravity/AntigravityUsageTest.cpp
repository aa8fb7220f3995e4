/*
 * Pins down the JSON form of Antigravity quota usage, the lookups on it and the English texts for
 * windows and errors. Window kinds are written as fixed raw strings and mapped back on decoding,
 * so the kind table and the JSON tests depend on the same spelling. Decoding returns an empty
 * optional for input that does not fit. Display texts are compared while a TestEnvironment is
 * alive.
 */
#include "core/services/providers/antigravity/AntigravityUsage.h"

#include <gtest/gtest.h>

#include "core/services/providers/antigravity/AntigravityError.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using Kind = AntigravityWindowKind;
using Window = AntigravityUsage::Window;

TEST(AntigravityWindowKindTest, RawValuesAreExactAndTitlesNameTheWindowLength) {
    const std::pair<Kind, const char*> table[] = {
        {Kind::geminiSession, "gemini-5h"},
        {Kind::geminiWeekly, "gemini-weekly"},
        {Kind::otherSession, "3p-5h"},
        {Kind::otherWeekly, "3p-weekly"},
    };
    for (const auto& [kind, raw] : table) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(antigravityWindowKindFromRaw(raw), kind);
    }
    // Matching is exact: a capital letter, a leading or trailing blank, an empty string or an
    // unknown suffix gives no kind.
    for (const char* foreign : {"Gemini-5h", " gemini-5h", "gemini-5h ", "", "3p-daily"}) {
        EXPECT_FALSE(antigravityWindowKindFromRaw(foreign)) << foreign;
    }
    testing::TestEnvironment environment;
    EXPECT_EQ(title(Kind::geminiSession), "5 hour");
    EXPECT_EQ(title(Kind::otherSession), "5 hour");
    EXPECT_EQ(title(Kind::geminiWeekly), "Weekly");
    EXPECT_EQ(title(Kind::otherWeekly), "Weekly");
}

TEST(AntigravityUsageTest, AccessorsPickTheSecondAndTheFirstOfAKind) {
    const Window first{Kind::geminiSession, 10, Date{1}};
    const Window duplicate{Kind::geminiSession, 20, std::nullopt};
    const Window weekly{Kind::otherWeekly, 30, std::nullopt};

    EXPECT_FALSE((AntigravityUsage{{first}, std::nullopt}.secondaryWindow()));
    // The second entry is chosen by position, not by kind: weekly sits at index 1 and wins,
    // although the last entry repeats the kind of the first.
    EXPECT_EQ(AntigravityUsage({{first, weekly, duplicate}, std::nullopt}).secondaryWindow(), weekly);
    const AntigravityUsage twice{{first, duplicate}, std::nullopt};
    // With two entries of one kind the earlier one is returned, here the 10 percent window and not
    // the 20 percent one.
    EXPECT_EQ(twice.window(Kind::geminiSession), first);
    EXPECT_FALSE(twice.window(Kind::geminiWeekly));
}

TEST(AntigravityUsageTest, JsonLeavesOutAbsentValuesAndRoundTrips) {
    const AntigravityUsage empty{{}, std::nullopt};
    EXPECT_EQ(nlohmann::json::parse(empty.encoded()), nlohmann::json::parse(R"({"windows":[]})"));
    EXPECT_EQ(AntigravityUsage::decoded(empty.encoded()), empty);

    // 42.5 and the quarter second have exact binary forms, so no tolerance is needed. A usage of 0
    // is still written, while a missing reset date leaves no member at all.
    const AntigravityUsage full{{{Kind::geminiSession, 42.5, Date{700000000.25}}, {Kind::otherWeekly, 0, std::nullopt}},
                                "Pro"};
    EXPECT_EQ(nlohmann::json::parse(full.encoded()),
              nlohmann::json::parse(R"({"windows":[{"kind":"gemini-5h","usedPercent":42.5,"resetsAt":700000000.25},
                                                   {"kind":"3p-weekly","usedPercent":0}],"planName":"Pro"})"));
    EXPECT_EQ(AntigravityUsage::decoded(full.encoded()), full);

    // An explicit null reads the same as an absent member, and the unknown member is ignored.
    const auto nulls = AntigravityUsage::decoded(
        R"({"windows":[{"kind":"3p-5h","usedPercent":5,"resetsAt":null}],"planName":null,"other":1})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, (AntigravityUsage{{{Kind::otherSession, 5, std::nullopt}}, std::nullopt}));
}

TEST(AntigravityUsageTest, UnreadableExportsDecodeAsNothing) {
    // Each input breaks one rule, and a single bad window is enough to refuse the whole export
    // rather than being dropped from the list.
    for (const char* bytes : {
             R"({"planName":"Pro"})",
             R"({"windows":{}})",
             R"({"windows":[{"kind":"gemini-daily","usedPercent":5}]})",
             R"({"windows":[{"kind":"gemini-5h"}]})",
             R"({"windows":[{"kind":"gemini-5h","usedPercent":"5"}]})",
             R"({"windows":[{"kind":"gemini-5h","usedPercent":5,"resetsAt":"soon"}]})",
             R"({"windows":[],"planName":7})",
             "[]",
             "not json",
         }) {
        EXPECT_FALSE(AntigravityUsage::decoded(bytes)) << bytes;
    }
}

TEST(AntigravityErrorTest, MessagesOfEveryCase) {
    testing::TestEnvironment environment;
    using Case = AntigravityError::Case;
    EXPECT_EQ(AntigravityError::server(503).message(), "Antigravity request failed (HTTP 503). Try again later.");
    EXPECT_EQ(AntigravityError(Case::notSignedIn).message(), "Sign in to Antigravity again.");
    EXPECT_EQ(AntigravityError(Case::unauthorized).message(), AntigravityError(Case::notSignedIn).message());
    EXPECT_EQ(AntigravityError(Case::forbidden).message(), "Antigravity denied quota access for this Google account.");
    EXPECT_EQ(AntigravityError(Case::invalidResponse).message(),
              "Antigravity returned an unreadable response. Try again later.");
    EXPECT_EQ(AntigravityError::server(500), AntigravityError::server(500));
    EXPECT_NE(AntigravityError::server(500), AntigravityError::server(502));
    // The two cases share one message but stay distinct values, so code can still tell them apart.
    EXPECT_NE(AntigravityError(Case::notSignedIn), AntigravityError(Case::unauthorized));
}

}  // namespace
}  // namespace tallimo
