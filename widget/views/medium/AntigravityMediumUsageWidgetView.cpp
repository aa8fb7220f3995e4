/*
 * Turns an entry into Antigravity content, groups its metrics into pools and builds one row per
 * pool, with rings on the left and a text legend on the right. Without pools the constructor hands
 * the same content to the general ring layout and stops. The static helpers decide which window
 * leads a pool, what colour a window gets and how it is abbreviated; rings and legend share the
 * colour helper, so a legend dot matches its ring.
 */
#include "widget/views/medium/AntigravityMediumUsageWidgetView.h"

#include <QVBoxLayout>

#include "widget/views/WidgetConcentricRings.h"
#include "widget/views/WidgetDot.h"
#include "widget/views/WidgetMetricReset.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widget/views/medium/MediumWidgetMetricRingLayout.h"

namespace tallimo {
namespace {

// Applied to the tint only when a pool has both windows; a weekly window on its own keeps the full
// tint.
constexpr double kWeeklyOpacity = 0.55;

// The row is created without a parent. The caller has to add it to a layout, which then gives it
// one and with it an owner.
QWidget* poolRow(const AntigravityWidgetPool& pool, const ProviderWidgetContent& content,
                 const WidgetRenderEnvironment& env) {
    const UsageWidgetPalette palette = WidgetStyle::palette(content, env);
    const QColor foreground = WidgetStyle::color(palette.foreground);
    const QColor secondary = WidgetStyle::color(palette.secondary);
    const QColor tint = WidgetStyle::tint(content.item().provider, env);
    const auto preference = content.entry.highlightMetric;
    // Null when the pool has neither window; the ring list then stays empty and no figure is put
    // in the centre, so both uses below check it.
    const WidgetMetric* primary = AntigravityMediumUsageWidgetView::primary(pool);

    auto* row = new QWidget;
    row->setAccessibleName(WidgetStyle::text(pool.name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    std::vector<WidgetConcentricRings::Ring> rings;
    if (primary)
        rings.push_back({meterFraction(preference, primary->usedPercent),
                         AntigravityMediumUsageWidgetView::ringColor(pool, *primary, tint),
                         6,
                         3,
                         std::nullopt,
                         {}});
    // Needs both windows: in a weekly-only pool `primary` is already the weekly metric, and
    // testing `weekly` alone would draw it twice.
    if (pool.session && pool.weekly)
        rings.push_back({meterFraction(preference, pool.weekly->usedPercent),
                         AntigravityMediumUsageWidgetView::ringColor(pool, *pool.weekly, tint),
                         5,
                         13,
                         std::nullopt,
                         {}});
    auto* pair = new WidgetConcentricRings(std::move(rings), WidgetStyle::color(palette.track), 72);
    // The centre figure belongs to the outer ring's window and uses the same preference as the
    // ring's fraction, so arc and number tell the same thing.
    if (primary) {
        auto* value =
            new WidgetMetricValue(*primary, preference, WidgetStyle::font(15, QFont::DemiBold), foreground, env.locale);
        value->setAlignment(Qt::AlignCenter);
        pair->setCenter(value, 34);
    }
    layout->addWidget(pair, 0, Qt::AlignVCenter);

    auto* legend = new QVBoxLayout;
    legend->setSpacing(6);
    legend->addWidget(new WidgetText(WidgetStyle::text(pool.name), WidgetStyle::font(12, QFont::DemiBold), foreground));
    // Goes over the pool's own metrics rather than `primary`, so the legend also names the window
    // that has no figure in the centre.
    for (const WidgetMetric& metric : pool.metrics()) {
        auto* line = new QVBoxLayout;
        line->setSpacing(1);
        auto* top = new WidgetBaselineRow(4);
        top->addWidget(new WidgetDot(5, AntigravityMediumUsageWidgetView::ringColor(pool, metric, tint)));
        auto* label = new WidgetText(AntigravityMediumUsageWidgetView::shortLabel(metric),
                                     WidgetStyle::font(10, QFont::Medium), secondary);
        // The visible label is just "5h" or "W", so screen readers get the metric's full title
        // instead.
        label->setAccessibleName(WidgetStyle::title(metric.title));
        top->addWidget(label);
        top->addWidget(
            new WidgetMetricValue(metric, preference, WidgetStyle::font(12, QFont::DemiBold), foreground, env.locale));
        top->addStretch(1);
        line->addLayout(top);
        auto* reset = new WidgetMetricReset(metric.resetAt, 9, QFont::Medium, secondary, env);
        // The left margin of 9 is the dot's 5 plus the row's 4, which puts the reset text under
        // the label rather than under the dot. Change the three together.
        reset->setContentsMargins(9, 0, 0, 0);
        line->addWidget(reset);
        legend->addLayout(line);
    }
    layout->addLayout(legend, 1);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return row;
}

}  // namespace

AntigravityMediumUsageWidgetView::AntigravityMediumUsageWidgetView(const UsageEntry& entry,
                                                                   const WidgetRenderEnvironment& environment, Date now,
                                                                   QWidget* parent)
    : ProviderMediumUsageWidgetView(ProviderWidgetContent::buildAntigravity(entry), environment, now, {}, parent) {
    // An empty result takes the fallback and returns early; otherwise an empty row would be added
    // and the widget would show no usage.
    const auto pools = AntigravityWidgetPool::makePools(content().metrics);
    if (pools.empty()) {
        contentLayout()->addWidget(new MediumWidgetMetricRingLayout(content(), environment), 1);
        return;
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    // Every pool gets the same stretch of 1, so two pools share the width evenly and a single one
    // takes all of it.
    for (const auto& pool : pools) row->addWidget(poolRow(pool, content(), environment), 1, Qt::AlignVCenter);
    contentLayout()->addLayout(row, 1);
}

// The session window wins when both exist. The result points into `pool`, so it is valid only
// while that pool lives and its windows are left unchanged.
const WidgetMetric* AntigravityMediumUsageWidgetView::primary(const AntigravityWidgetPool& pool) {
    if (pool.session) return &*pool.session;
    return pool.weekly ? &*pool.weekly : nullptr;
}

QColor AntigravityMediumUsageWidgetView::ringColor(const AntigravityWidgetPool& pool, const WidgetMetric& metric,
                                                   const QColor& tint) {
    // The weekly window is recognised by its id, not its address, so a copy of the metric, such as
    // one from `metrics()`, is matched too.
    const bool lighter = pool.session && pool.weekly && metric.id == pool.weekly->id;
    return lighter ? WidgetStyle::withOpacity(tint, kWeeklyOpacity) : tint;
}

// Looks at the last two characters of the id: one ending in "5h" gives "5h", anything else "W".
// The size test must come first, because for a one-character id the unsigned `size() - 2` would
// wrap round and `compare` would throw.
QString AntigravityMediumUsageWidgetView::shortLabel(const WidgetMetric& metric) {
    const bool fiveHours = metric.id.size() >= 2 && metric.id.compare(metric.id.size() - 2, 2, "5h") == 0;
    return fiveHours ? QStringLiteral("5h") : QStringLiteral("W");
}

}  // namespace tallimo
