/*
 * Pins the fixed strings tied to each usage provider: the raw value, the display name and the
 * texts of the connect screen. One list of literals is walked beside kAllUsageProviders, so names
 * and order are checked together and in both directions. The tests that read display or connect
 * texts first create a TestEnvironment, while the raw value tests run without one.
 */
#include "core/services/credentials/UsageProvider.h"

#include <gtest/gtest.h>

#include "core/platform/Text.h"
#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

TEST(UsageProviderTest, RawValuesRoundTripInDeclarationOrder) {
    const std::vector<std::string> expected = {"codex",      "claude",   "grok",       "antigravity", "kimi",
                                               "cursor",     "glm",      "minimax",    "qoder",       "deepseek",
                                               "opencodego", "musecode", "commandcode"};
    // The sizes must match before the loop, because the same index reads both lists; a mismatch
    // ends the test here instead of reading past the shorter one.
    ASSERT_EQ(kAllUsageProviders.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rawValue(kAllUsageProviders[i]), expected[i]);
        EXPECT_EQ(usageProviderFromRaw(expected[i]), kAllUsageProviders[i]);
    }
}

TEST(UsageProviderTest, RawValueMustMatchExactly) {
    // Near misses in case, surrounding blanks, a trailing line feed and a cut-off name must all be
    // refused, so the lookup may neither trim nor fold case nor accept prefixes: "opencode" fails
    // although "opencodego" is a provider.
    for (const char* raw : {"Codex", " codex", "codex ", "opencode", "", "CLAUDE", "musecode\n"})
        EXPECT_EQ(usageProviderFromRaw(raw), std::nullopt) << '"' << raw << '"';
    EXPECT_EQ(usageProviderFromRaw("opencodego"), UsageProvider::opencodego);
}

TEST(UsageProviderTest, DisplayNamesAndConnectTexts) {
    testing::TestEnvironment environment;
    struct Case {
        UsageProvider provider;
        const char* name;
        const char* title;
    };
    const Case cases[] = {
        {UsageProvider::codex, "Codex", "Connect Codex"},
        {UsageProvider::glm, "GLM", "Connect GLM"},
        {UsageProvider::opencodego, "OpenCode Go", "Connect OpenCode Go"},
        {UsageProvider::musecode, "Muse Code", "Connect Muse Code"},
        {UsageProvider::commandcode, "Command Code", "Connect Command Code"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayName(c.provider), c.name);
        EXPECT_EQ(connectTitle(c.provider), c.title);
    }
    EXPECT_EQ(connectDescription(UsageProvider::deepseek),
              "Connect your DeepSeek API key to view your total, granted, and topped-up balance.");
}

TEST(UsageProviderTest, FixedNamesStayTheSameInEveryLanguage) {
    testing::TestEnvironment environment;
    for (const char* locale : {"en_US", "de_DE", "fr_FR"}) {
        // The locale is switched before the names are read, so a translated name would show up as
        // a difference here.
        setCurrentLocaleForTesting(locale);
        EXPECT_EQ(displayName(UsageProvider::glm), "GLM") << locale;
        EXPECT_EQ(displayName(UsageProvider::antigravity), "Antigravity") << locale;
    }
}

TEST(UsageProviderTest, SupportedProvidersAreAllCasesInOrder) {
    const auto supported = supportedProviders();
    EXPECT_EQ(supported, std::vector<UsageProvider>(kAllUsageProviders.begin(), kAllUsageProviders.end()));
}

}  // namespace
}  // namespace tallimo
