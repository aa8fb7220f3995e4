#include "ui/components/TokensColors.h"

#include "core/app/presentation/TokensHeatmapGeometry.h"
#include "core/app/presentation/TokensPalette.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/platform/Text.h"

namespace tallimo {

namespace {

QColor packed(std::uint32_t value) { return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF); }

// The locale arranges the fields of the skeleton ("12. Dez. 2025" in German, "Dec 12, 2025" in
// English). Day keys are Gregorian days at GMT+0, so they are written in that calendar and zone
// whatever calendar the locale would choose.
QString formatted(std::string_view key, const std::string& locale, std::string_view skeleton) {
    const auto date = tokensDate(key);
    if (!date) return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    const std::string gregorian = (locale.empty() ? std::string("en_US") : locale) +
                                  (locale.find('@') == std::string::npos ? "@" : ";") + "calendar=gregorian";
    const std::string text = formatDateSkeleton(*date, skeleton, gregorian, "UTC");
    if (text.empty()) return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    return QString::fromStdString(text);
}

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
    return formatted(key, locale, "yMMMd");
}

QString TokensColors::longDayTitle(std::string_view key, const std::string& locale) {
    return formatted(key, locale, "yMMMMEEEEd");
}

QString TokensColors::shortDay(std::string_view key, const std::string& locale) {
    return formatted(key, locale, "MMMd");
}

}  // namespace tallimo
