/*
 * Checks the hex and percent-coding helpers against tables of literal inputs and results. The
 * encoder takes a set of characters to keep besides the unreserved ones, and one punctuation
 * string runs through each set, so those rows differ only in what stays unescaped. Decoding comes
 * in a form that passes malformed escapes through and a form that returns nullopt for them. A
 * round trip over all 256 byte values then ties the encoder to both.
 */
#include "core/platform/UrlText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallimo {
namespace {

TEST(UrlTextTest, HexDigitsInBothDirections) {
    for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_TRUE(isHexDigit(c)) << c;
    // Most of these border a digit range: "/" and ":" enclose 0-9, "@" and "G" enclose A-F, "`"
    // and "g" enclose a-f. The byte 0xff is negative where char is signed.
    for (char c : std::string("gG/:@`% \xff")) {
        EXPECT_FALSE(isHexDigit(c)) << c;
        EXPECT_EQ(hexDigitValue(c), -1) << c;
    }
    EXPECT_EQ(hexDigitValue('0'), 0);
    EXPECT_EQ(hexDigitValue('a'), 10);
    EXPECT_EQ(hexDigitValue('F'), 15);
    // The length 4 is needed: without it the string would end at its leading zero byte and be
    // empty.
    EXPECT_EQ(hexEncoded(std::string("\x00\x0f\xa0\xff", 4), HexCase::lower), "000fa0ff");
    EXPECT_EQ(hexEncoded(std::string("\x00\x0f\xa0\xff", 4), HexCase::upper), "000FA0FF");
    EXPECT_EQ(hexEncoded("", HexCase::upper), "");
}

TEST(UrlTextTest, PercentEncodingKeepsUnreservedAndEachCallersPunctuation) {
    struct Case {
        std::string text;
        std::string_view kept;
        std::string encoded;
    };
    const std::string everyPunctuation = "!$&'()*+,/:;=?@[]#% \"<>\\^`{|}";
    const Case cases[] = {
        {"AZaz09-._~", {}, "AZaz09-._~"},
        {"AZaz09-._~", kPathKept, "AZaz09-._~"},
        // Form bodies: nothing but the unreserved set, so "+" and "/" are escaped.
        {everyPunctuation,
         {},
         "%21%24%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D%23%25%20%22%3C%3E%5C%5E%60%7B%7C%7D"},
        // Query components keep ":" and "/" only; "+" must not turn into a space.
        {everyPunctuation, kQueryComponentKept,
         "%21%24%26%27%28%29%2A%2B%2C/:%3B%3D%3F%40%5B%5D%23%25%20%22%3C%3E%5C%5E%60%7B%7C%7D"},
        // Path segments keep the RFC 3986 pchar set and "/".
        {everyPunctuation, kPathKept, "!$&'()*+,/:%3B=%3F@%5B%5D%23%25%20%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {std::string("\x00\x7f", 2), {}, "%00%7F"},
        {"caf\xc3\xa9", kPathKept, "caf%C3%A9"},
        {"", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(percentEncoded(c.text, c.kept), c.encoded) << c.text << " / " << c.kept;
}

TEST(UrlTextTest, PercentDecodingLenientAndStrict) {
    struct Case {
        std::string text;
        bool plusIsSpace;
        std::string lenient;
        // nullopt means the strict form refuses the text, except in the plusIsSpace row, where
        // this column is not compared.
        std::optional<std::string> strict;
    };
    const Case cases[] = {
        {"a%20b%2fc%2F", false, "a b/c/", "a b/c/"},
        {"a+b%2B", false, "a+b+", "a+b+"},
        {"a+b%2B", true, "a b+", std::nullopt},
        {"100%", false, "100%", std::nullopt},
        {"%4", false, "%4", std::nullopt},
        {"%zz%41", false, "%zzA", std::nullopt},
        {"%41", false, "A", "A"},
        {"%00", false, std::string(1, '\0'), std::string(1, '\0')},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percentDecoded(c.text, c.plusIsSpace), c.lenient) << c.text;
        // The strict form never reads "+" as a space; only rows without it are checked.
        if (!c.plusIsSpace) {
            EXPECT_EQ(strictPercentDecoded(c.text), c.strict) << c.text;
        }
    }
    // Encoding then decoding gives back every byte.
    std::string allBytes;
    for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
    for (std::string_view kept : {std::string_view{}, kQueryComponentKept, kPathKept}) {
        // kPathKept leaves "+" unescaped, so this holds only if plusIsSpace is off by default.
        EXPECT_EQ(percentDecoded(percentEncoded(allBytes, kept)), allBytes);
        EXPECT_EQ(strictPercentDecoded(percentEncoded(allBytes, kept)), allBytes);
    }
}

}  // namespace
}  // namespace tallimo
