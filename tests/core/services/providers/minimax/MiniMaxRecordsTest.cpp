/*
 * Pins down the fixed texts of the MiniMax regions and the JSON form of the stored credentials and
 * usage records. Records are encoded, compared as parsed JSON so that member order and spacing
 * don't matter, and decoded again to the same value. Input that lacks a required member or has one
 * of the wrong type decodes to nothing instead of to a partly filled record.
 */
#include <gtest/gtest.h>

#include "core/services/providers/minimax/MiniMaxCredentials.h"
#include "core/services/providers/minimax/MiniMaxRegion.h"
#include "core/services/providers/minimax/MiniMaxUsage.h"

namespace tallimo {
namespace {

TEST(MiniMaxRegionTest, RawValuesTitlesAndAddresses) {
    EXPECT_EQ(rawValue(MiniMaxRegion::china), "cn");
    EXPECT_EQ(rawValue(MiniMaxRegion::global), "global");
    EXPECT_EQ(miniMaxRegionFromRaw("cn"), MiniMaxRegion::china);
    EXPECT_EQ(miniMaxRegionFromRaw("global"), MiniMaxRegion::global);
    // Raw values are matched exactly: neither another case nor the region's own name is accepted.
    EXPECT_EQ(miniMaxRegionFromRaw("CN"), std::nullopt);
    EXPECT_EQ(miniMaxRegionFromRaw("china"), std::nullopt);
    EXPECT_EQ(title(MiniMaxRegion::china, "en_US"), "China mainland");
    EXPECT_EQ(title(MiniMaxRegion::global, "en_US"), "Global");
    for (const MiniMaxRegion region : kAllMiniMaxRegions) {
        EXPECT_TRUE(tokenPlanPageURL(region).starts_with("https://"));
        EXPECT_TRUE(tokenPlanPageURL(region).ends_with("/subscribe/token-plan"));
        EXPECT_TRUE(quotaURL(region).starts_with("https://"));
        EXPECT_TRUE(quotaURL(region).ends_with("/v1/token_plan/remains"));
    }
    EXPECT_NE(tokenPlanPageURL(MiniMaxRegion::china), tokenPlanPageURL(MiniMaxRegion::global));
}

TEST(MiniMaxCredentialsTest, JsonHoldsTheKeyAndTheRegionsRawValue) {
    const MiniMaxCredentials record{"sk-cp-key", MiniMaxRegion::china};
    EXPECT_EQ(Json::parse(record.encoded()), Json::parse(R"({"apiKey": "sk-cp-key", "region": "cn"})"));
    EXPECT_EQ(MiniMaxCredentials::decoded(record.encoded()), record);
    // Unknown members are ignored, so a record with additional members still loads.
    EXPECT_EQ(MiniMaxCredentials::decoded(R"({"apiKey": "k", "region": "global", "new": 1})"),
              (MiniMaxCredentials{"k", MiniMaxRegion::global}));

    // Both members are required, and a region outside the known raw values makes the whole record
    // unreadable; there is no default region.
    for (const char* unreadable :
         {R"({"apiKey": "k"})", R"({"region": "cn"})", R"({"apiKey": "k", "region": "eu"})",
          R"({"apiKey": "k", "region": null})", R"({"apiKey": 5, "region": "cn"})", "[]", "junk"}) {
        EXPECT_FALSE(MiniMaxCredentials::decoded(unreadable)) << unreadable;
    }
}

TEST(MiniMaxUsageRecordTest, JsonLeavesAbsentValuesOutAndRoundTrips) {
    const MiniMaxUsage full{"Plus", MiniMaxUsageWindow{12.5, Date{700000000.5}}, MiniMaxUsageWindow{80, std::nullopt},
                            false};
    EXPECT_EQ(Json::parse(full.encoded()), Json::parse(R"({"plan": "Plus",
        "weekly": {"usedPercent": 12.5, "resetsAt": 700000000.5}, "session": {"usedPercent": 80},
        "weeklyUnlimited": false})"));
    EXPECT_EQ(MiniMaxUsage::decoded(full.encoded()), full);

    const MiniMaxUsage bare{std::nullopt, std::nullopt, MiniMaxUsageWindow{1, std::nullopt}, true};
    EXPECT_EQ(Json::parse(bare.encoded()), Json::parse(R"({"session": {"usedPercent": 1}, "weeklyUnlimited": true})"));
    EXPECT_EQ(MiniMaxUsage::decoded(bare.encoded()), bare);

    // weeklyUnlimited is the one required member, and a window that is present must have its
    // usedPercent.
    EXPECT_FALSE(MiniMaxUsage::decoded(R"({"plan": "Plus"})"));
    EXPECT_FALSE(MiniMaxUsage::decoded(R"({"weeklyUnlimited": false, "weekly": {"resetsAt": 1}})"));
    EXPECT_FALSE(MiniMaxUsage::decoded(R"({"weeklyUnlimited": "no"})"));
    // A null counts as absent, so this equals the default record, whose weeklyUnlimited is false.
    EXPECT_EQ(MiniMaxUsage::decoded(R"({"weeklyUnlimited": false, "weekly": null, "plan": null})"), MiniMaxUsage{});
}

}  // namespace
}  // namespace tallimo
