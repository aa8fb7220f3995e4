/*
 * Checks the reader of internet date-times against a table of accepted and refused texts. Accepted
 * ones have a "T", seconds, a zone given as "Z" or as an offset with a colon, and an optional
 * fraction; impossible dates, hour 24 and trailing characters give nothing.
 */
#include "core/services/providers/InternetDateTime.h"

#include <gtest/gtest.h>

#include <string>

namespace tallimo {
namespace {

TEST(InternetDateTimeTest, ReadsDateTimesWithAndWithoutFractionAndZone) {
    const Date march1 = Date::fromUnix(1740816000);  // 2025-03-01T08:00:00Z
    struct Case {
        std::string text;
        std::optional<Date> expected;
    };
    // An offset is subtracted to reach UTC: 08:00 at +01:00 is 07:00Z, hence -3600, and 08:00 at
    // -02:30 is 10:30Z, hence +9000. The fraction is added in both cases.
    const Case cases[] = {
        {"2025-03-01T08:00:00Z", march1},
        {"2025-03-01T08:00:00.123+01:00", march1.adding(-3600 + 0.123)},
        {"2025-03-01T08:00:00.123456-02:30", march1.adding(9000 + 0.123456)},
        {"2024-02-29T23:59:59Z", Date::fromUnix(1709251199)},
        {"1999-12-31T23:59:59Z", Date::fromUnix(946684799)},
        {"2025-03-01 08:00:00Z", std::nullopt},   // blank instead of T
        {"2025-03-01T08:00:00", std::nullopt},    // no zone
        {"2025-03-01T08:00:00.Z", std::nullopt},  // empty fraction
        {"2025-03-01T08:00Z", std::nullopt},
        {"2025-02-29T08:00:00Z", std::nullopt},
        {"2025-13-01T08:00:00Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"2025-03-01T08:00:00+0100", std::nullopt},
        {"2025-03-01T08:00:00Z ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parseInternetDateTime(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (parsed) {
            // Fractions such as 0.123 have no exact double, so the instants are compared within a
            // microsecond.
            EXPECT_NEAR(parsed->secondsSinceReferenceDate, c.expected->secondsSinceReferenceDate, 1e-6) << c.text;
        }
    }
}

}  // namespace
}  // namespace tallimo
