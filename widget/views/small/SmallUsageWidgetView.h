#pragma once
// The small usage widget: several connections share the multi-connection view, one connection
// gets the small view of its service.
#include <QWidget>

#include "widget/timeline/UsageEntry.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

enum class SmallWidgetViewKind {
    multiConnection,
    codex,
    claude,
    grok,
    kimi,
    cursor,
    glm,
    minimax,  // MiniMax and Muse Code
    qoder,
    deepseekWallet,
    opencodego,
    commandcode,
    antigravity,
};

/// Which view shows `entry`: by its item count, then by the one item's service.
SmallWidgetViewKind smallWidgetViewKind(const UsageEntry& entry);

/// The small view of `entry` in an environment the root resolved; `now` is the drawing clock.
QWidget* makeSmallUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now);

}  // namespace tallimo
