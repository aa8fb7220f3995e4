/*
 * Draws each metric as a band of three lines: a label beside a large figure, the meter, and the
 * reset line. The header comes first, then the bands in the order of the content's metrics, and an
 * optional credits badge last. The id "weekly" is treated specially in two places, as such a band
 * gets neither a divider above it nor its title as label. Colours are resolved once from the
 * content's palette and shared by the bands.
 */
#include "widget/views/large/EqualWindowLargeWidgetLayout.h"

#include <QVBoxLayout>

#include "ui/components/Theme.h"
#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/WidgetDivider.h"
#include "widget/views/WidgetMetricBar.h"
#include "widget/views/WidgetMetricReset.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetResetCredits.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"

namespace tallimo {
namespace {

// The bands' reset lines centre the symbol on the text, a little further apart than elsewhere.
constexpr WidgetMetricResetLabelStyle kLargeWindowResetLabelStyle{false, 4};

// Above the figure: the note in the service's tint (deepened where the tint alone would not read),
// else the title, except for the weekly window.
QWidget* bandLabel(const WidgetMetric& metric, const ProviderWidgetContent& data,
                   const WidgetRenderEnvironment& environment, QColor foreground, QColor background) {
    // A note is tested first, so it replaces the title on any band, the weekly one included. The
    // tint is adjusted to a contrast of 4.5 against the background because the note is small, at
    // size 11.
    if (metric.note)
        return new WidgetText(
            WidgetStyle::text(*metric.note), WidgetStyle::font(11, QFont::Medium),
            Theme::withContrast(WidgetStyle::tint(data.item().provider, environment), background, 4.5));
    // Null tells the caller that the band has no label, and the caller then has to fill the space
    // itself.
    if (metric.id == "weekly") return nullptr;
    return new WidgetText(WidgetStyle::title(metric.title), WidgetStyle::font(14, QFont::DemiBold), foreground);
}

}  // namespace

EqualWindowLargeWidgetLayout::EqualWindowLargeWidgetLayout(const ProviderWidgetContent& data,
                                                           const WidgetRenderEnvironment& environment, Date now,
                                                           QWidget* parent)
    : ProviderWidgetSurface(data, environment, Watermark{data.item().provider, 0.06, std::nullopt}, parent) {
    const UsageWidgetPalette palette = WidgetStyle::palette(data, environment);
    const QColor foreground = WidgetStyle::color(palette.foreground);
    const QColor secondary = WidgetStyle::color(palette.secondary);
    const QColor divider = WidgetStyle::withOpacity(secondary, 0.3);
    auto* stack = contentLayout();
    stack->setSpacing(14);
    stack->addWidget(new ProviderWidgetHeader(data, environment, now, false, false));
    for (const auto& metric : data.metrics) {
        // The choice depends on the id and not on the position: a first band with another id gets
        // a divider directly under the header, while a weekly band gets none wherever it stands.
        if (metric.id != "weekly") stack->addWidget(new WidgetDivider(divider));
        auto* band = new QWidget;
        auto* l = new QVBoxLayout(band);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        // Label and stretch both take the free width, so the figure stays at the right edge with
        // or without a label.
        if (QWidget* label = bandLabel(metric, data, environment, foreground, WidgetStyle::color(palette.background)))
            top->addWidget(label, 1, Qt::AlignBottom);
        else
            top->addStretch(1);
        top->addWidget(new WidgetMetricValue(metric, data.entry.highlightMetric, WidgetStyle::font(44, QFont::Bold),
                                             foreground, environment.locale),
                       0, Qt::AlignBottom);
        l->addLayout(top);
        l->addWidget(new WidgetMetricBar(metric, data, environment, 18));
        // Adds to the layout's spacing of 6, so the reset line stands 8 below the meter.
        l->addSpacing(2);
        l->addWidget(new WidgetMetricReset(metric.resetAt, 10, QFont::Medium, secondary, environment,
                                           kLargeWindowResetLabelStyle));
        // The title is set here for screen readers even when the band shows a note instead, or no
        // label at all.
        band->setAccessibleName(WidgetStyle::title(metric.title));
        stack->addWidget(band, 1, Qt::AlignVCenter);
    }
    // The badge and its divider are added without stretch, so they keep their own height and the
    // bands share the rest.
    if (data.resetCredits) {
        stack->addWidget(new WidgetDivider(divider));
        stack->addWidget(new WidgetResetCredits(*data.resetCredits, foreground));
    }
}

}  // namespace tallimo
