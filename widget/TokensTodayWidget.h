#pragma once
// The tokens-today widget ("tokensToday"): medium only, the linked leaderboard user's tokens and cost
// of today, or a message when no user is linked or no profile can be had.
#include <memory>

#include <QWidget>

#include "widget/timeline/TokensTodayTimelineProvider.h"
#include "widgethost/widgetkit/WidgetDescriptor.h"

namespace tallimo {

class TokensTodayWidget {
public:
    static constexpr const char* kKind = "tokensToday";

    static WidgetKindDescriptor descriptor(std::shared_ptr<TokensTodayTimelineProvider> provider);
    static QWidget* makeView(const TokensTodayEntry& entry, const WidgetRenderEnvironment& environment);
};

}  // namespace tallimo
