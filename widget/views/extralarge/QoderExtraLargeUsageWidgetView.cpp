/*
 * Draws Qoder's usage as up to two halves below the header: a column for the overall share and a
 * stack of quota rows, with an optional footer at the bottom. The public constructor builds the
 * content, and the private one decides about each half through the two static functions, which
 * read the usage of the entry's first item. Either half can be missing, in which case the other
 * takes the whole width.
 */
#include "widget/views/extralarge/QoderExtraLargeUsageWidgetView.h"

#include <QVBoxLayout>

#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/QoderWidgetMetric.h"
#include "widget/views/WidgetStyle.h"

namespace tallimo {
namespace {

// The static empty optional gives an entry without items something to refer to, so callers need no
// separate check. Otherwise the reference points into the entry and is valid only as long as that
// is.
const std::optional<QoderUsage>& usageOf(const UsageEntry& entry) {
    static const std::optional<QoderUsage> none;
    return entry.items.empty() ? none : entry.items.front().snapshot.qoderUsage;
}

}  // namespace

std::optional<WidgetMetric> QoderExtraLargeUsageWidgetView::overallMetric(const UsageEntry& entry) {
    const auto& usage = usageOf(entry);
    // A usage can be present without its percentage; both tests are needed before the metric is
    // filled.
    if (!usage || !usage->usedPercent) return std::nullopt;
    return WidgetMetric{"overall", "Credits", usage->usedPercent, {}, {}, {}, {}};
}

bool QoderExtraLargeUsageWidgetView::showsQuotaRows(const UsageEntry& entry) {
    const auto& usage = usageOf(entry);
    // A missing usage still answers true, so the rows then depend on the content's metrics alone.
    // A usage with two quotas gives true, one with an empty list false.
    return !usage || !usage->quotas.empty();
}

QoderExtraLargeUsageWidgetView::QoderExtraLargeUsageWidgetView(const UsageEntry& entry,
                                                               const WidgetRenderEnvironment& environment, Date now,
                                                               QWidget* parent)
    : QoderExtraLargeUsageWidgetView(ProviderWidgetContent::buildQoder(entry, environment.locale), environment, now,
                                     parent) {}

QoderExtraLargeUsageWidgetView::QoderExtraLargeUsageWidgetView(const ProviderWidgetContent& data,
                                                               const WidgetRenderEnvironment& environment, Date now,
                                                               QWidget* parent)
    : ProviderWidgetSurface(data, environment, Watermark{UsageProvider::qoder, 0.08, std::nullopt}, parent) {
    auto* stack = contentLayout();
    stack->setSpacing(16);
    stack->addWidget(new ProviderWidgetHeader(data, environment, now, true, false));
    auto* row = new QHBoxLayout;
    row->setSpacing(32);
    // With both halves present, the equal stretch of 1 and 1 splits the row's width evenly.
    if (const auto overall = overallMetric(data.entry))
        row->addWidget(new QoderWidgetMetricColumn(*overall, data, environment, 72), 1, Qt::AlignVCenter);
    if (showsQuotaRows(data.entry)) {
        auto* rows = new QVBoxLayout;
        rows->setSpacing(16);
        for (const auto& metric : data.metrics)
            rows->addWidget(new QoderWidgetMetricRow(metric, data, environment, 36, false), 1, Qt::AlignVCenter);
        row->addLayout(rows, 1);
    }
    stack->addLayout(row, 1);
    const QColor secondary = WidgetStyle::color(WidgetStyle::palette(data, environment).secondary);
    // The footer may be null and is then left out. It is added without stretch, so the row above
    // takes the spare height.
    if (QWidget* footer = QoderWidgetFooter::make(data.entry, secondary, environment)) stack->addWidget(footer);
}

}  // namespace tallimo
