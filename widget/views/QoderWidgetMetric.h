#pragma once
// Qoder's credit quotas in every family: the figure (the share, or the credit amount when the
// quota has no share), a row and a column of title, figure, bar and amount, and the footer with
// the credits' expiry.
#include <QWidget>

#include "widget/content/ProviderWidgetContent.h"

namespace tallimo {

class WidgetText;

class QoderWidgetMetricValue {
public:
    QoderWidgetMetricValue() = delete;
    static WidgetText* make(const WidgetMetric& metric, UsageDisplayPreference preference, double fontSize,
                            QColor color, const std::string& locale);
};

class QoderWidgetMetricRow : public QWidget {
public:
    QoderWidgetMetricRow(const WidgetMetric& metric, const ProviderWidgetContent& data,
                         const WidgetRenderEnvironment& environment, double fontSize, bool compact,
                         QWidget* parent = nullptr);
};

class QoderWidgetMetricColumn : public QWidget {
public:
    QoderWidgetMetricColumn(const WidgetMetric& metric, const ProviderWidgetContent& data,
                            const WidgetRenderEnvironment& environment, double fontSize, QWidget* parent = nullptr);
};

class QoderWidgetFooter {
public:
    QoderWidgetFooter() = delete;
    /// "Expires at Jan 5"; null when the entry's Qoder usage has no expiry.
    static QWidget* make(const UsageEntry& entry, QColor color, const WidgetRenderEnvironment& environment);
};

}  // namespace tallimo
