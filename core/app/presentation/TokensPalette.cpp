#include "core/app/presentation/TokensPalette.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/app/presentation/ClientIconAsset.h"
#include "core/platform/Localization.h"

namespace tallimo {

std::uint32_t TokensPalette::tokenKind(TokensTokenKind kind, bool dark) {
    switch (kind) {
        case TokensTokenKind::input:
            return dark ? 0x60A5FA : 0x3B82F6;
        case TokensTokenKind::output:
            return dark ? 0x2DD4BF : 0x14B8A6;
        case TokensTokenKind::cacheRead:
            return dark ? 0xFBBF24 : 0xF59E0B;
        case TokensTokenKind::cacheWrite:
            return dark ? 0xC084FC : 0xA855F7;
        case TokensTokenKind::reasoning:
            return dark ? 0x4ADE80 : 0x22C55E;
    }
    return 0;
}

std::uint64_t TokensPalette::seriesHash(std::uint64_t seed, std::string_view id) {
    std::uint64_t h = seed;
    for (const char c : id) h = h * 33 + static_cast<unsigned char>(c);
    return h;
}

namespace {

// Every agent the leaderboard names, in a fixed order: an agent's place here picks its colour, so
// agents keep their colours when others are added at the end. A hash into a handful of slots gave
// "Codex CLI" and "Gemini CLI" one colour in the same chart.
constexpr std::array<std::string_view, 56> kKnownClients = {
    "codex",        "gemini",
    "opencode",     "copilot",
    "cursor",       "claude",
    "amp",          "codebuff",
    "freebuff",     "droid",
    "openclaw",     "hermes",
    "pi",           "kimi",
    "qwen",         "roocode",
    "kilocode",     "kilo",
    "mux",          "kiro",
    "crush",        "goose",
    "antigravity",  "antigravity-cli",
    "zed",          "trae",
    "warp",         "cline",
    "synthetic",    "gjc",
    "9router",      "grok",
    "jcode",        "commandcode",
    "micode",       "junie",
    "zcode",        "opencodereview",
    "codebuddy",    "workbuddy",
    "devin-cli",    "devin-desktop",
    "reasonix",     "fx",
    "senpi",        "augment",
    "kimchi",       "prime-agent",
    "cherrystudio", "dsh",
    "mcode",        "omp",
    "lmstudio",     "unsloth",
    "hindsight",    "craft-agent",
};

// Agents that share artwork (and so a brand colour) with another agent but are shown as their own
// series: they take a colour of their own.
constexpr std::array<std::string_view, 1> kBrandSharers = {"kilo"};

std::uint32_t packedHsl(double hue, double saturation, double lightness) {
    const double c = (1 - std::abs(2 * lightness - 1)) * saturation;
    const double h = hue / 60;
    const double x = c * (1 - std::abs(std::fmod(h, 2) - 1));
    double r = 0, g = 0, b = 0;
    if (h < 1)
        r = c, g = x;
    else if (h < 2)
        r = x, g = c;
    else if (h < 3)
        g = c, b = x;
    else if (h < 4)
        g = x, b = c;
    else if (h < 5)
        r = x, b = c;
    else
        r = c, b = x;
    const double m = lightness - c / 2;
    const auto byte = [m](double v) { return static_cast<std::uint32_t>(std::lround((v + m) * 255)); };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

// The colour of the agent at `index`: hues a golden angle apart, so agents close in the list are
// far apart on the wheel, in three tones that cycle; dark enough for white, light enough for dark.
std::uint32_t knownClientColour(std::size_t index, bool dark) {
    const double hue = std::fmod(215.0 + 137.508 * double(index), 360.0);
    const std::size_t tone = (index / 3) % 3;
    static constexpr std::array<double, 3> kLight = {0.40, 0.30, 0.50};
    static constexpr std::array<double, 3> kDark = {0.66, 0.76, 0.56};
    return packedHsl(hue, 0.72, dark ? kDark[tone] : kLight[tone]);
}

}  // namespace

std::uint32_t TokensPalette::series(std::string_view id, bool dark) {
    if (id == kOtherSeries) return dark ? 0x6B7280 : 0x9CA3AF;
    const bool sharesBrand = std::find(kBrandSharers.begin(), kBrandSharers.end(), id) != kBrandSharers.end();
    if (const auto asset = ClientIconAsset::lookup(id); asset && asset->brand && !sharesBrand) return *asset->brand;
    if (const auto known = std::find(kKnownClients.begin(), kKnownClients.end(), id); known != kKnownClients.end())
        return knownClientColour(std::size_t(known - kKnownClients.begin()), dark);
    static constexpr std::array<std::array<std::uint32_t, 2>, 6> kSlots = {{{0x2563EB, 0x60A5FA},
                                                                            {0x0F766E, 0x2DD4BF},
                                                                            {0xB45309, 0xFBBF24},
                                                                            {0x7E22CE, 0xC084FC},
                                                                            {0xBE123C, 0xFB7185},
                                                                            {0x0369A1, 0x38BDF8}}};
    return kSlots[seriesHash(5381, id) % kSlots.size()][dark ? 1 : 0];
}

std::string tokensTokenKindTitle(TokensTokenKind kind, const std::string& locale) {
    switch (kind) {
        case TokensTokenKind::input:
            return localized("Input", locale);
        case TokensTokenKind::output:
            return localized("Output", locale);
        case TokensTokenKind::cacheRead:
            return localized("Cache read", locale);
        case TokensTokenKind::cacheWrite:
            return localized("Cache write", locale);
        case TokensTokenKind::reasoning:
            return localized("Reasoning", locale);
    }
    return {};
}

}  // namespace tallimo
