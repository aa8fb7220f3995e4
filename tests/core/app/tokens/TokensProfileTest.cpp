/*
 * Pins down how TokensProfile derives days and date ranges from its contributions, chart range and
 * period, which addresses it hands out, and how it is stored as JSON. The range and lookup tests
 * build small profiles with profileOf, while the storage and equality tests start from fullProfile
 * and edit it by key and index, so a change to that fixture can break them. Text passes through
 * encoded and decoded, JSON values through storedJson and fromStoredJson, and unreadable input
 * surfaces as JsonDecodeError.
 */
#include "core/app/tokens/TokensProfile.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/services/providers/ServiceEndpoints.h"
#include "tests/core/app/tokens/TokensTestData.h"

namespace tallimo {
namespace {

using testing::day;
using testing::fullProfile;
using testing::profileOf;
using Range = TokensProfile::DateRange;

TEST(TokensProfileTest, EnumerationsHaveTheirRawTexts) {
    EXPECT_EQ(rawValue(TokensProfilePeriod::all), "all");
    EXPECT_EQ(rawValue(TokensProfilePeriod::week), "week");
    EXPECT_EQ(tokensProfilePeriodFromRaw("month"), TokensProfilePeriod::month);
    // Raw texts match by exact case, and an unknown text gives an empty optional instead of a
    // default period.
    EXPECT_EQ(tokensProfilePeriodFromRaw("Week"), std::nullopt);
    EXPECT_EQ(rawValue(TokensTokenKind::cacheWrite), "cacheWrite");
    EXPECT_EQ(tokensTokenKindFromRaw("reasoning"), TokensTokenKind::reasoning);
    // Five different values make a swapped slot visible: the sum is 1+2+3+4+5 = 15, and index 2
    // must hold cacheRead with 3.
    const TokensTokenParts parts{1, 2, 3, 4, 5};
    EXPECT_EQ(parts.total(), 15);
    EXPECT_EQ(parts.parts()[2], (TokensTokenPart{TokensTokenKind::cacheRead, 3}));
}

// One profile with the expected results of latestDayKey, displayRange and rangeEndDayKey. An empty
// optional means that no such day exists.
struct RangeCase {
    const char* name;
    TokensProfile profile;
    std::optional<std::string> latest;
    Range display;
    std::optional<std::string> rangeEnd;
};

TEST(TokensProfileTest, LatestDayDisplayRangeAndRangeEnd) {
    // The days are out of date order, so simply taking the last entry would give 2025-03-07
    // instead of the latest, 2025-03-09.
    const auto days = std::vector{day("2025-03-05", 1), day("2025-03-09", 1), day("2025-03-07", 1)};
    const RangeCase cases[] = {
        {"all time spans chart start to latest contribution",
         profileOf(days, {"2025-03-06", "2025-03-08"}, {"2025-01-01", "2025-03-08"}),
         "2025-03-09",
         {"2025-01-01", "2025-03-09"},
         "2025-03-09"},
        {"chart end later than every contribution",
         profileOf(days, {}, {"2025-01-01", "2025-03-20"}),
         "2025-03-20",
         {"2025-01-01", "2025-03-20"},
         "2025-03-20"},
        {"month keeps the date range",
         profileOf(days, {"2025-03-06", "2025-03-08"}, {"2025-01-01", "2025-03-20"}, TokensProfilePeriod::month),
         "2025-03-20",
         {"2025-03-06", "2025-03-08"},
         "2025-03-08"},
        {"no contributions and no chart end",
         profileOf({}, {"2025-03-01", "2025-03-31"}, {"2025-01-01", {}}),
         std::nullopt,
         {"2025-03-01", "2025-03-31"},
         "2025-03-31"},
        {"nothing at all", profileOf({}, {}, {}), std::nullopt, {}, std::nullopt},
        {"week without range end takes the last contribution from the start on",
         profileOf({day("2025-03-01", 1), day("2025-03-03", 1)}, {"2025-03-02", {}}, {}, TokensProfilePeriod::week),
         "2025-03-03",
         {"2025-03-02", {}},
         "2025-03-03"},
        {"week whose contributions all lie before the start",
         profileOf({day("2025-03-01", 1)}, {"2025-03-02", {}}, {}, TokensProfilePeriod::week),
         "2025-03-01",
         {"2025-03-02", {}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The latest day is the later of the chart end and the newest contribution, whatever the
        // period: chart end 2025-03-08 loses to 2025-03-09, but 2025-03-20 wins.
        EXPECT_EQ(c.profile.latestDayKey(), c.latest);
        EXPECT_EQ(c.profile.displayRange(), c.display);
        // For a week or month the range end is the date range's own end; without one it is the
        // last contribution not before the start. With start 2025-03-02 and a single day
        // 2025-03-01 there is none, although latestDayKey still returns 2025-03-01.
        EXPECT_EQ(c.profile.rangeEndDayKey(), c.rangeEnd);
    }
}

TEST(TokensProfileTest, IncludesDayAcceptsBothEnds) {
    const auto bounded = profileOf({}, {"2025-03-02", "2025-03-05"}, {}, TokensProfilePeriod::week);
    EXPECT_FALSE(bounded.includesDay("2025-03-01"));
    EXPECT_TRUE(bounded.includesDay("2025-03-02"));
    EXPECT_TRUE(bounded.includesDay("2025-03-05"));
    EXPECT_FALSE(bounded.includesDay("2025-03-06"));
    // A missing bound does not restrict, so with both absent each key passes, even one that is not
    // a date.
    const auto open = profileOf({}, {}, {}, TokensProfilePeriod::week);
    EXPECT_TRUE(open.includesDay("1999-01-01"));
    EXPECT_TRUE(open.includesDay("anything"));
}

TEST(TokensProfileTest, DayLookupTakesTheFirstEntryOrAnEmptyDay) {
    // With a duplicate key the first entry wins: the result is 10, neither 20 nor the sum 30.
    const auto profile = profileOf({day("2025-03-05", 10), day("2025-03-05", 20)});
    EXPECT_EQ(profile.day("2025-03-05").totals.tokens, 10);
    const auto missing = profile.day("2025-03-06");
    // An unknown day yields an empty value carrying the requested key, so callers need no null
    // check but can't tell from the call alone that the day was absent.
    EXPECT_EQ(missing, TokensProfile::Day::empty("2025-03-06"));
    EXPECT_FALSE(missing.timestampMs);
}

TEST(TokensProfileTest, AvatarAddress) {
    auto profile = profileOf({});
    profile.user.username = "coder1";
    profile.user.avatarUrl = "https://avatars.example.invalid/u/1?v=4";
    EXPECT_EQ(profile.avatarURL(), "https://avatars.example.invalid/u/1?v=4");
    // Text that is not an address is treated like a missing one: both fall back to the GitHub
    // address built from the username plus .png.
    profile.user.avatarUrl = "not an address";
    EXPECT_EQ(profile.avatarURL(), std::string(endpoints::kGitHubWebBaseURL) + "/coder1.png");
    profile.user.avatarUrl = std::nullopt;
    EXPECT_EQ(profile.avatarURL(), std::string(endpoints::kGitHubWebBaseURL) + "/coder1.png");
    // A usable address is set again so that only the demo flag can account for the empty result
    // below.
    profile.user.avatarUrl = "https://avatars.example.invalid/u/1";
    profile.isDemo = true;
    EXPECT_EQ(profile.avatarURL(), std::nullopt);
    EXPECT_EQ(TokensProfile::leaderboardURL(), std::string(endpoints::kTokenLeaderboardBaseURL) + "/leaderboard");
}

TEST(TokensProfileTest, StoredFormRoundTripsEveryField) {
    const auto profile = fullProfile();
    EXPECT_EQ(TokensProfile::decoded(profile.encoded()), profile);

    // A nearly empty profile checks the other side of the round trip: unset optionals must come
    // back unset, not as zero.
    auto sparse = profileOf({});
    sparse.user.username = "x";
    const auto restored = TokensProfile::decoded(sparse.encoded());
    EXPECT_EQ(restored, sparse);
    EXPECT_FALSE(restored.user.rank);
    EXPECT_FALSE(restored.updatedAt);
    // Optional fields are omitted, never written as null.
    EXPECT_EQ(sparse.encoded().find("null"), std::string::npos);
    // The key itself must be missing too. Both searches scan the whole text, so a field value
    // containing either word would also trip them.
    EXPECT_EQ(sparse.encoded().find("banReason"), std::string::npos);
}

TEST(TokensProfileTest, EqualityCoversEveryFieldIncludingTheDemoFlag) {
    const auto base = fullProfile();
    auto other = base;
    EXPECT_EQ(other, base);
    other.isDemo = true;
    EXPECT_NE(other, base);
    // Resetting to base before each change ties each inequality to a single field.
    other = base;
    // A change four levels down must still count. This needs the fixture to hold a message count
    // other than 2 here.
    other.contributions[0].clients[0].models["claude-sonnet"].messages = 2;
    EXPECT_NE(other, base);
    other = base;
    other.user.rank = std::nullopt;
    EXPECT_NE(other, base);
}

TEST(TokensProfileTest, NonFiniteNumbersAreNotEncoded) {
    auto profile = fullProfile();
    // JSON has no notation for infinity, so encoding must fail rather than write something that
    // can't be read back.
    profile.stats.totalCost = std::numeric_limits<double>::infinity();
    EXPECT_THROW(profile.encoded(), std::domain_error);
}

// Each case edits a valid stored document; the result must be unreadable.
struct BrokenStoredCase {
    const char* name;
    // Changes the document in place. A plain function pointer accepts only lambdas without
    // captures.
    void (*edit)(Json&);
};

TEST(TokensProfileTest, StoredFormIsStrict) {
    const BrokenStoredCase cases[] = {
        {"missing isDemo", [](Json& j) { j.erase("isDemo"); }},
        {"unknown period", [](Json& j) { j["period"] = "year"; }},
        {"period in another case", [](Json& j) { j["period"] = "All"; }},
        {"null required key", [](Json& j) { j["hasBackfill"] = nullptr; }},
        {"Boolean as number", [](Json& j) { j["isBanned"] = 0; }},
        {"number as text", [](Json& j) { j["stats"]["totalCost"] = "12.5"; }},
        {"number as Boolean", [](Json& j) { j["stats"]["activeDays"] = true; }},
        {"fractional intensity", [](Json& j) { j["contributions"][0]["intensity"] = 1.5; }},
        {"date range not an object", [](Json& j) { j["dateRange"] = "2025"; }},
        {"timestamp as text", [](Json& j) { j["updatedAt"] = "2025-03-07T00:00:00Z"; }},
        {"missing username", [](Json& j) { j["user"].erase("username"); }},
        {"model slice missing a key",
         [](Json& j) { j["contributions"][0]["clients"][0]["models"]["claude-opus"].erase("reasoning"); }},
        {"client list not an array", [](Json& j) { j["clients"] = "claude"; }},
        {"non-string client", [](Json& j) { j["clients"][0] = 1; }},
    };
    const Json valid = fullProfile().storedJson();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy; otherwise an earlier breakage would make later cases throw
        // for the wrong reason.
        Json edited = valid;
        c.edit(edited);
        EXPECT_THROW(TokensProfile::fromStoredJson(edited), JsonDecodeError);
    }
    // Malformed text raises the same error type as a wrong structure, so one handler covers both.
    EXPECT_THROW(TokensProfile::decoded("{not json"), JsonDecodeError);
}

TEST(TokensProfileTest, StoredFormToleratesNullOptionalsUnknownKeysAndWholeFloats) {
    Json json = fullProfile().storedJson();
    // Null counts as absent only for optional fields; the strict test shows it rejected for the
    // required hasBackfill.
    json["banReason"] = nullptr;
    json["user"]["rank"] = 7.0;
    // A whole number written as a float is accepted, so 2.0 reads as 2, whereas 1.5 in the same
    // field is refused.
    json["contributions"][0]["intensity"] = 2.0;
    // Unknown keys are skipped, so a document with additional fields stays readable.
    json["somethingNew"] = {{"x", 1}};
    const auto profile = TokensProfile::fromStoredJson(json);
    EXPECT_FALSE(profile.banReason);
    EXPECT_EQ(profile.user.rank, 7);
    EXPECT_EQ(profile.contributions[0].intensity, 2);
}

}  // namespace
}  // namespace tallimo
