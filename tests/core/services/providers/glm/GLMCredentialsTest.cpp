/*
 * Fixes the strings that belong to each GLM region and the JSON form of GLM credentials. The two
 * tests are linked: the raw value checked in the first is what the second expects in the "region"
 * member, so changing one would make credentials encoded earlier unreadable.
 */
#include "core/services/providers/glm/GLMCredentials.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/services/providers/ServiceEndpoints.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

TEST(GLMRegionTest, RawValuesTitlesAndAddresses) {
    testing::TestEnvironment environment;
    EXPECT_EQ(rawValue(GLMRegion::china), "bigmodel-cn");
    EXPECT_EQ(rawValue(GLMRegion::global), "global");
    EXPECT_EQ(title(GLMRegion::china), "\u667A\u8C31 \u00B7 China");
    EXPECT_EQ(title(GLMRegion::global), "Z.ai \u00B7 Global");
    // The order is checked too, with China first. Copying into a vector allows a comparison with a
    // plain list.
    EXPECT_EQ((std::vector<GLMRegion>(kAllGLMRegions.begin(), kAllGLMRegions.end())),
              (std::vector<GLMRegion>{GLMRegion::china, GLMRegion::global}));

    EXPECT_EQ(quotaURL(GLMRegion::china),
              std::string(endpoints::kGLMChinaApiBaseURL) + "/api/monitor/usage/quota/limit");
    EXPECT_EQ(quotaURL(GLMRegion::global),
              std::string(endpoints::kGLMGlobalApiBaseURL) + "/api/monitor/usage/quota/limit");
    EXPECT_EQ(apiKeysPageURL(GLMRegion::china),
              std::string(endpoints::kGLMChinaWebBaseURL) + "/usercenter/proj-mgmt/apikeys");
    EXPECT_EQ(apiKeysPageURL(GLMRegion::global),
              std::string(endpoints::kGLMGlobalWebBaseURL) + "/manage-apikey/apikey-list");
    // The comparisons above would still pass if both base address constants held the same text;
    // this one would not.
    EXPECT_NE(quotaURL(GLMRegion::china), quotaURL(GLMRegion::global));

    EXPECT_EQ(glmRegionFromRaw("bigmodel-cn"), GLMRegion::china);
    EXPECT_EQ(glmRegionFromRaw("global"), GLMRegion::global);
    // The lookup is exact, with no trimming or case folding. "china" fails because the raw value
    // is "bigmodel-cn", not the name of the enumerator.
    for (const char* raw : {"Global", "china", "", " global"}) EXPECT_FALSE(glmRegionFromRaw(raw)) << raw;
}

TEST(GLMCredentialsTest, JsonHoldsKeyAndRegionAndNeedsBoth) {
    const GLMCredentials credentials{"glm-key.1", GLMRegion::china};
    EXPECT_EQ(nlohmann::json::parse(credentials.encoded()),
              nlohmann::json({{"apiKey", "glm-key.1"}, {"region", "bigmodel-cn"}}));
    EXPECT_EQ(GLMCredentials::decoded(credentials.encoded()), credentials);
    // Member order is free and the unknown "note" is ignored.
    EXPECT_EQ(GLMCredentials::decoded(R"({"region":"global","apiKey":"k","note":true})"),
              (GLMCredentials{"k", GLMRegion::global}));

    // There is no fallback region: a missing, null or unknown one makes the whole text
    // undecodable, even when the key is fine. "GLOBAL" is refused because the raw value has to
    // match exactly.
    const char* refused[] = {
        R"({"apiKey":"k"})",
        R"({"apiKey":"k","region":null})",
        R"({"apiKey":"k","region":"GLOBAL"})",
        R"({"apiKey":"k","region":"eu"})",
        R"({"region":"global"})",
        R"({"apiKey":1,"region":"global"})",
    };
    for (const char* json : refused) EXPECT_FALSE(GLMCredentials::decoded(json)) << json;
}

}  // namespace
}  // namespace tallimo
