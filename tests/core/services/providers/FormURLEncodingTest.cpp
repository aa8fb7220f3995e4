/*
 * Checks the encoding of form bodies, from single components up to the joined name=value pairs.
 * Letters, digits, "-", ".", "_", "~", ":" and "/" stay as they are, and other bytes become "%"
 * with two upper-case hex digits.
 */
#include "core/services/providers/FormURLEncoding.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

TEST(FormURLEncodingTest, ComponentsKeepOnlyUnreservedColonAndSlash) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    // Encoding works on bytes, so the two-byte letter in the row before the last gives two
    // escapes, and its line feed a third.
    const Case cases[] = {
        {"AZaz09-._~:/", "AZaz09-._~:/"},
        {"a b", "a%20b"},
        {"a+b", "a%2Bb"},  // a "+" would otherwise reach the server as a space
        {"a&b=c", "a%26b%3Dc"},
        {"?#[]@!$'()*,;%", "%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%25"},
        {"\xC3\xA4\n", "%C3%A4%0A"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(percentEncodeQueryComponent(c.text), c.encoded) << c.text;
}

TEST(FormURLEncodingTest, BodyIsSortedByNameWhateverTheInsertionOrder) {
    std::map<std::string, std::string> forward;
    forward["scope"] = "openid profile";
    forward["client_id"] = "app";
    forward["refresh_token"] = "r+t/1=";
    std::map<std::string, std::string> backward;
    backward["refresh_token"] = "r+t/1=";
    backward["client_id"] = "app";
    backward["scope"] = "openid profile";

    // The value "r+t/1=" shows the rule inside a body: "+" becomes %2B and "=" becomes %3D, while
    // "/" stays.
    const std::string expected = "client_id=app&refresh_token=r%2Bt/1%3D&scope=openid%20profile";
    EXPECT_EQ(formURLEncodedBody(forward), expected);
    EXPECT_EQ(formURLEncodedBody(backward), expected);
    // No fields give an empty body, whereas a field with an empty value keeps its name and "=".
    EXPECT_EQ(formURLEncodedBody({}), "");
    EXPECT_EQ(formURLEncodedBody({{"B", "1"}, {"a", ""}}), "B=1&a=");  // byte order: upper case first
}

}  // namespace
}  // namespace tallimo
