/*
 * Converts packed and hue-based colours to RgbColor and keeps one constant style row per service.
 * serviceStyle finds a row by using the enumerator's number as the index, so the row order is part
 * of the contract; the name comes from displayName instead of the table.
 */
#include "core/app/presentation/ServiceStyle.h"

#include <array>
#include <cmath>

namespace tallimo {

RgbColor RgbColor::packed(unsigned value, double alpha) {
    return RgbColor{((value >> 16) & 255u) / 255.0, ((value >> 8) & 255u) / 255.0, (value & 255u) / 255.0, alpha};
}

RgbColor RgbColor::hsb(double hue, double saturation, double brightness, double alpha) {
    // The inner fmod keeps the sign of a negative hue, so 1 is added and the result wrapped again:
    // -0.25 becomes 0.75, then h = 4.5, which is sector 4 with f = 0.5.
    const double h = std::fmod(std::fmod(hue, 1.0) + 1.0, 1.0) * 6.0;
    const int sector = static_cast<int>(std::floor(h)) % 6;
    const double f = h - std::floor(h);
    const double p = brightness * (1 - saturation);
    const double q = brightness * (1 - saturation * f);
    const double t = brightness * (1 - saturation * (1 - f));
    const double v = brightness;
    // In each sector one channel holds v, one holds p, and the third moves between them, rising as
    // t or falling as q. Hue 222/360 with saturation 0.9 and brightness 1 gives h = 3.7 and the
    // colour (0.1, 0.37, 1).
    switch (sector) {
        case 0:
            return {v, t, p, alpha};
        case 1:
            return {q, v, p, alpha};
        case 2:
            return {p, v, t, alpha};
        case 3:
            return {p, q, v, alpha};
        case 4:
            return {t, p, v, alpha};
        default:
            return {v, p, q, alpha};
    }
}

namespace {

// In the order of UsageProvider; a static_assert below keeps the two in step.
const std::array<ServiceStyle, 13> kStyles = {{
    {UsageProvider::codex, "Cx", RgbColor{0.2, 156 / 255.0, 1.0}, 1, false, "CodexIcon"},
    {UsageProvider::claude, "Cl", RgbColor{217 / 255.0, 119 / 255.0, 87 / 255.0}, 1, false, "AnthropicIcon"},
    {UsageProvider::grok, "Gk", RgbColor::hsb(222 / 360.0, 0.9, 1.0), 1, false, "GrokIcon"},
    {UsageProvider::antigravity, "Ag", RgbColor{0.259, 0.522, 0.957}, 1, true, "AntigravityIcon"},
    {UsageProvider::kimi, "Ki", RgbColor{0.09, 0.514, 1.0}, 1, false, "KimiIcon"},
    {UsageProvider::cursor, "Cu", RgbColor{0.42, 0.357, 0.98}, 1, false, "CursorIcon"},
    {UsageProvider::glm, "GL", RgbColor{0.2, 0.4, 0.85}, 1, true, "GLMIcon"},
    {UsageProvider::minimax, "Mm", RgbColor{0.906, 0.208, 0.384}, 1, true, "MiniMaxIcon"},
    {UsageProvider::qoder, "Qo", std::nullopt, 0.6, true, "QoderIcon"},
    {UsageProvider::deepseek, "DS", RgbColor{0.3, 0.42, 1.0}, 1, true, "DeepSeekIcon"},
    {UsageProvider::opencodego, "OC", std::nullopt, 1, true, "OpenCodeGoIcon"},
    {UsageProvider::musecode, "Mc", std::nullopt, 1, true, "MuseCodeIcon"},
    {UsageProvider::commandcode, "CC", std::nullopt, 1, true, "CommandCodeIcon"},
}};

// Compares kAllUsageProviders with the enumerators' numbers at compile time. A new service needs
// its kStyles row at the position of its number.
constexpr bool tableFollowsEnumeration() {
    for (std::size_t i = 0; i < kAllUsageProviders.size(); ++i) {
        if (static_cast<std::size_t>(kAllUsageProviders[i]) != i) return false;
    }
    return true;
}
static_assert(tableFollowsEnumeration());

}  // namespace

// The index is not range-checked, so the value must be an enumerator that has a row. The reference
// stays valid because the table is static.
const ServiceStyle& serviceStyle(UsageProvider provider) { return kStyles[static_cast<std::size_t>(provider)]; }

std::string serviceName(UsageProvider provider) { return displayName(provider); }

}  // namespace tallimo
