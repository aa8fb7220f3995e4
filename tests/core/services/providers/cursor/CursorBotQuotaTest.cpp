/*
 * Checks the decoding of a Cursor bot quota from a JSON body into a percentage and an optional
 * reset time. A single table pairs each body with its expected result, and an empty optional means
 * the body holds no usable quota.
 */
#include "core/services/providers/cursor/CursorBotQuota.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

TEST(CursorBotQuotaTest, DecodesOnlyAUsableQuota) {
    // Percentages above the range are capped, so 140 becomes 100, but -1 rejects the quota. A
    // reset string that is no date loses only the reset time, while a number there rejects
    // everything. 1e999 is too large for a double.
    const std::pair<const char*, std::optional<CursorBotQuota>> cases[] = {
        {R"({"hasNonZeroIncludedLimit":true,"usagePercent":12.5,"nextResetTimestampUtc":"2025-06-01T00:00:00.250Z"})",
         CursorBotQuota{12.5, Date::fromUnix(1748736000.25)}},
        {R"({"hasNonZeroIncludedLimit":true,"usagePercent":140})", CursorBotQuota{100, std::nullopt}},
        {R"({"hasNonZeroIncludedLimit":true,"usagePercent":0,"nextResetTimestampUtc":"tomorrow"})",
         CursorBotQuota{0, std::nullopt}},
        {R"({"hasNonZeroIncludedLimit":true,"usagePercent":5,"nextResetTimestampUtc":null})",
         CursorBotQuota{5, std::nullopt}},
        {R"({"hasNonZeroIncludedLimit":true,"usagePercent":-1})", std::nullopt},
        {R"({"hasNonZeroIncludedLimit":false,"usagePercent":10})", std::nullopt},
        {R"({"usagePercent":10})", std::nullopt},
        {R"({"hasNonZeroIncludedLimit":true})", std::nullopt},
        {R"({"hasNonZeroIncludedLimit":true,"usagePercent":"12"})", std::nullopt},
        {R"({"hasNonZeroIncludedLimit":"true","usagePercent":12})", std::nullopt},
        {R"({"hasNonZeroIncludedLimit":true,"usagePercent":12,"nextResetTimestampUtc":5})", std::nullopt},
        {R"({"hasNonZeroIncludedLimit":true,"usagePercent":1e999})", std::nullopt},
        {R"([])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(CursorBotQuota::decode(body), expected) << body;
}

}  // namespace
}  // namespace tallimo
