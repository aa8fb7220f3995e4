/*
 * Checks that GrokCredentials builds a display name from two trimmed names and survives a trip
 * through JSON, where a record lacking one of its nine members is refused.
 */
#include "core/services/providers/grok/GrokCredentials.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

// The joining space appears only when both names still hold text after trimming: "   " with "
// Lovelace\n" gives "Lovelace", with no space in front.
TEST(GrokCredentialsTest, DisplayNameTrimsAndJoins) {
    struct Case {
        std::string first;
        std::string last;
        std::string displayName;
    };
    const Case cases[] = {
        {"Ada", "Lovelace", "Ada Lovelace"},
        {"   ", " Lovelace\n", "Lovelace"},
        {"Ada\t", "", "Ada"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        GrokCredentials record;
        record.firstName = c.first;
        record.lastName = c.last;
        EXPECT_EQ(record.displayName(), c.displayName);
    }
}

TEST(GrokCredentialsTest, JsonRoundTripWithEveryMemberRequired) {
    const GrokCredentials record{"a", "r", Date{5}, "u", "e", "f", "l", "t", "p"};
    // Both sides are parsed first, so member order and white space in the encoded text do not
    // matter.
    EXPECT_EQ(nlohmann::json::parse(record.encoded()),
              nlohmann::json::parse(R"({"accessToken":"a","refreshToken":"r","expiresAt":5,"userID":"u","email":"e",
                  "firstName":"f","lastName":"l","teamID":"t","principalType":"p"})"));
    EXPECT_EQ(GrokCredentials::decoded(record.encoded()), record);
    for (const char* member : {"accessToken", "refreshToken", "expiresAt", "userID", "email", "firstName", "lastName",
                               "teamID", "principalType"}) {
        // Starts from a full record on each pass, so exactly one member is absent.
        Json missing = record.toJson();
        missing.erase(member);
        EXPECT_FALSE(GrokCredentials::decoded(missing.dump())) << member;
    }
}

}  // namespace
}  // namespace tallimo
