/*
 * Checks two name-to-icon lookups that match in different ways. A model name is tested against an
 * ordered list of patterns, so when several fit, the position of an entry decides the brand. A
 * client name has to equal a key once it is lower-cased. Both report an unknown name as an empty
 * result rather than a default icon.
 */
#include <gtest/gtest.h>

#include "core/app/presentation/ClientIconAsset.h"
#include "core/app/presentation/ModelIconMatcher.h"

namespace tallimo {
namespace {

TEST(ModelIconMatcherTest, TheFirstMatchingEntryWinsInListOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"GPT-4o", "OpenAI"},
        {"gpt-4O-mini", "OpenAI"},
        {"gemini-3-pro-image-preview", "NanoBanana"},  // before Gemini
        {"gemini-2.5-flash-image", "NanoBanana"},      // the general image pattern, anchored at the end
        {"gemini-2.5-pro", "Gemini"},
        {"glm-4.5v", "GLMV"},  // before ZAI
        {"glm-4.6", "ZAI"},
        {"glm-3-turbo", "ChatGLM"},
        {"muse-spark", "Meta"},  // before Spark
        {"spark-lite", "Spark"},
        {"ace-step-v1", "Stepfun"},    // "step" comes before "ace-step"
        {"SenseChat-5", "SenseNova"},  // capitals in the pattern, case ignored
        {"openrouter/o3-mini", "OpenAI"},
        {"claude-sonnet-4-5", "Claude"},
        {"accounts/fireworks/models/firefunction", "Fireworks"},
        {"x-ai/grok-4", "Grok"},
        {"cursor/composer-1", "Cursor"},
        {"v3", "Ideogram"},
        {"deepseek-chat", "DeepSeek"},
    };
    for (const auto& [model, suffix] : cases) {
        // The expected suffix is wrapped in an optional, so a model without a match fails the
        // comparison and nothing has to be dereferenced.
        EXPECT_EQ(modelIconSuffix(model), std::optional<std::string_view>(suffix)) << model;
    }
    EXPECT_EQ(modelIconAsset("GPT-5"), "VexaModel-OpenAI");
    EXPECT_FALSE(modelIconSuffix("my-local-model"));
    EXPECT_FALSE(modelIconAsset(""));
    // Pins the length of the list: adding or removing an entry means changing this number too.
    EXPECT_EQ(modelIconEntryCount(), 103u);
}

TEST(ClientIconAssetTest, LookupIsExactAfterLowerCasing) {
    const auto claude = ClientIconAsset::lookup("Claude");
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->mark, "VexaClient-ClaudeCode");
    EXPECT_EQ(claude->artwork, "VexaClientColor-ClaudeCode");
    EXPECT_EQ(claude->brand, 0xD97757u);

    const auto kilo = ClientIconAsset::lookup("kilo");
    ASSERT_TRUE(kilo);
    // Artwork and brand are missing independently of each other: kilo has a brand but no artwork,
    // cline has neither.
    EXPECT_FALSE(kilo->artwork);
    EXPECT_EQ(kilo->brand, 0xF8F676u);

    const auto cline = ClientIconAsset::lookup("CLINE");
    ASSERT_TRUE(cline);
    EXPECT_FALSE(cline->artwork);
    EXPECT_FALSE(cline->brand);

    EXPECT_EQ(ClientIconAsset::lookup("Devin-CLI")->key, "devin-cli");
    // Neither part of a key nor a padded key matches: "devin" is not completed to "devin-cli", and
    // the leading space is not trimmed.
    EXPECT_FALSE(ClientIconAsset::lookup("devin"));
    EXPECT_FALSE(ClientIconAsset::lookup(" claude"));
}

}  // namespace
}  // namespace tallimo
