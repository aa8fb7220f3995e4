/*
 * Checks how the facts that decide the usage route are read from a usage reply, including defaults
 * and members of the wrong type.
 */
#include "core/services/providers/cursor/CursorPlanUsageFacts.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

TEST(CursorPlanUsageFactsTest, ReadsTheRouteDecidingMembers) {
    struct Case {
        const char* usage;
        CursorPlanUsageFacts facts;
    };
    auto facts = [](bool enabled, bool hasPlan, std::optional<double> limit, std::optional<double> percent,
                    std::optional<std::string> type, double pooled) {
        CursorPlanUsageFacts f;
        f.isEnabled = enabled;
        f.hasPlanUsage = hasPlan;
        f.limit = limit;
        f.totalPercentUsed = percent;
        f.spendLimitType = type;
        f.pooledLimit = pooled;
        return f;
    };
    // Only a JSON false disables; the text "false" leaves the default true. Numbers may come as
    // text, so "2000" gives 2000. An array or a string in place of an object counts as absent. The
    // limit type is trimmed and lowercased, " TEAM " to "team", and a missing pooled limit is 0,
    // not empty.
    const Case cases[] = {
        {R"({})", facts(true, false, std::nullopt, std::nullopt, std::nullopt, 0)},
        {R"({"enabled":false})", facts(false, false, std::nullopt, std::nullopt, std::nullopt, 0)},
        {R"({"enabled":"false"})", facts(true, false, std::nullopt, std::nullopt, std::nullopt, 0)},
        {R"({"planUsage":{"limit":"2000","totalPercentUsed":12.5}})", facts(true, true, 2000, 12.5, std::nullopt, 0)},
        {R"({"planUsage":[],"spendLimitUsage":"x"})", facts(true, false, std::nullopt, std::nullopt, std::nullopt, 0)},
        {R"({"spendLimitUsage":{"limitType":" TEAM ","pooledLimit":"5000"}})",
         facts(true, false, std::nullopt, std::nullopt, "team", 5000)},
    };
    for (const Case& c : cases) EXPECT_EQ(CursorPlanUsageFacts(parseJson(c.usage)), c.facts) << c.usage;
}

}  // namespace
}  // namespace tallimo
