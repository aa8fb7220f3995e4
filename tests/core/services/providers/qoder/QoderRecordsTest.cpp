/*
 * Pins down the plain value types of the Qoder provider: regions, stored credentials, usage
 * records, quotas and errors. No request is made and no clock is read here, so a failure points at
 * the types themselves. The records are checked in both directions: an object is encoded, its JSON
 * is compared with the expected document, and the text is decoded back to an equal object.
 * Decoding is strict, so JSON with a missing or unknown required member gives no record instead of
 * a partly filled one.
 */
#include <gtest/gtest.h>

#include "core/services/providers/qoder/QoderCredentials.h"
#include "core/services/providers/qoder/QoderQuota.h"
#include "core/services/providers/qoder/QoderRegion.h"
#include "core/services/providers/qoder/QoderUsage.h"
#include "core/services/providers/qoder/QoderUsageError.h"

namespace tallimo {
namespace {

using Kind = QoderQuota::Kind;

TEST(QoderRegionTest, RawValuesTitlesAndAddresses) {
    EXPECT_EQ(rawValue(QoderRegion::china), "cn");
    EXPECT_EQ(rawValue(QoderRegion::global), "global");
    EXPECT_EQ(qoderRegionFromRaw("cn"), QoderRegion::china);
    EXPECT_EQ(qoderRegionFromRaw("global"), QoderRegion::global);
    // Raw values are matched by exact case, so the English title "Global" is not accepted in place
    // of the raw value "global".
    EXPECT_EQ(qoderRegionFromRaw("Global"), std::nullopt);
    EXPECT_EQ(title(QoderRegion::china, "en_US"), "China mainland");
    EXPECT_EQ(title(QoderRegion::global, "en_US"), "Global");
    for (const QoderRegion region : kAllQoderRegions) {
        const std::string base = apiBaseURL(region);
        EXPECT_TRUE(base.starts_with("https://")) << base;
        EXPECT_EQ(base.find('/', 8), std::string::npos) << "no path: " << base;
        EXPECT_TRUE(personalAccessTokenPageURL(region).starts_with("https://"));
        EXPECT_TRUE(personalAccessTokenPageURL(region).ends_with("/account/integrations"));
    }
}

TEST(QoderCredentialsTest, JsonWithAndWithoutAJobToken) {
    const QoderCredentials bare{"pat", QoderRegion::china, std::nullopt};
    // Both sides are parsed before comparing, so member order and spacing in the encoded text
    // don't matter. An absent job token must leave no "accessToken" member at all.
    EXPECT_EQ(Json::parse(bare.encoded()), Json::parse(R"({"personalAccessToken": "pat", "region": "cn"})"));
    EXPECT_EQ(QoderCredentials::decoded(bare.encoded()), bare);

    // The half second shows that the expiry survives the round trip without being rounded to whole
    // seconds.
    const QoderCredentials full{"pat", QoderRegion::global, QoderAccessToken{"job", Date{700000000.5}}};
    EXPECT_EQ(Json::parse(full.encoded()), Json::parse(R"({"personalAccessToken": "pat", "region": "global",
        "accessToken": {"value": "job", "expiresAt": 700000000.5}})"));
    EXPECT_EQ(QoderCredentials::decoded(full.encoded()), full);

    const QoderCredentials noExpiry{"pat", QoderRegion::global, QoderAccessToken{"job", std::nullopt}};
    EXPECT_EQ(Json::parse(noExpiry.encoded())["accessToken"], Json::parse(R"({"value": "job"})"));
    EXPECT_EQ(QoderCredentials::decoded(noExpiry.encoded()), noExpiry);

    // Equality covers the job token and its expiry.
    EXPECT_NE(full, noExpiry);
    EXPECT_NE(full, bare);

    // A damaged job token rejects the whole record, although the personal access token beside it
    // is readable. An empty object and a bare string both count as damaged.
    for (const char* unreadable :
         {R"({"region": "cn"})", R"({"personalAccessToken": "p"})", R"({"personalAccessToken": "p", "region": "us"})",
          R"({"personalAccessToken": "p", "region": "cn", "accessToken": {}})",
          R"({"personalAccessToken": "p", "region": "cn", "accessToken": "job"})", "{"}) {
        EXPECT_FALSE(QoderCredentials::decoded(unreadable)) << unreadable;
    }
    // An explicit null is read like a missing member, unlike the empty object above.
    EXPECT_EQ(QoderCredentials::decoded(R"({"personalAccessToken": "p", "region": "cn", "accessToken": null})"),
              (QoderCredentials{"p", QoderRegion::china, std::nullopt}));
}

TEST(QoderUsageRecordTest, JsonLeavesAbsentValuesOutAndRoundTrips) {
    // The quota values stand in the order used, total, remaining, usedPercent. The second quota
    // knows just its remaining amount, so its other three members must be missing from the JSON,
    // not null.
    const QoderUsage usage{
        "u-1",
        "pro",
        42.5,
        Date{700000000},
        {{Kind::plan, 10, 100, 90, 10}, {Kind::organization, std::nullopt, std::nullopt, 5, std::nullopt}}};
    EXPECT_EQ(Json::parse(usage.encoded()), Json::parse(R"({"userID": "u-1", "plan": "pro", "usedPercent": 42.5,
        "expiresAt": 700000000, "quotas": [
            {"kind": "plan", "used": 10, "total": 100, "remaining": 90, "usedPercent": 10},
            {"kind": "organization", "remaining": 5}]})"));
    EXPECT_EQ(QoderUsage::decoded(usage.encoded()), usage);

    // An empty quota list is still written as [], because decoding refuses a record without
    // "quotas".
    const QoderUsage bare{"u", "free", std::nullopt, std::nullopt, {}};
    EXPECT_EQ(Json::parse(bare.encoded()), Json::parse(R"({"userID": "u", "plan": "free", "quotas": []})"));
    EXPECT_EQ(QoderUsage::decoded(bare.encoded()), bare);

    for (const char* unreadable :
         {R"({"plan": "p", "quotas": []})", R"({"userID": "u", "quotas": []})", R"({"userID": "u", "plan": "p"})",
          R"({"userID": "u", "plan": "p", "quotas": [{"used": 1}]})",
          R"({"userID": "u", "plan": "p", "quotas": [{"kind": "team"}]})"}) {
        EXPECT_FALSE(QoderUsage::decoded(unreadable)) << unreadable;
    }
}

TEST(QoderQuotaTest, KindsTitlesAndAmounts) {
    struct Row {
        Kind kind;
        const char* raw;
        const char* title;
    };
    const Row rows[] = {{Kind::plan, "plan", "Plan Credits"},
                        {Kind::addOn, "addOn", "Add-on Credits"},
                        {Kind::organization, "organization", "Organization Credits"}};
    // The raw value doubles as the quota's id, so renaming one changes both the stored JSON and
    // the identity.
    for (const Row& row : rows) {
        EXPECT_EQ(rawValue(row.kind), row.raw);
        EXPECT_EQ(qoderQuotaKindFromRaw(row.raw), row.kind);
        EXPECT_EQ(title(row.kind, "en_US"), row.title);
        EXPECT_EQ((QoderQuota{row.kind, {}, {}, {}, {}}).id(), row.raw);
    }

    // The flag selects the remaining amount when true and the used amount when false. With used
    // absent the result is a dash, while 1234.567 is rounded to two decimals and grouped by the
    // locale.
    const QoderQuota quota{Kind::plan, std::nullopt, 2000, 1234.567, 40};
    EXPECT_EQ(quota.formattedAmount(false, "en_US"), "\u2014");
    EXPECT_EQ(quota.formattedAmount(true, "en_US"), "1,234.57");
    EXPECT_EQ(quota.formattedAmount(true, "de_DE"), "1.234,57");
    EXPECT_EQ((QoderQuota{Kind::plan, 750, {}, {}, {}}).formattedAmount(false, "en_US"), "750");
    EXPECT_EQ((QoderQuota{Kind::plan, 0.5, {}, {}, {}}).formattedAmount(false, "en_US"), "0.5");
}

TEST(QoderUsageErrorTest, MessagesNameTheCase) {
    using Case = QoderUsageError::Case;
    struct Row {
        QoderUsageError error;
        const char* message;
    };
    const Row rows[] = {
        {QoderUsageError::server(402), "Qoder request failed (HTTP 402). Try again later."},
        {QoderUsageError(Case::invalidPAT), "Enter a valid Qoder personal access token."},
        {QoderUsageError(Case::unauthorized),
         "Qoder could not verify this token. Check its permissions, expiry, and selected region."},
        {QoderUsageError(Case::unavailable), "No Qoder quota is available for this account."},
        {QoderUsageError(Case::invalidResponse), "Qoder returned an unreadable response. Try again later."},
    };
    for (const Row& row : rows) EXPECT_EQ(row.error.message(), row.message);
    // The status is part of equality. Without that, the service tests could not tell a 302 from a
    // 500.
    EXPECT_NE(QoderUsageError::server(402), QoderUsageError::server(500));
}

}  // namespace
}  // namespace tallimo
