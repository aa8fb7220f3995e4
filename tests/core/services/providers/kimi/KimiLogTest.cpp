/*
 * Checks the helpers that turn tokens, decoding errors and reply bodies into text for the log.
 * Tokens appear as short fingerprints, errors as their kind and JSON path, and bodies as a
 * one-line preview with secrets replaced.
 */
#include "core/services/providers/kimi/KimiLog.h"

#include <gtest/gtest.h>

#include "core/platform/Crypto.h"
#include "core/platform/Json.h"

namespace tallimo {
namespace {

TEST(KimiLogTest, FingerprintIsTenHexDigitsOrEmpty) {
    // These are the first ten hex digits of the SHA-256 of "abc".
    EXPECT_EQ(tokenFingerprint("abc"), "ba7816bf8f");
    EXPECT_EQ(tokenFingerprint(""), "empty");
    EXPECT_EQ(tokenFingerprint("another token").size(), 10u);
}

TEST(KimiLogTest, DecodingErrorDescriptionNamesTheKindAndPath) {
    struct Case {
        JsonDecodeError error;
        std::string expected;
    };
    // The third value, "x", must not show up in the output. The path is joined to "$" with a dot,
    // and an empty path leaves "$" alone.
    const Case cases[] = {
        {{JsonDecodeError::Case::typeMismatch, "usage.limit", "x", "Double"},
         "typeMismatch(expected: Double) path=$.usage.limit"},
        {{JsonDecodeError::Case::valueNotFound, "code", "x", "String"}, "valueNotFound(expected: String) path=$.code"},
        {{JsonDecodeError::Case::keyNotFound, "limits[0].detail", "x"}, "keyNotFound path=$.limits[0].detail"},
        {{JsonDecodeError::Case::dataCorrupted, "", "x"}, "dataCorrupted path=$"},
        {{JsonDecodeError::Case::typeMismatch, "", "x", "Dictionary"}, "typeMismatch(expected: Dictionary) path=$"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodingErrorDescription(c.error), c.expected);
    // Other exceptions get a fixed text, so their own message stays out of the log.
    EXPECT_EQ(decodingErrorDescription(std::runtime_error("boom")), "unexpected decoding error");
}

TEST(KimiLogTest, BodyPreviewRedactsFlattensAndCuts) {
    struct Case {
        std::string body;
        std::vector<std::string> secrets;
        bool members;
        std::string expected;
    };
    // Carriage return and line feed each become one space. An empty secret is skipped, as it would
    // match at every position. Bodies that are empty or not valid UTF-8 show only their byte
    // count. With members set, string values of token members are hidden even in cut-off JSON; an
    // escaped quote does not end such a value, and numbers stay.
    const Case cases[] = {
        {"token tok-1 again tok-1\r\nend", {"tok-1"}, false, "token <redacted> again <redacted>  end"},
        {"nothing to hide", {""}, false, "nothing to hide"},
        {"", {"x"}, false, "<0 binary bytes>"},
        {"\xc3\x28 bad", {}, false, "<6 binary bytes>"},
        {std::string(600, 'a'), {}, false, std::string(512, 'a')},
        // A redaction mark never counts towards a second match of a short secret.
        {"ddd", {"d"}, false, "<redacted><redacted><redacted>"},
        {R"({"access_token" : "a\"b","refresh_token":"r","token_type":"Bearer"})",
         {},
         true,
         R"({"access_token" : "<redacted>","refresh_token":"<redacted>","token_type":"Bearer"})"},
        {R"({"error":"access_token","accessToken":"x","id_token":"cut)",
         {},
         true,
         R"({"error":"access_token","accessToken":"<redacted>","id_token":"<redacted>)"},
        {R"({"access_token":12,"refresh_token":)", {}, true, R"({"access_token":12,"refresh_token":)"},
        {R"({"access_token":"kept"})", {}, false, R"({"access_token":"kept"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(kimiBodyPreview(c.body, c.secrets, c.members), c.expected) << c.body;
    // Characters, not bytes, are counted.
    std::string accents;
    for (int i = 0; i < 600; ++i) accents += "\xc3\xa9";
    // 512 characters of two bytes each make 1024 bytes; a cut by bytes would stop at half of that.
    EXPECT_EQ(kimiBodyPreview(accents, {}), accents.substr(0, 1024));
}

}  // namespace
}  // namespace tallimo
