/*
 * Picks the extra-large widget from the number of connections in the entry and, when there is
 * exactly one, from its provider. A constant table holds one view kind per service, and the
 * factory switches on the kind that the public lookup returns, so the reported kind and the built
 * widget come from the same decision. The table is read by position, which is why its order is
 * tied to kAllWidgetUsageProviders at compile time. An entry whose kind is `large` goes on with
 * unchanged arguments to the large factory, which then makes its own choice.
 */
#include "widget/views/extralarge/ExtraLargeUsageWidgetView.h"

#include <array>

#include "widget/views/extralarge/MiniMaxExtraLargeUsageWidgetView.h"
#include "widget/views/extralarge/QoderExtraLargeUsageWidgetView.h"
#include "widget/views/large/LargeUsageWidgetView.h"

namespace tallimo {
namespace {

// One row per service, in the order of the enumeration.
constexpr std::array<std::pair<UsageProvider, ExtraLargeWidgetViewKind>, kAllWidgetUsageProviders.size()>
    kExtraLargeViews = {{
        {UsageProvider::codex, ExtraLargeWidgetViewKind::large},
        {UsageProvider::claude, ExtraLargeWidgetViewKind::large},
        {UsageProvider::grok, ExtraLargeWidgetViewKind::large},
        {UsageProvider::kimi, ExtraLargeWidgetViewKind::large},
        {UsageProvider::cursor, ExtraLargeWidgetViewKind::large},
        {UsageProvider::glm, ExtraLargeWidgetViewKind::large},
        {UsageProvider::minimax, ExtraLargeWidgetViewKind::miniMax},
        {UsageProvider::qoder, ExtraLargeWidgetViewKind::qoder},
        {UsageProvider::deepseek, ExtraLargeWidgetViewKind::large},
        {UsageProvider::opencodego, ExtraLargeWidgetViewKind::large},
        // Muse Code shares MiniMax's large view but not its extra-large one.
        {UsageProvider::musecode, ExtraLargeWidgetViewKind::large},
        {UsageProvider::commandcode, ExtraLargeWidgetViewKind::large},
        {UsageProvider::antigravity, ExtraLargeWidgetViewKind::large},
    }};

// Evaluated by the compiler for the assertion below. Two swapped rows would otherwise still
// compile and give each of the two services the other's view.
constexpr bool extraLargeViewsFollowEnumeration() {
    for (std::size_t i = 0; i < kExtraLargeViews.size(); ++i)
        if (kExtraLargeViews[i].first != kAllWidgetUsageProviders[i]) return false;
    return true;
}
static_assert(extraLargeViewsFollowEnumeration(), "one extra-large choice per service, in enumeration order");

}  // namespace

ExtraLargeWidgetViewKind extraLargeWidgetViewKind(const UsageEntry& entry) {
    // Zero items and several items both end here, so front() below is reached only with exactly
    // one item.
    if (entry.items.size() != 1) return ExtraLargeWidgetViewKind::large;
    return kExtraLargeViews[widgetOrderIndex(entry.items.front().provider)].second;
}

QWidget* makeExtraLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now) {
    switch (extraLargeWidgetViewKind(entry)) {
        case ExtraLargeWidgetViewKind::miniMax:
            return new MiniMaxExtraLargeUsageWidgetView(entry, environment, now);
        case ExtraLargeWidgetViewKind::qoder:
            return new QoderExtraLargeUsageWidgetView(entry, environment, now);
        // Leaves the switch for the shared return below. As there is no default label, a compiler
        // that warns about unhandled enumerators can point here when a kind is added.
        case ExtraLargeWidgetViewKind::large:
            break;
    }
    return makeLargeUsageWidgetView(entry, environment, now);
}

}  // namespace tallimo
