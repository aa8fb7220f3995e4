/*
 * Checks that Cursor credentials survive encoding to JSON and back, and that decoding refuses
 * incomplete or mistyped records. Both tests start from one constant record, which they copy and
 * never change.
 */
#include "core/services/providers/cursor/CursorCredentials.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

const CursorCredentials kRecord{"access.jwt.sig", "refresh-1", Date{760000000.5}, "user_1"};

TEST(CursorCredentialsTest, RoundTripsThroughTheKeyringJson) {
    const std::string bytes = kRecord.encoded();
    EXPECT_EQ(parseJson(bytes), parseJson(R"({"accessToken":"access.jwt.sig","refreshToken":"refresh-1",
                                              "expiresAt":760000000.5,"userID":"user_1"})"));
    EXPECT_EQ(CursorCredentials::decoded(bytes), kRecord);

    // Empty refresh token and user identifier are valid values, and unknown keys are ignored.
    const auto sparse =
        CursorCredentials::decoded(R"({"accessToken":"a","refreshToken":"","expiresAt":0,"userID":"","extra":[1,2]})");
    EXPECT_EQ(sparse, (CursorCredentials{"a", "", Date{0}, ""}));
}

TEST(CursorCredentialsTest, EveryKeyIsRequiredWithItsType) {
    // Must list each member of the record, since a key left out here goes unchecked.
    const char* keys[] = {"accessToken", "refreshToken", "expiresAt", "userID"};
    for (const char* key : keys) {
        // Each variant starts from a new copy, so it differs from the valid record in one key
        // only.
        Json missing = kRecord.toJson();
        missing.erase(key);
        EXPECT_FALSE(CursorCredentials::decoded(compactJson(missing))) << "without " << key;

        Json null = kRecord.toJson();
        null[key] = nullptr;
        EXPECT_FALSE(CursorCredentials::decoded(compactJson(null))) << "null " << key;

        Json wrong = kRecord.toJson();
        // expiresAt is the one numeric member, so 5 would be valid there and a string is used
        // instead.
        wrong[key] = std::string(key) == "expiresAt" ? Json("soon") : Json(5);
        EXPECT_FALSE(CursorCredentials::decoded(compactJson(wrong))) << "mistyped " << key;
    }
    EXPECT_FALSE(CursorCredentials::decoded("not json"));
    // Valid JSON, but not an object.
    EXPECT_FALSE(CursorCredentials::decoded("[]"));
}

}  // namespace
}  // namespace tallimo
