#include "widget/views/extralarge/ExtraLargeUsageWidgetView.h"

#include <array>

#include "widget/views/extralarge/MiniMaxExtraLargeUsageWidgetView.h"
#include "widget/views/extralarge/QoderExtraLargeUsageWidgetView.h"
#include "widget/views/large/LargeUsageWidgetView.h"

namespace tallimo {
namespace {

// One row per service, in the order of the enumeration.
constexpr std::array<std::pair<WidgetUsageProvider, ExtraLargeWidgetViewKind>, kAllWidgetUsageProviders.size()>
    kExtraLargeViews = {{
        {WidgetUsageProvider::codex, ExtraLargeWidgetViewKind::large},
        {WidgetUsageProvider::claude, ExtraLargeWidgetViewKind::large},
        {WidgetUsageProvider::grok, ExtraLargeWidgetViewKind::large},
        {WidgetUsageProvider::kimi, ExtraLargeWidgetViewKind::large},
        {WidgetUsageProvider::cursor, ExtraLargeWidgetViewKind::large},
        {WidgetUsageProvider::glm, ExtraLargeWidgetViewKind::large},
        {WidgetUsageProvider::minimax, ExtraLargeWidgetViewKind::miniMax},
        {WidgetUsageProvider::qoder, ExtraLargeWidgetViewKind::qoder},
        {WidgetUsageProvider::deepseek, ExtraLargeWidgetViewKind::large},
        {WidgetUsageProvider::opencodego, ExtraLargeWidgetViewKind::large},
        // Muse Code shares MiniMax's large view but not its extra-large one.
        {WidgetUsageProvider::musecode, ExtraLargeWidgetViewKind::large},
        {WidgetUsageProvider::commandcode, ExtraLargeWidgetViewKind::large},
        {WidgetUsageProvider::antigravity, ExtraLargeWidgetViewKind::large},
    }};

constexpr bool tableFollowsEnumeration() {
    for (std::size_t i = 0; i < kExtraLargeViews.size(); ++i)
        if (kExtraLargeViews[i].first != kAllWidgetUsageProviders[i]) return false;
    return true;
}
static_assert(tableFollowsEnumeration(), "one extra-large choice per service, in enumeration order");

}  // namespace

ExtraLargeWidgetViewKind extraLargeWidgetViewKind(const UsageEntry& entry) {
    if (entry.items.size() != 1) return ExtraLargeWidgetViewKind::large;
    return kExtraLargeViews[static_cast<std::size_t>(entry.items.front().provider)].second;
}

QWidget* makeExtraLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now) {
    switch (extraLargeWidgetViewKind(entry)) {
        case ExtraLargeWidgetViewKind::miniMax:
            return new MiniMaxExtraLargeUsageWidgetView(entry, environment, now);
        case ExtraLargeWidgetViewKind::qoder:
            return new QoderExtraLargeUsageWidgetView(entry, environment, now);
        case ExtraLargeWidgetViewKind::large:
            break;
    }
    return makeLargeUsageWidgetView(entry, environment, now);
}

}  // namespace tallimo
