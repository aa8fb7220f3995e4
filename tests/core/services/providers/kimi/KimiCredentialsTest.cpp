/*
 * Checks how Kimi sign-in data is read from JSON and which web addresses are accepted for the
 * sign-in page. The stored record is strict and yields no value when a member is missing or
 * mistyped, while the two server replies report bad input by throwing JsonDecodeError. A token
 * reply may lack its members, but a device authorization needs its two codes, its lifetime and its
 * interval. Addresses pass two separate tests: verificationURL picks a well-formed web address out
 * of a reply, and isSignInServicePage tells whether an address is an https page of the service's
 * own site.
 */
#include "core/services/providers/kimi/KimiCredentials.h"

#include <gtest/gtest.h>

#include "core/services/providers/kimi/KimiDeviceAuthorization.h"
#include "core/services/providers/kimi/KimiTokenResponse.h"

namespace tallimo {
namespace {

// 1 January 2025 00:00:00 UTC, counted from 1 January 2001.
constexpr double k2025 = 757382400;

TEST(KimiCredentialsTest, StoredRecordCountsItsExpiryFrom2001AndNeedsEveryMember) {
    const auto record = KimiCredentials::decoded(
        R"({"accessToken":"a","refreshToken":"r","tokenType":"Bearer","scope":"s","expiresAt":757382400,
            "deviceID":"d","extra":1})");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->expiresAt, Date{k2025});
    // Unix time starts 978307200 seconds before 2001, so 757382400 + 978307200 gives 1735689600.
    // Mixing up the two epochs would move an expiry by 31 years.
    EXPECT_EQ(record->expiresAt.unixSeconds(), 1735689600.0);
    EXPECT_EQ(*record, (KimiCredentials{"a", "r", "Bearer", "s", Date{k2025}, "d"}));

    // The first four bodies differ from a valid record in one point each: no deviceID, a quoted
    // expiry, a null type, a numeric refresh token. The last two are not an object at all.
    for (
        const char* broken : {
            R"({"accessToken":"a","refreshToken":"r","tokenType":"Bearer","scope":"s","expiresAt":1})",
            R"({"accessToken":"a","refreshToken":"r","tokenType":"Bearer","scope":"s","expiresAt":"1","deviceID":"d"})",
            R"({"accessToken":"a","refreshToken":"r","tokenType":null,"scope":"s","expiresAt":1,"deviceID":"d"})",
            R"({"accessToken":"a","refreshToken":7,"tokenType":"B","scope":"s","expiresAt":1,"deviceID":"d"})",
            R"([])",
            "",
        }) {
        EXPECT_FALSE(KimiCredentials::decoded(broken)) << broken;
    }
}

TEST(KimiCredentialsTest, EncodingRoundTripsAndEqualityComparesEveryField) {
    // The half second must survive encoding; 1234.5 has an exact binary form, so plain equality is
    // enough.
    const KimiCredentials record{"access", "refresh", "Bearer", "kimi-code", Date{1234.5}, "device-1"};
    EXPECT_EQ(KimiCredentials::decoded(record.encoded()), record);

    // Each copy differs from the record in one member, so an equality that looked at the tokens
    // alone would fail here. The expiries lie within the same second, which also rules out
    // comparing whole seconds.
    KimiCredentials otherDevice = record;
    otherDevice.deviceID = "device-2";
    EXPECT_NE(otherDevice, record);
    KimiCredentials otherExpiry = record;
    otherExpiry.expiresAt = Date{1234.25};
    EXPECT_NE(otherExpiry, record);
}

TEST(KimiTokenResponseTest, MembersAreOptionalButMustHaveTheirType) {
    // A null member reads as absent, while an empty scope stays an empty string, so callers have
    // to handle both forms.
    const auto reply = KimiTokenResponse::decode(
        R"({"access_token":"a","refresh_token":null,"expires_in":3600.5,"scope":"","unknown":[1]})");
    EXPECT_EQ(reply.accessToken, "a");
    EXPECT_FALSE(reply.refreshToken);
    EXPECT_EQ(reply.expiresIn, 3600.5);
    EXPECT_EQ(reply.scope, "");
    EXPECT_FALSE(reply.error);

    EXPECT_EQ(KimiTokenResponse::decode(R"({"expires_in":60})").expiresIn, 60.0);
    // A quoted number is neither converted nor treated as absent: a member that is present with
    // the wrong type fails the whole reply.
    EXPECT_THROW(KimiTokenResponse::decode(R"({"expires_in":"3600"})"), JsonDecodeError);
    EXPECT_THROW(KimiTokenResponse::decode(R"({"error":5})"), JsonDecodeError);
    EXPECT_THROW(KimiTokenResponse::decode(R"(["access_token"])"), JsonDecodeError);
    EXPECT_THROW(KimiTokenResponse::decode("not json"), JsonDecodeError);
}

TEST(KimiDeviceAuthorizationTest, DecodesRequiredMembersAndIsIdentifiedByItsDeviceCode) {
    const auto authorization = KimiDeviceAuthorization::decode(
        R"({"device_code":"dc","user_code":"ABCD-1234","verification_uri":"https://kimi.example/device",
            "expires_in":600,"interval":5.5})");
    EXPECT_EQ(authorization.id(), "dc");
    EXPECT_EQ(authorization.userCode, "ABCD-1234");
    EXPECT_EQ(authorization.expiresIn, 600.0);
    EXPECT_EQ(authorization.interval, 5.5);
    EXPECT_FALSE(authorization.verificationURIComplete);

    // Each body spoils one required member. They also leave out verification_uri, but that address
    // is optional and not the reason they fail.
    for (const char* broken : {
             R"({"device_code":"dc","user_code":"u","expires_in":600})",
             R"({"device_code":"dc","expires_in":600,"interval":5})",
             R"({"user_code":"u","expires_in":600,"interval":5})",
             R"({"device_code":"dc","user_code":"u","interval":5})",
             R"({"device_code":"dc","user_code":"u","expires_in":"600","interval":5})",
         }) {
        EXPECT_THROW(KimiDeviceAuthorization::decode(broken), JsonDecodeError) << broken;
    }
}

TEST(KimiDeviceAuthorizationTest, VerificationURLPrefersTheCompleteWebAddress) {
    struct Case {
        std::optional<std::string> plain;
        std::optional<std::string> complete;
        std::optional<std::string> expected;
    };
    // The complete address wins when it is usable; an empty, absent or malformed one falls back to
    // the plain address, and with neither usable there is no result. A usable address comes back
    // as written: its port stays and %41 is not decoded to A. An address without a host, with a
    // broken percent escape or with raw non-ASCII bytes is unusable.
    const Case cases[] = {
        {"https://kimi.example/device", "https://kimi.example/device?user_code=AB",
         "https://kimi.example/device?user_code=AB"},
        {"https://kimi.example/device", "", "https://kimi.example/device"},
        {"https://kimi.example/device", std::nullopt, "https://kimi.example/device"},
        {"https://kimi.example/device", "has a space", "https://kimi.example/device"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
        {"not an address", std::nullopt, std::nullopt},
        {"http://kimi.example:8080/d?x=%41", std::nullopt, "http://kimi.example:8080/d?x=%41"},
        // Only web addresses are handed to the desktop: other schemes would start other programs.
        {"file:///etc/passwd", "javascript:alert(1)", std::nullopt},
        {"https://", "https:///path", std::nullopt},
        {"https://kimi.example/%zz", "https://kimi.example/\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) {
        KimiDeviceAuthorization authorization{"dc", "uc", c.plain, c.complete, 600, 5};
        EXPECT_EQ(authorization.verificationURL(), c.expected)
            << c.plain.value_or("<none>") << " / " << c.complete.value_or("<none>");
    }
}

TEST(KimiDeviceAuthorizationTest, OnlyHttpsPagesOfKimisOwnSiteMayBeOpened) {
    const std::pair<std::string, bool> cases[] = {
        {"https://www.kimi.com/code/authorize_device?user_code=AB", true},
        {"https://kimi.com/device", true},
        {"https://auth.kimi.com/device", true},
        {"https://WWW.KIMI.COM/device", true},
        {"https://auth.kimi.com:443/device", true},
        {"http://www.kimi.com/device", false},
        {"HTTPS://www.kimi.com/device", false},
        {"https://kimi.example/device", false},
        {"https://notkimi.com/device", false},
        {"https://www.kimi.com.evil.example/device", false},
        {"https://www.kimi.com@evil.example/device", false},
        {"https://user@www.kimi.com/device", false},
        {"https://u:p@www.kimi.com/device", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(KimiDeviceAuthorization::isSignInServicePage(address), expected) << address;
    }
}

}  // namespace
}  // namespace tallimo
