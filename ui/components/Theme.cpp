/*
 * Holds the palette as one constant table and turns a role plus an appearance into a colour. The
 * contrast functions work on any colours: they flatten translucent ones onto their background,
 * compare relative luminance, and can shift a colour towards black or white until it is readable.
 * The Qt palette for widgets is put together from the same roles. Apart from a luminance table
 * built on first use, nothing is kept between calls.
 */
#include "ui/components/Theme.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tallimo {
namespace {

struct NamedEntry {
    std::string_view name;
    ThemePaletteEntry entry;
};

// Marks a missing high-contrast variant; resolve() then stays with the ordinary colour.
constexpr std::optional<std::uint32_t> none = std::nullopt;

// In the order of ThemeColor.
const std::array<NamedEntry, kThemeColorCount> kPalette = {{
    {"windowBackground", {0xFCFCFC, 0x111111, none, none, 1, 1}},
    {"subtleBackground", {0xF9F9F9, 0x191919, none, none, 1, 1}},
    {"overviewBackground", {0xF5F5F5, 0x111111, none, none, 1, 1}},
    {"cardBackground", {0xFFFFFF, 0x191919, none, none, 1, 1}},
    {"shadow", {0x000000, 0x000000, none, none, 0.05, 0.35}},
    {"selectedSegmentBackground", {0xFFFFFF, 0x3A3A3A, none, none, 1, 1}},
    {"menuBarCardBackground", {0xFFFFFF, 0x191919, none, none, 0.5, 0.5}},
    {"menuBarButtonBackground", {0xFFFFFF, 0x292929, none, none, 0.94, 0.94}},
    {"menuBarButtonSelectedBackground", {0xF5F5F5, 0x343434, none, none, 0.98, 0.98}},
    {"menuBarButtonPressedBackground", {0xE8E8E8, 0x404040, none, none, 1, 1}},
    {"edgeHighlight", {0xFFFFFF, 0xFFFFFF, none, none, 0.65, 0.16}},
    {"controlBackground", {0xF0F0F0, 0x222222, none, none, 1, 1}},
    {"hoverBackground", {0xF0F0F0, 0x2A2A2A, none, none, 1, 1}},
    {"pressedBackground", {0xE8E8E8, 0x313131, none, none, 1, 1}},
    {"divider", {0xD9D9D9, 0x3A3A3A, 0x838383, 0x7B7B7B, 1, 1}},
    {"controlBorder", {0x8D8D8D, 0x7B7B7B, 0x646464, 0xB4B4B4, 1, 1}},
    {"sidebarSelection", {0x646464, 0x3A3A3A, none, none, 1, 1}},
    {"primaryText", {0x202020, 0xEEEEEE, none, none, 1, 1}},
    {"secondaryText", {0x646464, 0xB4B4B4, 0x202020, 0xEEEEEE, 1, 1}},
    {"accent", {0x202020, 0xEEEEEE, none, none, 1, 1}},
    {"accentForeground", {0xFFFFFF, 0x111111, none, none, 1, 1}},
    {"warningText", {0x4F3422, 0xFFCA16, none, 0xFFE7B3, 1, 1}},
    {"dangerText", {0xCE2C31, 0xFF9592, 0x641723, 0xFFD1D9, 1, 1}},
    {"warning", {0xF76B15, 0xFF801F, none, none, 1, 1}},
    {"danger", {0xE5484D, 0xEC5D5E, none, none, 1, 1}},
}};

}  // namespace

// The enumerator's value is the row number, so ThemeColor and the table must be changed together
// or roles swap colours.
const ThemePaletteEntry& Theme::entry(ThemeColor color) { return kPalette[static_cast<std::size_t>(color)].entry; }

std::string_view Theme::name(ThemeColor color) { return kPalette[static_cast<std::size_t>(color)].name; }

QColor Theme::resolve(const ThemePaletteEntry& entry, ThemeAppearance appearance) {
    std::uint32_t value = entry.light;
    double alpha = entry.lightAlpha;
    if (appearance.dark) {
        // Increased contrast applies only where the entry has a variant for that side:
        // secondaryText has both, primaryText neither. Alpha depends on light or dark alone.
        value = appearance.increasedContrast && entry.highContrastDark ? *entry.highContrastDark : entry.dark;
        alpha = entry.darkAlpha;
    } else if (appearance.increasedContrast && entry.highContrastLight) {
        value = *entry.highContrastLight;
    }
    // Unpacks 0xRRGGBB: for 0xCE2C31 the red byte is 0xCE, 206 / 255 or about 0.81.
    QColor color = QColor::fromRgbF(((value >> 16) & 255u) / 255.0f, ((value >> 8) & 255u) / 255.0f,
                                    (value & 255u) / 255.0f, static_cast<float>(alpha));
    return color;
}

namespace {

// The sRGB decoding curve, linear near black and a power above: 0.5 becomes about 0.214.
double linearChannel(double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); }

// The contrast checks ask for the luminance of every pixel they read: the curve is looked up for each
// of the 16-bit channel values a QColor holds, the same figures pow() gives, without a pow() per channel.
const std::array<double, 65536>& linearChannels() {
    static const auto table = [] {
        // 65536 doubles take 512 KiB, so they are built on the heap and not on the stack. The
        // static keeps them for the rest of the run.
        auto values = std::make_unique<std::array<double, 65536>>();
        for (std::size_t i = 0; i < values->size(); ++i) (*values)[i] = linearChannel(i / 65535.0);
        return values;
    }();
    return *table;
}

// A colour outside sRGB counts as the nearest one a screen shows (QColor clamps it to 16 bits).
double relativeLuminance(const QColor& color) {
    const QRgba64 rgb = color.rgba64();
    const auto& linear = linearChannels();
    return 0.2126 * linear[rgb.red()] + 0.7152 * linear[rgb.green()] + 0.0722 * linear[rgb.blue()];
}

}  // namespace

double Theme::contrastRatio(const QColor& foreground, const QColor& background) {
    QColor shown = foreground;
    // Luminance ignores alpha, so a translucent foreground is first blended with the background:
    // half-transparent black on white counts as mid grey, about 4:1 instead of 21:1. The
    // background's own alpha is not considered, so it should be opaque.
    if (foreground.alphaF() < 1) {
        const double a = foreground.alphaF();
        shown = QColor::fromRgbF(static_cast<float>(foreground.redF() * a + background.redF() * (1 - a)),
                                 static_cast<float>(foreground.greenF() * a + background.greenF() * (1 - a)),
                                 static_cast<float>(foreground.blueF() * a + background.blueF() * (1 - a)));
    }
    const double a = relativeLuminance(shown);
    const double b = relativeLuminance(background);
    // Lighter over darker, so the order of the arguments does not matter for opaque colours. The
    // result runs from 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor Theme::withContrast(const QColor& color, const QColor& background, double ratio) {
    const double a = color.alphaF();
    const auto over = [&](double c, double b) { return c * a + b * (1 - a); };
    const QColor opaque = QColor::fromRgbF(static_cast<float>(over(color.redF(), background.redF())),
                                           static_cast<float>(over(color.greenF(), background.greenF())),
                                           static_cast<float>(over(color.blueF(), background.blueF())));
    // Near luminance 0.18 black and white contrast equally, at about 4.6:1. Above it black can
    // reach the higher ratio, below it white.
    const bool towardsBlack = relativeLuminance(background) > 0.18;
    const double end = towardsBlack ? 0 : 1;
    QColor moved = opaque;
    // Aims a tenth higher than asked, 4.95 for 4.5, leaving room for rounding when the colour is
    // drawn.
    const double wanted = ratio * 1.1;
    // Each step mixes from the flattened colour, 2 % further every time, and the first that
    // reaches the goal wins. A colour that already does is returned flattened but otherwise
    // unchanged. If the goal is out of reach, step 50 ends at pure black or white.
    for (int step = 1; step <= 50 && contrastRatio(moved, background) < wanted; ++step) {
        const double t = step / 50.0;
        const auto mix = [&](double c) { return static_cast<float>(c + (end - c) * t); };
        moved = QColor::fromRgbF(mix(opaque.redF()), mix(opaque.greenF()), mix(opaque.blueF()));
    }
    return moved;
}

QPalette Theme::palette(ThemeAppearance appearance) {
    const auto c = [&](ThemeColor role) { return color(role, appearance); };
    QPalette palette;
    // Both groups get the same colours, so controls do not change look when their window loses
    // focus.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, c(ThemeColor::windowBackground));
        palette.setColor(group, QPalette::WindowText, c(ThemeColor::primaryText));
        palette.setColor(group, QPalette::Base, c(ThemeColor::cardBackground));
        palette.setColor(group, QPalette::AlternateBase, c(ThemeColor::subtleBackground));
        palette.setColor(group, QPalette::Text, c(ThemeColor::primaryText));
        palette.setColor(group, QPalette::Button, c(ThemeColor::controlBackground));
        palette.setColor(group, QPalette::ButtonText, c(ThemeColor::primaryText));
        palette.setColor(group, QPalette::Highlight, c(ThemeColor::accent));
        palette.setColor(group, QPalette::HighlightedText, c(ThemeColor::accentForeground));
        palette.setColor(group, QPalette::PlaceholderText, c(ThemeColor::secondaryText));
        palette.setColor(group, QPalette::ToolTipBase, c(ThemeColor::cardBackground));
        palette.setColor(group, QPalette::ToolTipText, c(ThemeColor::primaryText));
        palette.setColor(group, QPalette::Mid, c(ThemeColor::divider));
        palette.setColor(group, QPalette::Light, c(ThemeColor::hoverBackground));
        palette.setColor(group, QPalette::Dark, c(ThemeColor::controlBorder));
        palette.setColor(group, QPalette::Link, c(ThemeColor::primaryText));
    }
    // Disabled text is the secondary colour at 60 % opacity, so it dims against whatever it is
    // drawn on and follows the appearance.
    QColor disabledText = c(ThemeColor::secondaryText);
    disabledText.setAlphaF(0.6f);
    palette.setColor(QPalette::Disabled, QPalette::Window, c(ThemeColor::windowBackground));
    palette.setColor(QPalette::Disabled, QPalette::Base, c(ThemeColor::cardBackground));
    palette.setColor(QPalette::Disabled, QPalette::Button, c(ThemeColor::controlBackground));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return palette;
}

}  // namespace tallimo
