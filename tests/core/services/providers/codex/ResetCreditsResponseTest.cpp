/*
 * Checks how a reset-credit answer is decoded from JSON and how the usable credits are then picked
 * out of it. The helpers build the JSON by hand: single entries are wrapped into a whole body, and
 * the decoded list is reduced to its identifiers so that content and order are compared together.
 * The current instant is passed into the selection as an argument, so no result depends on the
 * real clock. Malformed input has to surface as an exception that tells what went wrong and where,
 * never as a partly filled response.
 */
#include "core/services/providers/codex/ResetCreditsResponse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallimo {
namespace {

// The expiry dates of the selection test are chosen around this instant, one of them exactly on
// it, so moving it changes which credits count as usable.
const Date kNow = Date::fromUnix(1740816000);  // 2025-03-01T08:00:00Z

// The values are pasted in without JSON escaping, so they must not contain quotes or backslashes.
// An empty expiresAt leaves the key out altogether, which is how a credit without expiry is
// written here.
std::string credit(const std::string& id, const std::string& status, const std::string& expiresAt = "") {
    std::string json = R"({"id": ")" + id + R"(", "reset_type": "weekly", "status": ")" + status +
                       R"(", "granted_at": "2025-02-01T00:00:00Z")";
    if (!expiresAt.empty()) json += R"(, "expires_at": ")" + expiresAt + "\"";
    return json + "}";
}

// The count is independent of the list: it stays 1 by default even when five credits are passed,
// and such a body is still expected to decode.
std::string answer(const std::vector<std::string>& credits, int availableCount = 1) {
    std::string list;
    for (const auto& c : credits) list += (list.empty() ? "" : ",") + c;
    return R"({"credits": [)" + list + R"(], "available_count": )" + std::to_string(availableCount) + "}";
}

std::vector<std::string> ids(const std::vector<ResetCredit>& credits) {
    std::vector<std::string> result;
    for (const auto& c : credits) result.push_back(c.id);
    return result;
}

TEST(ResetCreditsResponseTest, ReadsEveryFieldOfACredit) {
    const auto response = ResetCreditsResponse::decode(R"({
        "available_count": 2,
        "credits": [{
            "id": "rc_1", "reset_type": "weekly", "status": "redeeming",
            "granted_at": "2025-03-01T08:00:00.123+01:00",
            "expires_at": "2025-04-01T00:00:00Z", "redeem_started_at": null,
            "redeemed_at": "2025-03-02T10:00:00Z", "title": "Reset", "description": "One weekly reset",
            "unknown": 1
        }]
    })");
    EXPECT_EQ(response.availableCount, 2);
    ASSERT_EQ(response.credits.size(), 1u);
    const ResetCredit& c = response.credits[0];
    EXPECT_EQ(c.id, "rc_1");
    EXPECT_EQ(c.resetType, "weekly");
    EXPECT_EQ(c.status.kind(), ResetCreditStatus::Case::redeeming);
    // 08:00:00.123 at +01:00 is 07:00:00.123 UTC, an hour before kNow plus the fraction. The
    // tolerance is there because 0.123 has no exact binary form.
    EXPECT_NEAR(c.grantedAt.secondsSinceReferenceDate, kNow.adding(-3600 + 0.123).secondsSinceReferenceDate, 1e-6);
    EXPECT_EQ(c.expiresAt, Date::fromUnix(1743465600));
    // An explicit null reads the same as a missing key.
    EXPECT_EQ(c.redeemStartedAt, std::nullopt);
    EXPECT_EQ(c.redeemedAt, Date::fromUnix(1740909600));
    EXPECT_EQ(c.title, "Reset");
    EXPECT_EQ(c.description, "One weekly reset");
}

TEST(ResetCreditsResponseTest, StatusTextsMatchExactlyAndKeepUnknownOnes) {
    struct Case {
        const char* raw;
        ResetCreditStatus::Case kind;
    };
    const Case cases[] = {
        {"available", ResetCreditStatus::Case::available}, {"redeeming", ResetCreditStatus::Case::redeeming},
        {"redeemed", ResetCreditStatus::Case::redeemed},   {"expired", ResetCreditStatus::Case::expired},
        {"Available", ResetCreditStatus::Case::unknown},   {"paused", ResetCreditStatus::Case::unknown},
    };
    for (const Case& c : cases) {
        const auto status = ResetCreditStatus::fromRaw(c.raw);
        EXPECT_EQ(status.kind(), c.kind) << c.raw;
        EXPECT_EQ(status.rawValue(), c.raw);
    }
    // Unknown statuses compare by their text as well: "paused" equals "paused" but not "held",
    // although all of them have the kind unknown.
    EXPECT_EQ(ResetCreditStatus::fromRaw("paused"), ResetCreditStatus::fromRaw("paused"));
    EXPECT_NE(ResetCreditStatus::fromRaw("paused"), ResetCreditStatus::fromRaw("held"));
}

// One bad credit spoils the whole answer. In the fifth case the first credit is fine and only the
// second has a date without a zone, yet decode throws and the path names credits[1].
TEST(ResetCreditsResponseTest, MalformedAnswersFailWhole) {
    struct Case {
        std::string body;
        JsonDecodeError::Case kind;
        std::string path;
    };
    const Case cases[] = {
        {"{}", JsonDecodeError::Case::keyNotFound, "credits"},
        {R"({"credits": []})", JsonDecodeError::Case::keyNotFound, "available_count"},
        {R"({"credits": [], "available_count": 1.5})", JsonDecodeError::Case::dataCorrupted, "available_count"},
        {answer({R"({"id": "a", "status": "available", "granted_at": "2025-02-01T00:00:00Z"})"}),
         JsonDecodeError::Case::keyNotFound, "credits[0].reset_type"},
        {answer({credit("a", "available"), credit("b", "available", "2025-04-01T00:00:00")}),
         JsonDecodeError::Case::dataCorrupted, "credits[1].expires_at"},
        {answer({R"({"id": "a", "reset_type": "w", "status": "available", "granted_at": 1})"}),
         JsonDecodeError::Case::typeMismatch, "credits[0].granted_at"},
    };
    for (const Case& c : cases) {
        try {
            ResetCreditsResponse::decode(c.body);
            // Reached only when decode returns normally; without it a body that is wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << c.body << " decoded";
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.body;
            EXPECT_EQ(error.path(), c.path) << c.body;
        }
    }
    try {
        ResetCreditsResponse::decode(answer({credit("a", "available", "2025-04-01 00:00:00Z")}));
        ADD_FAILURE() << "a date with a blank decoded";
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(error.detail(), "Invalid ISO-8601 date: 2025-04-01 00:00:00Z");
    }
}

// A credit is usable when its status is exactly "available" and its expiry, if it has one, lies
// strictly after the given instant. Those without expiry come last. Ties are settled in two ways:
// credits without expiry are ordered by id, credits with equal expiry keep the order of the
// answer.
TEST(ResetCreditsResponseTest, AvailableCreditsAreUsableOnesSoonestExpiryFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> credits;
        std::vector<std::string> expected;
    };
    // In the mixed case "lapsed" ended an hour before kNow, "used" is redeemed and "odd" has a
    // capital letter, so three drop out; "tomorrow" expires in 24 hours and precedes "forever".
    const Case cases[] = {
        {"mixed",
         {credit("forever", "available"), credit("tomorrow", "available", "2025-03-02T08:00:00Z"),
          credit("lapsed", "available", "2025-03-01T07:00:00Z"), credit("used", "redeemed"),
          credit("odd", "Available")},
         {"tomorrow", "forever"}},
        {"no expiry by id", {credit("b", "available"), credit("a", "available")}, {"a", "b"}},
        {"expiring exactly now is dropped", {credit("now", "available", "2025-03-01T08:00:00Z")}, {}},
        {"earlier expiry first",
         {credit("late", "available", "2025-05-01T00:00:00Z"), credit("soon", "available", "2025-03-05T00:00:00Z")},
         {"soon", "late"}},
        {"same expiry keeps answer order",
         {credit("z", "available", "2025-03-05T00:00:00Z"), credit("a", "available", "2025-03-05T00:00:00Z")},
         {"z", "a"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(ResetCreditsResponse::decode(answer(c.credits)).availableCredits(kNow)), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tallimo
