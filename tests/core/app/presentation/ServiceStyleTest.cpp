/*
 * Checks the style table that serviceStyle looks up by provider. One test walks kAllUsageProviders
 * for rules that hold across the whole table, and the other two pin exact colours, opacity and the
 * template flag for chosen providers. The tests only read the table and share no state, so their
 * order does not matter.
 */
#include "core/app/presentation/ServiceStyle.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tallimo {
namespace {

TEST(ServiceStyleTest, EveryServiceHasItsOwnBadgeAndMark) {
    std::set<std::string> monograms;
    std::set<std::string> assets;
    for (const auto provider : kAllUsageProviders) {
        const auto& style = serviceStyle(provider);
        EXPECT_EQ(style.provider, provider);
        EXPECT_FALSE(style.monogram.empty());
        EXPECT_LE(style.monogram.size(), 2u);
        monograms.insert(std::string(style.monogram));
        assets.insert(std::string(style.assetName));
        EXPECT_FALSE(serviceName(provider).empty());
    }
    // A set drops duplicates, so two providers sharing a monogram would leave it one short of the
    // provider count. The asset names are checked the same way.
    EXPECT_EQ(monograms.size(), kAllUsageProviders.size());
    EXPECT_EQ(assets.size(), kAllUsageProviders.size());
}

TEST(ServiceStyleTest, TintsAreTheServicesColours) {
    struct Case {
        UsageProvider provider;
        std::optional<RgbColor> tint;
        double primaryOpacity;
        bool templateMark;
    };
    // The divisor is written 255.0 because 156 / 255 in integers would give 0. A nullopt tint
    // means the style carries no colour of its own.
    const Case cases[] = {
        {UsageProvider::codex, RgbColor{0.2, 156 / 255.0, 1.0}, 1, false},
        {UsageProvider::claude, RgbColor{217 / 255.0, 119 / 255.0, 87 / 255.0}, 1, false},
        {UsageProvider::antigravity, RgbColor{0.259, 0.522, 0.957}, 1, true},
        {UsageProvider::minimax, RgbColor{0.906, 0.208, 0.384}, 1, true},
        {UsageProvider::qoder, std::nullopt, 0.6, true},
        {UsageProvider::opencodego, std::nullopt, 1, true},
        {UsageProvider::commandcode, std::nullopt, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.provider)));
        const auto& style = serviceStyle(c.provider);
        EXPECT_EQ(style.tint, c.tint);
        EXPECT_EQ(style.primaryOpacity, c.primaryOpacity);
        EXPECT_EQ(style.templateMark, c.templateMark);
    }
}

TEST(ServiceStyleTest, GrokIsGivenAsHueSaturationBrightness) {
    // The largest channel, 1.0, is the brightness, and 1 - 0.1 / 1.0 gives a saturation of 0.9.
    // The tolerance absorbs rounding in the conversion.
    const auto grok = *serviceStyle(UsageProvider::grok).tint;
    EXPECT_NEAR(grok.red, 0.1, 1e-9);
    EXPECT_NEAR(grok.green, 0.37, 1e-9);
    EXPECT_NEAR(grok.blue, 1.0, 1e-9);
    const auto packed = RgbColor::packed(0xFFF8F676u);  // bits above 23 are ignored
    EXPECT_NEAR(packed.red, 0xF8 / 255.0, 1e-12);
    EXPECT_NEAR(packed.green, 0xF6 / 255.0, 1e-12);
    EXPECT_NEAR(packed.blue, 0x76 / 255.0, 1e-12);
}

}  // namespace
}  // namespace tallimo
