/*
 * Builds the medium widget views from demo entries, lays them out off screen and checks the view
 * chosen, ring and bar geometry, texts, tints, rendered pixels and links. Most tests follow one
 * path: widgetDemoEntry makes an entry, the test edits its items, shown() builds and sizes the
 * view, and visible(), texts() or cardOf() pick out the children to compare. Edits come before
 * shown(), because the view is built from the entry as it is at that call. A few tests skip the
 * factory and construct a layout or ring widget directly.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <functional>

#include "core/platform/Text.h"
#include "tests/support/QtTestApplication.h"
#include "widget/content/WidgetDateTexts.h"
#include "widget/content/WidgetDemoEntries.h"
#include "widget/timeline/UsageTimelineProvider.h"
#include "widget/views/MiniMaxWidgetMetric.h"
#include "widget/views/UsageWidgetView.h"
#include "widget/views/WidgetConcentricRings.h"
#include "widget/views/WidgetDot.h"
#include "widget/views/WidgetMetricBar.h"
#include "widget/views/WidgetMetricReset.h"
#include "widget/views/WidgetMetricRing.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widget/views/medium/AntigravityMediumUsageWidgetView.h"
#include "widget/views/medium/ClaudeMediumUsageWidgetView.h"
#include "widget/views/medium/ClaudeMediumWidgetLayout.h"
#include "widget/views/medium/CodexMediumUsageWidgetView.h"
#include "widget/views/medium/CodexResetCreditLine.h"
#include "widget/views/medium/CommandCodeMediumUsageWidgetView.h"
#include "widget/views/medium/CursorMediumUsageWidgetView.h"
#include "widget/views/medium/GLMMediumUsageWidgetView.h"
#include "widget/views/medium/GrokMediumUsageWidgetView.h"
#include "widget/views/medium/KimiMediumUsageWidgetView.h"
#include "widget/views/medium/MediumUsageWidgetView.h"
#include "widget/views/medium/MediumWidgetMetricColumn.h"
#include "widget/views/medium/MediumWidgetMetricLayout.h"
#include "widget/views/medium/MediumWidgetMetricRingLayout.h"
#include "widget/views/medium/MiniMaxMediumUsageWidgetView.h"
#include "widget/views/medium/MultiProviderMediumUsageWidgetView.h"
#include "widget/views/medium/OpenCodeGoMediumUsageWidgetView.h"
#include "widget/views/medium/QoderMediumUsageWidgetView.h"
#include "widget/views/small/DeepSeekUsageWidgetView.h"
#include "widgethost/widgetkit/WidgetLinkRegion.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo {
namespace {

// One fixed moment shared by the demo entries, the environment and the view factory, so that ages,
// days left and reset times are measured from the same point on every run.
const Date kNow{800000000};
using P = UsageProvider;

class MediumUsageWidgetViewTest : public ::testing::Test {
protected:
    // Qt needs an application object before the first QWidget is constructed, so this has to
    // happen before a test body builds a view.
    void SetUp() override { testing::ensureQtApplication("test_widget_views"); }

    // Language and time zone are pinned because the tests compare literal English texts and clock
    // times such as "09:05", which would otherwise depend on the machine.
    static WidgetRenderEnvironment environment(WidgetRenderColorScheme scheme = WidgetRenderColorScheme::light) {
        WidgetRenderEnvironment env;
        env.family = WidgetFamily::systemMedium;
        env.colorScheme = scheme;
        env.locale = "en_US";
        env.timeZone = "UTC";
        env.entryDate = kNow;
        return env;
    }
    /// The medium view of `entry`, laid out at the widget's size (or `size`).
    static std::unique_ptr<QWidget> shown(const UsageEntry& entry, QSize size = QSize(364, 170),
                                          const WidgetRenderEnvironment& env = environment()) {
        // The unique_ptr takes over the raw pointer from the factory. Children found through
        // visible(), cardOf() or rings() belong to this view and dangle once it is destroyed, so
        // callers keep the result in a variable while they use them.
        std::unique_ptr<QWidget> view(makeMediumUsageWidgetView(entry, env, kNow));
        show(view.get(), size);
        return view;
    }
    static void show(QWidget* view, QSize size) {
        // With this attribute show() activates the layout and the visibility state without putting
        // a window on the screen. It has to be set before show(), and the size is fixed first so
        // that the layout is computed for the final dimensions.
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->setFixedSize(size);
        view->show();
    }
    /// The texts `root` shows (hidden ones left out), in the order they were made.
    static QStringList texts(QWidget* root) {
        QStringList out;
        for (auto* text : visible<WidgetText>(root)) out << text->text();
        return out;
    }
    /// The grid's card of `item` in the grid shown.
    static QWidget* cardOf(QWidget* view, const ProviderUsageItem& item) {
        // Cards are told apart by accessible name, so two items with the same name would both
        // yield the first card. A hidden card is passed over, and the result is null when no shown
        // card carries the name.
        for (auto* w : view->findChildren<QWidget*>("connectionCard"))
            if (w->isVisibleTo(view) && w->accessibleName() == QString::fromStdString(item.name)) return w;
        return nullptr;
    }
    /// The shown children of type T (the widget views carry no meta-objects: cast each one).
    template <class T>
    static std::vector<T*> visible(QWidget* root) {
        std::vector<T*> out;
        // isVisibleTo(root) asks whether the child would be seen if root were, so a hidden widget
        // anywhere between the two rules the child out. The cast also accepts types derived from
        // T, and root itself is not among the candidates.
        for (auto* child : root->findChildren<QWidget*>())
            if (auto* typed = dynamic_cast<T*>(child); typed && child->isVisibleTo(root)) out.push_back(typed);
        return out;
    }
};

TEST_F(MediumUsageWidgetViewTest, dispatcherShowsTheGridForSeveralAndTheServiceViewForOne) {
    using K = MediumWidgetViewKind;
    struct Case {
        std::vector<P> providers;
        K kind;
        std::function<bool(QWidget*)> isView;
    };
    // The null pointer passed in carries nothing but a type: decltype(typed) makes it the target
    // of the dynamic_cast, and its value is neither captured nor read. This lets views of
    // different types share one table column.
    const auto is = [](auto* typed) { return [](QWidget* w) { return dynamic_cast<decltype(typed)>(w) != nullptr; }; };
    // The row with Claude twice expects the grid, so two connections of one service count as two.
    // Muse Code has no kind of its own here and is expected under MiniMax's.
    const std::vector<Case> cases = {
        {{P::codex}, K::codex, is((CodexMediumUsageWidgetView*)nullptr)},
        {{P::claude}, K::claude, is((ClaudeMediumUsageWidgetView*)nullptr)},
        {{P::grok}, K::grok, is((GrokMediumUsageWidgetView*)nullptr)},
        {{P::kimi}, K::kimi, is((KimiMediumUsageWidgetView*)nullptr)},
        {{P::cursor}, K::cursor, is((CursorMediumUsageWidgetView*)nullptr)},
        {{P::glm}, K::glm, is((GLMMediumUsageWidgetView*)nullptr)},
        {{P::minimax}, K::miniMax, is((MiniMaxMediumUsageWidgetView*)nullptr)},
        {{P::qoder}, K::qoder, is((QoderMediumUsageWidgetView*)nullptr)},
        {{P::deepseek}, K::deepseekWallet, is((DeepSeekUsageWidgetView*)nullptr)},
        {{P::opencodego}, K::openCodeGo, is((OpenCodeGoMediumUsageWidgetView*)nullptr)},
        {{P::musecode}, K::miniMax, is((MiniMaxMediumUsageWidgetView*)nullptr)},
        {{P::commandcode}, K::commandCode, is((CommandCodeMediumUsageWidgetView*)nullptr)},
        {{P::antigravity}, K::antigravity, is((AntigravityMediumUsageWidgetView*)nullptr)},
        {{P::claude, P::claude}, K::multiConnection, is((MultiProviderMediumUsageWidgetView*)nullptr)},
        {{P::kimi, P::minimax, P::musecode, P::antigravity},
         K::multiConnection,
         is((MultiProviderMediumUsageWidgetView*)nullptr)},
        // Not shown by the root; the grid draws it empty instead of reading a missing item.
        {{}, K::multiConnection, is((MultiProviderMediumUsageWidgetView*)nullptr)},
    };
    for (const auto& c : cases) {
        const UsageEntry entry = widgetDemoEntry(c.providers, kNow);
        SCOPED_TRACE(c.providers.empty()
                         ? std::string("none")
                         : std::string(rawValue(c.providers[0])) + " x" + std::to_string(c.providers.size()));
        EXPECT_EQ(mediumWidgetViewKind(entry), c.kind);
        const auto view = shown(entry);
        EXPECT_TRUE(c.isView(view.get()));
    }
    // Two connections of which one has no credential still share the grid.
    UsageEntry halfSetUp = widgetDemoEntry({P::codex, P::glm}, kNow);
    halfSetUp.items[1].hasToken = false;
    EXPECT_EQ(mediumWidgetViewKind(halfSetUp), K::multiConnection);
}

TEST_F(MediumUsageWidgetViewTest, ringLayoutSideFollowsTheSpaceItIsGiven) {
    struct Case {
        int width, height, count, side;
    };
    // With gaps of 12, four rings in 300 get (300 - 36) / 4 = 66 each, so the width sets the side.
    // Two would get 144 and stop at the cap of 76. A height of 100 gives 66, which leaves 34 for
    // the labels; a height of 30 is less than that, and the side ends at 0 instead of going
    // negative.
    const Case cases[] = {
        {300, 120, 2, 76},  // capped
        {300, 120, 4, 66},  // by the width per ring
        {300, 100, 1, 66},  // by the height less the labels
        {300, 30, 1, 0},    // the rings give way, the labels stay
    };
    ProviderWidgetContent base = ProviderWidgetContent::build(widgetDemoEntry({P::commandcode}, kNow), "en_US");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " n=" + std::to_string(c.count));
        ProviderWidgetContent content = base;
        // The content is built from a real entry so that its other fields are filled in; just the
        // metrics are replaced, to control how many rings there are. The shared title "Weekly"
        // lets the label count be compared with the ring count at the end.
        content.metrics.clear();
        for (int i = 0; i < c.count; ++i)
            content.metrics.push_back({"m" + std::to_string(i), "Weekly", 30.0 + i, std::nullopt, {}, {}, {}});
        MediumWidgetMetricRingLayout layout(content, environment());
        show(&layout, QSize(c.width, c.height));
        ASSERT_EQ(layout.rings().size(), std::size_t(c.count));
        for (auto* ring : layout.rings()) {
            EXPECT_EQ(ring->size(), QSize(c.side, c.side));
            // The items share the width: each ring centred in its own share.
            const double share = (c.width - 12.0 * (c.count - 1)) / c.count;
            const int centre = ring->mapTo(&layout, QPoint(c.side / 2, 0)).x();
            // Ring i is centred at i * (share + 12) + share / 2, so the remainder after dividing
            // by share + 12 is share / 2 for each of them. With four rings in 300 the centres are
            // 33, 111, 189 and 267, and modulo 78 each gives 33. The tolerance of 2 absorbs
            // rounding to whole pixels.
            EXPECT_NEAR(std::fmod(centre, share + 12), share / 2, 2);
        }
        EXPECT_EQ(texts(&layout).count("Weekly"), c.count);
    }
}

TEST_F(MediumUsageWidgetViewTest, barLayoutIsOneRowForOneWindowAndEqualColumnsForMore) {
    ProviderWidgetContent content = ProviderWidgetContent::build(widgetDemoEntry({P::glm}, kNow), "en_US");
    ASSERT_EQ(content.metrics.size(), 2u);
    {
        MediumWidgetMetricLayout two(content, environment());
        show(&two, QSize(332, 110));
        const auto columns = visible<MediumWidgetMetricColumn>(&two);
        ASSERT_EQ(columns.size(), 2u);
        EXPECT_EQ(columns[0]->width(), columns[1]->width());
        // QRect::right() is the last pixel inside the rectangle, one less than left plus width,
        // hence the extra 1. In 332 pixels the gap of 16 leaves 158 for each column: the first
        // ends at 157, the second starts at 174, and 174 - 157 - 1 = 16.
        EXPECT_EQ(columns[1]->x() - columns[0]->geometry().right() - 1, 16);
    }
    {
        content.metrics.resize(1);
        MediumWidgetMetricLayout one(content, environment());
        show(&one, QSize(332, 110));
        EXPECT_TRUE(visible<MediumWidgetMetricColumn>(&one).empty());
        const auto bars = visible<WidgetMetricBar>(&one);
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_EQ(bars[0]->width(), 332);  // the full width under the single row
        EXPECT_EQ(bars[0]->height(), 8);
        // Figure, title and reset line on the one row above the bar.
        const auto value = visible<WidgetMetricValue>(&one);
        ASSERT_EQ(value.size(), 1u);
        EXPECT_LT(value[0]->geometry().bottom(), bars[0]->y());
        EXPECT_EQ(value[0]->font().pixelSize(), 28);
    }
    {
        content.metrics.clear();
        MediumWidgetMetricLayout none(content, environment());
        show(&none, QSize(332, 110));
        // This looks at every child widget, hidden ones included: without metrics the layout
        // creates nothing at all, rather than creating widgets and hiding them.
        EXPECT_TRUE(none.findChildren<QWidget*>().empty());
    }
}

TEST_F(MediumUsageWidgetViewTest, claudeFableLineShowsTheRemainingShare) {
    struct Case {
        std::optional<double> fableUsed;
        std::optional<QString> text;
    };
    // The line turns the used share into the remaining one: 30 used leaves 70. Use above 100 stops
    // at 0 left, so 120 does not give -20, and a missing figure gives no line instead of a zero.
    const Case cases[] = {
        {30, QString("Fable 70% left")},
        {120, QString("Fable 0% left")},
        {std::nullopt, std::nullopt},
    };
    UsageEntry german = widgetDemoEntry({P::claude}, kNow);
    german.items[0].snapshot.fableUsedPercent = 30;
    const QString germanText = ClaudeMediumWidgetLayout::fableText(german, "de_DE").value_or(QString());
    // Start and end are compared separately, which leaves open how the locale writes the percent
    // sign and the space around it.
    EXPECT_TRUE(germanText.startsWith("Fable: 70") && germanText.endsWith(" übrig")) << germanText.toStdString();
    for (const auto& c : cases) {
        UsageEntry entry = widgetDemoEntry({P::claude}, kNow);
        entry.items[0].snapshot.fableUsedPercent = c.fableUsed;
        EXPECT_EQ(ClaudeMediumWidgetLayout::fableText(entry, "en_US"), c.text);
        const auto view = shown(entry);
        // An empty optional is unequal to every QString, so the row without a figure expects the
        // text to be absent from the view, as does the row whose remaining share is 0.
        EXPECT_EQ(texts(view.get()).contains("Fable 70% left"), c.text == QString("Fable 70% left"));
    }
}

TEST_F(MediumUsageWidgetViewTest, claudeRingHoldsTheSessionRingOnlyWhenThereIsASessionWindow) {
    UsageEntry entry = widgetDemoEntry({P::claude}, kNow);
    // The highlight decides what the ring fractions mean. With remaining, 25 used becomes 0.75,
    // and 140 used would be -0.4 but is held at 0.
    entry.highlightMetric = UsageDisplayPreference::remaining;
    entry.items[0].snapshot.usedPercent = 25;
    entry.items[0].snapshot.sessionUsedPercent = 140;
    {
        const auto view = shown(entry);
        // The cast is unchecked. It relies on the dispatcher giving a single Claude entry this
        // view, which the dispatcher test above covers.
        auto* rings = static_cast<ClaudeMediumUsageWidgetView*>(view.get())->layoutView()->rings();
        ASSERT_NE(rings, nullptr);
        EXPECT_EQ(rings->size(), QSize(100, 100));
        ASSERT_EQ(rings->rings().size(), 2u);
        const auto& weekly = rings->rings()[0];
        const auto& session = rings->rings()[1];
        EXPECT_DOUBLE_EQ(weekly.fraction, 0.75);  // remaining of 25 % used
        EXPECT_EQ(std::make_pair(weekly.lineWidth, weekly.inset), std::make_pair(6.0, 4.0));
        EXPECT_DOUBLE_EQ(session.fraction, 0);  // nothing remains of an overdrawn session
        // The inset runs from the widget's edge to the middle of the stroke. The weekly stroke
        // therefore covers 1 to 7 pixels from the edge and the session stroke 13.5 to 18.5, so the
        // two never touch.
        EXPECT_EQ(std::make_pair(session.lineWidth, session.inset), std::make_pair(5.0, 16.0));
        const auto palette = UsageWidgetPalette::claudeMedium(WidgetRenderColorScheme::light);
        EXPECT_EQ(weekly.tint, WidgetStyle::color(palette.accent));
        EXPECT_EQ(session.tint, WidgetStyle::color(palette.sessionAccent));
        auto* figure = visible<WidgetMetricValue>(rings).front();
        ASSERT_NE(figure, nullptr);
        EXPECT_EQ(static_cast<WidgetText*>(figure)->text(), "75%");
        // Inside the session ring 100 - 2 * 18.5 = 63 pixels are free, so the figure is limited to
        // 48 and set in the smaller font.
        EXPECT_EQ(std::make_pair(figure->font().pixelSize(), figure->width()), std::make_pair(22, 48));
        // Until the end of this block the name shown means this list and hides the fixture's
        // helper of the same name.
        const QStringList shown = texts(view.get());
        // The expected text comes from the same function, with the environment's locale, zone and
        // clock. The test thus checks that the view shows the reset time, without fixing its
        // wording.
        const QString weeklyReset =
            QString::fromStdString(resetText(entry.items[0].snapshot.resetAt, "en_US", "UTC", kNow));
        for (const QString& text : {QString("Weekly reset"), weeklyReset, QString("Session"), QString("0%")})
            EXPECT_TRUE(shown.contains(text)) << text.toStdString();
    }
    entry.items[0].snapshot.sessionUsedPercent.reset();
    {
        const auto view = shown(entry);
        auto* rings = static_cast<ClaudeMediumUsageWidgetView*>(view.get())->layoutView()->rings();
        ASSERT_EQ(rings->rings().size(), 1u);
        auto* figure = visible<WidgetMetricValue>(rings).front();
        // With the weekly ring alone, 100 - 2 * 7 = 86 pixels are free, which gives room for the
        // larger font and a width of 68.
        EXPECT_EQ(std::make_pair(figure->font().pixelSize(), figure->width()), std::make_pair(28, 68));
        EXPECT_FALSE(texts(view.get()).contains("Session"));
    }
}

TEST_F(MediumUsageWidgetViewTest, claudeUpdatedLineCountsFromTheClock) {
    UsageEntry entry = widgetDemoEntry({P::claude}, kNow);
    entry.items[0].snapshot.updatedAt.reset();
    // The temporary view lives until the end of the full expression, and texts() returns copies,
    // so nothing refers to the view afterwards.
    EXPECT_TRUE(texts(shown(entry).get()).contains("Not updated"));
    // Thirty seconds before the clock that shown() passes to the view, which is recent enough for
    // "Just now".
    entry.items[0].snapshot.updatedAt = Date{kNow.secondsSinceReferenceDate - 30};
    EXPECT_TRUE(texts(shown(entry).get()).contains("Just now"));
}

TEST_F(MediumUsageWidgetViewTest, claudeDrawsItsConfiguredPaletteRingAndWatermark) {
    UsageEntry entry = widgetDemoEntry({P::claude}, kNow, WidgetColorScheme::light);
    entry.items[0].snapshot.usedPercent = 64;
    WidgetKindDescriptor descriptor;
    // The descriptor hands over the base entry type. The downcast is valid because the entry
    // rendered with this descriptor below is a UsageWidgetEntry.
    descriptor.makeView = [](const WidgetEntry& e, const WidgetRenderEnvironment& env) -> QWidget* {
        return makeUsageWidgetView(static_cast<const UsageWidgetEntry&>(e).entry, env, kNow);
    };
    // Configured light wins over the dark desktop.
    const QImage image =
        renderWidgetEntry(descriptor, UsageWidgetEntry(entry), environment(WidgetRenderColorScheme::dark));
    EXPECT_EQ(image.pixelColor(8, 85), QColor(249, 249, 248));
    const QColor accent = WidgetStyle::color(UsageWidgetPalette::claudeMedium(WidgetRenderColorScheme::light).accent);
    const QColor track = WidgetStyle::color(UsageWidgetPalette::claudeMedium(WidgetRenderColorScheme::light).track);
    // Find the ring in the laid-out view, then sample its outer stroke at three and at ten o'clock.
    const auto view = shown(entry, QSize(364, 170), WidgetStyle::resolved(environment(), entry));
    auto* rings = static_cast<ClaudeMediumUsageWidgetView*>(view.get())->layoutView()->rings();
    const QPoint origin = rings->mapTo(view.get(), QPoint(0, 0));
    const QRectF circle = WidgetConcentricRings::circle(100, rings->rings()[0]).translated(origin);
    // Strokes are antialiased and blend with what lies beside them, so each channel may be off by
    // up to 11.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    };
    // The arc runs clockwise from twelve o'clock, so three o'clock is 25 % of the way and ten
    // o'clock about 83 %. With 64 used, both the used share of 64 and the remaining share of 36
    // cover the first point and stop short of the second, so the samples hold for either
    // highlight.
    EXPECT_TRUE(near(image.pixelColor(int(circle.right()), int(circle.center().y())), accent));
    const double r = circle.width() / 2;
    // Ten o'clock lies 30 degrees above nine: 0.866 is the cosine and 0.5 the sine. Both offsets
    // are negative because y grows downwards in widget coordinates.
    const QPointF tenOClock = circle.center() + QPointF(-r * 0.866, -r * 0.5);
    EXPECT_TRUE(near(image.pixelColor(tenOClock.toPoint()), track));
    // A smaller mark than the other surfaces', cut off by the edges, and faint.
    const auto mark = ClaudeMediumWidgetBackground::watermark();
    // The mark ends at 280 + 96 = 376 and 92 + 96 = 188, which is 12 past the right edge and 18
    // past the bottom of a widget of 364 by 170.
    EXPECT_EQ(ProviderWidgetSurface::watermarkRect({364, 170}, mark.side, mark.overhang), QRectF(280, 92, 96, 96));
    EXPECT_DOUBLE_EQ(mark.opacity, 0.06);
    // This point lies within the mark's rectangle. The background's lightness is 248, and at an
    // opacity of 0.06 even a black mark would lower it by about 15, which stays under the limit of
    // 20.
    const QColor corner = image.pixelColor(350, 150);
    EXPECT_LT(std::abs(corner.lightness() - QColor(249, 249, 248).lightness()), 20);
}

TEST_F(MediumUsageWidgetViewTest, codexCreditLineCountsUnexpiredCreditsAndSaysWhenTheyExpire) {
    // Counted from the start of kNow's day, so the clock time is 09:05 whatever the time of kNow
    // itself. The added 86400 seconds move it to the next UTC day, which the line writes as "1d".
    const Date tomorrow0905{startOfDay(kNow, "UTC").secondsSinceReferenceDate + 86400 + 9 * 3600 + 5 * 60};
    const Date laterToday{kNow.secondsSinceReferenceDate + 60};
    const Date past{kNow.secondsSinceReferenceDate - 60};
    struct Case {
        const char* name;
        std::int64_t stored;
        std::optional<std::vector<WidgetResetCredit>> list;
        std::optional<QString> line;
    };
    const std::string laterTime = formatDatePattern(laterToday, "HH:mm", "en_US_POSIX", "UTC");
    // A list, when present, overrides the stored count: three stored credits with one expired
    // entry in the list give no line, while a stored 0 with three entries gives "2x" after the
    // expired one is dropped. Dated credits come before undated ones whatever their order in the
    // list. Without a list the count stands alone, and a count of 0 gives no line.
    const Case cases[] = {
        {"none", 0, std::nullopt, std::nullopt},
        {"stored count only", 3, std::nullopt, QString("Resets 3x")},
        {"all expired", 3, std::vector<WidgetResetCredit>{{past}}, std::nullopt},
        {"undated last", 0, std::vector<WidgetResetCredit>{{std::nullopt}, {tomorrow0905}, {past}},
         QString("Resets 2x  1d 09:05 \u00b7 Does not expire")},
        {"later today", 1, std::vector<WidgetResetCredit>{{laterToday}},
         QString("Resets 1x  0d ") + QString::fromStdString(laterTime)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsageEntry entry = widgetDemoEntry({P::codex}, kNow);
        entry.items[0].snapshot.resetCredits = c.stored;
        entry.items[0].snapshot.availableResetCredits = c.list;
        const auto view = shown(entry);
        const auto lines = visible<CodexResetCreditLine>(view.get());
        ASSERT_EQ(lines.size(), c.line ? 1u : 0u);
        if (!c.line) continue;
        EXPECT_EQ(lines[0]->text(), *c.line);
        // Never cut: the line is as tall as its wrapped text needs, inside the widget.
        EXPECT_GE(lines[0]->height(), lines[0]->heightForWidth(lines[0]->width()));
        // The mapped point is one pixel below the line's last row, so 170 is still allowed: the
        // line may touch the bottom edge but not cross it.
        EXPECT_LE(lines[0]->mapTo(view.get(), QPoint(0, lines[0]->height())).y(), 170);
    }
    // A narrow line wraps instead of eliding.
    CodexResetCreditLine line(2, QString("1d 09:05 \u00b7 Does not expire"), Qt::black, Qt::gray);
    EXPECT_GT(line.heightForWidth(80), line.heightForWidth(400));
}

TEST_F(MediumUsageWidgetViewTest, antigravityDrawsAPairOfRingsPerModelPool) {
    using Kind = AntigravityWindowKind;
    struct Case {
        const char* name;
        std::vector<Kind> windows;
        std::vector<std::size_t> ringsPerPool;
        QStringList labels;  // pool names and short labels, in order
    };
    // The windows are given out of order in the last row, yet Gemini's pool comes before Claude's
    // and "5h" before "W". A pool without windows is left out, except that an entry with none at
    // all still gets a Gemini ring labelled "5h" as a placeholder.
    const Case cases[] = {
        {"no windows", {}, {1}, {"Gemini", "5h"}},
        {"weekly only", {Kind::geminiWeekly}, {1}, {"Gemini", "W"}},
        {"both windows", {Kind::geminiSession, Kind::geminiWeekly}, {2}, {"Gemini", "5h", "W"}},
        {"every window",
         {Kind::otherWeekly, Kind::geminiSession, Kind::otherSession, Kind::geminiWeekly},
         {2, 2},
         {"Gemini", "5h", "W", "Claude", "5h", "W"}},
    };
    const QColor tint = WidgetStyle::tint(P::antigravity, environment());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsageEntry entry = widgetDemoEntry({P::antigravity}, kNow);
        // Clearing the list keeps the usage object itself, so the first row tests usage with no
        // windows, not missing usage.
        entry.items[0].snapshot.antigravityUsage->windows.clear();
        for (const Kind kind : c.windows)
            entry.items[0].snapshot.antigravityUsage->windows.push_back({kind, 40, std::nullopt});
        const auto view = shown(entry);
        const auto pairs = visible<WidgetConcentricRings>(view.get());
        ASSERT_EQ(pairs.size(), c.ringsPerPool.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const auto& rings = pairs[i]->rings();
            ASSERT_EQ(rings.size(), c.ringsPerPool[i]);
            EXPECT_EQ(pairs[i]->size(), QSize(72, 72));
            // The strokes keep apart on a side of 72: the outer one covers 0 to 6 pixels from the
            // edge, and the inner one, centred at 13 and 5 wide, covers 10.5 to 15.5.
            EXPECT_EQ(std::make_pair(rings[0].lineWidth, rings[0].inset), std::make_pair(6.0, 3.0));
            EXPECT_EQ(rings[0].tint, tint);  // the outer ring in the full tint
            if (rings.size() == 2) {
                EXPECT_EQ(std::make_pair(rings[1].lineWidth, rings[1].inset), std::make_pair(5.0, 13.0));
                EXPECT_NEAR(rings[1].tint.alphaF(), 0.55, 0.01);
            }
        }
        QStringList labels;
        // Percentages and other texts are filtered out, so the comparison below depends on the
        // pool names, the short labels and their order alone.
        for (const QString& text : texts(view.get()))
            if (text == "Gemini" || text == "Claude" || text == "5h" || text == "W") labels << text;
        EXPECT_EQ(labels, c.labels);
        // A window without figures has only its track and the em dash.
        if (c.windows.empty()) {
            EXPECT_DOUBLE_EQ(pairs[0]->rings()[0].fraction, 0);
            EXPECT_TRUE(texts(view.get()).contains("\u2014"));
        }
    }
}

TEST_F(MediumUsageWidgetViewTest, serviceViewsCarryTheirOwnExtras) {
    // Grok's badge also at 0 credits.
    UsageEntry grok = widgetDemoEntry({P::grok}, kNow);
    // A stored 0 is shown here as "0x", whereas the Codex line above disappears for the same
    // value.
    grok.items[0].snapshot.resetCredits = 0;
    const QStringList grokTexts = texts(shown(grok).get());
    EXPECT_TRUE(grokTexts.contains("Resets"));
    EXPECT_TRUE(grokTexts.contains("0x"));
    // Muse Code in MiniMax's view, with Muse Code's windows.
    const UsageEntry museCode = widgetDemoEntry({P::musecode}, kNow);
    const auto muse = shown(museCode);
    EXPECT_NE(dynamic_cast<MiniMaxMediumUsageWidgetView*>(muse.get()), nullptr);
    // Kind and view type are MiniMax's, so comparing the metrics with Muse Code's own builder is
    // what shows that the right windows reached the shared view.
    const auto museContent = ProviderWidgetContent::buildMuseCode(museCode);
    EXPECT_EQ(static_cast<MiniMaxMediumUsageWidgetView*>(muse.get())->content().metrics, museContent.metrics);
    EXPECT_EQ(visible<MiniMaxWidgetMetric>(muse.get()).size(), museContent.metrics.size());
    // MiniMax without windows: the header above an empty row.
    UsageEntry miniMax = widgetDemoEntry({P::minimax}, kNow);
    // With the usage removed the view must still build and show the connection's name.
    miniMax.items[0].snapshot.miniMaxUsage.reset();
    const auto empty = shown(miniMax);
    EXPECT_TRUE(texts(empty.get()).contains(QString::fromStdString(miniMax.items[0].name)));
}

TEST_F(MediumUsageWidgetViewTest, gridPlacesTwoCardsPerRowAndLinksEach) {
    for (const std::size_t count : {2u, 3u, 4u}) {
        SCOPED_TRACE(count);
        std::vector<P> providers{P::codex, P::glm, P::kimi, P::grok};
        providers.resize(count);
        UsageEntry entry = widgetDemoEntry(providers, kNow);
        // The second card is in the first row for every count, so each pass covers a "Set up" card
        // beside a full one, including its link and its vertical alignment.
        entry.items[1].hasToken = false;
        const auto view = shown(entry);
        std::vector<QRect> cards;
        for (const auto& item : entry.items) {
            QWidget* card = cardOf(view.get(), item);
            ASSERT_NE(card, nullptr) << item.name;
            cards.push_back(QRect(card->mapTo(view.get(), QPoint(0, 0)), card->size()));
            // The hit test takes coordinates of the whole view, which is why the card's rectangle
            // was mapped up from its parent first. The lookup at the card's centre must give that
            // item's own address, also when it has no token.
            EXPECT_EQ(widgetLinkAt(view.get(), cards.back().center()), QString::fromStdString(*item.appURL));
        }
        // A row's cards share its centre line, also when one of them is only "Set up".
        EXPECT_NEAR(cards[0].center().y(), cards[1].center().y(), 1);
        // As with the bar columns, right() is the last pixel inside, so 1 more is subtracted to
        // get the true gap of 18. The row gap below is computed the same way from bottom().
        EXPECT_EQ(cards[1].left() - cards[0].right() - 1, 18);
        if (count > 2) {
            EXPECT_EQ(cards[2].left(), cards[0].left());  // a lone third card stays in the left half
            EXPECT_EQ(cards[2].width(), cards[0].width());
            EXPECT_GE(cards[2].top() - cards[0].bottom() - 1, 12);
        }
        if (count == 4) {
            EXPECT_NEAR(cards[3].center().y(), cards[2].center().y(), 1);
        }
        EXPECT_TRUE(texts(view.get()).contains("Set up"));
    }
}

TEST_F(MediumUsageWidgetViewTest, gridCardsTakeTheirServiceForm) {
    UsageEntry entry = widgetDemoEntry({P::antigravity, P::deepseek, P::qoder, P::cursor}, kNow);
    const auto view = shown(entry);
    // Antigravity's first two windows as bar columns.
    QWidget* antigravity = cardOf(view.get(), entry.items[0]);
    ASSERT_NE(antigravity, nullptr);
    EXPECT_EQ(visible<WidgetMetricBar>(antigravity).size(), 2u);
    // Qoder: one ring per credit kind, no reset line.
    QWidget* qoder = cardOf(view.get(), entry.items[2]);
    // The entry is narrowed to Qoder's item before its content is built, so the expected ring
    // count follows the demo data instead of being a fixed number.
    const auto qoderContent =
        ProviderWidgetContent::build(ProviderWidgetContent::singleItemEntry(entry, entry.items[2]), "en_US");
    EXPECT_EQ(visible<WidgetConcentricRings>(qoder).size(), qoderContent.metrics.size());
    EXPECT_TRUE(visible<WidgetMetricReset>(qoder).empty());
    // Cursor: "auto" and "api" as concentric rings with dots, "bot" alone with its title above its value.
    QWidget* cursor = cardOf(view.get(), entry.items[3]);
    const auto groups = visible<WidgetConcentricRings>(cursor);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0]->rings().size(), 2u);
    EXPECT_EQ(groups[0]->rings()[1].inset, 7.5);
    EXPECT_NEAR(groups[0]->rings()[1].tint.alphaF(), 0.55, 0.01);
    EXPECT_EQ(groups[1]->rings().size(), 1u);
    // A dot of each shared ring's shade before its value, and the same two in the name row's key.
    const auto dots = visible<WidgetDot>(cursor);
    // The four dots form two pairs in the same order: 0 and 2 share the full tint of the outer
    // ring, 1 and 3 the shade of the inner one. Changing the order in which the card creates them
    // would break these indexes.
    ASSERT_EQ(dots.size(), 4u);
    EXPECT_EQ(dots[0]->color(), WidgetStyle::tint(P::cursor, environment()));
    EXPECT_EQ(dots[2]->color(), dots[0]->color());
    EXPECT_EQ(dots[3]->color(), dots[1]->color());
    // Two reset lines for three rings: the count matches the two ring groups, not the single
    // windows.
    EXPECT_EQ(visible<WidgetMetricReset>(cursor).size(), 2u);
    // DeepSeek's breakdown only beside one other connection.
    EXPECT_FALSE(texts(cardOf(view.get(), entry.items[1])).contains("Granted"));
    const UsageEntry pair = widgetDemoEntry({P::deepseek, P::codex}, kNow);
    const auto two = shown(pair);
    EXPECT_TRUE(texts(cardOf(two.get(), pair.items[0])).contains("Granted"));
}

TEST_F(MediumUsageWidgetViewTest, gridCardsShowEveryTitleWholeAtTheWidgetsSize) {
    // Long window titles ("Plan Credits", "Add-on Credits", "5-hour limit") in cards a quarter of
    // the widget wide, with as many cards as the grid holds; and Cursor's shared rings named.
    const std::vector<std::vector<P>> entries{
        {P::qoder, P::musecode},
        {P::cursor, P::deepseek, P::qoder},
        {P::kimi, P::minimax, P::musecode, P::antigravity},
        {P::grok, P::deepseek, P::glm, P::qoder},
        {P::cursor, P::claude, P::minimax, P::qoder},
    };
    for (const auto& providers : entries) {
        const UsageEntry entry = widgetDemoEntry(providers, kNow);
        SCOPED_TRACE(entry.items.front().name + " + " + entry.items.back().name);
        // This uses the general widget factory instead of shown(), so whatever it places around
        // the medium view also has to fit into the 364 by 170.
        std::unique_ptr<QWidget> view(makeUsageWidgetView(entry, environment(), kNow));
        show(view.get(), QSize(364, 170));
        for (const auto& item : entry.items) {
            QWidget* card = cardOf(view.get(), item);
            ASSERT_NE(card, nullptr) << item.name;
            // Inside the widget, not pushed past its edge.
            EXPECT_TRUE(view->rect().contains(QRect(card->mapTo(view.get(), QPoint(0, 0)), card->size()))) << item.name;
            // A title that is cut off would still pass a comparison of text(), which returns the
            // full string, so the test asks each text whether it is displayed whole.
            for (auto* text : visible<WidgetText>(card))
                EXPECT_TRUE(text->showsWholeText()) << item.name << ": " << text->text().toStdString();
        }
        if (providers.front() == P::cursor) {
            const QStringList shown = texts(cardOf(view.get(), entry.items.front()));
            EXPECT_TRUE(shown.contains("Auto") && shown.contains("API")) << shown.join(", ").toStdString();
        }
    }
}

TEST_F(MediumUsageWidgetViewTest, gridFallsBackToSmallerRingsWhenTheLargerDoNotFit) {
    const UsageEntry entry = widgetDemoEntry({P::cursor, P::claude, P::kimi, P::qoder}, kNow);
    const auto roomy = shown(entry, QSize(364, 400));
    // Both views are 364 wide, so the height alone makes the grid choose 26 or 22. The side it
    // reports is then compared with the width of a ring actually shown, so the two cannot drift
    // apart.
    EXPECT_EQ(static_cast<MultiProviderMediumUsageWidgetView*>(roomy.get())->shownRingSide(), 26);
    EXPECT_EQ(visible<WidgetConcentricRings>(roomy.get()).front()->width(), 26);
    const auto tight = shown(entry, QSize(364, 100));
    EXPECT_EQ(static_cast<MultiProviderMediumUsageWidgetView*>(tight.get())->shownRingSide(), 22);
    EXPECT_EQ(visible<WidgetConcentricRings>(tight.get()).front()->width(), 22);
}

TEST_F(MediumUsageWidgetViewTest, ringsDrawTheirShareWithinOneTurnAndTheIncludedShareWithinTheFill) {
    struct Case {
        double fraction;
        std::optional<double> included;
        double drawn, drawnIncluded;
    };
    // The fill is limited to 0 through 1 and the included share to 0 through the drawn fill. An
    // included 0.5 over a fill of 0.3 is drawn as 0.3, a fill of 1.4 as 1, an absent included
    // share as 0, and negative values as 0.
    const Case cases[] = {
        {0.3, 0.5, 0.3, 0.3},  // the included share never passes the fill
        {0.6, 0.2, 0.6, 0.2},
        {1.4, std::nullopt, 1, 0},
        {-0.2, -0.1, 0, 0},
    };
    for (const auto& c : cases) {
        WidgetConcentricRings::Ring ring{c.fraction, Qt::red, 3, 1.5, c.included, Qt::blue};
        EXPECT_DOUBLE_EQ(WidgetConcentricRings::drawnFraction(ring), c.drawn);
        EXPECT_DOUBLE_EQ(WidgetConcentricRings::drawnIncludedFraction(ring), c.drawnIncluded);
    }
    // Three quarters of a ring: the tint at three o'clock, only the track at ten o'clock.
    WidgetConcentricRings rings({{0.75, Qt::red, 6, 3, std::nullopt, {}}}, Qt::gray, 60);
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is filled before drawing. render() paints into it
    // although the widget is never shown.
    image.fill(Qt::white);
    rings.render(&image);
    // The points at three, six and ten o'clock lie 25, 50 and about 83 % along the arc, so a fill
    // of 75 % covers the first two. They sit mid-stroke, away from the antialiased edges, so exact
    // colours can be compared.
    EXPECT_EQ(image.pixelColor(57, 30), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(30, 57), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(int(30 - 27 * 0.866), int(30 - 27 * 0.5)), QColor(Qt::gray));
}

}  // namespace
}  // namespace tallimo
