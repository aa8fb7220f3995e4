/*
 * Builds the large usage widget. An entry with exactly one item gets a layout chosen by its
 * provider, while any other count gets one block per connection. The single-item layouts mostly
 * share one pattern: a surface with a header on top, then one cell per metric, where the cells
 * divide the remaining height and centre what they hold. The content is built once from the entry
 * and passed down, except that the connection blocks build their own for each item. The extra
 * large size reuses the same views.
 */
#include "quorvel/views/large/LargeUsageWidgetView.h"

#include <QVBoxLayout>

#include "quorvel/content/ProviderWidgetContent.h"
#include "quorvel/views/MiniMaxWidgetMetric.h"
#include "quorvel/views/ProviderWidgetHeader.h"
#include "quorvel/views/ProviderWidgetSurface.h"
#include "quorvel/views/QoderWidgetMetric.h"
#include "quorvel/views/WidgetDivider.h"
#include "quorvel/views/WidgetMetricBar.h"
#include "quorvel/views/WidgetMetricReset.h"
#include "quorvel/views/WidgetMetricValue.h"
#include "quorvel/views/WidgetResetCredits.h"
#include "quorvel/views/WidgetStyle.h"
#include "quorvel/views/WidgetText.h"
#include "quorvel/views/small/DeepSeekUsageWidgetView.h"

namespace tallimo {
namespace {

struct Colors {
    QColor foreground;
    QColor secondary;
    QColor divider;
};

// The divider is the secondary colour at 30 percent opacity, so it follows the palette of the
// content.
Colors colorsOf(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env) {
    const auto p = WidgetStyle::palette(content, env);
    return {WidgetStyle::color(p.foreground), WidgetStyle::color(p.secondary),
            WidgetStyle::withOpacity(WidgetStyle::color(p.secondary), 0.3)};
}

ProviderWidgetSurface::Watermark watermark(const ProviderWidgetContent& content, double opacity) {
    return {content.item().provider, opacity, std::nullopt};
}

// Adds a cell with stretch factor 1 and a leading stretch. The caller has to add the closing
// stretch after its content; without it the content would sit at the bottom instead of the middle.
// With two such cells, each is given about half of the height that the header and dividers leave.
QVBoxLayout* fillingCell(QVBoxLayout* parent) {
    auto* cell = new QVBoxLayout;
    cell->setSpacing(0);
    parent->addLayout(cell, 1);
    cell->addStretch(1);
    return cell;
}

// Title, big figure, bar and reset line of one window.
QWidget* metricBlock(const WidgetMetric& metric, const ProviderWidgetContent& content, const WidgetRenderEnvironment& env,
                     double titleSize, double valueSize, int barHeight, int spacing, std::optional<QString> label) {
    const Colors c = colorsOf(content, env);
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    auto* top = new WidgetBaselineRow(8);
    if (label) {
        auto* title = new WidgetText(*label, WidgetStyle::font(titleSize, QFont::DemiBold), c.foreground);
        title->setMinimumScaleFactor(0.8);
        top->addWidget(title, 1);
    } else {
        top->addStretch(1);
    }
    // The entry's highlight metric is passed along with the metric, so the figure follows the
    // user's choice of used or left.
    top->addWidget(new WidgetMetricValue(metric, content.entry.highlightMetric, WidgetStyle::font(valueSize, QFont::Bold),
                                         c.foreground, env.locale));
    stack->addLayout(top);
    stack->addWidget(new WidgetMetricBar(metric, content, env, barHeight));
    stack->addWidget(new WidgetMetricReset(metric.resetAt, 10, QFont::Medium, c.secondary, env));
    return block;
}

// Codex, Claude, GLM, Grok, Kimi: one band per window sharing the height, the weekly one unlabelled.
QWidget* equalWindow(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, Date now) {
    const Colors c = colorsOf(content, env);
    auto* surface = new ProviderWidgetSurface(content, env, watermark(content, 0.06));
    auto* stack = surface->contentLayout();
    stack->setSpacing(14);
    // The header has no stretch factor, so it keeps its natural height and the cells take the
    // rest.
    stack->addWidget(new ProviderWidgetHeader(content, env, now, false, false));
    for (const auto& metric : content.metrics) {
        // The weekly window gets no divider above it, wherever it stands in the list. Another
        // window gets one even if it comes first, which then separates it from the header.
        if (metric.id != "weekly") stack->addWidget(new WidgetDivider(c.divider));
        auto* cell = fillingCell(stack);
        auto* band = new QWidget;
        auto* l = new QVBoxLayout(band);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        // A note takes precedence over the title, also for the weekly window. So a weekly window
        // without a note is the one case with nothing on the left.
        if (metric.note) {
            auto* note = new WidgetText(WidgetStyle::text(*metric.note), WidgetStyle::font(11, QFont::Medium),
                                        WidgetStyle::tint(content.item().provider, env));
            top->addWidget(note, 1, Qt::AlignBottom);
        } else if (metric.id != "weekly") {
            top->addWidget(new WidgetText(WidgetStyle::title(metric.title), WidgetStyle::font(14, QFont::DemiBold),
                                          c.foreground),
                           1, Qt::AlignBottom);
        } else {
            // Takes the place of the title, so the figure stays at the right edge.
            top->addStretch(1);
        }
        top->addWidget(new WidgetMetricValue(metric, content.entry.highlightMetric, WidgetStyle::font(44, QFont::Bold),
                                             c.foreground, env.locale),
                       0, Qt::AlignBottom);
        l->addLayout(top);
        l->addWidget(new WidgetMetricBar(metric, content, env, 18));
        // Comes on top of the layout's spacing of 6, so the reset line sits 8 below the bar.
        l->addSpacing(2);
        l->addWidget(new WidgetMetricReset(metric.resetAt, 10, QFont::Medium, c.secondary, env));
        cell->addWidget(band);
        // Balances the leading stretch from fillingCell and so centres the band.
        cell->addStretch(1);
    }
    // The credits are added without a stretch factor, so they stay at the foot and the windows
    // share what is left above.
    if (content.resetCredits) {
        stack->addWidget(new WidgetDivider(c.divider));
        stack->addWidget(new WidgetResetCredits(*content.resetCredits, c.foreground));
    }
    return surface;
}

// The plain variant: a title for every window and no dividers. The caller sets the figure size and
// bar height, because they differ by provider.
QWidget* metricList(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, Date now,
                    double valueSize, int barHeight) {
    auto* surface = new ProviderWidgetSurface(content, env, watermark(content, 0.06));
    auto* stack = surface->contentLayout();
    stack->setSpacing(10);
    stack->addWidget(new ProviderWidgetHeader(content, env, now, false, false));
    for (const auto& metric : content.metrics) {
        auto* cell = fillingCell(stack);
        cell->addWidget(metricBlock(metric, content, env, 14, valueSize, barHeight, 6, WidgetStyle::title(metric.title)));
        cell->addStretch(1);
    }
    return surface;
}

// Built like metricList, but with a stronger watermark, smaller figures and slightly wider gaps.
// It makes its own watermark value because the helper leaves the third field empty.
QWidget* cursorRows(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, Date now) {
    auto* surface =
        new ProviderWidgetSurface(content, env, ProviderWidgetSurface::Watermark{content.item().provider, 0.16, false});
    auto* stack = surface->contentLayout();
    stack->setSpacing(12);
    stack->addWidget(new ProviderWidgetHeader(content, env, now, false, false));
    for (const auto& metric : content.metrics) {
        auto* cell = fillingCell(stack);
        cell->addWidget(metricBlock(metric, content, env, 12, 23, 10, 7, WidgetStyle::title(metric.title)));
        cell->addStretch(1);
    }
    return surface;
}

// Shared by two kinds of view. The flag picks the metric widget and decides whether a footer is
// tried; header, cells and dividers are the same for both.
QWidget* dividedBlocks(const ProviderWidgetContent& content, const WidgetRenderEnvironment& env, Date now, bool qoder) {
    const Colors c = colorsOf(content, env);
    auto* surface = new ProviderWidgetSurface(content, env, watermark(content, 0.08));
    auto* stack = surface->contentLayout();
    stack->setSpacing(12);
    stack->addWidget(new ProviderWidgetHeader(content, env, now, true, false));
    // front() must not be called on an empty list, so the id stays empty when there are no
    // metrics. The loop does not run in that case.
    const std::string firstId = content.metrics.empty() ? std::string() : content.metrics.front().id;
    // One or two metrics get figures of size 44. From three on they shrink to 34 to fit the
    // height.
    const double qoderSize = content.metrics.size() < 3 ? 44 : 34;
    for (std::size_t i = 0; i < content.metrics.size(); ++i) {
        const auto& metric = content.metrics[i];
        // No divider goes above the first metric, nor above a later one that carries the same id
        // as the first.
        if (i > 0 && metric.id != firstId) stack->addWidget(new WidgetDivider(c.divider));
        auto* cell = fillingCell(stack);
        if (qoder) cell->addWidget(new QoderWidgetMetricRow(metric, content, env, qoderSize, false));
        else cell->addWidget(new MiniMaxWidgetMetric(metric, content, env, 44, false));
        cell->addStretch(1);
    }
    if (qoder)
        if (QWidget* footer = QoderWidgetFooter::make(content.entry, c.secondary, env)) stack->addWidget(footer);
    return surface;
}

// One linked block per connection: header, then the windows side by side.
QWidget* multiConnection(const UsageEntry& entry, const WidgetRenderEnvironment& env, Date now) {
    // Carries the entry without built metrics. It serves the shared surface and the colours, while
    // the figures come from the content of each block.
    ProviderWidgetContent base;
    base.entry = entry;
    const Colors c = colorsOf(base, env);
    auto* surface = new ProviderWidgetSurface(base, env, std::nullopt);
    auto* stack = surface->contentLayout();
    stack->setSpacing(10);
    for (std::size_t i = 0; i < entry.items.size(); ++i) {
        const ProviderUsageItem& item = entry.items[i];
        // Each item is turned into an entry of its own, so the metrics here belong to this
        // connection alone. The content lives for one pass of the loop, so a widget must not keep
        // a reference to it for later painting.
        const auto content =
            ProviderWidgetContent::build(ProviderWidgetContent::singleItemEntry(entry, item), env.locale);
        auto* block = new QWidget;
        auto* l = new QVBoxLayout(block);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        l->addStretch(1);
        l->addWidget(new ProviderWidgetHeader(content, env, now, false, false));
        // The token is checked before the provider, so a connection that isn't set up shows the
        // hint whatever its service. The entry can still mix such items with working ones.
        if (!item.hasToken) {
            l->addWidget(new WidgetText(WidgetStyle::title("Set up"), WidgetStyle::font(12), c.secondary));
        } else if (item.provider == WidgetUsageProvider::deepseek) {
            // This provider shows a wallet balance instead of usage windows. The lambda picks the
            // total out of the balance for amountText to format.
            auto* value = new WidgetText(
                DeepSeekUsageWidgetView::amountText(item.snapshot.deepSeekBalance,
                                                    [](const DeepSeekBalance& b) { return b.total.toDouble(); },
                                                    env.locale),
                WidgetStyle::monospacedDigits(WidgetStyle::font(24, QFont::Bold)), c.foreground);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            l->addWidget(value);
        } else {
            auto* row = new QHBoxLayout;
            row->setSpacing(16);
            // These two providers use the compact metric widget; the others get the general block
            // with small sizes.
            const bool scales =
                item.provider == WidgetUsageProvider::minimax || item.provider == WidgetUsageProvider::musecode;
            for (const auto& metric : content.metrics) {
                if (scales) {
                    row->addWidget(new MiniMaxCompactWidgetMetric(metric, content, env, true), 1, Qt::AlignTop);
                } else {
                    // The same stretch factor for each window gives them equal widths, and the top
                    // alignment keeps their titles level when the heights differ.
                    row->addWidget(metricBlock(metric, content, env, 10, 16, 6, 4, WidgetStyle::title(metric.title)), 1,
                                   Qt::AlignTop);
                }
            }
            l->addLayout(row);
        }
        l->addStretch(1);
        // The link goes on the block, not on the surface, so that each connection leads to its own
        // account.
        linkWidgetAccount(block, item);
        stack->addWidget(block, 1);
        // Dividers go between blocks and not after the last one: three items give two dividers.
        if (i + 1 < entry.items.size()) stack->addWidget(new WidgetDivider(c.divider));
    }
    return surface;
}

}  // namespace

// No items also counts as multi-connection, which keeps front() below valid. Two items of the same
// provider are treated like two different ones.
LargeWidgetViewKind largeWidgetViewKind(const UsageEntry& entry) {
    if (entry.items.size() != 1) return LargeWidgetViewKind::multiConnection;
    switch (entry.items.front().provider) {
    case WidgetUsageProvider::codex:
    case WidgetUsageProvider::claude:
    case WidgetUsageProvider::glm:
    case WidgetUsageProvider::grok:
    case WidgetUsageProvider::kimi: return LargeWidgetViewKind::equalWindow;
    case WidgetUsageProvider::antigravity:
    case WidgetUsageProvider::commandcode:
    case WidgetUsageProvider::opencodego: return LargeWidgetViewKind::metricList;
    case WidgetUsageProvider::cursor: return LargeWidgetViewKind::cursorRows;
    case WidgetUsageProvider::minimax:
    case WidgetUsageProvider::musecode: return LargeWidgetViewKind::miniMaxBlocks;
    case WidgetUsageProvider::qoder: return LargeWidgetViewKind::qoderRows;
    case WidgetUsageProvider::deepseek: return LargeWidgetViewKind::deepseekWallet;
    }
    // Covers a provider value that the switch does not name.
    return LargeWidgetViewKind::multiConnection;
}

QWidget* makeLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& env, Date now) {
    const auto content = ProviderWidgetContent::build(entry, env.locale);
    switch (largeWidgetViewKind(entry)) {
    case LargeWidgetViewKind::multiConnection: return multiConnection(entry, env, now);
    case LargeWidgetViewKind::equalWindow: return equalWindow(content, env, now);
    case LargeWidgetViewKind::metricList: {
        // front() is valid here, because the kind is metricList only for an entry with exactly one
        // item.
        const bool antigravity = entry.items.front().provider == WidgetUsageProvider::antigravity;
        // Figure size and bar height go together: 28 with 12 for antigravity, 32 with 14 for the
        // other providers of this kind.
        return metricList(content, env, now, antigravity ? 28 : 32, antigravity ? 12 : 14);
    }
    case LargeWidgetViewKind::cursorRows: return cursorRows(content, env, now);
    case LargeWidgetViewKind::miniMaxBlocks: return dividedBlocks(content, env, now, false);
    case LargeWidgetViewKind::qoderRows: return dividedBlocks(content, env, now, true);
    // The wallet view works from the entry itself. For this case usageWidgetContentMargin gives a
    // margin of 0.
    case LargeWidgetViewKind::deepseekWallet: return new DeepSeekUsageWidgetView(entry, env);
    }
    // Fallback for a kind outside the switch. It takes any number of items, so it needs no further
    // check.
    return multiConnection(entry, env, now);
}

// The extra large size has no layout of its own; a change to the large views changes it as well.
QWidget* makeExtraLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& env, Date now) {
    return makeLargeUsageWidgetView(entry, env, now);
}

}  // namespace tallimo
