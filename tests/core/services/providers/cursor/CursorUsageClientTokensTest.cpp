/*
 * Checks how the client reads tokens and token answers, all through static functions that work on
 * text and send nothing. Unusable input gives an empty optional rather than an exception, which is
 * why most tables mix good and bad rows. The JWT tests start with decoding the payload and go on
 * to the claims taken from it: subject, user ID and expiry. The last test reads a pair of access
 * and refresh token from a JSON body.
 */
#include <gtest/gtest.h>

#include "core/services/providers/cursor/CursorUsageClient.h"
#include "tests/core/services/providers/cursor/CursorTestTokens.h"

namespace tallimo {
namespace {

using testing::cursorToken;

TEST(CursorJwtTest, PayloadIsTheSecondPieceAsAJsonObject) {
    EXPECT_EQ(CursorUsageClient::jwtPayload(cursorToken(Json{{"sub", "x"}})), (Json{{"sub", "x"}}));
    // No signature piece is needed, and further pieces are ignored.
    const std::string payload = base64UrlEncode(R"({"a":1})");
    EXPECT_EQ(CursorUsageClient::jwtPayload("h." + payload), (Json{{"a", 1}}));
    EXPECT_EQ(CursorUsageClient::jwtPayload("h." + payload + ".s.t"), (Json{{"a", 1}}));

    // base64url letters and missing padding are both taken.
    const std::string subject = std::string("?") + "?" + ">>>~~~";  // kept apart: "?" "?" ">" reads as a trigraph
    const std::string urlSafe = base64UrlEncode(compactJson(Json{{"sub", subject}}));
    // Makes sure the sample contains one of the two letters in which base64url differs from plain
    // base64. Without one, the check below would show nothing about them.
    ASSERT_NE(urlSafe.find_first_of("-_"), std::string::npos) << urlSafe;
    EXPECT_EQ(CursorUsageClient::jwtPayload("h." + urlSafe + ".s"), (Json{{"sub", subject}}));

    // The rows fail at different steps: finding a second piece, decoding its base64, parsing the
    // JSON, and requiring an object at the top level.
    const std::string rejected[] = {
        "",
        "no-dots",
        "h.",  // empty second piece: empty JSON text
        "h..s",
        "h.!!!!.s",                              // not base64
        "h.eyJh.s",                              // base64 of a cut JSON text
        "h." + base64UrlEncode("[1,2]") + ".s",  // not an object
        "h." + base64UrlEncode("\"text\"") + ".s",
        "h." + base64Encode("{\"a\":1}") + "=.s",  // too much padding
    };
    for (const auto& token : rejected) EXPECT_FALSE(CursorUsageClient::jwtPayload(token)) << token;
}

TEST(CursorJwtTest, UserIDIsTheSecondPieceOfTheSubject) {
    struct Case {
        Json sub;
        std::optional<std::string> userID;
    };
    // The subject is trimmed and split at the bars, and the second piece is the ID, so "a|b|c"
    // gives b. Without a bar the whole text is the ID. An empty second piece, as in "auth0|",
    // gives none, while an empty first piece does no harm.
    const Case cases[] = {
        {"auth0|user_1", "user_1"}, {"user_1", "user_1"}, {"auth0|", std::nullopt},
        {"|user_1", "user_1"},      {"a|b|c", "b"},       {"  google-oauth2|user_2 \n", "user_2"},
        {"   ", std::nullopt},      {5, std::nullopt},    {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CursorUsageClient::userID(cursorToken(Json{{"sub", c.sub}})), c.userID) << c.sub.dump();
    }
    EXPECT_EQ(CursorUsageClient::userID(cursorToken(Json::object())), std::nullopt);
    // The subject itself is only trimmed; its bars stay.
    EXPECT_EQ(CursorUsageClient::jwtSubject(cursorToken(Json{{"sub", " a|b "}})), "a|b");
}

TEST(CursorJwtTest, ExpirationIsTheExpClaimInUnixSeconds) {
    struct Case {
        Json exp;
        std::optional<Date> expected;
    };
    // Numbers and numeric text are both taken, with fractions and surrounding spaces allowed. A
    // boolean is refused, so true does not become second 1.
    const Case cases[] = {
        {1700000000, Date::fromUnix(1700000000)},
        {1700000000.5, Date::fromUnix(1700000000.5)},
        {"1700000000", Date::fromUnix(1700000000)},
        {" 1700000000 ", Date::fromUnix(1700000000)},
        {0, Date::fromUnix(0)},  // not checked against the current time
        {"soon", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        // Not finite: it could not be stored in the record (JSON has no infinity).
        {"1e999", std::nullopt},
        {"nan", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CursorUsageClient::expirationDate(cursorToken(Json{{"exp", c.exp}})), c.expected) << c.exp.dump();
    }
    // Gives the same empty result as a token with an unusable claim, so a caller cannot tell the
    // two apart.
    EXPECT_EQ(CursorUsageClient::expirationDate("not a token"), std::nullopt);
}

TEST(CursorTokenPairTest, ReadsCamelThenSnakeCaseKeys) {
    using Pair = std::optional<CursorTokenPair>;
    // The snake case key is tried when the camel case one yields no text, so an empty accessToken
    // falls back to access_token. Without an access token there is no pair at all, but a refresh
    // token that is missing, blank or not text just becomes an empty string.
    const std::pair<const char*, Pair> cases[] = {
        {R"({"accessToken":"a","refreshToken":"r"})", CursorTokenPair{"a", "r"}},
        {R"({"access_token":"a","refresh_token":"r"})", CursorTokenPair{"a", "r"}},
        {R"({"accessToken":" a\n"})", CursorTokenPair{"a", ""}},
        {R"({"accessToken":"","access_token":"b"})", CursorTokenPair{"b", ""}},
        {R"({"accessToken":"a","refreshToken":"  ","refresh_token":"s"})", CursorTokenPair{"a", "s"}},
        {R"({"accessToken":"a","refreshToken":7})", CursorTokenPair{"a", ""}},
        {R"({"accessToken":5,"refreshToken":"r"})", std::nullopt},
        {R"({"refreshToken":"r"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([{"accessToken":"a"}])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(CursorUsageClient::tokenPair(body), expected) << body;
}

}  // namespace
}  // namespace tallimo
