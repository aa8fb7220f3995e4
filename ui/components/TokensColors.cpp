/*
 * Turns the tokens palette's packed numbers into QColor and the presentation layer's UTF-8 day
 * texts into QString. The colour lookups choose between light and dark by `appearance.dark` alone,
 * so increased contrast changes nothing here; the day functions pass key and locale on unchanged.
 */
#include "ui/components/TokensColors.h"

#include "core/app/presentation/TokensDayText.h"
#include "core/app/presentation/TokensHeatmapGeometry.h"
#include "core/app/presentation/TokensPalette.h"

namespace tallimo {

namespace {

// Takes 0xRRGGBB apart, one byte per channel: 0x336699 gives 51, 102, 153. Bits above 23 are
// masked off, and the result is opaque.
QColor packed(std::uint32_t value) { return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF); }

}  // namespace

QColor TokensColors::tokenKind(TokensTokenKind kind, ThemeAppearance appearance) {
    return packed(TokensPalette::tokenKind(kind, appearance.dark));
}

QColor TokensColors::series(std::string_view id, ThemeAppearance appearance) {
    return packed(TokensPalette::series(id, appearance.dark));
}

QColor TokensColors::accent(ThemeAppearance appearance) { return packed(TokensPalette::accent(appearance.dark)); }

QColor TokensColors::heatmapLevel(int level, ThemeAppearance appearance) {
    return packed(TokensHeatmapGeometry::levelColor(level, appearance.dark));
}

QString TokensColors::dayTitle(std::string_view key, const std::string& locale) {
    return QString::fromStdString(tokensDayTitle(key, locale));
}

QString TokensColors::longDayTitle(std::string_view key, const std::string& locale) {
    return QString::fromStdString(tokensLongDayTitle(key, locale));
}

QString TokensColors::shortDay(std::string_view key, const std::string& locale) {
    return QString::fromStdString(tokensShortDay(key, locale));
}

}  // namespace tallimo
