/*
 * Chooses and builds the small widget for a usage entry. smallWidgetViewKind maps the entry to a
 * kind, and makeSmallUsageWidgetView builds the provider's content for that kind and hands it to a
 * dedicated view class or to one of the local builders. Those builders share a pattern: a
 * ProviderWidgetSurface, usually a header, then blocks in its content layout that divide the
 * height by stretch factors. Some kinds branch again on whether a session percentage exists or on
 * how many metrics the content holds. The finished widget has no parent, so the caller must take
 * ownership.
 */
#include "widget/views/small/SmallUsageWidgetView.h"
#include "core/platform/Localization.h"

#include <QFontMetricsF>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/platform/Text.h"
#include "ui/components/WidgetSegmentedScale.h"
#include "widget/content/WidgetDateTexts.h"
#include "widget/views/ClassicWatermarkSingleWidgetLayout.h"
#include "widget/views/MiniMaxWidgetMetric.h"
#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/ProviderWidgetSurface.h"
#include "widget/views/QoderWidgetMetric.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widget/views/small/DeepSeekUsageWidgetView.h"
#include "widget/views/small/DualWindowSmallUsageWidgetView.h"
#include "widget/views/small/MultiProviderSmallUsageWidgetView.h"
#include "widget/views/small/OpenCodeGoSmallUsageWidgetView.h"

namespace tallimo {
namespace {

// Puts a widget into a plain container without margins; the container becomes its parent.
QWidget* wrap(QWidget* inner) {
    auto* outer = new QWidget;
    auto* l = new QVBoxLayout(outer);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(inner);
    return outer;
}

// The usual faint mark at 0.04; an absent `original` is passed on as absent, leaving the colouring
// to the surface.
ProviderWidgetSurface::Watermark watermarkOf(const ProviderWidgetContent& content, std::optional<bool> original = {}) {
    return {content.item().provider, 0.04, original};
}

// The surface with the compact header and one full block per window, sharing the height.
QWidget* metricList(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, Date now,
                    ProviderWidgetSurface::Watermark watermark, double fontSize, bool compact) {
    auto* surface = new ProviderWidgetSurface(content, env, watermark);
    auto* stack = surface->contentLayout();
    stack->setSpacing(6);
    stack->addWidget(new ProviderWidgetHeader(content, env, now, true, true));
    for (const auto& metric : content.metrics) {
        // Stretches above and below centre the block in its cell, and the equal factor given to
        // each cell divides the height evenly. With no metrics only the header is shown.
        auto* cell = new QVBoxLayout;
        cell->addStretch(1);
        cell->addWidget(new MiniMaxWidgetMetric(metric, content, env, fontSize, compact));
        cell->addStretch(1);
        stack->addLayout(cell, 1);
    }
    return surface;
}

// Codex without a session window, and Grok: the weekly window alone, large.
QWidget* singleWindow(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, Date now,
                      RgbColor tint) {
    const UsageSnapshot& s = content.item().snapshot;
    const auto pref = content.entry.highlightMetric;
    const UsageWidgetPalette palette = WidgetStyle::palette(content, env);
    auto* surface = new ProviderWidgetSurface(content, env, std::nullopt);
    // Filled by position like the same layout in DualWindowSmallUsageWidgetView, so a field added
    // to the struct must be added in both places. The closing true is the flag that view takes
    // from showsResetCount.
    surface->contentLayout()->addWidget(new ClassicWatermarkSingleWidgetLayout(
        {content.item().provider, false, WidgetStyle::text(updatedText(s.updatedAt, env.locale, now)),
         WidgetMetricValue::percentText(s.usedPercent, pref, textLocale("Weekly", env.locale)),
         WidgetMetricValue::percentText(s.usedPercent, UsageDisplayPreference::remaining,
                                        textLocale("Remaining", env.locale)),
         WidgetMetricValue::percentText(s.usedPercent, UsageDisplayPreference::used, textLocale("Used", env.locale)),
         WidgetStyle::text(resetText(s.resetAt, textLocale("Reset at", env.locale), env.timeZone, env.entryDate)),
         s.resetCredits, meterFraction(pref, s.usedPercent), WidgetStyle::color(tint),
         SmallWidgetLayoutPalette::from(palette), true}));
    return surface;
}

QFont scaleRowLabelFont() { return WidgetStyle::font(9.5, QFont::DemiBold); }

// The width of the scale rows' label column: 42 px, or as wide as the longest label needs at the
// legible size (up to 56 px), so "Grok Bot" is neither shrunk to a smudge nor elided.
int scaleRowLabelWidth(const std::vector<WidgetMetric>& metrics) {
    // Measures the translated titles, so the column follows the language in use. An empty list
    // leaves the width at 0, which the clamp raises to 42.
    const QFontMetricsF measure(WidgetText::legible(scaleRowLabelFont()));
    double widest = 0;
    for (const auto& metric : metrics)
        widest = std::max(widest, measure.horizontalAdvance(WidgetStyle::title(metric.title)));
    // Rounds up before clamping so that a fraction of a pixel is not cut off: 47.3 gives 48, 30
    // gives 42, and 63.2 becomes 64 and then 56.
    return std::clamp(int(std::ceil(widest)), 42, 56);
}

// A label, a segmented scale and the figure of one window.
QWidget* scaleRow(const WidgetMetric& metric, const ProviderWidgetContent& content, const WidgetRenderEnvironment& env,
                  bool antigravity, int labelWidth = 42) {
    const UsageWidgetPalette palette = WidgetStyle::palette(content, env);
    const QColor fg = WidgetStyle::color(palette.foreground);
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    // True for ids ending in "5h". The length test must come first: the size is unsigned, so for a
    // shorter id size() - 2 would wrap to a huge position and compare would throw.
    const bool shortWindow = metric.id.size() >= 2 && metric.id.compare(metric.id.size() - 2, 2, "5h") == 0;
    // Antigravity rows stand under a pool name, so a short window tag is enough; other rows carry
    // the metric's own translated title.
    auto* label = antigravity ? new WidgetText(shortWindow ? "5h" : "W", WidgetStyle::font(9, QFont::Medium),
                                               WidgetStyle::color(palette.secondary))
                              : new WidgetText(WidgetStyle::title(metric.title), scaleRowLabelFont(),
                                               WidgetStyle::withOpacity(fg, 0.82));
    label->setMinimumScaleFactor(0.8);
    // A fixed label width makes the scales of stacked rows start at the same x. Antigravity
    // ignores the labelWidth argument and uses 14, which fits its one or two characters.
    label->setFixedWidth(antigravity ? 14 : labelWidth);
    l->addWidget(label);
    WidgetSegmentedScaleValues v;
    // The scale and the figure to its right are given the same preference, so both follow the
    // entry's choice of used or remaining.
    v.progress = meterFraction(content.entry.highlightMetric, metric.usedPercent);
    v.tint = WidgetStyle::tint(content.item().provider, env);
    v.foreground = fg;
    v.secondary = WidgetStyle::color(palette.secondary);
    v.tickHeight = antigravity ? 7 : 8;
    v.labelHeight = 12;
    v.labelFont = WidgetStyle::font(8, QFont::Medium);
    auto* scale = new WidgetSegmentedScale(v);
    scale->setFixedHeight(antigravity ? 7 : 8);
    scale->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    l->addWidget(scale, 1);
    auto* value = new WidgetMetricValue(metric, content.entry.highlightMetric, WidgetStyle::font(12, QFont::DemiBold),
                                        fg, env.locale);
    value->setMinimumScaleFactor(0.7);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The fixed figure width lines up the right ends of the scales. In a row 130 wide with a label
    // of 42, the scale gets 130 - 42 - 34 - 2 × 6 = 42.
    value->setFixedWidth(antigravity ? 32 : 34);
    l->addWidget(value);
    // Assistive tools get the metric's full title even where the visible label is only "5h" or
    // "W", with the displayed figure as the description.
    row->setAccessibleName(WidgetStyle::title(metric.title));
    row->setAccessibleDescription(value->WidgetText::text());
    return row;
}

// Command Code and Cursor: the first window as a block, the others as scale rows under it.
void featuredStack(QVBoxLayout* stack, const ProviderWidgetContent& content, const std::vector<WidgetMetric>& shown,
                   const WidgetRenderEnvironment& env, Date now) {
    // Expects `shown` in display order, since its first element becomes the large block. An empty
    // list leaves the header alone.
    stack->setSpacing(6);
    stack->addWidget(new ProviderWidgetHeader(content, env, now, true, true));
    if (!shown.empty()) {
        // A lone window gets the larger figure size of 44. With rows below, the block drops to 34
        // and passes an explicit 14 as its last argument, leaving height for the list.
        const bool rows = shown.size() > 1;
        auto* cell = new QVBoxLayout;
        cell->addStretch(1);
        cell->addWidget(new MiniMaxWidgetMetric(shown.front(), content, env, rows ? 34 : 44, false,
                                                rows ? std::optional<double>(14) : std::nullopt));
        cell->addStretch(1);
        stack->addLayout(cell, 1);
    }
    if (shown.size() > 1) {
        auto* list = new QVBoxLayout;
        list->setSpacing(5);
        // Measures from the second metric on, because the first is drawn as a block and its title
        // must not widen the label column. One width is shared by the whole list.
        const int labelWidth = scaleRowLabelWidth({shown.begin() + 1, shown.end()});
        for (std::size_t i = 1; i < shown.size(); ++i)
            list->addWidget(scaleRow(shown[i], content, env, false, labelWidth));
        // Without a stretch factor the list keeps its natural height, and the block above absorbs
        // what is left.
        stack->addLayout(list);
    }
}

QWidget* commandCode(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, Date now) {
    // Command Code passes its metrics on unfiltered, unlike the cursor builder below.
    auto* surface = new ProviderWidgetSurface(content, env, watermarkOf(content));
    featuredStack(surface->contentLayout(), content, content.metrics, env, now);
    return surface;
}

QWidget* cursor(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, Date now) {
    std::vector<WidgetMetric> shown;
    // Metrics without a percentage are dropped: from 40, none and 10, the 40 becomes the block and
    // the 10 the single row beneath it.
    for (const auto& m : content.metrics)
        if (m.usedPercent) shown.push_back(m);
    // When no metric has a percentage, the first is kept anyway, so the widget shows more than its
    // header.
    if (shown.empty() && !content.metrics.empty()) shown.push_back(content.metrics.front());
    // The Cursor mark behind the content: 104 square, in the standard palette's secondary colour.
    auto* surface =
        new ProviderWidgetSurface(content, env, ProviderWidgetSurface::Watermark{content.item().provider, 0.16, false});
    featuredStack(surface->contentLayout(), content, shown, env, now);
    return surface;
}

QWidget* antigravity(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, Date now) {
    auto* surface = new ProviderWidgetSurface(content, env, watermarkOf(content));
    auto* stack = surface->contentLayout();
    stack->setSpacing(6);
    stack->addWidget(new ProviderWidgetHeader(content, env, now, true, true));
    // A single metric skips the pools and is shown as one large block, as in featuredStack.
    if (content.metrics.size() == 1) {
        auto* cell = new QVBoxLayout;
        cell->addStretch(1);
        cell->addWidget(new MiniMaxWidgetMetric(content.metrics.front(), content, env, 44, false));
        cell->addStretch(1);
        stack->addLayout(cell, 1);
        return surface;
    }
    // The same 0.82 opacity that scaleRow uses for its full titles, so pool names match the labels
    // of other widgets.
    const QColor title =
        WidgetStyle::withOpacity(WidgetStyle::color(WidgetStyle::palette(content, env).foreground), 0.82);
    // Each pool forms one centred block of its name and a scale row per metric. Blocks share the
    // height equally, however many rows each one holds.
    for (const auto& pool : AntigravityWidgetPool::makePools(content.metrics)) {
        auto* block = new QVBoxLayout;
        block->setSpacing(3);
        block->addStretch(1);
        block->addWidget(new WidgetText(WidgetStyle::text(pool.name), WidgetStyle::font(9.5, QFont::DemiBold), title));
        for (const auto& metric : pool.metrics()) block->addWidget(scaleRow(metric, content, env, true));
        block->addStretch(1);
        stack->addLayout(block, 1);
    }
    return surface;
}

// Qoder: one quota as a large gauge, two as scale blocks, otherwise the credit column or rows.
QWidget* qoder(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, Date now) {
    auto* surface =
        new ProviderWidgetSurface(content, env, ProviderWidgetSurface::Watermark{content.item().provider, 0.08, {}});
    auto* stack = surface->contentLayout();
    const auto& metrics = content.metrics;
    // Adds a block centred in an equal share of the height. It appends to the stack at once, so
    // the header has to be added before the first call.
    const auto filling = [&](QWidget* block) {
        auto* cell = new QVBoxLayout;
        cell->addStretch(1);
        cell->addWidget(block);
        cell->addStretch(1);
        stack->addLayout(cell, 1);
    };
    // One metric with a percentage is finished here. A single metric without one falls through to
    // the column layout further down.
    if (metrics.size() == 1 && metrics.front().usedPercent) {
        stack->setSpacing(12);
        stack->addWidget(new ProviderWidgetHeader(content, env, now, true, false));
        filling(new MiniMaxWidgetMetric(metrics.front(), content, env, 42, false));
        return surface;
    }
    stack->setSpacing(6);
    // The size test comes first, so the two index accesses are reached only when both elements
    // exist.
    const bool twoGauges = metrics.size() == 2 && metrics[0].usedPercent && metrics[1].usedPercent;
    stack->addWidget(new ProviderWidgetHeader(content, env, now, true, twoGauges));
    if (twoGauges) {
        // Copies each metric on purpose: the content is const, and removing the note must not
        // touch it.
        for (WidgetMetric metric : metrics) {
            metric.note.reset();  // the blocks carry the share only
            filling(new MiniMaxWidgetMetric(metric, content, env, 28, true));
        }
    } else if (metrics.size() == 1) {
        filling(new QoderWidgetMetricColumn(metrics.front(), content, env, 36));
    } else {
        // Reached with three or more metrics, or with two of which at least one has no percentage.
        // With none, the loop adds nothing and the header stands alone.
        for (const auto& metric : metrics) filling(new QoderWidgetMetricRow(metric, content, env, 16, true));
    }
    return surface;
}

}  // namespace

// An entry with no items also counts as multi-connection, so front() below is called only when
// there is exactly one item.
SmallWidgetViewKind smallWidgetViewKind(const UsageEntry& entry) {
    if (entry.items.size() != 1) return SmallWidgetViewKind::multiConnection;
    // There is no default label, so a compiler can warn when a new provider is not handled; the
    // return after the switch covers a value that matches no case.
    switch (entry.items.front().provider) {
        case UsageProvider::codex:
            return SmallWidgetViewKind::codex;
        case UsageProvider::claude:
            return SmallWidgetViewKind::claude;
        case UsageProvider::grok:
            return SmallWidgetViewKind::grok;
        case UsageProvider::kimi:
            return SmallWidgetViewKind::kimi;
        case UsageProvider::cursor:
            return SmallWidgetViewKind::cursor;
        case UsageProvider::glm:
            return SmallWidgetViewKind::glm;
        // Two providers share this kind because they share a layout; makeSmallUsageWidgetView
        // looks at the provider again to build the right content.
        case UsageProvider::minimax:
        case UsageProvider::musecode:
            return SmallWidgetViewKind::minimax;
        case UsageProvider::qoder:
            return SmallWidgetViewKind::qoder;
        case UsageProvider::deepseek:
            return SmallWidgetViewKind::deepseekWallet;
        case UsageProvider::opencodego:
            return SmallWidgetViewKind::opencodego;
        case UsageProvider::commandcode:
            return SmallWidgetViewKind::commandcode;
        case UsageProvider::antigravity:
            return SmallWidgetViewKind::antigravity;
    }
    return SmallWidgetViewKind::multiConnection;
}

QWidget* makeSmallUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& env, Date now) {
    // The empty snapshot stands in when there are no items, since front() on an empty list is
    // undefined. Such an entry goes to the multi-connection view, which does not use this
    // snapshot.
    const UsageSnapshot& s = entry.items.empty() ? UsageSnapshot::empty() : entry.items.front().snapshot;
    switch (smallWidgetViewKind(entry)) {
        case SmallWidgetViewKind::multiConnection:
            return new MultiProviderSmallUsageWidgetView(entry, env, now);
        case SmallWidgetViewKind::codex: {
            const auto content = ProviderWidgetContent::buildCodex(entry);
            // The content is built before this test because both layouts need it. The 156 / 255.0
            // is a floating-point division, about 0.61; with two integers it would be 0.
            if (!s.sessionUsedPercent) return singleWindow(content, env, now, RgbColor{0.2, 156 / 255.0, 1.0, 1});
            return metricList(content, env, now, watermarkOf(content), 28, true);
        }
        case SmallWidgetViewKind::claude: {
            // A missing session percentage also makes the dual-window view choose its one-window
            // layout, so from here the claude style leads only to that layout. With a session
            // figure the metric list is used, and the same holds for kimi below.
            if (!s.sessionUsedPercent)
                return new DualWindowSmallUsageWidgetView(entry, DualWindowSmallWidgetStyle::claude(), env, now);
            const auto content = ProviderWidgetContent::buildClaude(entry, env.locale);
            return metricList(content, env, now, watermarkOf(content), 28, true);
        }
        case SmallWidgetViewKind::grok:
            return singleWindow(ProviderWidgetContent::buildGrok(entry), env, now,
                                RgbColor::hsb(222 / 360.0, 0.9, 1.0));
        case SmallWidgetViewKind::kimi: {
            if (!s.sessionUsedPercent)
                return new DualWindowSmallUsageWidgetView(entry, DualWindowSmallWidgetStyle::kimi(s), env, now);
            const auto content = ProviderWidgetContent::buildKimi(entry);
            // Passing false keeps the watermark out of its original colours, matching what the
            // kimi style sets for the one-window case.
            return metricList(content, env, now, watermarkOf(content, false), 28, true);
        }
        case SmallWidgetViewKind::glm:
            // No session test is needed here, because the view itself chooses between one and two
            // windows.
            return new DualWindowSmallUsageWidgetView(entry, DualWindowSmallWidgetStyle::glm(), env, now);
        case SmallWidgetViewKind::minimax: {
            const auto content = entry.items.front().provider == UsageProvider::musecode
                                     ? ProviderWidgetContent::buildMuseCode(entry)
                                     : ProviderWidgetContent::buildMiniMax(entry);
            // One metric gives size 44 and the full form, two or more give 28 and the compact
            // form.
            const bool several = content.metrics.size() >= 2;
            return metricList(content, env, now, watermarkOf(content), content.metrics.size() == 1 ? 44 : 28, several);
        }
        case SmallWidgetViewKind::cursor:
            return cursor(ProviderWidgetContent::buildCursor(entry), env, now);
        case SmallWidgetViewKind::commandcode:
            return commandCode(ProviderWidgetContent::buildCommandCode(entry), env, now);
        case SmallWidgetViewKind::antigravity:
            return antigravity(ProviderWidgetContent::buildAntigravity(entry), env, now);
        case SmallWidgetViewKind::deepseekWallet:
            // This view takes no `now`, unlike the others built here.
            return new DeepSeekUsageWidgetView(entry, env);
        case SmallWidgetViewKind::qoder:
            return qoder(ProviderWidgetContent::buildQoder(entry, env.locale), env, now);
        case SmallWidgetViewKind::opencodego:
            return new OpenCodeGoSmallUsageWidgetView(entry, env, now);
    }
    // Reached only for a kind that no case handles; the caller then gets an empty widget instead
    // of null.
    return wrap(new QWidget);
}

}  // namespace tallimo
