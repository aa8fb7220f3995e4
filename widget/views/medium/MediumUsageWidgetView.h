#pragma once
// The medium usage widget: the several-connections grid for two or more connections, otherwise the
// medium view of the one connection's service, chosen from one table keyed by the service.
#include <QWidget>

#include "widget/timeline/UsageEntry.h"
#include "widgethost/widgetkit/WidgetContext.h"

namespace tallimo {

/// Which view the medium widget shows; Muse Code shares MiniMax's, DeepSeek has one in every family.
enum class MediumWidgetViewKind {
    multiConnection,
    codex,
    claude,
    grok,
    kimi,
    cursor,
    glm,
    miniMax,
    qoder,
    deepseekWallet,
    openCodeGo,
    commandCode,
    antigravity,
};

MediumWidgetViewKind mediumWidgetViewKind(const UsageEntry& entry);

/// `now` is the clock at drawing time ("Updated" texts); resets count from the environment's entry date.
QWidget* makeMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now);

}  // namespace tallimo
