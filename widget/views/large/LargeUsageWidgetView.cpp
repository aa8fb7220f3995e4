/*
 * Maps an entry to its large widget. An entry with exactly one item is looked up by provider in a
 * constant table whose rows hold both the view kind and a function that builds the view; any other
 * count goes to the multi-connection view. The small functions above the table give the differing
 * constructors one common signature, and they also choose which content builder a view gets. Since
 * rows are found by position, the compiler checks their order against kAllWidgetUsageProviders.
 */
#include "widget/views/large/LargeUsageWidgetView.h"

#include <array>

#include "widget/content/ProviderWidgetContent.h"
#include "widget/views/large/CursorLargeUsageWidgetView.h"
#include "widget/views/large/EqualWindowLargeWidgetLayout.h"
#include "widget/views/large/MetricListLargeUsageWidgetView.h"
#include "widget/views/large/MiniMaxLargeUsageWidgetView.h"
#include "widget/views/large/MultiProviderLargeUsageWidgetView.h"
#include "widget/views/large/QoderLargeUsageWidgetView.h"
#include "widget/views/small/DeepSeekUsageWidgetView.h"

namespace tallimo {
namespace {

using Env = WidgetRenderEnvironment;

QWidget* equalWindow(const UsageEntry& entry, const Env& env, Date now) {
    return new EqualWindowLargeWidgetLayout(ProviderWidgetContent::build(entry, env.locale), env, now);
}
// The sizes are template arguments because the table stores plain function pointers, which cannot
// carry values of their own. Each pair is a separate function: metricList<28, 12> builds the list
// with figures of size 28 and meters 12 high.
template <int ValueSize, int BarHeight>
QWidget* metricList(const UsageEntry& entry, const Env& env, Date now) {
    return new MetricListLargeUsageWidgetView(ProviderWidgetContent::build(entry, env.locale), env, now, ValueSize,
                                              BarHeight);
}
QWidget* cursor(const UsageEntry& entry, const Env& env, Date now) {
    return new CursorLargeUsageWidgetView(ProviderWidgetContent::buildCursor(entry), env, now);
}
// Serves two table rows; the view looks at the item's provider itself to choose between the two
// contents.
QWidget* miniMax(const UsageEntry& entry, const Env& env, Date now) {
    return new MiniMaxLargeUsageWidgetView(entry, env, now);
}
QWidget* qoder(const UsageEntry& entry, const Env& env, Date now) {
    return new QoderLargeUsageWidgetView(entry, env, now);
}
// The date stays unnamed because this view takes no clock; the parameter is there only to match
// the table's signature.
QWidget* wallet(const UsageEntry& entry, const Env& env, Date) { return new DeepSeekUsageWidgetView(entry, env); }

// Kind and builder sit in one row, so a service's reported kind and its built view are changed
// together.
struct LargeServiceView {
    UsageProvider provider;
    LargeWidgetViewKind kind;
    QWidget* (*make)(const UsageEntry&, const Env&, Date);
};

// One row per service, in the order of the enumeration.
constexpr std::array<LargeServiceView, kAllWidgetUsageProviders.size()> kLargeViews = {{
    {UsageProvider::codex, LargeWidgetViewKind::equalWindow, equalWindow},
    {UsageProvider::claude, LargeWidgetViewKind::equalWindow, equalWindow},
    {UsageProvider::grok, LargeWidgetViewKind::equalWindow, equalWindow},
    {UsageProvider::kimi, LargeWidgetViewKind::equalWindow, equalWindow},
    {UsageProvider::cursor, LargeWidgetViewKind::cursorRows, cursor},
    {UsageProvider::glm, LargeWidgetViewKind::equalWindow, equalWindow},
    {UsageProvider::minimax, LargeWidgetViewKind::miniMaxBlocks, miniMax},
    {UsageProvider::qoder, LargeWidgetViewKind::qoderRows, qoder},
    {UsageProvider::deepseek, LargeWidgetViewKind::deepseekWallet, wallet},
    {UsageProvider::opencodego, LargeWidgetViewKind::metricList, metricList<32, 14>},
    {UsageProvider::musecode, LargeWidgetViewKind::miniMaxBlocks, miniMax},
    {UsageProvider::commandcode, LargeWidgetViewKind::metricList, metricList<32, 14>},
    {UsageProvider::antigravity, LargeWidgetViewKind::metricList, metricList<28, 12>},
}};

// A row in the wrong place would make the lookup return another service's builder, so the order is
// checked before the program can be built.
constexpr bool largeViewsFollowEnumeration() {
    for (std::size_t i = 0; i < kLargeViews.size(); ++i)
        if (kLargeViews[i].provider != kAllWidgetUsageProviders[i]) return false;
    return true;
}
static_assert(largeViewsFollowEnumeration(), "one large view per service, in enumeration order");

// The reference points into the constant table and therefore stays valid for the whole run.
const LargeServiceView& viewOf(UsageProvider provider) { return kLargeViews[widgetOrderIndex(provider)]; }

}  // namespace

LargeWidgetViewKind largeWidgetViewKind(const UsageEntry& entry) {
    // Several connections, and the empty entry that no root passes on, share the multi view.
    if (entry.items.size() != 1) return LargeWidgetViewKind::multiConnection;
    return viewOf(entry.items.front().provider).kind;
}

QWidget* makeLargeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now) {
    // Repeats the count test of largeWidgetViewKind instead of calling it. The two must stay the
    // same, or the reported kind would no longer match the widget built here.
    if (entry.items.size() != 1) return new MultiProviderLargeUsageWidgetView(entry, environment, now);
    // Exactly one item is left at this point, so front() has an element.
    return viewOf(entry.items.front().provider).make(entry, environment, now);
}

}  // namespace tallimo
