/*
 * Checks that a CodexCredentials record survives encoding to JSON and back, and that decoding
 * yields nothing when a member is missing or has the wrong type.
 */
#include "core/services/providers/codex/CodexCredentials.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

// The negative, fractional expiry shows that the number is neither rounded nor clamped on its way
// through JSON.
const CodexCredentials kRecord{"access", "refresh", "id.token.sig", Date{-12.5}, "acc", "me@example.com"};

TEST(CodexCredentialsTest, JsonRoundTripWithEveryMemberRequired) {
    // Both sides are parsed first, so member order and spacing do not matter.
    EXPECT_EQ(nlohmann::json::parse(kRecord.encoded()),
              nlohmann::json::parse(R"({"accessToken":"access","refreshToken":"refresh","idToken":"id.token.sig",
                  "expiresAt":-12.5,"accountID":"acc","email":"me@example.com"})"));
    EXPECT_EQ(CodexCredentials::decoded(kRecord.encoded()), kRecord);
    for (const char* member : {"accessToken", "refreshToken", "idToken", "expiresAt", "accountID", "email"}) {
        Json missing = kRecord.toJson();
        missing.erase(member);
        EXPECT_FALSE(CodexCredentials::decoded(missing.dump())) << member;
    }
    Json wrongType = kRecord.toJson();
    wrongType["accountID"] = 7;
    EXPECT_FALSE(CodexCredentials::decoded(wrongType.dump()));
}

}  // namespace
}  // namespace tallimo
