/*
 * Checks the JSON form of DeepSeekBalance and DeepSeekCredentials in both directions. encoded()
 * writes amounts as bare JSON numbers with all their digits, and decoded() gives back an equal
 * value, or nothing when a required member is missing or has the wrong type. Unknown members are
 * ignored on reading.
 */
#include "core/services/providers/deepseek/DeepSeekBalance.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/services/providers/deepseek/DeepSeekCredentials.h"

namespace tallimo {
namespace {

// The result is dereferenced unchecked, so pass only text that fromPlainText accepts.
Decimal decimalOf(const char* text) { return *Decimal::fromPlainText(text); }

TEST(DeepSeekBalanceTest, ExportedJsonCarriesEveryDigitAndReadsBackEqual) {
    // The total has 20 digits before the point and 18 after it. A double keeps about 17
    // significant digits, so passing the amount through one on the way out or back would change it
    // and fail the test.
    const DeepSeekBalance balance{"CNY", decimalOf("12345678901234567890.123456789012345678"), decimalOf("0.10"),
                                  decimalOf("-3"), false};
    const std::string json = balance.encoded();
    // The whole text is compared, which fixes the member order as well. Trailing zeros are not
    // kept: 0.10 is written as 0.1.
    EXPECT_EQ(json, R"({"currency":"CNY","total":12345678901234567890.123456789012345678,"granted":0.1,"toppedUp":-3,)"
                    R"("isAvailable":false})");
    EXPECT_EQ(DeepSeekBalance::decoded(json), balance);

    // Another JSON reader sees the five members with their types.
    const auto parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed.size(), 5u);
    for (const char* key : {"total", "granted", "toppedUp"}) EXPECT_TRUE(parsed.at(key).is_number()) << key;
    EXPECT_TRUE(parsed.at("currency").is_string());
    EXPECT_TRUE(parsed.at("isAvailable").is_boolean());
}

TEST(DeepSeekBalanceTest, CurrencyTextIsEscapedAndKeptAsSent) {
    // A quote, a backslash and a non-ASCII letter all need correct handling in JSON, and the outer
    // blanks show that the currency is not trimmed.
    const DeepSeekBalance balance{" us\"d\\\u00e9 ", decimalOf("1"), decimalOf("0"), decimalOf("1"), true};
    EXPECT_EQ(DeepSeekBalance::decoded(balance.encoded()), balance);
}

TEST(DeepSeekBalanceTest, DecodingAcceptsAnyJsonNumberFormAndIgnoresOtherMembers) {
    // Members may come in any order, and 25e-1 is read as 2.5. The "total" nested inside "extra"
    // must not be taken for the balance's own total.
    const auto balance = DeepSeekBalance::decoded(
        R"({"extra":{"nested":[1,{"total":"x"}]},"isAvailable":true,"toppedUp":25e-1,"granted":7,)"
        R"("total":1.50,"currency":"USD","more":null})");
    ASSERT_TRUE(balance);
    EXPECT_EQ(*balance, (DeepSeekBalance{"USD", decimalOf("1.5"), decimalOf("7"), decimalOf("2.5"), true}));
}

TEST(DeepSeekBalanceTest, DecodingRequiresAllFiveMembersWithTheirTypes) {
    // A single fault refuses the whole text, with no default for a missing member. 1e400 is beyond
    // a double's range, but 1e200 would fit in one and is refused as well. Text after the closing
    // brace also counts as a fault.
    const char* refused[] = {
        R"({"currency":"USD","total":1,"granted":0,"toppedUp":1})",
        R"({"currency":"USD","total":1,"granted":0,"toppedUp":1,"isAvailable":null})",
        R"({"currency":"USD","total":"1","granted":0,"toppedUp":1,"isAvailable":true})",
        R"({"currency":"USD","total":1,"granted":[0],"toppedUp":1,"isAvailable":true})",
        R"({"currency":1,"total":1,"granted":0,"toppedUp":1,"isAvailable":true})",
        R"({"currency":"USD","total":1,"granted":0,"toppedUp":1,"isAvailable":"true"})",
        R"({"currency":"USD","total":1e400,"granted":0,"toppedUp":1,"isAvailable":true})",
        R"({"currency":"USD","total":1e200,"granted":0,"toppedUp":1,"isAvailable":true})",
        R"([{"currency":"USD","total":1,"granted":0,"toppedUp":1,"isAvailable":true}])",
        R"({"currency":"USD","total":1,"granted":0,"toppedUp":1,"isAvailable":true} x)",
        R"({"currency":"USD","total":1,)",
        "",
        "\"USD\"",
    };
    for (const char* json : refused) EXPECT_FALSE(DeepSeekBalance::decoded(json)) << json;
}

TEST(DeepSeekCredentialsTest, JsonHoldsTheKeyAloneAndNeedsIt) {
    const DeepSeekCredentials credentials{"sk-\u00e9\"1"};
    // Comparing parsed JSON keeps the test independent of whether the accented letter is written
    // raw or as an escape.
    EXPECT_EQ(nlohmann::json::parse(credentials.encoded()), nlohmann::json({{"apiKey", "sk-\u00e9\"1"}}));
    EXPECT_EQ(DeepSeekCredentials::decoded(credentials.encoded()), credentials);
    EXPECT_EQ(DeepSeekCredentials::decoded(R"({"apiKey":"k","other":1})"), DeepSeekCredentials{"k"});
    for (const char* json : {R"({})", R"({"apiKey":null})", R"({"apiKey":5})", "not json"}) {
        EXPECT_FALSE(DeepSeekCredentials::decoded(json)) << json;
    }
}

}  // namespace
}  // namespace tallimo
