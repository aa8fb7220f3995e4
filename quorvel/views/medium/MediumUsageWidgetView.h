#pragma once
// The medium usage widget: one view per service for a single connection (bars, rings, segmented
// metrics or credit columns under the header), linked columns for several.
#include <QWidget>

#include "quorvel/timeline/UsageEntry.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

enum class MediumWidgetViewKind {
    multiConnection,
    bars,      // Codex, Claude, GLM, Grok, Kimi
    rings,     // Antigravity, Command Code, OpenCode Go
    cursorRings,
    miniMaxRow,  // MiniMax and Muse Code
    qoderColumns,
    deepseekWallet,
};

MediumWidgetViewKind mediumWidgetViewKind(const UsageEntry& entry);

QWidget* makeMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now);

}  // namespace tallimo
