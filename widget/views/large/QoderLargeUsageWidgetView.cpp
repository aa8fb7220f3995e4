/*
 * Builds the Qoder content once from the entry and passes it through a private delegating
 * constructor, so the base layout, the row factory and the footer all read the same object.
 */
#include "widget/views/large/QoderLargeUsageWidgetView.h"

#include "widget/views/QoderWidgetMetric.h"
#include "widget/views/WidgetStyle.h"

namespace tallimo {

QoderLargeUsageWidgetView::QoderLargeUsageWidgetView(const UsageEntry& entry,
                                                     const WidgetRenderEnvironment& environment, Date now,
                                                     QWidget* parent)
    : QoderLargeUsageWidgetView(ProviderWidgetContent::buildQoder(entry, environment.locale), environment, now,
                                parent) {}

// `data` is a temporary of the public constructor and is gone once construction ends. The row
// factory holds it and `environment` by reference, so it may only be called while the constructor
// runs.
QoderLargeUsageWidgetView::QoderLargeUsageWidgetView(const ProviderWidgetContent& data,
                                                     const WidgetRenderEnvironment& environment, Date now,
                                                     QWidget* parent)
    : DividedLargeUsageWidgetView(
          data, environment, now, UsageProvider::qoder,
          [&](const WidgetMetric& metric) {
              return new QoderWidgetMetricRow(metric, data, environment, figureSize(data.metrics.size()), false);
          },
          parent) {
    const QColor secondary = WidgetStyle::color(WidgetStyle::palette(data, environment).secondary);
    // `make` can return null, and then nothing is appended. The base constructor has already run,
    // so the footer lands after whatever it put into the layout.
    if (QWidget* footer = QoderWidgetFooter::make(data.entry, secondary, environment))
        contentLayout()->addWidget(footer);
}

}  // namespace tallimo
