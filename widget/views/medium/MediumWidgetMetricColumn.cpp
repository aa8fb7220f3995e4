/*
 * Stacks the parts of one metric in a vertical layout, using two colours from the content's
 * palette: the foreground for the figure and the note, the secondary for the title and the reset
 * line. The whole content travels along with the metric because the palette, the highlighted
 * figure and the bar depend on it.
 */
#include "widget/views/medium/MediumWidgetMetricColumn.h"

#include <QVBoxLayout>

#include "widget/views/WidgetMetricBar.h"
#include "widget/views/WidgetMetricReset.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"

namespace tallimo {

MediumWidgetMetricColumn::MediumWidgetMetricColumn(const WidgetMetric& metric, const ProviderWidgetContent& data,
                                                   const WidgetRenderEnvironment& environment, QWidget* parent)
    : QWidget(parent) {
    const UsageWidgetPalette palette = WidgetStyle::palette(data, environment);
    const QColor foreground = WidgetStyle::color(palette.foreground);
    const QColor secondary = WidgetStyle::color(palette.secondary);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(
        new WidgetText(WidgetStyle::title(metric.title), WidgetStyle::font(10, QFont::DemiBold), secondary));
    stack->addWidget(new WidgetMetricValue(metric, data.entry.highlightMetric, WidgetStyle::font(28, QFont::Bold),
                                           foreground, environment.locale));
    stack->addWidget(new WidgetMetricBar(metric, data, environment, 8));
    stack->addWidget(new WidgetMetricReset(metric.resetAt, 10, QFont::Medium, secondary, environment));
    // A metric without a note adds no row, so its column is shorter than a neighbour that has one.
    if (metric.note) {
        auto* note = new WidgetText(WidgetStyle::text(*metric.note), WidgetStyle::font(8, QFont::Medium), foreground);
        note->setMinimumScaleFactor(0.7);
        stack->addWidget(note);
    }
    // Expands sideways to fill its equal share of the row, while the height stays close to what
    // the stack asks for.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

}  // namespace tallimo
