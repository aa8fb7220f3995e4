/*
 * Checks which view the large widget family picks for a usage entry and what that view puts on
 * screen. Each test builds a demo entry for one or more providers at a fixed instant, sometimes
 * edits it, constructs a view from it, then searches the widget tree for texts, dividers, rows and
 * links. Single connections go through a table of view kinds; the tests after it look at the
 * equal-window layout, single rows, divided views and multi-connection blocks. Edits to an entry
 * come before the view is built, and a view is placed at family size before geometry or links are
 * read.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <typeinfo>

#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WidgetViewTesting.h"
#include "widget/content/WidgetDemoEntries.h"
#include "widget/views/MiniMaxWidgetMetric.h"
#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/QoderWidgetMetric.h"
#include "widget/views/WidgetDivider.h"
#include "widget/views/WidgetMetricReset.h"
#include "widget/views/WidgetText.h"
#include "widget/views/large/CursorLargeUsageWidgetView.h"
#include "widget/views/large/EqualWindowLargeWidgetLayout.h"
#include "widget/views/large/LargeUsageWidgetView.h"
#include "widget/views/large/LargeWidgetMetricRow.h"
#include "widget/views/large/MetricListLargeUsageWidgetView.h"
#include "widget/views/large/MiniMaxLargeUsageWidgetView.h"
#include "widget/views/large/MultiProviderLargeUsageWidgetView.h"
#include "widget/views/large/QoderLargeUsageWidgetView.h"
#include "widget/views/small/DeepSeekUsageWidgetView.h"
#include "widget/views/small/DeepSeekWidgetBalanceValue.h"
#include "widgethost/widgetkit/WidgetLinkRegion.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo {
namespace {

// Demo data, render environment and views take this same instant, so relative texts such as "3d
// 11:13" come out the same on every run.
const Date kNow{800000000};
using P = UsageProvider;

WidgetRenderEnvironment environment() { return testing::widgetEnvironment(WidgetFamily::systemLarge, kNow); }

using testing::childrenOfType;
// The result is a list of whole texts, so contains("Weekly") matches a text that is exactly that
// word and not a longer one that includes it.
QStringList texts(const QWidget& view) { return testing::widgetTexts(view); }

// Child positions mean something only after layout, so tests call this before they read geometry,
// y() or the link at a point. Tests that just count children or read texts do without it.
void place(QWidget& view) { testing::placeAtFamilySize(view, WidgetFamily::systemLarge); }

class LargeUsageWidgetViewTest : public ::testing::Test {
protected:
    // Qt needs an application object before the first QWidget is constructed, and the test bodies
    // construct theirs after this.
    void SetUp() override { testing::ensureQtApplication("test_widget_views_large"); }
    // As a fixture member it is built before SetUp and destroyed after the test body's own views
    // have gone.
    testing::TestEnvironment environment_;
};

TEST_F(LargeUsageWidgetViewTest, dispatcherTableCoversEveryServiceAndSeveralConnections) {
    using L = LargeWidgetViewKind;
    struct Case {
        std::vector<P> providers;
        L kind;
        // A type_info cannot be copied, so the case refers to the one typeid names, which lives
        // until the program ends.
        const std::type_info& view;
    };
    // The number of items decides before the provider does: two Claude connections expect the
    // multi-connection view, although one Claude connection expects the equal-window layout.
    const std::vector<Case> cases = {
        {{P::codex}, L::equalWindow, typeid(EqualWindowLargeWidgetLayout)},
        {{P::claude}, L::equalWindow, typeid(EqualWindowLargeWidgetLayout)},
        {{P::grok}, L::equalWindow, typeid(EqualWindowLargeWidgetLayout)},
        {{P::kimi}, L::equalWindow, typeid(EqualWindowLargeWidgetLayout)},
        {{P::cursor}, L::cursorRows, typeid(CursorLargeUsageWidgetView)},
        {{P::glm}, L::equalWindow, typeid(EqualWindowLargeWidgetLayout)},
        {{P::minimax}, L::miniMaxBlocks, typeid(MiniMaxLargeUsageWidgetView)},
        {{P::qoder}, L::qoderRows, typeid(QoderLargeUsageWidgetView)},
        {{P::deepseek}, L::deepseekWallet, typeid(DeepSeekUsageWidgetView)},
        {{P::opencodego}, L::metricList, typeid(MetricListLargeUsageWidgetView)},
        {{P::musecode}, L::miniMaxBlocks, typeid(MiniMaxLargeUsageWidgetView)},
        {{P::commandcode}, L::metricList, typeid(MetricListLargeUsageWidgetView)},
        {{P::antigravity}, L::metricList, typeid(MetricListLargeUsageWidgetView)},
        {{P::claude, P::claude}, L::multiConnection, typeid(MultiProviderLargeUsageWidgetView)},
        {{P::deepseek, P::qoder, P::minimax}, L::multiConnection, typeid(MultiProviderLargeUsageWidgetView)},
        // No root passes an empty entry on; it still gets a view, without blocks.
        {{}, L::multiConnection, typeid(MultiProviderLargeUsageWidgetView)},
    };
    for (const auto& c : cases) {
        const UsageEntry entry = widgetDemoEntry(c.providers, kNow);
        // The provider's name is read only when there is exactly one; the empty case is traced as
        // "0 items" and never indexes the vector.
        SCOPED_TRACE(c.providers.size() == 1 ? std::string(rawValue(c.providers[0]))
                                             : std::to_string(c.providers.size()) + " items");
        EXPECT_EQ(largeWidgetViewKind(entry), c.kind);
        // The factory hands back a plain pointer, which the unique_ptr deletes at the end of each
        // round.
        std::unique_ptr<QWidget> view(makeLargeUsageWidgetView(entry, environment(), kNow));
        ASSERT_NE(view, nullptr);
        // typeid on a reference to a polymorphic object gives the object's dynamic type, so the
        // comparison asks for exactly that class; a class derived from it would fail.
        const QWidget& shownView = *view;
        EXPECT_EQ(typeid(shownView), c.view);
        // Every single-connection view is headed by the connection's own name, the wallet aside.
        if (c.providers.size() == 1 && c.providers[0] != P::deepseek) {
            EXPECT_TRUE(texts(*view).contains(QString::fromStdString(entry.items[0].name)));
        }
    }
}

TEST_F(LargeUsageWidgetViewTest, equalWindowBandsLabelEveryWindowButTheWeeklyOne) {
    struct Case {
        const char* name;
        ProviderWidgetContent content;
        int dividers;
        QStringList shown;
        QStringList hidden;
    };
    // The locale is fixed because the expected texts below are English.
    const auto content = [](P provider) {
        return ProviderWidgetContent::build(widgetDemoEntry({provider}, kNow), "en_US");
    };
    ProviderWidgetContent sessionFirst = content(P::glm);
    // With the first two windows exchanged, the weekly one is no longer at the front, which is the
    // order the "session first" case needs.
    std::swap(sessionFirst.metrics[0], sessionFirst.metrics[1]);
    ProviderWidgetContent empty = content(P::codex);
    // Only the windows go; the reset credits stay in the content, so their line and its divider
    // are still expected.
    empty.metrics.clear();
    const std::vector<Case> cases = {
        // Weekly band unlabelled; a divider above the session band and above the reset credits.
        {"codex", content(P::codex), 2, {"38%", "Session", "62%", "Resets", "2x"}, {"Weekly"}},
        // The Fable note stands where the weekly band has no title; no credits, no last divider.
        {"claude", content(P::claude), 1, {"Fable 54% LEFT", "Session"}, {"Weekly", "Resets"}},
        // A count of 0 still shows the line.
        {"grok", content(P::grok), 1, {"71%", "Resets", "1x"}, {"Weekly"}},
        // A list that does not start with the weekly window starts with a divider.
        {"session first", sessionFirst, 1, {"5 hour", "58%", "33%"}, {"Weekly"}},
        {"no windows", empty, 1, {"Codex", "Resets", "2x"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EqualWindowLargeWidgetLayout view(c.content, environment(), kNow);
        place(view);
        EXPECT_EQ(childrenOfType<WidgetDivider>(view).size(), c.dividers);
        const QStringList shown = texts(view);
        for (const auto& text : c.shown) EXPECT_TRUE(shown.contains(text)) << text.toStdString();
        for (const auto& text : c.hidden) EXPECT_FALSE(shown.contains(text)) << text.toStdString();
        // front() on an empty list is undefined, and the one divider of this case belongs to the
        // reset credits, not to a window.
        if (c.content.metrics.empty()) continue;
        // The first divider sits right under the header when the list starts with another window.
        const auto* header = childrenOfType<ProviderWidgetHeader>(view).value(0);
        const auto dividers = childrenOfType<WidgetDivider>(view);
        // QRect's bottom() is the last row inside the rectangle, so a header at y 10 with height
        // 20 ends at 29, and a divider touching it at 30 gives a gap of 1, not 0.
        const int gapToFirstDivider = dividers.front()->geometry().top() - header->geometry().bottom();
        // Tested in both directions: a leading weekly band must push the first divider at least 20
        // away, and another leading window must keep it closer.
        EXPECT_EQ(gapToFirstDivider < 20, c.content.metrics.front().id != "weekly");
    }
}

TEST_F(LargeUsageWidgetViewTest, metricRowShowsTheTitleOfTheWeeklyWindowButNeverItsNote) {
    const auto content = ProviderWidgetContent::build(widgetDemoEntry({P::claude}, kNow), "en_US");
    // Without a note in the data, its absence from the row would prove nothing.
    ASSERT_TRUE(content.metrics.front().note);
    LargeWidgetMetricRow row(content.metrics.front(), content, environment());
    // The whole list is compared, so an extra text such as the note fails the test, and so does
    // another order of title, figure and reset time.
    EXPECT_EQ(texts(row), (QStringList{"Weekly", "64%", "3d 11:13"}));
    EXPECT_EQ(childrenOfType<WidgetMetricReset>(row).size(), 1);
}

TEST_F(LargeUsageWidgetViewTest, dividedViewsSeparateEveryMetricButRepeatsOfTheFirst) {
    std::vector<WidgetMetric> metrics(3);
    metrics[0].id = "a";
    metrics[1].id = "b";
    metrics[2].id = "a";
    // Only the ids are set, so they alone decide here. Index 0 has nothing above it to part from,
    // "b" at index 1 differs from the first, and "a" at index 2 repeats the first even though its
    // direct neighbour is "b".
    EXPECT_FALSE(DividedLargeUsageWidgetView::dividerAbove(metrics, 0));
    EXPECT_TRUE(DividedLargeUsageWidgetView::dividerAbove(metrics, 1));
    EXPECT_FALSE(DividedLargeUsageWidgetView::dividerAbove(metrics, 2));

    // Muse Code is drawn by the MiniMax view with its own windows and mark.
    const UsageEntry museCode = widgetDemoEntry({P::musecode}, kNow);
    MiniMaxLargeUsageWidgetView view(museCode, environment(), kNow);
    EXPECT_EQ(childrenOfType<MiniMaxWidgetMetric>(view).size(), 2);
    EXPECT_EQ(childrenOfType<WidgetDivider>(view).size(), 1);
    EXPECT_TRUE(texts(view).contains("5-hour limit"));
    EXPECT_TRUE(texts(view).contains("Muse Code"));

    // Qoder: rows at 44 up to two quotas, 34 from three; the expiry footer last.
    EXPECT_EQ(QoderLargeUsageWidgetView::figureSize(2), 44);
    EXPECT_EQ(QoderLargeUsageWidgetView::figureSize(3), 34);
    UsageEntry qoder = widgetDemoEntry({P::qoder}, kNow);
    // Added before the view is built, this quota brings the entry to three, hence three rows and 3
    // - 1 = 2 dividers below.
    qoder.items[0].snapshot.qoderUsage->quotas.push_back(QoderQuota{QoderQuota::Kind::organization, 10, 100, 90, 10});
    QoderLargeUsageWidgetView qoderView(qoder, environment(), kNow);
    EXPECT_EQ(childrenOfType<QoderWidgetMetricRow>(qoderView).size(), 3);
    EXPECT_EQ(childrenOfType<WidgetDivider>(qoderView).size(), 2);
    EXPECT_TRUE(texts(qoderView).contains("Expires at May 28"));
    // The expiry is a plain text in the footer and does not count as a metric's reset line.
    EXPECT_EQ(childrenOfType<WidgetMetricReset>(qoderView).size(), 0);
}

TEST_F(LargeUsageWidgetViewTest, multiConnectionBlocksShowNotesAndTheBalanceBreakdownOnlyWhenFew) {
    struct Case {
        std::vector<P> providers;
        bool details;
    };
    // The limit lies between two and three blocks. Claude and Qoder each appear on both sides of
    // it, so a missing note or figure is due to the number of blocks and not to the provider.
    // DeepSeek is in every case, which lets the balance be checked without a condition.
    for (const auto& c : std::vector<Case>{{{P::claude, P::deepseek}, true},
                                           {{P::qoder, P::deepseek}, true},
                                           {{P::claude, P::deepseek, P::qoder}, false},
                                           {{P::claude, P::deepseek, P::qoder, P::codex}, false}}) {
        SCOPED_TRACE(c.providers.size());
        const UsageEntry entry = widgetDemoEntry(c.providers, kNow);
        MultiProviderLargeUsageWidgetView view(entry, environment(), kNow);
        place(view);
        EXPECT_EQ(childrenOfType<WidgetDivider>(view).size(), qsizetype(c.providers.size() - 1));
        const QStringList shown = texts(view);
        EXPECT_TRUE(shown.contains("$42.75"));
        EXPECT_EQ(shown.contains("Granted"), c.details);
        EXPECT_EQ(shown.contains("$32.75"), c.details);
        // Looking at the first provider is enough because the cases that include Claude list it
        // first; a new case must keep that order.
        const bool claude = c.providers[0] == P::claude;
        const bool qoder = std::find(c.providers.begin(), c.providers.end(), P::qoder) != c.providers.end();
        if (claude) {
            EXPECT_EQ(shown.contains("Fable 54% LEFT"), c.details);
        }
        if (qoder) {
            EXPECT_EQ(shown.contains("744 / 2,000"), c.details);
            EXPECT_TRUE(shown.contains("Plan Credits"));
        }
        // Reset lines: two per Claude and Codex block, none in a Qoder block.
        const auto count = [&](P p) { return qsizetype(std::count(c.providers.begin(), c.providers.end(), p)); };
        // Claude with DeepSeek gives 2 * (1 + 0) = 2, the four-block case 2 * (1 + 1) = 4, and
        // Qoder with DeepSeek 0.
        EXPECT_EQ(childrenOfType<WidgetMetricReset>(view).size(), 2 * (count(P::claude) + count(P::codex)));
        // Each block opens its own connection.
        for (std::size_t i = 0; i < entry.items.size(); ++i) {
            const auto headers = childrenOfType<ProviderWidgetHeader>(view);
            // The header's centre is in the header's own coordinates, while the link lookup takes
            // a point in the view, so it is mapped first. Header i is taken to belong to item i,
            // which holds only while blocks follow the order of the items.
            const QPoint at = headers[qsizetype(i)]->mapTo(&view, headers[qsizetype(i)]->rect().center());
            EXPECT_EQ(widgetLinkAt(&view, at), QString::fromStdString(*entry.items[i].appURL));
        }
    }
}

TEST_F(LargeUsageWidgetViewTest, multiConnectionBlockWithoutCredentialSaysSetUpAndKeepsItsLink) {
    UsageEntry entry = widgetDemoEntry({P::cursor, P::deepseek, P::glm}, kNow, WidgetColorScheme::system,
                                       UsageDisplayPreference::remaining);
    // The two edits hit different blocks: DeepSeek loses its credential but keeps its URL, GLM
    // keeps its credential but loses its URL.
    entry.items[1].hasToken = false;
    entry.items[2].appURL.reset();
    MultiProviderLargeUsageWidgetView view(entry, environment(), kNow);
    place(view);
    const QStringList shown = texts(view);
    EXPECT_TRUE(shown.contains("Set up"));
    EXPECT_FALSE(shown.contains("$42.75"));
    EXPECT_EQ(childrenOfType<DeepSeekWidgetBalanceValue>(view).size(), 0);
    // Cursor's three windows in one row of equal columns, under remaining: 21 % used reads 79 %.
    EXPECT_TRUE(shown.contains("79%"));
    const auto rows = childrenOfType<LargeWidgetMetricRow>(view);
    // Stops the test before rows are indexed; rows 0 to 2 are Cursor's, as its connection comes
    // first.
    ASSERT_EQ(rows.size(), 5);  // three Cursor windows, two GLM windows
    EXPECT_EQ(rows[0]->y(), rows[2]->y());
    // Widths are whole pixels, so equal columns may differ by one: 100 px split in three gives 34,
    // 33 and 33.
    EXPECT_NEAR(rows[0]->width(), rows[2]->width(), 1);
    const auto headers = childrenOfType<ProviderWidgetHeader>(view);
    ASSERT_EQ(headers.size(), 3);
    const auto linkAt = [&](int i) {
        return widgetLinkAt(&view, headers[i]->mapTo(&view, headers[i]->rect().center()));
    };
    EXPECT_EQ(linkAt(1), QString::fromStdString(*entry.items[1].appURL));
    // A block without a URL yields no link of its own and does not pick up a neighbour's.
    EXPECT_EQ(linkAt(2), QString());
}

}  // namespace
}  // namespace tallimo
