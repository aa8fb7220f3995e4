#pragma once
// The percentage of one window: the used or remaining share in the locale's percent format, or an
// em dash when the share is unknown. Used figures are shown as reported (130 % stays 130 %).
#include "widget/content/ProviderWidgetContent.h"
#include "widget/views/WidgetText.h"

namespace tallimo {

class WidgetMetricValue : public WidgetText {
public:
    WidgetMetricValue(const WidgetMetric& metric, UsageDisplayPreference preference, QFont font, QColor color,
                      const std::string& locale, QWidget* parent = nullptr);

    static QString text(const WidgetMetric& metric, UsageDisplayPreference preference, const std::string& locale);
    /// The shown number (percent) of a used percent, by the app's one rule (tallimo::shownPercent).
    static double shownPercent(double usedPercent, UsageDisplayPreference preference);
    /// That shown number as a whole percentage in the locale's format.
    static QString percentText(double usedPercent, UsageDisplayPreference preference, const std::string& locale);
};

}  // namespace tallimo
