/*
 * Builds the widget tree of one medium widget from a usage entry. mediumWidgetViewKind picks the
 * layout from the number of connections and, when there is one, from its service.
 * makeMediumUsageWidgetView then builds the content and, except for the DeepSeek wallet, which is
 * a view of its own, fills a ProviderWidgetSurface: header first, then bars, rings or a row of
 * metrics, so the order of the add calls is the order on screen. An entry without exactly one
 * connection goes to multiConnection instead, which builds separate content for each connection
 * and sets the linked blocks side by side.
 */
#include "quorvel/views/medium/MediumUsageWidgetView.h"

#include <QVBoxLayout>

#include "quorvel/content/ProviderWidgetContent.h"
#include "quorvel/views/MiniMaxWidgetMetric.h"
#include "quorvel/views/ProviderWidgetHeader.h"
#include "quorvel/views/ProviderWidgetSurface.h"
#include "quorvel/views/QoderWidgetMetric.h"
#include "quorvel/views/WidgetDivider.h"
#include "quorvel/views/WidgetMetricBar.h"
#include "quorvel/views/WidgetMetricReset.h"
#include "quorvel/views/WidgetMetricRing.h"
#include "quorvel/views/WidgetMetricValue.h"
#include "quorvel/views/WidgetResetCredits.h"
#include "quorvel/views/WidgetStyle.h"
#include "quorvel/views/WidgetText.h"
#include "quorvel/views/small/DeepSeekUsageWidgetView.h"

namespace tallimo {
namespace {

QColor secondaryOf(const ProviderWidgetContent& c, const WidgetRenderEnvironment& env) {
    return WidgetStyle::color(WidgetStyle::palette(c, env).secondary);
}
QColor foregroundOf(const ProviderWidgetContent& c, const WidgetRenderEnvironment& env) {
    return WidgetStyle::color(WidgetStyle::palette(c, env).foreground);
}

// Title, figure, bar, reset line and note of one window.
QWidget* metricColumn(const WidgetMetric& metric, const ProviderWidgetContent& content,
                      const WidgetRenderEnvironment& env, double valueSize) {
    auto* column = new QWidget;
    auto* l = new QVBoxLayout(column);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    auto* title = new WidgetText(WidgetStyle::title(metric.title), WidgetStyle::font(10, QFont::DemiBold),
                                 secondaryOf(content, env));
    title->setMinimumScaleFactor(0.8);
    l->addWidget(title);
    l->addWidget(new WidgetMetricValue(metric, content.entry.highlightMetric, WidgetStyle::font(valueSize, QFont::Bold),
                                       foregroundOf(content, env), env.locale));
    l->addWidget(new WidgetMetricBar(metric, content, env, 8));
    l->addWidget(new WidgetMetricReset(metric.resetAt, 10, QFont::Medium, secondaryOf(content, env), env));
    if (metric.note) {
        // The note takes the metric's own tint when it has one and the palette's foreground
        // otherwise. It is added last, so a column without a note just ends at its reset line.
        auto* note = new WidgetText(WidgetStyle::text(*metric.note), WidgetStyle::font(8, QFont::Medium),
                                    metric.includedTint ? WidgetStyle::color(*metric.includedTint) : foregroundOf(content, env));
        note->setMinimumScaleFactor(0.7);
        l->addWidget(note);
    }
    // Expanding lets neighbouring columns share the row's width through their equal stretch, while
    // the height stays what the content asks for.
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return column;
}

// One metric gets a layout of its own, with the figure, title and reset time on one line above a
// full-width bar. Any other count puts metricColumn widgets side by side; with no metrics the row
// is empty but still takes the space under the header.
void barLayout(QVBoxLayout* stack, const ProviderWidgetContent& content, const WidgetRenderEnvironment& env) {
    if (content.metrics.size() == 1) {
        const auto& metric = content.metrics.front();
        auto* cell = new QVBoxLayout;
        cell->setSpacing(8);
        // This stretch and the equal one after the bar centre the pair vertically in the space
        // left by the header.
        cell->addStretch(1);
        auto* top = new WidgetBaselineRow(6);
        top->addWidget(new WidgetMetricValue(metric, content.entry.highlightMetric, WidgetStyle::font(28, QFont::Bold),
                                             foregroundOf(content, env), env.locale));
        top->addWidget(new WidgetText(WidgetStyle::title(metric.title), WidgetStyle::font(10, QFont::DemiBold),
                                      secondaryOf(content, env)));
        // The stretch pushes the reset time to the trailing edge, and the fixed 8 points keep it
        // off the title when the stretch has shrunk to nothing.
        top->addStretch(1);
        top->addSpacing(8);
        auto* reset = new WidgetMetricReset(metric.resetAt, 10, QFont::Medium, secondaryOf(content, env), env);
        // Maximum keeps the reset text from growing past its size hint, so the spare width goes to
        // the stretch before it.
        reset->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        top->addWidget(reset);
        cell->addLayout(top);
        cell->addWidget(new WidgetMetricBar(metric, content, env, 8));
        cell->addStretch(1);
        stack->addLayout(cell, 1);
        return;
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    // Top alignment keeps titles, figures and bars level across the columns when one of them has a
    // note and its neighbour has none.
    for (const auto& metric : content.metrics) row->addWidget(metricColumn(metric, content, env, 28), 1, Qt::AlignTop);
    stack->addLayout(row, 1);
}

// Sizes the rings from the widget family's dimensions instead of from the live layout, because the
// widgets have not been laid out yet when they are built.
void ringLayout(QVBoxLayout* stack, const ProviderWidgetContent& content, const WidgetRenderEnvironment& env) {
    const WidgetSize size = widgetSize(env.family);
    // The area under the header: the widget less its margins, the header and the stack's spacing.
    const double width = size.width - 2.0 * env.contentMargin;
    // The 8 is the spacing the callers set on the content layout, so the two must change together.
    // A widget 170 points high with a margin of 16 leaves 170 - 32 - 18 - 8 = 112.
    const double height = size.height - 2.0 * env.contentMargin - 18 - 8;
    const int n = int(content.metrics.size());
    // One side length is worked out for the whole row, so the rings come out equal whatever their
    // metrics hold.
    const int side = WidgetMetricRing::side(width, height, n);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    for (const auto& metric : content.metrics) {
        auto* item = new QVBoxLayout;
        item->setSpacing(6);
        item->addWidget(new WidgetMetricRing(metric, content, env, side), 0, Qt::AlignHCenter);
        auto* title = new WidgetText(WidgetStyle::title(metric.title), WidgetStyle::font(11, QFont::DemiBold),
                                     foregroundOf(content, env));
        title->setMinimumScaleFactor(0.75);
        title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        item->addWidget(title);
        auto* labels = new QHBoxLayout;
        // Equal stretches on both sides centre the reset text under its ring.
        labels->addStretch(1);
        labels->addWidget(new WidgetMetricReset(metric.resetAt, 9, QFont::Medium, secondaryOf(content, env), env));
        labels->addStretch(1);
        item->addLayout(labels);
        row->addLayout(item, 1);
    }
    stack->addLayout(row, 1);
}

// Makes the surface with its watermark and header, ready for the caller to add metrics below. The
// object returned is a ProviderWidgetSurface behind a QWidget pointer, which is what makes the
// callers' static_cast to that class valid; returning another type here would break them.
QWidget* surfaceView(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, Date now, double opacity,
                     bool refreshIcon, std::optional<bool> watermarkOriginal = {}) {
    auto* surface = new ProviderWidgetSurface(
        content, env, ProviderWidgetSurface::Watermark{content.item().provider, opacity, watermarkOriginal});
    surface->contentLayout()->setSpacing(8);
    surface->contentLayout()->addWidget(new ProviderWidgetHeader(content, env, now, refreshIcon, false));
    return surface;
}

// Shows the connections as columns of equal width, each with its own header, colours and link. It
// also serves an entry with no connections, where the loop adds nothing and the surface stays
// blank.
QWidget* multiConnection(const UsageEntry& entry, const WidgetRenderEnvironment& env, Date now) {
    // Carries just the entry, with no metrics built, because it is used for the surface and the
    // divider colour and not for any figures.
    ProviderWidgetContent base;
    base.entry = entry;
    auto* surface = new ProviderWidgetSurface(base, env, std::nullopt);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    const QColor divider = WidgetStyle::withOpacity(secondaryOf(base, env), 0.3);
    for (std::size_t i = 0; i < entry.items.size(); ++i) {
        const ProviderUsageItem& item = entry.items[i];
        // The entry is narrowed to this connection first, so the block's palette and metrics come
        // from its own service and not from its neighbours.
        const auto content =
            ProviderWidgetContent::build(ProviderWidgetContent::singleItemEntry(entry, item), env.locale);
        auto* block = new QWidget;
        auto* l = new QVBoxLayout(block);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        l->addWidget(new ProviderWidgetHeader(content, env, now, false, true));
        // The missing credential is tested before the service, so a DeepSeek connection without
        // one shows "Set up" and no amount.
        if (!item.hasToken) {
            l->addWidget(new WidgetText(WidgetStyle::title("Set up"), WidgetStyle::font(11), secondaryOf(content, env)));
        } else if (item.provider == WidgetUsageProvider::deepseek) {
            auto* value = new WidgetText(
                DeepSeekUsageWidgetView::amountText(item.snapshot.deepSeekBalance,
                                                    [](const DeepSeekBalance& b) { return b.total.toDouble(); },
                                                    env.locale),
                WidgetStyle::monospacedDigits(WidgetStyle::font(18, QFont::Bold)), foregroundOf(content, env));
            value->setMinimumScaleFactor(0.5);
            l->addWidget(value);
        } else {
            // Two connections leave room for up to three metrics each, three or more for two. With
            // four metrics and three connections, the first two are shown; with one metric, that
            // one.
            const std::size_t shown = std::min<std::size_t>(content.metrics.size(), entry.items.size() > 2 ? 2 : 3);
            for (std::size_t m = 0; m < shown; ++m)
                l->addWidget(new MiniMaxCompactWidgetMetric(content.metrics[m], content, env, false));
        }
        // Takes up the spare height, so a block with few metrics keeps its header level with the
        // others.
        l->addStretch(1);
        linkWidgetAccount(block, item);
        row->addWidget(block, 1);
        // Dividers go between blocks and not after the last: three connections get two.
        if (i + 1 < entry.items.size()) {
            auto* line = new WidgetDivider(divider);
            // Fixes both the minimum and the maximum size at 1 by 16. The two calls below then
            // free the height alone, so the line grows with the row from at least 16 points while
            // its width stays 1.
            line->setFixedSize(1, 16);
            line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
            line->setMaximumHeight(QWIDGETSIZE_MAX);
            row->addWidget(line);
        }
    }
    surface->contentLayout()->addLayout(row, 1);
    return surface;
}

}  // namespace

// The number of connections is decided before the service is read, which keeps front() away from
// an empty list. No connections and several both give multiConnection.
MediumWidgetViewKind mediumWidgetViewKind(const UsageEntry& entry) {
    if (entry.items.size() != 1) return MediumWidgetViewKind::multiConnection;
    switch (entry.items.front().provider) {
    case WidgetUsageProvider::codex:
    case WidgetUsageProvider::claude:
    case WidgetUsageProvider::glm:
    case WidgetUsageProvider::grok:
    case WidgetUsageProvider::kimi: return MediumWidgetViewKind::bars;
    case WidgetUsageProvider::antigravity:
    case WidgetUsageProvider::commandcode:
    case WidgetUsageProvider::opencodego: return MediumWidgetViewKind::rings;
    case WidgetUsageProvider::cursor: return MediumWidgetViewKind::cursorRings;
    case WidgetUsageProvider::minimax:
    case WidgetUsageProvider::musecode: return MediumWidgetViewKind::miniMaxRow;
    case WidgetUsageProvider::qoder: return MediumWidgetViewKind::qoderColumns;
    case WidgetUsageProvider::deepseek: return MediumWidgetViewKind::deepseekWallet;
    }
    // Reached for a provider value outside the cases above. The switch has no default, so a
    // compiler that warns about unhandled enumerators can point out a newly added service.
    return MediumWidgetViewKind::multiConnection;
}

QWidget* makeMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& env, Date now) {
    const auto content = ProviderWidgetContent::build(entry, env.locale);
    switch (mediumWidgetViewKind(entry)) {
    case MediumWidgetViewKind::multiConnection: return multiConnection(entry, env, now);
    case MediumWidgetViewKind::deepseekWallet: return new DeepSeekUsageWidgetView(entry, env);
    case MediumWidgetViewKind::bars: {
        const bool kimi = entry.items.front().provider == WidgetUsageProvider::kimi;
        // Kimi passes an explicit false for watermarkOriginal; the other bar services leave it
        // unset, so for them the choice stays with the surface.
        auto* view = surfaceView(content, env, now, 0.06, false, kimi ? std::optional<bool>(false) : std::nullopt);
        auto* stack = static_cast<ProviderWidgetSurface*>(view)->contentLayout();
        barLayout(stack, content, env);
        // The credits line is for Grok alone and goes under the bars at its natural width. Resets
        // credited to another service in this group are not shown here.
        if (entry.items.front().provider == WidgetUsageProvider::grok && content.resetCredits)
            stack->addWidget(new WidgetResetCredits(*content.resetCredits, foregroundOf(content, env)), 0, Qt::AlignLeft);
        return view;
    }
    case MediumWidgetViewKind::rings: {
        auto* view = surfaceView(content, env, now, 0.06, false);
        ringLayout(static_cast<ProviderWidgetSurface*>(view)->contentLayout(), content, env);
        return view;
    }
    case MediumWidgetViewKind::cursorRings: {
        // Does the same steps as surfaceView, with a stronger watermark of 0.16 and an explicit
        // false for its original colours. The spacing of 8 is needed here too, since ringLayout
        // counts on it.
        auto* surface =
            new ProviderWidgetSurface(content, env, ProviderWidgetSurface::Watermark{WidgetUsageProvider::cursor, 0.16, false});
        surface->contentLayout()->setSpacing(8);
        surface->contentLayout()->addWidget(new ProviderWidgetHeader(content, env, now, false, false));
        ringLayout(surface->contentLayout(), content, env);
        return surface;
    }
    case MediumWidgetViewKind::miniMaxRow: {
        auto* view = surfaceView(content, env, now, 0.08, true);
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        for (const auto& metric : content.metrics) row->addWidget(new MiniMaxWidgetMetric(metric, content, env, 32, false));
        static_cast<ProviderWidgetSurface*>(view)->contentLayout()->addLayout(row, 1);
        return view;
    }
    case MediumWidgetViewKind::qoderColumns: {
        auto* view = surfaceView(content, env, now, 0.08, true);
        auto* stack = static_cast<ProviderWidgetSurface*>(view)->contentLayout();
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        for (const auto& metric : content.metrics)
            row->addWidget(new QoderWidgetMetricColumn(metric, content, env, 32), 1, Qt::AlignTop);
        stack->addLayout(row, 1);
        // make can return null, and then nothing is added and the columns keep the full height.
        if (QWidget* footer = QoderWidgetFooter::make(entry, secondaryOf(content, env), env)) stack->addWidget(footer);
        return view;
    }
    }
    return multiConnection(entry, env, now);
}

}  // namespace tallimo
