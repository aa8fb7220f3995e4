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
    /// The figure of a used percent by the app's one rule (shownPercentFigure), in the locale's
    /// percent format; an em dash without one.
    static QString percentText(std::optional<double> usedPercent, UsageDisplayPreference preference,
                               const std::string& locale);
};

}  // namespace tallimo
