/*
 * Checks that a credentials record survives encoding and decoding, and that decoding refuses a
 * record with a member left out or of the wrong type.
 */
#include "corvaneMac/providers/antigravity/AntigravityCredentials.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

TEST(AntigravityCredentialsTest, JsonRoundTripWithEveryMemberRequired) {
    const AntigravityCredentials record{"access", "refresh", Date{700000000}, "Me@Example.com"};
    EXPECT_EQ(nlohmann::json::parse(record.encoded()),
              nlohmann::json::parse(
                  R"({"accessToken":"access","refreshToken":"refresh","expiresAt":700000000,"email":"Me@Example.com"})"));
    EXPECT_EQ(AntigravityCredentials::decoded(record.encoded()), record);
    // Each pass starts from a full copy, so only one member is absent at a time.
    for (const char* member : {"accessToken", "refreshToken", "expiresAt", "email"}) {
        Json missing = record.toJson();
        missing.erase(member);
        EXPECT_FALSE(AntigravityCredentials::decoded(missing.dump())) << member;
    }
    EXPECT_FALSE(AntigravityCredentials::decoded(R"({"accessToken":1,"refreshToken":"r","expiresAt":1,"email":""})"));
    // Half a second's difference in expiry is enough to make two records unequal.
    EXPECT_NE(record, (AntigravityCredentials{"access", "refresh", Date{700000000.5}, "Me@Example.com"}));
}

}  // namespace
}  // namespace tallimo
