/*
 * Checks how failed usage requests are worded and classified: the text of UsageServiceError
 * values, the cut that cappedBodyText makes to a server's body, and the rule that accepts a
 * response or throws for its status. The tests run in their own TestEnvironment, two of them over
 * a table. The cut and the rule meet in the last test, where a long body has to come back
 * shortened inside the server error.
 */
#include "core/services/providers/UsageServiceError.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

using testing::TestEnvironment;

TEST(UsageServiceErrorTest, MessagesFillTheirPlaces) {
    TestEnvironment env;
    EXPECT_EQ(UsageServiceError::server(500, "boom").message(), "Request failed (500): boom");
    EXPECT_EQ(UsageServiceError::decoding("Claude usage response").message(),
              "The response format did not match the expected format (Claude usage response). Check the "
              "UsageService log in the system journal.");
    EXPECT_EQ(UsageServiceError::invalidResponse().message(), "The server returned data that could not be recognized.");
    EXPECT_EQ(UsageServiceError::unauthorized().message(),
              "The token is invalid or unauthorized. Choose Reconnect in the account's “…” menu.");
}

TEST(CappedBodyTextTest, KeepsTheFirst240CharactersOfUtf8AndNamesOtherBytesUnknown) {
    TestEnvironment env;
    // Each character here is two code points in three bytes, so the text is 720 bytes long and
    // must still come back whole. Counting bytes or code points would cut it.
    const std::string accented = [] {
        std::string text;
        for (int i = 0; i < 240; ++i) text += "e\xCC\x81";  // e + combining acute: one character, three bytes
        return text;
    }();
    std::string emoji;
    for (int i = 0; i < 241; ++i) emoji += "\xF0\x9F\x98\x80";

    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    // In the last row C3 opens a two-byte sequence that 28 cannot continue. The whole body is
    // replaced then, including its readable "ok".
    const Case cases[] = {
        {"long ASCII", std::string(300, 'x'), std::string(240, 'x')},
        {"short text untouched", " spaced \n", " spaced \n"},
        {"empty", "", ""},
        {"240 multi-byte characters", accented, accented},
        {"241 emoji", emoji, emoji.substr(0, 240 * 4)},
        {"not UTF-8", std::string("ok\xC3\x28", 4), "Unknown server error"},
    };
    for (const Case& c : cases) EXPECT_EQ(cappedBodyText(c.body), c.expected) << c.name;
}

TEST(UsageStatusRuleTest, MapsEveryStatusThatIsNotARateLimit) {
    TestEnvironment env;
    struct Case {
        int status;
        std::optional<UsageServiceError> expected;  // nothing: the body is the caller's
    };
    // Longer than the 240 characters kept, so each server row also proves the cut.
    const std::string body(300, 'b');
    const Case cases[] = {
        {200, std::nullopt},
        {204, std::nullopt},
        {299, std::nullopt},
        {0, UsageServiceError::invalidResponse()},
        {401, UsageServiceError::unauthorized()},
        {403, UsageServiceError::unauthorized()},
        {300, UsageServiceError::server(300, std::string(240, 'b'))},
        {404, UsageServiceError::server(404, std::string(240, 'b'))},
        {500, UsageServiceError::server(500, std::string(240, 'b'))},
        {503, UsageServiceError::server(503, std::string(240, 'b'))},  // a 503 without Retry-After
    };
    const auto rule = UsageServiceError::statusRule();
    for (const Case& c : cases) {
        HttpResponse response;
        response.status = c.status;
        response.body = body;
        try {
            rule.apply(response);
            EXPECT_FALSE(c.expected) << c.status << " was accepted";
        } catch (const UsageServiceError& error) {
            // Must stop the test when nothing was expected, because the next line dereferences the
            // optional.
            ASSERT_TRUE(c.expected) << c.status << " was refused";
            EXPECT_EQ(error, *c.expected) << c.status;
        }
    }
}

}  // namespace
}  // namespace tallimo
