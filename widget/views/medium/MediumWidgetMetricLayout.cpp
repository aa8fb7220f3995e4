/*
 * Chooses between two arrangements by the number of metrics. Exactly one gets a wide row over a
 * full-width bar, built here directly; other counts delegate to one MediumWidgetMetricColumn per
 * metric. Stretches above and below centre either form vertically.
 */
#include "widget/views/medium/MediumWidgetMetricLayout.h"

#include <QVBoxLayout>

#include "widget/views/WidgetMetricBar.h"
#include "widget/views/WidgetMetricReset.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widget/views/medium/MediumWidgetMetricColumn.h"

namespace tallimo {

MediumWidgetMetricLayout::MediumWidgetMetricLayout(const ProviderWidgetContent& data,
                                                   const WidgetRenderEnvironment& environment, QWidget* parent)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // An empty list also takes this branch and leaves a blank row, which is what makes front()
    // valid further down.
    if (data.metrics.size() != 1) {
        // Equal columns, top-aligned among themselves, the row centred in the height it is given.
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        for (const auto& metric : data.metrics)
            row->addWidget(new MediumWidgetMetricColumn(metric, data, environment), 1, Qt::AlignTop);
        stack->addStretch(1);
        stack->addLayout(row);
        stack->addStretch(1);
        // A widget holds one layout, so the single-metric code must not go on to install a second.
        return;
    }
    const WidgetMetric& metric = data.metrics.front();
    const UsageWidgetPalette palette = WidgetStyle::palette(data, environment);
    const QColor secondary = WidgetStyle::color(palette.secondary);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addStretch(1);
    auto* top = new WidgetBaselineRow(6);
    top->addWidget(new WidgetMetricValue(metric, data.entry.highlightMetric, WidgetStyle::font(28, QFont::Bold),
                                         WidgetStyle::color(palette.foreground), environment.locale));
    top->addWidget(new WidgetText(WidgetStyle::title(metric.title), WidgetStyle::font(10, QFont::DemiBold), secondary));
    // The stretch pushes the reset line to the right edge; the spacing after it keeps a gap of at
    // least 8 when the stretch has shrunk to nothing.
    top->addStretch(1);
    top->addSpacing(8);
    auto* reset = new WidgetMetricReset(metric.resetAt, 10, QFont::Medium, secondary, environment);
    // Without Maximum the reset line could claim spare width that belongs to the stretch.
    reset->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    top->addWidget(reset);
    stack->addLayout(top);
    stack->addWidget(new WidgetMetricBar(metric, data, environment, 8));
    stack->addStretch(1);
}

}  // namespace tallimo
