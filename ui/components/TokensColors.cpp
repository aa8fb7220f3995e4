#include "ui/components/TokensColors.h"

#include <QDate>
#include <QLocale>

#include "core/app/presentation/TokensHeatmapGeometry.h"
#include "core/app/presentation/TokensPalette.h"
#include "core/app/tokens/TokensCalendar.h"

namespace tallimo {

namespace {

QColor packed(std::uint32_t value) { return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF); }

QString formatted(std::string_view key, const std::string& locale, const QString& pattern) {
    const auto date = tokensDate(key);
    if (!date) return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    const auto fields = tokensCalendarFields(*date);
    if (!fields) return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    const QDate day(static_cast<int>(fields->year), fields->month, fields->day);
    return QLocale(QString::fromStdString(locale)).toString(day, pattern);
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
    return formatted(key, locale, QStringLiteral("MMM d, yyyy"));
}

QString TokensColors::longDayTitle(std::string_view key, const std::string& locale) {
    return formatted(key, locale, QStringLiteral("dddd, MMMM d, yyyy"));
}

QString TokensColors::shortDay(std::string_view key, const std::string& locale) {
    return formatted(key, locale, QStringLiteral("MMM d"));
}

}  // namespace tallimo
