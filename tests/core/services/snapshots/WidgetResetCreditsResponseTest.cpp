/*
 * Checks the decoding of a reply about reset credits and the selection made from it. Decoding
 * keeps the listed credits whatever their status; availableResetCredits then picks those that are
 * available and expire after the given moment, soonest first and undated last. A fault in one
 * credit refuses the whole reply with a JsonDecodeError, so no partial list gets out.
 */
#include "core/services/snapshots/WidgetResetCreditsResponse.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

const Date kResponseNow{760000000};
const WidgetResetCredit kUndatedResponseCredit{};

TEST(WidgetResetCreditsResponse, KeepsAvailableUnexpiredCreditsInExpiryOrder) {
    const auto reply = WidgetResetCreditsResponse::decode(R"({
        "available_count": 4, "other": true,
        "credits": [
            {"status": "available"},
            {"status": "available", "expires_at": "2025-02-01T00:00:00Z"},
            {"status": "available", "expires_at": "2025-01-01T00:00:00.500+01:00"},
            {"status": "Available", "expires_at": "2025-01-15T00:00:00Z"},
            {"status": "redeemed", "expires_at": null},
            {"status": "available", "expires_at": "2024-12-31T23:00:00.500Z"}
        ]})");
    // This is the number sent, not one worked out from the list: a later case has a count of 3
    // beside an empty list.
    EXPECT_EQ(reply.availableCount(), 4);
    ASSERT_TRUE(reply.credits());
    EXPECT_EQ(reply.credits()->size(), 6u);
    EXPECT_EQ((*reply.credits())[4].expiresAt, std::nullopt);

    // The status must match exactly, so the credit marked "Available" with a capital is in neither
    // result below.
    const Date newYear = Date::fromUnix(1735689600);  // 2025-01-01T00:00:00Z
    const Date february = Date::fromUnix(1738368000);
    // This is 23:00:00.5 UTC on 31 December. The third credit names the same instant as 00:00:00.5
    // at +01:00, so both drop out together and both are back one second earlier.
    const Date dueAtNewYear = newYear.adding(-3600 + 0.5);
    // The last credit expires exactly then and drops out; the same one at a moment before stays.
    EXPECT_EQ(reply.availableResetCredits(dueAtNewYear),
              (std::vector<WidgetResetCredit>{WidgetResetCredit{february}, kUndatedResponseCredit}));
    EXPECT_EQ(reply.availableResetCredits(dueAtNewYear.adding(-1)),
              (std::vector<WidgetResetCredit>{WidgetResetCredit{dueAtNewYear}, WidgetResetCredit{dueAtNewYear},
                                              WidgetResetCredit{february}, kUndatedResponseCredit}));
}

// A missing or null list gives no value, an empty one gives an empty list; callers can tell "not
// told" from "none".
TEST(WidgetResetCreditsResponse, CreditsListMayBeMissingOrEmpty) {
    EXPECT_EQ(WidgetResetCreditsResponse::decode(R"({"available_count":0})").availableResetCredits(kResponseNow),
              std::nullopt);
    EXPECT_EQ(WidgetResetCreditsResponse::decode(R"({"available_count":0,"credits":null})")
                  .availableResetCredits(kResponseNow),
              std::nullopt);
    EXPECT_EQ(
        WidgetResetCreditsResponse::decode(R"({"available_count":3,"credits":[]})").availableResetCredits(kResponseNow),
        std::vector<WidgetResetCredit>{});
}

// An expiry must be a text with a time and a zone: a bare date, a missing zone and Unix seconds in
// quotes are corrupt data, while a bare number is a type mismatch. The path counts list entries
// from 0 and names a missing key just like a present one.
TEST(WidgetResetCreditsResponse, RefusesTheWholeReplyOnAnyFault) {
    using Case = JsonDecodeError::Case;
    struct Failure {
        const char* body;
        Case kind;
        const char* path;
        const char* detail;  // checked when not empty
    };
    const Failure failures[] = {
        {R"({"available_count":-1,"credits":[]})", Case::dataCorrupted, "", "Negative reset-card count"},
        {R"({"available_count":1,"credits":[{"status":"available","expires_at":"2025-01-01"}]})", Case::dataCorrupted,
         "credits[0].expires_at", "Invalid reset-card expiry"},
        {R"({"available_count":1,"credits":[{"status":"available"},{"status":"available","expires_at":"2025-01-01T00:00:00"}]})",
         Case::dataCorrupted, "credits[1].expires_at", "Invalid reset-card expiry"},
        {R"({"available_count":1,"credits":[{"status":"available","expires_at":"1735689600"}]})", Case::dataCorrupted,
         "credits[0].expires_at", "Invalid reset-card expiry"},
        {R"({"available_count":1,"credits":[{"status":"available","expires_at":1735689600}]})", Case::typeMismatch,
         "credits[0].expires_at", ""},
        {R"({"credits":[]})", Case::keyNotFound, "available_count", ""},
        {R"({"available_count":"1"})", Case::typeMismatch, "available_count", ""},
        {R"({"available_count":1,"credits":[{"expires_at":null}]})", Case::keyNotFound, "credits[0].status", ""},
        {R"({"available_count":1,"credits":{}})", Case::typeMismatch, "credits", ""},
    };
    for (const auto& failure : failures) {
        // Caught by hand because EXPECT_THROW would not give access to the error's kind, path and
        // detail.
        try {
            WidgetResetCreditsResponse::decode(failure.body);
            ADD_FAILURE() << "decoded " << failure.body;
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(error.kind(), failure.kind) << failure.body;
            EXPECT_EQ(error.path(), failure.path) << failure.body;
            if (*failure.detail) {
                EXPECT_EQ(error.detail(), failure.detail) << failure.body;
            }
        }
    }
    EXPECT_THROW(WidgetResetCreditsResponse::decode("not json"), JsonDecodeError);
}

}  // namespace
}  // namespace tallimo
