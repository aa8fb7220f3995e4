/*
 * Checks that a Claude credentials record survives a JSON round trip, and that decoding insists on
 * its seven members yet tolerates extra ones.
 */
#include "core/services/providers/claude/ClaudeCredentials.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

// The quarter second is exact in binary, so the expiry can be compared for equality after the
// round trip.
const ClaudeCredentials kRecord{"access", "refresh", Date{700000000.25}, "acc", "me@example.com", "org", "Org"};

TEST(ClaudeCredentialsTest, JsonUsesTheFieldNamesAndReferenceDateSeconds) {
    EXPECT_EQ(nlohmann::json::parse(kRecord.encoded()),
              nlohmann::json::parse(R"({"accessToken":"access","refreshToken":"refresh",
        "expiresAt":700000000.25,"accountID":"acc","email":"me@example.com","organizationID":"org",
        "organizationName":"Org"})"));
    EXPECT_EQ(ClaudeCredentials::decoded(kRecord.encoded()), kRecord);
}

TEST(ClaudeCredentialsTest, EveryMemberIsRequired) {
    for (const char* member :
         {"accessToken", "refreshToken", "expiresAt", "accountID", "email", "organizationID", "organizationName"}) {
        // Each pass starts from a full record, so the member under test is the only possible cause
        // of the refusal.
        Json missing = kRecord.toJson();
        missing.erase(member);
        EXPECT_FALSE(ClaudeCredentials::decoded(missing.dump())) << member;
        Json null = kRecord.toJson();
        null[member] = nullptr;
        EXPECT_FALSE(ClaudeCredentials::decoded(null.dump())) << member;
    }
    Json wrongType = kRecord.toJson();
    wrongType["expiresAt"] = "soon";
    EXPECT_FALSE(ClaudeCredentials::decoded(wrongType.dump()));
    EXPECT_FALSE(ClaudeCredentials::decoded("not json"));

    // An unknown member is skipped, so the decoded record equals the original.
    Json extra = kRecord.toJson();
    extra["somethingNew"] = true;
    EXPECT_EQ(ClaudeCredentials::decoded(extra.dump()), kRecord);
}

}  // namespace
}  // namespace tallimo
