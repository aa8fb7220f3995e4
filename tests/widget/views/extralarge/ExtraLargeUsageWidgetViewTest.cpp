/*
 * Checks which widget the extra-large factory builds for a usage entry, then how the MiniMax and
 * Qoder views lay out their metrics. Tests build a demo entry, construct a view from it and
 * inspect the resulting widget or its children. One fixed time feeds the entries, the render
 * environment and the views, so expectations don't depend on the clock. Layout checks call place()
 * before reading geometry or texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WidgetViewTesting.h"
#include "widget/content/WidgetDemoEntries.h"
#include "widget/views/MiniMaxWidgetMetric.h"
#include "widget/views/QoderWidgetMetric.h"
#include "widget/views/extralarge/ExtraLargeUsageWidgetView.h"
#include "widget/views/extralarge/MiniMaxExtraLargeUsageWidgetView.h"
#include "widget/views/extralarge/QoderExtraLargeUsageWidgetView.h"
#include "widget/views/large/CursorLargeUsageWidgetView.h"
#include "widget/views/large/EqualWindowLargeWidgetLayout.h"
#include "widget/views/large/MetricListLargeUsageWidgetView.h"
#include "widget/views/large/MiniMaxLargeUsageWidgetView.h"
#include "widget/views/large/MultiProviderLargeUsageWidgetView.h"
#include "widget/views/large/QoderLargeUsageWidgetView.h"
#include "widget/views/small/DeepSeekUsageWidgetView.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo {
namespace {

const Date kNow{800000000};
using P = UsageProvider;
using testing::childrenOfType;

WidgetRenderEnvironment environment() { return testing::widgetEnvironment(WidgetFamily::systemExtraLarge, kNow); }

void place(QWidget& view) { testing::placeAtFamilySize(view, WidgetFamily::systemExtraLarge); }

class ExtraLargeUsageWidgetViewTest : public ::testing::Test {
protected:
    // GoogleTest runs this before each test body. Qt needs an application object before the first
    // QWidget is constructed.
    void SetUp() override { testing::ensureQtApplication("test_widget_views_extralarge"); }
    testing::TestEnvironment environment_;
};

TEST_F(ExtraLargeUsageWidgetViewTest, onlyOneMiniMaxOrQoderConnectionGetsItsOwnView) {
    using X = ExtraLargeWidgetViewKind;
    struct Case {
        std::vector<P> providers;
        X kind;
        // A reference is enough here because type_info objects live until the program ends.
        const std::type_info& view;
    };
    // Item count matters as well as provider: one minimax item gets X::miniMax, while two fall
    // back to X::large and the multi-provider view, as does an empty list.
    const std::vector<Case> cases = {
        {{P::codex}, X::large, typeid(EqualWindowLargeWidgetLayout)},
        {{P::claude}, X::large, typeid(EqualWindowLargeWidgetLayout)},
        {{P::grok}, X::large, typeid(EqualWindowLargeWidgetLayout)},
        {{P::kimi}, X::large, typeid(EqualWindowLargeWidgetLayout)},
        {{P::cursor}, X::large, typeid(CursorLargeUsageWidgetView)},
        {{P::glm}, X::large, typeid(EqualWindowLargeWidgetLayout)},
        {{P::minimax}, X::miniMax, typeid(MiniMaxExtraLargeUsageWidgetView)},
        {{P::qoder}, X::qoder, typeid(QoderExtraLargeUsageWidgetView)},
        {{P::deepseek}, X::large, typeid(DeepSeekUsageWidgetView)},
        {{P::opencodego}, X::large, typeid(MetricListLargeUsageWidgetView)},
        // Muse Code shares MiniMax's large view, not its extra-large one.
        {{P::musecode}, X::large, typeid(MiniMaxLargeUsageWidgetView)},
        {{P::commandcode}, X::large, typeid(MetricListLargeUsageWidgetView)},
        {{P::antigravity}, X::large, typeid(MetricListLargeUsageWidgetView)},
        {{P::minimax, P::minimax}, X::large, typeid(MultiProviderLargeUsageWidgetView)},
        {{P::qoder, P::codex, P::glm}, X::large, typeid(MultiProviderLargeUsageWidgetView)},
        {{}, X::large, typeid(MultiProviderLargeUsageWidgetView)},
    };
    for (const auto& c : cases) {
        const UsageEntry entry = widgetDemoEntry(c.providers, kNow);
        // Only a single-provider case reads providers[0], so the empty case is labelled "0 items"
        // without indexing into an empty vector.
        SCOPED_TRACE(c.providers.size() == 1 ? std::string(rawValue(c.providers[0]))
                                             : std::to_string(c.providers.size()) + " items");
        // The kind alone can't identify the widget, since X::large covers several classes, so the
        // concrete type is checked separately below.
        EXPECT_EQ(extraLargeWidgetViewKind(entry), c.kind);
        std::unique_ptr<QWidget> view(makeExtraLargeUsageWidgetView(entry, environment(), kNow));
        ASSERT_NE(view, nullptr);
        // For a polymorphic object typeid yields the dynamic type, and the match is exact: a
        // subclass of the expected view would fail.
        const QWidget& shownView = *view;
        EXPECT_EQ(typeid(shownView), c.view);
    }
}

TEST_F(ExtraLargeUsageWidgetViewTest, miniMaxWindowsStandSideBySide) {
    MiniMaxExtraLargeUsageWidgetView view(widgetDemoEntry({P::minimax}, kNow), environment(), kNow);
    place(view);
    const auto blocks = childrenOfType<MiniMaxWidgetMetric>(view);
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0]->y(), blocks[1]->y());
    // QRect::right() is x + width - 1, hence the extra 1. With a first block at x 20 and width
    // 100, right() is 119; a second block at 152 leaves 152 - 119 - 1 = 32 pixels, which just
    // passes.
    EXPECT_GE(blocks[1]->x() - blocks[0]->geometry().right() - 1, 32);
    EXPECT_TRUE(testing::widgetTexts(view).contains("29"));
}

TEST_F(ExtraLargeUsageWidgetViewTest, qoderOverallColumnAndQuotaRows) {
    struct Case {
        const char* name;
        std::optional<double> overall;
        std::optional<std::vector<QoderQuota>> quotas;  // nothing: no usage record at all
        int columns;
        int rows;
    };
    // The rows value of 2 in the table relies on the demo snapshot holding two quotas.
    const std::vector<QoderQuota> two = widgetDemoSnapshot(P::qoder, kNow).qoderUsage->quotas;
    const std::vector<Case> cases = {
        {"overall and quotas", 37.2, two, 1, 2},
        {"overall, no quotas", 37.2, std::vector<QoderQuota>{}, 1, 0},
        {"quotas, no overall", std::nullopt, two, 0, 2},
        // Without a record the builder's single "credits" metric fills the rows.
        {"no usage", std::nullopt, std::nullopt, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsageEntry entry = widgetDemoEntry({P::qoder}, kNow);
        // This refers into entry, so the edits must come before the view is constructed. The entry
        // is rebuilt on each pass, which keeps one case's reset from reaching the next.
        auto& usage = entry.items[0].snapshot.qoderUsage;
        // Tests whether a list is present, not whether it has elements: "overall, no quotas" takes
        // this branch and keeps its record with an empty list.
        if (c.quotas) {
            usage->usedPercent = c.overall;
            usage->quotas = *c.quotas;
        } else {
            usage.reset();
        }
        QoderExtraLargeUsageWidgetView view(entry, environment(), kNow);
        place(view);
        const auto columns = childrenOfType<QoderWidgetMetricColumn>(view);
        const auto rows = childrenOfType<QoderWidgetMetricRow>(view);
        EXPECT_EQ(columns.size(), c.columns);
        EXPECT_EQ(rows.size(), c.rows);
        const QStringList texts = testing::widgetTexts(view);
        // Only "quotas, no overall" expects the title to be absent: it has 0 columns, and its
        // quotas are present.
        EXPECT_EQ(texts.contains("Credits"), c.columns == 1 || !c.quotas);
        // The expiry text follows the record, not the rows, so it is expected even with an empty
        // quota list.
        EXPECT_EQ(texts.contains("Expires at May 28"), bool(c.quotas));
        // The overall column stands left of the rows.
        if (!columns.isEmpty() && !rows.isEmpty()) {
            EXPECT_LT(columns[0]->geometry().right(), rows[0]->x());
        }
    }
    const auto overall = QoderExtraLargeUsageWidgetView::overallMetric(widgetDemoEntry({P::qoder}, kNow));
    ASSERT_TRUE(overall);
    EXPECT_EQ(overall->id, "overall");
    EXPECT_EQ(overall->title, "Credits");
    // Compared exactly, so the percentage must arrive unrounded and unscaled, as 37.2 and not
    // 0.372.
    EXPECT_EQ(overall->usedPercent, 37.2);
    EXPECT_FALSE(overall->resetAt || overall->note || overall->includedProgress);
}

}  // namespace
}  // namespace tallimo
