#pragma once
// The large and extra-large usage widgets: one view per service for a single connection, stacked
// linked blocks for several.
#include <QWidget>

#include "quorvel/timeline/UsageEntry.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

enum class LargeWidgetViewKind {
    multiConnection,
    equalWindow,  // Codex, Claude, GLM, Grok, Kimi
    metricList,   // Antigravity, Command Code, OpenCode Go
    cursorRows,
    miniMaxBlocks,  // MiniMax and Muse Code
    qoderRows,
    deepseekWallet,
};

LargeWidgetViewKind largeWidgetViewKind(const UsageEntry& entry);

QWidget* makeLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now);
/// The extra-large family shows the large views, drawn into its larger frame.
QWidget* makeExtraLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now);

}  // namespace tallimo
