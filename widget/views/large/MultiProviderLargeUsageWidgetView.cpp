/*
 * Shows several connections in one widget, each as a block with its own header and a body that
 * suits its state and provider. Content is built separately for each item from an entry reduced to
 * that item, while the surface itself gets a neutral content and no watermark. The body is settled
 * in order: a missing token, then a missing reading, then the provider's own form, then generic
 * metric columns. Some display choices look at the whole entry and not just the item, so all
 * blocks follow them alike.
 */
#include "widget/views/large/MultiProviderLargeUsageWidgetView.h"

#include <QVBoxLayout>

#include <vector>

#include "widget/views/MiniMaxWidgetMetric.h"
#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/WidgetDivider.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widget/views/large/LargeWidgetMetricRow.h"
#include "widget/views/small/DeepSeekWidgetBalanceValue.h"

namespace tallimo {
namespace {

// Carries only the entry and sets no metrics, because the surface belongs to no single service.
ProviderWidgetContent standardContent(const UsageEntry& entry) {
    ProviderWidgetContent content;
    content.entry = entry;
    return content;
}

// What follows the header: "Set up", why there is no reading, the balance, or the windows side by
// side.
QLayout* blockBody(const ProviderUsageItem& item, const ProviderWidgetContent& content, const UsageEntry& entry,
                   const WidgetRenderEnvironment& environment, QColor foreground, QColor secondary) {
    // Tested before the reading, so a connection without a token says "Set up" even if it also has
    // a text for its missing reading.
    if (!item.hasToken) {
        auto* row = new QHBoxLayout;
        row->addWidget(new WidgetText(WidgetStyle::title("Set up"), WidgetStyle::font(12), secondary));
        return row;
    }
    if (const auto missing = item.missingReadingText()) {
        auto* row = new QHBoxLayout;
        row->addWidget(new WidgetText(WidgetStyle::text(*missing), WidgetStyle::font(12), secondary));
        return row;
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    // These providers return from inside the switch; the others leave it and get the generic
    // columns below.
    switch (item.provider) {
        case UsageProvider::deepseek:
            row->addWidget(new DeepSeekWidgetBalanceValue(
                item.snapshot.deepSeekBalance, true, 26, foreground, secondary,
                MultiProviderLargeUsageWidgetView::showsBalanceBreakdown(entry), environment));
            return row;
        case UsageProvider::minimax:
        case UsageProvider::musecode:
            for (const auto& metric : content.metrics)
                row->addWidget(new MiniMaxCompactWidgetMetric(metric, content, environment, true), 1, Qt::AlignTop);
            return row;
        default:
            break;
    }
    LargeWidgetMetricRow::Style column;
    column.titleSize = 9;
    column.titleWeight = QFont::Normal;
    column.titleMinimumScale = 0.7;
    column.valueSize = 13;
    column.barHeight = 6;
    column.spacing = 3;
    // Qoder's quotas do not reset; their credit amounts are the notes.
    column.showsReset = item.provider != UsageProvider::qoder;
    // Asked of the whole entry, so notes appear or stay away for all the generic columns in the
    // widget together.
    column.showsNote = MultiProviderLargeUsageWidgetView::showsNotes(entry);
    // A copy, since the content is constant here and the list may have to be shortened.
    std::vector<WidgetMetric> metrics = content.metrics;
    // Antigravity's four windows side by side left each title ("Gemini · Weekly") thirty pixels:
    // its first two stand for it, as on the medium card.
    if (item.provider == UsageProvider::antigravity && metrics.size() > 2) metrics.resize(2);
    // Equal stretch gives the columns the same width, and top alignment keeps their titles level
    // when one is taller, for instance because of a note.
    for (const auto& metric : metrics)
        row->addWidget(new LargeWidgetMetricRow(metric, content, environment, column), 1, Qt::AlignTop);
    return row;
}

}  // namespace

MultiProviderLargeUsageWidgetView::MultiProviderLargeUsageWidgetView(const UsageEntry& entry,
                                                                     const WidgetRenderEnvironment& environment,
                                                                     Date now, QWidget* parent)
    : ProviderWidgetSurface(standardContent(entry), environment, std::nullopt, parent) {
    // The standard palette supplies the body text and the dividers for every block, whichever
    // service it shows.
    const UsageWidgetPalette palette = UsageWidgetPalette::standard(environment.colorScheme);
    const QColor foreground = WidgetStyle::color(palette.foreground);
    const QColor secondary = WidgetStyle::color(palette.secondary);
    auto* stack = contentLayout();
    stack->setSpacing(10);
    for (const ProviderUsageItem& item : entry.items) {
        const auto content =
            ProviderWidgetContent::build(ProviderWidgetContent::singleItemEntry(entry, item), environment.locale);
        auto* block = new QWidget;
        auto* l = new QVBoxLayout(block);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        // Together with the stretch at the end, this centres header and body in the block's share
        // of the height.
        l->addStretch(1);
        l->addWidget(new ProviderWidgetHeader(content, environment, now, false, false));
        // The body comes back as a layout without a parent; adding it here hands it and its
        // widgets over to the block.
        l->addLayout(blockBody(item, content, entry, environment, foreground, secondary));
        l->addStretch(1);
        block->setAccessibleName(WidgetStyle::text(item.name));
        linkWidgetAccount(block, item);
        stack->addWidget(block, 1);
        // Compares ids, not positions: items a, b, c get dividers after a and b only. An item
        // sharing the last one's id would get none either.
        if (item.id != entry.items.back().id)
            stack->addWidget(new WidgetDivider(WidgetStyle::withOpacity(secondary, 0.3)));
    }
}

}  // namespace tallimo
