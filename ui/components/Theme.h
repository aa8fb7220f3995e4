#pragma once
// The application's fixed palette: every surface, text and status colour of our own views, each with
// a light and a dark value, optional increased-contrast values and one opacity per side. Views read
// colours here for the appearance they draw in; they never make colours of their own for these roles.
#include <QColor>
#include <QPalette>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tallimo {

/// The appearance a colour is resolved for.
struct ThemeAppearance {
    bool dark = false;
    bool increasedContrast = false;
    bool operator==(const ThemeAppearance&) const = default;
};

enum class ThemeColor {
    windowBackground,
    subtleBackground,
    overviewBackground,
    cardBackground,
    shadow,
    selectedSegmentBackground,
    menuBarCardBackground,
    menuBarButtonBackground,
    menuBarButtonSelectedBackground,
    menuBarButtonPressedBackground,
    edgeHighlight,
    controlBackground,
    hoverBackground,
    pressedBackground,
    divider,
    controlBorder,
    sidebarSelection,
    primaryText,
    secondaryText,
    accent,
    accentForeground,
    warningText,
    dangerText,
    warning,
    danger,
};

inline constexpr int kThemeColorCount = 25;

/// One palette entry: packed 0xRRGGBB values (bits above 23 ignored) and the opacity of each side.
struct ThemePaletteEntry {
    std::uint32_t light = 0;
    std::uint32_t dark = 0;
    std::optional<std::uint32_t> highContrastLight;
    std::optional<std::uint32_t> highContrastDark;
    double lightAlpha = 1;
    double darkAlpha = 1;
};

class Theme {
public:
    Theme() = delete;

    static const ThemePaletteEntry& entry(ThemeColor color);
    /// The entry's name as the palette calls it ("primaryText").
    static std::string_view name(ThemeColor color);
    /// The value and opacity for `appearance`: the dark side for dark, the high-contrast value of
    /// that side when increased contrast is on and the entry has one.
    static QColor resolve(const ThemePaletteEntry& entry, ThemeAppearance appearance);
    static QColor color(ThemeColor color, ThemeAppearance appearance) { return resolve(entry(color), appearance); }
    /// The WCAG 2.1 contrast ratio of two opaque colours (1 … 21); a translucent colour counts as drawn
    /// over the other.
    static double contrastRatio(const QColor& foreground, const QColor& background);
    /// `color` (made opaque over `background`) moved towards black on a light background, or white on
    /// a dark one, just far enough to stand `ratio` from `background` with a tenth to spare: a tint kept
    /// recognisable for text that must read. Small text's strokes blend with the background at their
    /// edges, so its pixels fall a little short of its colour; the spare keeps them at `ratio`.
    static QColor withContrast(const QColor& color, const QColor& background, double ratio);
    /// A widget palette built from the theme, so stock widgets (labels, fields, lists) match our own.
    static QPalette palette(ThemeAppearance appearance);
};

}  // namespace tallimo
