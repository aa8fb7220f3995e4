#include "widget/views/WidgetMetricValue.h"

#include <algorithm>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "widget/views/WidgetStyle.h"

namespace tallimo {

WidgetMetricValue::WidgetMetricValue(const WidgetMetric& metric, UsageDisplayPreference preference, QFont font,
                                     QColor color, const std::string& locale, QWidget* parent)
    : WidgetText(text(metric, preference, locale), WidgetStyle::monospacedDigits(std::move(font)), std::move(color),
                 parent) {
    setMinimumScaleFactor(0.65);
    // The figure gives way last: the titles beside it shrink first.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

QString WidgetMetricValue::percentText(std::optional<double> usedPercent, UsageDisplayPreference preference,
                                       const std::string& locale) {
    const auto figure = shownPercentFigure(preference, usedPercent);
    if (!figure) return QStringLiteral("\u2014");
    return WidgetStyle::text(formatPercent(*figure / 100, 0, locale));
}

QString WidgetMetricValue::text(const WidgetMetric& metric, UsageDisplayPreference preference,
                                const std::string& locale) {
    // The figure sits under or beside its metric's title and reads in that title's language.
    return percentText(metric.usedPercent, preference, textLocale(metric.title, locale));
}

}  // namespace tallimo
