/*
 * Picks and creates the medium view for an entry. The number of items is looked at first: anything
 * but exactly one goes to the several-connections grid, and a single item is looked up by its
 * service in kRoutes. Each route pairs the kind that mediumWidgetViewKind reports with the
 * function that builds the view, so the reported kind and the view made cannot drift apart.
 */
#include "widget/views/medium/MediumUsageWidgetView.h"

#include <array>

#include "widget/views/WidgetStyle.h"
#include "widget/views/medium/AntigravityMediumUsageWidgetView.h"
#include "widget/views/medium/ClaudeMediumUsageWidgetView.h"
#include "widget/views/medium/CodexMediumUsageWidgetView.h"
#include "widget/views/medium/CommandCodeMediumUsageWidgetView.h"
#include "widget/views/medium/CursorMediumUsageWidgetView.h"
#include "widget/views/medium/GLMMediumUsageWidgetView.h"
#include "widget/views/medium/GrokMediumUsageWidgetView.h"
#include "widget/views/medium/KimiMediumUsageWidgetView.h"
#include "widget/views/medium/MiniMaxMediumUsageWidgetView.h"
#include "widget/views/medium/MultiProviderMediumUsageWidgetView.h"
#include "widget/views/medium/OpenCodeGoMediumUsageWidgetView.h"
#include "widget/views/medium/QoderMediumUsageWidgetView.h"
#include "widget/views/small/DeepSeekUsageWidgetView.h"

namespace tallimo {
namespace {

using Kind = MediumWidgetViewKind;
using Make = QWidget* (*)(const UsageEntry&, const WidgetRenderEnvironment&, Date);

// Each instantiation has the signature of Make, so views of different classes fit in one constant
// table. The view is created without a parent, which leaves its ownership to the caller.
template <class View>
QWidget* make(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now) {
    return new View(entry, environment, now);
}

// DeepSeek's view takes no clock; this wrapper drops the date to match Make.
QWidget* makeDeepSeek(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date) {
    return new DeepSeekUsageWidgetView(entry, environment);
}

struct Route {
    UsageProvider provider;
    Kind kind;
    Make make;
};

// One line per service, in the enumeration's order.
constexpr Route kRoutes[] = {
    {UsageProvider::codex, Kind::codex, &make<CodexMediumUsageWidgetView>},
    {UsageProvider::claude, Kind::claude, &make<ClaudeMediumUsageWidgetView>},
    {UsageProvider::grok, Kind::grok, &make<GrokMediumUsageWidgetView>},
    {UsageProvider::kimi, Kind::kimi, &make<KimiMediumUsageWidgetView>},
    {UsageProvider::cursor, Kind::cursor, &make<CursorMediumUsageWidgetView>},
    {UsageProvider::glm, Kind::glm, &make<GLMMediumUsageWidgetView>},
    {UsageProvider::minimax, Kind::miniMax, &make<MiniMaxMediumUsageWidgetView>},
    {UsageProvider::qoder, Kind::qoder, &make<QoderMediumUsageWidgetView>},
    {UsageProvider::deepseek, Kind::deepseekWallet, &makeDeepSeek},
    {UsageProvider::opencodego, Kind::openCodeGo, &make<OpenCodeGoMediumUsageWidgetView>},
    {UsageProvider::musecode, Kind::miniMax, &make<MiniMaxMediumUsageWidgetView>},
    {UsageProvider::commandcode, Kind::commandCode, &make<CommandCodeMediumUsageWidgetView>},
    {UsageProvider::antigravity, Kind::antigravity, &make<AntigravityMediumUsageWidgetView>},
};

constexpr bool routesFollowTheEnumeration() {
    // Lengths are compared first, so the loop below cannot index past the shorter array.
    if (std::size(kRoutes) != std::size(kAllWidgetUsageProviders)) return false;
    for (std::size_t i = 0; i < std::size(kRoutes); ++i)
        if (kRoutes[i].provider != kAllWidgetUsageProviders[i]) return false;
    return true;
}
static_assert(routesFollowTheEnumeration(), "every service needs its medium view, in the enumeration's order");

// The static_assert guarantees a match for every listed service; a value outside the list gets the
// first route, Codex.
const Route& routeOf(UsageProvider provider) {
    for (const Route& route : kRoutes)
        if (route.provider == provider) return route;
    return kRoutes[0];
}

}  // namespace

MediumWidgetViewKind mediumWidgetViewKind(const UsageEntry& entry) {
    // An entry without items never reaches a family view; the grid shows it as empty.
    if (entry.items.size() != 1) return Kind::multiConnection;
    // Exactly one item is left here, so front() is valid.
    return routeOf(entry.items.front().provider).kind;
}

QWidget* makeMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now) {
    // Resolved once before branching, so the grid and the single views draw with the same
    // environment.
    const WidgetRenderEnvironment env = WidgetStyle::resolved(environment, entry);
    if (mediumWidgetViewKind(entry) == Kind::multiConnection)
        return new MultiProviderMediumUsageWidgetView(entry, env, now);
    return routeOf(entry.items.front().provider).make(entry, env, now);
}

}  // namespace tallimo
