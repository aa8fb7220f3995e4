#pragma once
// The large usage widget: several connections share the multi-connection view, one connection
// gets its service's large view (DeepSeek its wallet). The extra-large family falls back to it.
#include <QWidget>

#include "widget/timeline/UsageEntry.h"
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

/// `now` is the clock for the headers' updated texts.
QWidget* makeLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now);

}  // namespace tallimo
