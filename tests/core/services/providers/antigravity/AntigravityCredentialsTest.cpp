/*
 * Checks the stored Antigravity record in two respects: its JSON form, which has to survive a
 * round trip and is refused when a member is missing, and the decision whether its access token
 * needs renewal. Both work on plain values with a fixed current time, so no clock, file or network
 * is involved.
 */
#include "core/services/providers/antigravity/AntigravityCredentials.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

TEST(AntigravityCredentialsTest, JsonRoundTripWithEveryMemberRequired) {
    const AntigravityCredentials record{"access", "refresh", Date{700000000}, "Me@Example.com"};
    EXPECT_EQ(
        nlohmann::json::parse(record.encoded()),
        nlohmann::json::parse(
            R"({"accessToken":"access","refreshToken":"refresh","expiresAt":700000000,"email":"Me@Example.com"})"));
    EXPECT_EQ(AntigravityCredentials::decoded(record.encoded()), record);
    // Starts from a complete object every time, so exactly one member is absent when decoding
    // fails.
    for (const char* member : {"accessToken", "refreshToken", "expiresAt", "email"}) {
        Json missing = record.toJson();
        missing.erase(member);
        EXPECT_FALSE(AntigravityCredentials::decoded(missing.dump())) << member;
    }
    EXPECT_FALSE(AntigravityCredentials::decoded(R"({"accessToken":1,"refreshToken":"r","expiresAt":1,"email":""})"));
    // Half a second is enough to make two records differ.
    EXPECT_NE(record, (AntigravityCredentials{"access", "refresh", Date{700000000.5}, "Me@Example.com"}));
}

TEST(AntigravityCredentialsTest, NeedsRefreshFollowsTokenExpiryAndRefusal) {
    const Date now{700000000};
    struct Case {
        const char* name;
        std::string accessToken;
        double expiresIn;
        std::optional<std::string> rejected;
        bool expected;
    };
    // The lead is 300 seconds and inclusive: 300 left means renew, 301 does not. An empty or
    // refused token is renewed even with a day left, and the refused one is matched exactly.
    const Case cases[] = {
        {"empty token far from expiry", "", 86400, std::nullopt, true},
        {"expires exactly at the lead", "a", 300, std::nullopt, true},
        {"expires just after the lead", "a", 301, std::nullopt, false},
        {"already expired", "a", -10, std::nullopt, true},
        {"refused token is the stored one", "a", 86400, "a", true},
        {"refused token is another one", "a", 86400, "b", false},
        {"refused token differs only in case", "a", 86400, "A", false},
    };
    for (const Case& c : cases) {
        const AntigravityCredentials record{c.accessToken, "refresh", now.adding(c.expiresIn), ""};
        EXPECT_EQ(record.needsRefresh(c.rejected, now), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tallimo
