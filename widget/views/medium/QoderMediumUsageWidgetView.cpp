/*
 * Fills the shared medium frame with one column per metric and, when there is one, a footer;
 * everything is built once in the constructor from the entry and the environment.
 */
#include "widget/views/medium/QoderMediumUsageWidgetView.h"

#include <QVBoxLayout>

#include "widget/views/QoderWidgetMetric.h"
#include "widget/views/WidgetStyle.h"

namespace tallimo {

QoderMediumUsageWidgetView::QoderMediumUsageWidgetView(const UsageEntry& entry,
                                                       const WidgetRenderEnvironment& environment, Date now,
                                                       QWidget* parent)
    : ProviderMediumUsageWidgetView(ProviderWidgetContent::buildQoder(entry, environment.locale), environment, now,
                                    Frame{0.08, true, std::nullopt}, parent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    // Equal stretch shares the width between the columns; with no metrics the row stays empty.
    for (const auto& metric : content().metrics)
        row->addWidget(new QoderWidgetMetricColumn(metric, content(), environment, 32), 1, Qt::AlignTop);
    // The row of columns is centred in the height between the header and the footer.
    auto* area = new QVBoxLayout;
    area->addStretch(1);
    area->addLayout(row);
    area->addStretch(1);
    contentLayout()->addLayout(area, 1);
    const QColor secondary = WidgetStyle::color(WidgetStyle::palette(content(), environment).secondary);
    // A null footer adds nothing, and the area then takes its height too.
    if (QWidget* footer = QoderWidgetFooter::make(entry, secondary, environment)) contentLayout()->addWidget(footer);
}

}  // namespace tallimo
