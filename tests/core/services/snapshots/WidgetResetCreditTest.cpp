/*
 * Checks how a list of reset credits is written as JSON, kept in the preferences and narrowed to
 * those still valid. Storing encodes the list under a connection's prefix and loading decodes it
 * again; neither filters, so a reader calls unexpired with a date of its own. No list and an empty
 * list stay two different answers throughout: the first removes the key, the second is stored as
 * [].
 */
#include "core/services/snapshots/WidgetResetCredit.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/platform/Preferences.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

// The braces take the raw number that the JSON carries: a credit 60 seconds earlier is stored as
// 759999940.0.
const Date kCreditNow{760000000};

WidgetResetCredit expiring(double secondsFromNow) { return WidgetResetCredit{kCreditNow.adding(secondsFromNow)}; }
const WidgetResetCredit kUndatedCredit{};

// --- JSON form and the stored list -------------------------------------------------------------

TEST(WidgetResetCredit, EncodesTheListCompactlyWithReferenceDateSecondsAndNoNull) {
    const std::vector<WidgetResetCredit> credits = {WidgetResetCredit{Date{123.5}}, kUndatedCredit};
    EXPECT_EQ(WidgetResetCredit::encodedList(credits), R"([{"expiresAt":123.5},{}])");
    EXPECT_EQ(WidgetResetCredit::encodedList({}), "[]");
    // JSON has no NaN: such a list cannot be encoded rather than turning into "no expiry".
    EXPECT_EQ(WidgetResetCredit::encodedList({WidgetResetCredit{Date{std::numeric_limits<double>::quiet_NaN()}}}),
              std::nullopt);
}

// An object without an expiry, or with null there, is an undated credit, and unknown keys are
// ignored. One element of the wrong kind refuses the whole list, so damaged data does not pass for
// a shorter list.
TEST(WidgetResetCredit, DecodesOnlyAnArrayOfCreditObjects) {
    EXPECT_EQ(WidgetResetCredit::decodedList(R"([{"expiresAt":1.25},{},{"expiresAt":null},{"other":1}])"),
              (std::vector<WidgetResetCredit>{WidgetResetCredit{Date{1.25}}, kUndatedCredit, kUndatedCredit,
                                              kUndatedCredit}));
    for (const char* bytes :
         {"", "not json", "{}", "[1]", R"([{"expiresAt":"2025-01-01T00:00:00Z"}])", "[[]]", R"({"expiresAt":1})"}) {
        EXPECT_EQ(WidgetResetCredit::decodedList(bytes), std::nullopt) << bytes;
    }
}

class WidgetResetCreditStoreTest : public ::testing::Test {
protected:
    // Declared first, so it is built before the suite is opened and destroyed after the suite
    // pointer is released.
    testing::TestEnvironment environment;
    std::shared_ptr<PreferencesSuite> suite = PreferencesSuite::shared();
    const std::string prefix = "connection.abc.";
    // The prefix brings its own trailing dot, so the field name is appended directly.
    const std::string key = prefix + "resetCreditDetails";
};

TEST_F(WidgetResetCreditStoreTest, StoresAndLoadsTheListUnfilteredInItsOrder) {
    // Stops the test here if there is no suite, as the lines below dereference the pointer.
    ASSERT_TRUE(suite);
    // Expired and unordered credits stay as stored: filtering is each reader's job.
    const std::vector<WidgetResetCredit> credits = {kUndatedCredit, expiring(-60), WidgetResetCredit{Date{1.0 / 3.0}}};
    EXPECT_TRUE(WidgetResetCredit::store(credits, *suite, prefix));
    EXPECT_EQ(suite->data(key), R"([{},{"expiresAt":759999940.0},{"expiresAt":0.3333333333333333}])");
    EXPECT_EQ(WidgetResetCredit::loadStored(*suite, prefix), credits);
}

TEST_F(WidgetResetCreditStoreTest, EmptyListIsWrittenAndNoListRemovesTheKey) {
    ASSERT_TRUE(suite);
    EXPECT_TRUE(WidgetResetCredit::store(std::vector<WidgetResetCredit>{}, *suite, prefix));
    EXPECT_EQ(suite->data(key), "[]");
    EXPECT_EQ(WidgetResetCredit::loadStored(*suite, prefix), std::vector<WidgetResetCredit>{});

    EXPECT_TRUE(WidgetResetCredit::store(std::nullopt, *suite, prefix));
    EXPECT_EQ(suite->value(key), std::nullopt);
    EXPECT_EQ(WidgetResetCredit::loadStored(*suite, prefix), std::nullopt);

    // A list that cannot be encoded removes the key as well.
    suite->setData(key, "[]");
    // The key is filled beforehand, so its absence afterwards shows a removal and not merely a
    // skipped write. The result is true although nothing was encoded.
    EXPECT_TRUE(WidgetResetCredit::store(
        std::vector<WidgetResetCredit>{WidgetResetCredit{Date{std::numeric_limits<double>::infinity()}}}, *suite,
        prefix));
    EXPECT_EQ(suite->value(key), std::nullopt);
}

TEST_F(WidgetResetCreditStoreTest, LoadingSomethingElseGivesNothingAndKeepsIt) {
    ASSERT_TRUE(suite);
    suite->setString(key, "[]");  // a text, not a data value
    EXPECT_EQ(WidgetResetCredit::loadStored(*suite, prefix), std::nullopt);
    suite->setData(key, R"({"expiresAt":1})");
    EXPECT_EQ(WidgetResetCredit::loadStored(*suite, prefix), std::nullopt);
    EXPECT_EQ(suite->data(key), R"({"expiresAt":1})");
}

// --- Unexpired credits -------------------------------------------------------------------------

TEST(WidgetResetCredit, UnexpiredDropsCreditsDueAtOrBeforeTheDateAndOrdersBySoonestExpiry) {
    // Only expiries strictly after the date survive: of 0 and 1 seconds left, just the second
    // stays. Undated credits do not expire and go last. Equal expiries are both kept, so 120, 60,
    // 120 becomes 60, 120, 120.
    const auto a = expiring(60);
    const auto b = expiring(120);
    const auto bAgain = WidgetResetCredit{kCreditNow.adding(120)};
    struct Case {
        const char* name;
        std::vector<WidgetResetCredit> input;
        std::vector<WidgetResetCredit> expected;
    };
    const Case cases[] = {
        {"undated last, dated soonest first", {kUndatedCredit, b, a}, {a, b, kUndatedCredit}},
        {"due exactly now is dropped", {expiring(0), expiring(1)}, {expiring(1)}},
        {"past is dropped", {expiring(-1), kUndatedCredit}, {kUndatedCredit}},
        {"equal expiries keep their order", {b, a, bAgain}, {a, b, bAgain}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(WidgetResetCredit::unexpired(c.input, kCreditNow), c.expected) << c.name;
}

}  // namespace
}  // namespace tallimo
