/*
 * Fills the divided layout with MiniMax-style metric blocks for two services. The content is
 * chosen from the first item's provider, and the watermark then follows the item held by that
 * content.
 */
#include "widget/views/large/MiniMaxLargeUsageWidgetView.h"

#include "widget/views/MiniMaxWidgetMetric.h"

namespace tallimo {
namespace {

ProviderWidgetContent contentOf(const UsageEntry& entry) {
    // Emptiness is tested first so that front() is not called on an empty list; such an entry
    // takes the MiniMax content.
    const bool museCode = !entry.items.empty() && entry.items.front().provider == UsageProvider::musecode;
    return museCode ? ProviderWidgetContent::buildMuseCode(entry) : ProviderWidgetContent::buildMiniMax(entry);
}

}  // namespace

MiniMaxLargeUsageWidgetView::MiniMaxLargeUsageWidgetView(const UsageEntry& entry,
                                                         const WidgetRenderEnvironment& environment, Date now,
                                                         QWidget* parent)
    : MiniMaxLargeUsageWidgetView(contentOf(entry), environment, now, parent) {}

// The block function captures its arguments by reference, which works because the base class calls
// it only while it is being constructed, when the content is still alive.
MiniMaxLargeUsageWidgetView::MiniMaxLargeUsageWidgetView(const ProviderWidgetContent& data,
                                                         const WidgetRenderEnvironment& environment, Date now,
                                                         QWidget* parent)
    : DividedLargeUsageWidgetView(
          data, environment, now, data.item().provider,
          [&](const WidgetMetric& metric) { return new MiniMaxWidgetMetric(metric, data, environment, 44, false); },
          parent) {}

}  // namespace tallimo
