/*
 * Tests the OpenCode Go records that are stored as JSON: the API key, the usage windows and the
 * names of the window kinds. Each record is encoded, compared as parsed JSON and decoded back to
 * an equal value, and unreadable text must give no record at all. The kind's raw value ties them
 * together, as it is both the stored "kind" and the window's id.
 */
#include <gtest/gtest.h>

#include "core/services/providers/opencodego/OpenCodeGoCredentials.h"
#include "core/services/providers/opencodego/OpenCodeGoUsage.h"
#include "core/services/providers/opencodego/OpenCodeGoWindowKind.h"

namespace tallimo {
namespace {

using Kind = OpenCodeGoWindowKind;

TEST(OpenCodeGoWindowKindTest, RawValuesAndTitles) {
    struct Row {
        Kind kind;
        const char* raw;
        const char* title;
    };
    const Row rows[] = {{Kind::weekly, "weekly", "Weekly"},
                        {Kind::session, "session", "5 hour"},
                        {Kind::monthly, "monthly", "Monthly"}};
    for (const Row& row : rows) {
        EXPECT_EQ(rawValue(row.kind), row.raw);
        EXPECT_EQ(openCodeGoWindowKindFromRaw(row.raw), row.kind);
        EXPECT_EQ(title(row.kind, "en_US"), row.title);
    }
    // "rolling" is the service's own name for the session window in its answers; it is not a
    // stored value.
    EXPECT_EQ(openCodeGoWindowKindFromRaw("rolling"), std::nullopt);
}

TEST(OpenCodeGoCredentialsTest, JsonHoldsTheKey) {
    const OpenCodeGoCredentials record{"key"};
    EXPECT_EQ(Json::parse(record.encoded()), Json::parse(R"({"apiKey": "key"})"));
    EXPECT_EQ(OpenCodeGoCredentials::decoded(record.encoded()), record);
    for (const char* unreadable : {"{}", R"({"apiKey": null})", R"({"apiKey": 1})", "x"}) {
        EXPECT_FALSE(OpenCodeGoCredentials::decoded(unreadable)) << unreadable;
    }
}

TEST(OpenCodeGoUsageRecordTest, JsonLeavesAbsentResetsOutAndRoundTrips) {
    // A fraction of one half is exact in binary, so it survives the round trip unchanged.
    const OpenCodeGoUsage usage{{{Kind::weekly, 20, Date{700000000.5}}, {Kind::monthly, 3, std::nullopt}}};
    EXPECT_EQ(Json::parse(usage.encoded()), Json::parse(R"({"windows": [
        {"kind": "weekly", "usedPercent": 20, "resetsAt": 700000000.5},
        {"kind": "monthly", "usedPercent": 3}]})"));
    EXPECT_EQ(OpenCodeGoUsage::decoded(usage.encoded()), usage);
    EXPECT_EQ(OpenCodeGoUsage::decoded(R"({"windows": []})"), OpenCodeGoUsage{});

    // One window without a kind or percent, or with an unknown kind, makes the whole record
    // unreadable.
    for (const char* unreadable : {"{}", R"({"windows": [{"kind": "weekly"}]})", R"({"windows": [{"usedPercent": 1}]})",
                                   R"({"windows": [{"kind": "daily", "usedPercent": 1}]})"}) {
        EXPECT_FALSE(OpenCodeGoUsage::decoded(unreadable)) << unreadable;
    }
    EXPECT_EQ(usage.windows[0].id(), "weekly");
}

}  // namespace
}  // namespace tallimo
