/*
 * Builds one metric as a small column: title and figure on a shared line, the meter, then an
 * optional reset line and an optional note. Sizes and optional parts come from the style, while
 * colours come from the content's palette, so the same row fits full-width lists and narrow
 * columns.
 */
#include "widget/views/large/LargeWidgetMetricRow.h"

#include <QVBoxLayout>

#include "widget/views/WidgetMetricBar.h"
#include "widget/views/WidgetMetricReset.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"

namespace tallimo {

LargeWidgetMetricRow::LargeWidgetMetricRow(const WidgetMetric& metric, const ProviderWidgetContent& data,
                                           const WidgetRenderEnvironment& environment, const Style& style,
                                           QWidget* parent)
    : QWidget(parent) {
    const UsageWidgetPalette palette = WidgetStyle::palette(data, environment);
    const QColor foreground = WidgetStyle::color(palette.foreground);
    const QColor secondary = WidgetStyle::color(palette.secondary);
    auto* stack = new QVBoxLayout(this);
    // Without margins of its own, the row leaves its distance from neighbours to the layout that
    // holds it.
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(style.spacing);

    auto* top = new WidgetBaselineRow(6);
    auto* title = new WidgetText(WidgetStyle::title(metric.title),
                                 WidgetStyle::font(style.titleSize, style.titleWeight), foreground);
    title->setMinimumScaleFactor(style.titleMinimumScale);
    top->addWidget(title, 1);
    top->addSpacing(2);
    top->addWidget(new WidgetMetricValue(metric, data.entry.highlightMetric,
                                         WidgetStyle::font(style.valueSize, QFont::Bold), foreground,
                                         environment.locale));
    stack->addLayout(top);
    stack->addWidget(new WidgetMetricBar(metric, data, environment, style.barHeight));
    // A row without the reset line is shorter, as no empty space is kept for it.
    if (style.showsReset)
        stack->addWidget(new WidgetMetricReset(metric.resetAt, 10, QFont::Medium, secondary, environment));
    // The note needs both the style's consent and a text; a metric without a note adds nothing.
    if (style.showsNote && metric.note) {
        auto* note = new WidgetText(WidgetStyle::text(*metric.note), WidgetStyle::font(9), foreground);
        note->setMinimumScaleFactor(0.8);
        stack->addWidget(note);
    }
    // The row widens with its container but keeps its preferred height, so spare height becomes
    // space around it and does not pull its lines apart.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(WidgetStyle::title(metric.title));
}

}  // namespace tallimo
