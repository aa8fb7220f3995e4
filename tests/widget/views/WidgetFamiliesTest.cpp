/*
 * Builds the usage widget's views from demo entries in each family and checks which view is
 * picked, how its texts read and fit, what its pixels show and which link a click finds. A view is
 * made either directly with makeUsageWidgetView, then sized and shown, or through a
 * WidgetKindDescriptor as the host does it, without showing. Geometry may be read only after one
 * of these has laid the view out. forEveryCrowd runs a check over the families with one to four
 * connections, and inkedTexts and showsWhole turn a laid-out view into rectangles to compare.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QRegularExpression>

#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "ui/components/PaintedItem.h"
#include "ui/components/Theme.h"
#include "ui/components/WidgetSegmentedScale.h"
#include "widget/content/MultiProviderSmallWidgetRow.h"
#include "widget/content/WidgetDemoEntries.h"
#include "widget/timeline/UsageTimelineProvider.h"
#include "widget/views/MissingTokenWidgetView.h"
#include "widget/views/UsageWidgetView.h"
#include "widget/views/WidgetMetricRing.h"
#include "widget/views/WidgetPaintCache.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widget/views/large/LargeUsageWidgetView.h"
#include "widget/views/medium/MediumUsageWidgetView.h"
#include "widget/views/small/DeepSeekUsageWidgetView.h"
#include "widget/views/small/DeepSeekWalletLeather.h"
#include "widget/views/small/SmallUsageWidgetView.h"
#include "widgethost/widgetkit/WidgetLinkRegion.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo {
namespace {

// Passed as the present to the demo entries, the views and the environments alike, so that times
// left until a reset come out the same on every run.
const Date kFamiliesNow{800000000};
using P = UsageProvider;

// Starts the Qt application and holds the two helpers that take the host's way to a picture. The
// free functions further down cannot use them and set up their own environment.
class WidgetFamiliesTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureQtApplication("test_widget_views"); }

    static WidgetRenderEnvironment environment(WidgetFamily family,
                                               WidgetRenderColorScheme scheme = WidgetRenderColorScheme::light) {
        WidgetRenderEnvironment env;
        env.family = family;
        env.colorScheme = scheme;
        env.locale = "en_US";
        env.timeZone = "UTC";
        env.entryDate = kFamiliesNow;
        return env;
    }
    // Goes through a descriptor and renderWidgetEntry rather than grabbing a widget, so the result
    // includes what the renderer adds, such as the transparent corners.
    static QImage render(const UsageEntry& entry, WidgetFamily family,
                         WidgetRenderColorScheme scheme = WidgetRenderColorScheme::light) {
        WidgetKindDescriptor descriptor;
        descriptor.makeView = [](const WidgetEntry& e, const WidgetRenderEnvironment& env) -> QWidget* {
            // The renderer knows only the base WidgetEntry. The cast is unchecked and holds
            // because this helper passes nothing but a UsageWidgetEntry.
            return makeUsageWidgetView(static_cast<const UsageWidgetEntry&>(e).entry, env, kFamiliesNow);
        };
        return renderWidgetEntry(descriptor, UsageWidgetEntry(entry), environment(family, scheme));
    }
    testing::TestEnvironment environment_;
};

TEST_F(WidgetFamiliesTest, dispatchersPickTheViewByItemCountThenService) {
    struct Case {
        std::vector<P> providers;
        SmallWidgetViewKind small;
        MediumWidgetViewKind medium;
        LargeWidgetViewKind large;
    };
    using S = SmallWidgetViewKind;
    using M = MediumWidgetViewKind;
    using L = LargeWidgetViewKind;
    // Only an entry with exactly one item is decided by its service; none, two or more go to the
    // multi-connection view. The large family has fewer views of its own, so codex, claude, grok,
    // kimi and glm share equalWindow there. Muse Code takes MiniMax's view in all three sizes.
    const std::vector<Case> cases = {
        {{P::codex}, S::codex, M::codex, L::equalWindow},
        {{P::claude}, S::claude, M::claude, L::equalWindow},
        {{P::grok}, S::grok, M::grok, L::equalWindow},
        {{P::kimi}, S::kimi, M::kimi, L::equalWindow},
        {{P::cursor}, S::cursor, M::cursor, L::cursorRows},
        {{P::glm}, S::glm, M::glm, L::equalWindow},
        {{P::minimax}, S::minimax, M::miniMax, L::miniMaxBlocks},
        {{P::qoder}, S::qoder, M::qoder, L::qoderRows},
        {{P::deepseek}, S::deepseekWallet, M::deepseekWallet, L::deepseekWallet},
        {{P::opencodego}, S::opencodego, M::openCodeGo, L::metricList},
        {{P::musecode}, S::minimax, M::miniMax, L::miniMaxBlocks},
        {{P::commandcode}, S::commandcode, M::commandCode, L::metricList},
        {{P::antigravity}, S::antigravity, M::antigravity, L::metricList},
        // Two accounts of one service still share the multi-connection view.
        {{P::claude, P::claude}, S::multiConnection, M::multiConnection, L::multiConnection},
        {{P::deepseek, P::codex, P::glm}, S::multiConnection, M::multiConnection, L::multiConnection},
        {{}, S::multiConnection, M::multiConnection, L::multiConnection},
    };
    for (const auto& c : cases) {
        const UsageEntry entry = widgetDemoEntry(c.providers, kFamiliesNow);
        // The last case has no items, so the trace must not read items[0] without asking first.
        SCOPED_TRACE(entry.items.empty() ? std::string("none") : std::string(rawValue(entry.items[0].provider)));
        EXPECT_EQ(smallWidgetViewKind(entry), c.small);
        EXPECT_EQ(mediumWidgetViewKind(entry), c.medium);
        EXPECT_EQ(largeWidgetViewKind(entry), c.large);
    }
}

TEST_F(WidgetFamiliesTest, rootPadsBySizeAndShowsSetUpWithoutCredentials) {
    auto env = environment(WidgetFamily::systemSmall);
    // The wallet paints up to the widget's edge and so has no margin, but only when DeepSeek is
    // alone. Next to another connection it gets the same 12 as the others in the small family.
    EXPECT_EQ(usageWidgetContentMargin(widgetDemoEntry({P::codex}, kFamiliesNow), env), 12);
    EXPECT_EQ(usageWidgetContentMargin(widgetDemoEntry({P::deepseek}, kFamiliesNow), env), 0);
    EXPECT_EQ(usageWidgetContentMargin(widgetDemoEntry({P::deepseek, P::codex}, kFamiliesNow), env), 12);
    // The environment stays large from here on, also for the two views made below.
    env.family = WidgetFamily::systemLarge;
    EXPECT_EQ(usageWidgetContentMargin(widgetDemoEntry({P::codex}, kFamiliesNow), env), kWidgetContentMargin);

    UsageEntry none = widgetDemoEntry({P::codex, P::glm}, kFamiliesNow);
    // The set-up view replaces the whole widget only when no item has a token. One item with a
    // token, as in `one` below, is enough for the usual view, which then has to deal with the
    // others itself.
    for (auto& item : none.items) item.hasToken = false;
    std::unique_ptr<QWidget> view(makeUsageWidgetView(none, env, kFamiliesNow));
    EXPECT_NE(dynamic_cast<MissingTokenWidgetView*>(view.get()), nullptr);
    UsageEntry one = none;
    one.items[1].hasToken = true;
    view.reset(makeUsageWidgetView(one, env, kFamiliesNow));
    EXPECT_EQ(dynamic_cast<MissingTokenWidgetView*>(view.get()), nullptr);
}

TEST_F(WidgetFamiliesTest, everyFamilyRendersEveryServiceOnItsBackground) {
    for (const auto family : kAllWidgetFamilies) {
        for (const auto provider : kAllWidgetUsageProviders) {
            SCOPED_TRACE(std::string(rawValue(family)) + " " + std::string(rawValue(provider)));
            const QImage image =
                render(widgetDemoEntry({provider}, kFamiliesNow), family, WidgetRenderColorScheme::dark);
            const WidgetSize size = widgetSize(family);
            // An assertion that ends the test, since the pixels read next are placed by this size.
            // The image has one pixel per unit of the widget's size.
            ASSERT_EQ(image.size(), QSize(size.width, size.height));
            // Opaque inside the rounded corners, transparent outside them.
            EXPECT_EQ(image.pixelColor(size.width / 2, 3).alpha(), 255);
            EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
        }
    }
}

// Every family with one, two, three and four connections of every service, the services after it
// in the list as neighbours, shown at the family's size: `check` gets the entry, its view, and a
// name for the case.
void forEveryCrowd(const std::function<void(WidgetFamily, const UsageEntry&, QWidget&, const std::string&)>& check) {
    const auto& all = kAllWidgetUsageProviders;
    for (const auto family : kAllWidgetFamilies) {
        for (std::size_t first = 0; first < all.size(); ++first) {
            for (std::size_t count = 1; count <= 4; ++count) {
                std::vector<P> providers;
                // The list wraps around, so the last service has the first ones as its neighbours
                // and each service leads a crowd of each size.
                for (std::size_t i = 0; i < count; ++i) providers.push_back(all[(first + i) % all.size()]);
                const UsageEntry entry = widgetDemoEntry(providers, kFamiliesNow);
                WidgetRenderEnvironment env;
                env.family = family;
                env.locale = "en_US";
                env.timeZone = "UTC";
                env.entryDate = kFamiliesNow;
                const WidgetSize size = widgetSize(family);
                // The view belongs to this round of the loop and is deleted after `check` returns,
                // so a check must not keep pointers to it or its children.
                std::unique_ptr<QWidget> view(makeUsageWidgetView(entry, env, kFamiliesNow));
                // Set before show(), or the view would appear on the display. The size is fixed
                // before it too, so that the layout runs at the family's size.
                view->setAttribute(Qt::WA_DontShowOnScreen);
                view->setFixedSize(size.width, size.height);
                view->show();
                check(family, entry, *view,
                      std::string(rawValue(family)) + " " + std::to_string(count) + " from " +
                          std::string(rawValue(all[first])));
            }
        }
    }
}

// Whether two pictures differ by at most one level in a channel: the antialiasing of a glyph's
// outline filled as a path is not always the same to the last level.
bool drawnAlike(const QImage& one, const QImage& other) {
    // Without this the loops would read outside the smaller image.
    if (one.size() != other.size()) return false;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) {
            const QRgb a = one.pixel(x, y), b = other.pixel(x, y);
            // The shifts pick blue, green, red and alpha out of a QRgb. The values are converted
            // to int before subtracting, because an unsigned difference such as 3 - 4 would wrap
            // round to a huge number.
            for (const int shift : {0, 8, 16, 24}) {
                if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 1) return false;
            }
        }
    }
    return true;
}

// A connection no service has answered for (its first fetch failed, nothing stored) shows that it
// has none, as the app's card does, never the empty snapshot's figures: "100 %" left (or "0 %"
// used) with full meters, in every family, alone or beside a connection that has figures.
TEST_F(WidgetFamiliesTest, aConnectionWithoutAReadingShowsWhyAndNoFigure) {
    // Finds 0 or 100 before a percent sign only as a whole number. "100%" and "0 % used" match,
    // while "10%" and "12.0%" do not, because a digit, a dot or a comma stands before the 0.
    const QRegularExpression emptyFigure(QStringLiteral("(^|[^0-9.,])(0|100) ?%"));
    for (const auto family : kAllWidgetFamilies) {
        for (const auto provider : kAllWidgetUsageProviders) {
            for (const bool alone : {true, false}) {
                for (const auto highlight : {UsageDisplayPreference::used, UsageDisplayPreference::remaining}) {
                    // The neighbour has to be another service with figures of its own: codex,
                    // except next to codex itself.
                    const P neighbour = provider == P::codex ? P::claude : P::codex;
                    UsageEntry entry =
                        widgetDemoEntry(alone ? std::vector<P>{provider} : std::vector<P>{neighbour, provider},
                                        kFamiliesNow, WidgetColorScheme::system, highlight);
                    // The last item is the one under test in both layouts: the only one when
                    // alone, the second one beside a neighbour.
                    auto& unread = entry.items.back();
                    // Both are needed to set up the case: the empty snapshot holds the misleading
                    // figures, and the failed reading is what tells a view not to show them.
                    unread.snapshot = UsageSnapshot::empty();
                    unread.reading = UsageReading::failed;
                    const std::string where = std::string(rawValue(family)) + " " + std::string(rawValue(provider)) +
                                              (alone ? " alone" : " beside another") +
                                              (highlight == UsageDisplayPreference::used ? ", used" : ", left");
                    WidgetKindDescriptor descriptor;
                    descriptor.makeView = [](const WidgetEntry& e, const WidgetRenderEnvironment& env) -> QWidget* {
                        return makeUsageWidgetView(static_cast<const UsageWidgetEntry&>(e).entry, env, kFamiliesNow);
                    };
                    const auto view = makeWidgetView(descriptor, UsageWidgetEntry(entry), environment(family));
                    QStringList texts;
                    // Takes the texts from what is painted and not from the WidgetText children,
                    // so texts that a view paints by itself are checked as well.
                    for (const auto& item : recordPainting(*view)) {
                        if (item.kind == PaintedItem::Kind::text) texts << item.text;
                    }
                    EXPECT_TRUE(texts.contains(QStringLiteral("Refresh failed")))
                        << where << ": " << texts.join(" | ").toStdString();
                    for (const auto& text : texts) {
                        EXPECT_FALSE(text.contains(emptyFigure)) << where << ": \"" << text.toStdString() << "\"";
                        // Without a neighbour there is no source for any number, so a single
                        // digit, even in a time or an amount, is wrong. Beside another connection
                        // digits are expected.
                        if (alone) {
                            EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[0-9]"))))
                                << where << ": \"" << text.toStdString() << "\" is a figure no service gave";
                        }
                    }
                }
            }
        }
    }
}

// A shape a view draws alike at every drawing is rasterised once and kept: drawn from the kept
// picture it is what its painting draws, at 1x and 2x; off the pixel grid, or into a recording of
// what a view paints (the gallery's checks), it is painted as before.
TEST_F(WidgetFamiliesTest, aKeptPictureDrawsWhatItsPaintingDraws) {
    // Qt counts arc angles in sixteenths of a degree: this one starts at twelve o'clock and goes
    // 200 degrees clockwise. With a pen of 3 the stroke stays inside the 40 by 40 box, so a kept
    // picture of that size cuts nothing off.
    const auto paint = [](QPainter& painter) {
        painter.setPen(QPen(QColor(20, 120, 220), 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(QRectF(3, 3, 34, 34), 90 * 16, -200 * 16);
        painter.setPen(QColor(30, 30, 30));
        painter.setFont(WidgetStyle::font(12, QFont::Bold));
        painter.drawText(QRectF(0, 0, 40, 40), Qt::AlignCenter, QStringLiteral("Cx"));
    };
    const auto draw = [](double scale, QPointF at, const std::function<void(QPainter&)>& body) {
        QImage image(QSize(60, 60) * scale, QImage::Format_ARGB32_Premultiplied);
        // Set before the painter is made, so that at 2x the 120 by 120 pixels are addressed with
        // the same 60 by 60 coordinates.
        image.setDevicePixelRatio(scale);
        image.fill(QColor(248, 248, 246));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(at);
        body(painter);
        painter.end();
        return image;
    };
    for (const double scale : {1.0, 2.0}) {
        // Each scale gets a key of its own, as this test checks the first drawing at each. The
        // keys end in "1" and "2", and the first is used again further down.
        const QString key = QStringLiteral("test arc %1").arg(scale);
        const QImage direct = draw(scale, {5, 7}, paint);
        const QImage kept = draw(scale, {5, 7}, [&](QPainter& painter) { paintCached(painter, {40, 40}, key, paint); });
        int paintedAgain = 0;
        // The same key with a painting that only counts and draws nothing. If the kept picture
        // were not used, the image would stay empty and the counter would rise.
        const QImage again = draw(scale, {5, 7}, [&](QPainter& painter) {
            paintCached(painter, {40, 40}, key, [&](QPainter&) { ++paintedAgain; });
        });
        EXPECT_TRUE(drawnAlike(kept, direct)) << scale;
        EXPECT_TRUE(drawnAlike(again, direct)) << scale;
        EXPECT_EQ(paintedAgain, 0) << "drawn from the kept picture";
    }
    int painted = 0;
    // Half a pixel off at 1x. The key already has a picture from the loop above, so a count of 1
    // shows that the position, not a missing picture, made it paint.
    draw(1, {5.5, 7}, [&](QPainter& painter) {
        paintCached(painter, {40, 40}, QStringLiteral("test arc 1"), [&](QPainter& inner) {
            ++painted;
            paint(inner);
        });
    });
    EXPECT_EQ(painted, 1) << "off the pixel grid";
    QPicture recording;
    QPainter recorder(&recording);
    // Again a key with a kept picture. The counter goes on from 1, so 2 means that this call
    // painted once.
    paintCached(recorder, {40, 40}, QStringLiteral("test arc 1"), [&](QPainter&) { ++painted; });
    recorder.end();
    EXPECT_EQ(painted, 2) << "into a recording";
}

// The host draws each entry into an image: the view, and the placeholder's redacted view, are laid
// out and drawn as a shown view is once laid out, but no window of the platform is made for them
// (showing, even with WA_DontShowOnScreen, made one on the display for every widget it drew).
TEST_F(WidgetFamiliesTest, aRenderedEntryMakesNoNativeWindowAndDrawsWhatAShownViewDraws) {
    // Counts the events Qt sends when a widget's window id changes or a platform surface is made
    // or destroyed. It returns false so that the events still reach their receivers, and the test
    // changes nothing of what it watches.
    struct WindowChanges final : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::WinIdChange || event->type() == QEvent::PlatformSurface;
            return false;
        }
    } changes;
    // On the application object a filter sees the events of all its objects, so windows made for
    // children deep in a view are counted too.
    qApp->installEventFilter(&changes);
    // Taken once for all rounds. It stays right because the view shown in each round is deleted at
    // the end of it, together with its window.
    const auto windows = QGuiApplication::allWindows().size();
    WidgetKindDescriptor descriptor;
    descriptor.makeView = [](const WidgetEntry& e, const WidgetRenderEnvironment& env) -> QWidget* {
        return makeUsageWidgetView(static_cast<const UsageWidgetEntry&>(e).entry, env, kFamiliesNow);
    };
    const auto& all = kAllWidgetUsageProviders;
    for (const auto family : kAllWidgetFamilies) {
        for (std::size_t first = 0; first < all.size(); ++first) {
            for (std::size_t count = 1; count <= 4; ++count) {
                std::vector<P> providers;
                for (std::size_t i = 0; i < count; ++i) providers.push_back(all[(first + i) % all.size()]);
                // Alternates the appearance from case to case, so both are covered without drawing
                // each case twice.
                const auto scheme =
                    (first + count) % 2 ? WidgetRenderColorScheme::dark : WidgetRenderColorScheme::light;
                const auto env = environment(family, scheme);
                // Some without credentials, none at all (the set-up request), or one without a reading.
                UsageEntry usage = widgetDemoEntry(providers, kFamiliesNow);
                // The leading service picks the state: 0 leaves the entry as it is, 1 takes the
                // first item's token, 2 takes all of them and 3 leaves the last without a reading.
                // Number 5 in the list, for instance, gets variant 1. With a single connection, 1
                // and 2 come to the same.
                const std::size_t variant = first % 4;
                if (variant == 1) usage.items.front().hasToken = false;
                if (variant == 2) {
                    for (auto& item : usage.items) item.hasToken = false;
                }
                if (variant == 3) {
                    usage.items.back().snapshot = UsageSnapshot::empty();
                    usage.items.back().reading = UsageReading::failed;
                }
                const UsageWidgetEntry entry(usage);
                const std::string where = std::string(rawValue(family)) + " " + std::to_string(count) + " from " +
                                          std::string(rawValue(all[first])) + ", variant " + std::to_string(variant);
                // Remembered per round, since the shown view at the end of each one raises the
                // count.
                const int changed = changes.count;
                const auto view = makeWidgetView(descriptor, entry, env);
                const auto redacted = makeRedactedWidgetView(descriptor, entry, env);
                const QImage drawn = renderWidgetView(view.get(), family);
                renderWidgetView(redacted.get(), family);
                EXPECT_EQ(QGuiApplication::allWindows().size(), windows) << where;
                EXPECT_EQ(changes.count, changed) << where << ": a native window was made or changed";
                // Qt sets this attribute once a widget has its window-system resources. It is
                // asked of each child as well, because a child could get a native window while its
                // parent stays without one.
                for (QWidget* made : {view.get(), redacted.get()}) {
                    EXPECT_FALSE(made->testAttribute(Qt::WA_WState_Created)) << where;
                    for (const auto* child : made->findChildren<QWidget*>())
                        EXPECT_FALSE(child->testAttribute(Qt::WA_WState_Created)) << where;
                }

                // The same view shown, and its layouts settled (a shown view lays out again as its
                // parts show).
                std::unique_ptr<QWidget> shown(descriptor.makeView(entry, env));
                shown->setAttribute(Qt::WA_DontShowOnScreen);
                const WidgetSize size = widgetSize(family);
                shown->setFixedSize(size.width, size.height);
                shown->show();
                // show() leaves layout requests in the event queue. Without delivering them here
                // the picture could be taken of a layout that is not final.
                QCoreApplication::sendPostedEvents();
                EXPECT_TRUE(drawnAlike(drawn, renderWidgetView(shown.get(), family))) << where;
                // Guards the checks above: if the filter saw no events at all, "no change" would
                // hold for the rendered views without meaning anything.
                EXPECT_GT(changes.count, changed) << "the watch sees a window made for a shown view";
            }
        }
    }
    // `changes` lives on this function's stack, so the application must stop calling it before the
    // function ends.
    qApp->removeEventFilter(&changes);
}

TEST_F(WidgetFamiliesTest, noTextIsDrawnBelowTheLegibleSize) {
    // The multi-connection cards are where labels used to shrink to 5 px.
    forEveryCrowd([](WidgetFamily, const UsageEntry&, QWidget& view, const std::string& where) {
        // WidgetText has no meta-object of its own: findChildren<WidgetText*> would match any widget.
        for (const auto* child : view.findChildren<QWidget*>()) {
            const auto* text = dynamic_cast<const WidgetText*>(child);
            // A hidden text, one with no width or one its layout left out draws nothing, so the
            // font fitted for it does not matter.
            if (!text || !text->isVisibleTo(&view) || text->width() <= 0 || !text->isShown()) continue;
            EXPECT_GE(text->fittedFont().pixelSize(), 9)
                << where << ": \"" << text->text().toStdString() << "\" in " << text->width() << " px";
        }
    });
    // Views that paint their own texts share the floor.
    const QFont tiny = WidgetStyle::font(7);
    // The floor also raises a font that starts under it: 7 px comes out at the minimum although
    // fitting otherwise only shrinks.
    EXPECT_EQ(WidgetText::fitted(QStringLiteral("Add-on Credits"), tiny, 4, 0.5).pixelSize(), kMinimumTextPixelSize);
    // Half of 12 would be 6 px, so the floor decides here and not the scale. With 400 px of room,
    // in the last case, the font stays at 12.
    EXPECT_EQ(WidgetText::fitted(QStringLiteral("Add-on Credits"), WidgetStyle::font(12), 4, 0.5).pixelSize(),
              kMinimumTextPixelSize);
    EXPECT_EQ(WidgetText::fitted(QStringLiteral("API"), WidgetStyle::font(12), 400, 0.5).pixelSize(), 12);
}

// Where each text of `view` puts ink that should show: its letters' own height at its baseline, across
// its width. Texts a layout left out, or whose box is empty, have none.
std::vector<std::pair<const WidgetText*, QRectF>> inkedTexts(QWidget& view) {
    std::vector<std::pair<const WidgetText*, QRectF>> inked;
    for (const auto* child : view.findChildren<QWidget*>()) {
        const auto* text = dynamic_cast<const WidgetText*>(child);
        // The same conditions as in the legibility test above: what is not drawn cannot be cut or
        // cover anything.
        if (!text || !text->isVisibleTo(&view) || text->width() <= 0 || !text->isShown()) continue;
        if (text->text().trimmed().isEmpty()) continue;
        const QFontMetricsF metrics(text->fittedFont());
        // Measures the text as drawn, with its ellipsis where it is too long, since letters that
        // were left out put no ink anywhere.
        const QString firstLine = metrics.elidedText(text->text(), Qt::ElideRight, text->width());
        const QRectF ink = metrics.tightBoundingRect(firstLine);
        const QPointF origin = text->mapTo(&view, QPoint(0, 0));
        // The bounding rectangle is relative to the baseline, so its top is negative. For a box at
        // y 20 with a baseline of 12 and letters 9 high, the ink goes from 23 to 32. Across, the
        // box's full width is taken, so two texts count as overlapping even where only their
        // boxes' empty ends meet.
        inked.emplace_back(text,
                           QRectF(origin.x(), origin.y() + text->baseline() + ink.top(), text->width(), ink.height()));
    }
    return inked;
}

// Whether `rect` (in `view`'s pixels) shows whole through `widget` and each of its ancestors up to
// `view`: a child is cut to its parent's box.
bool showsWhole(const QWidget& view, const QWidget& widget, const QRectF& rect) {
    // Starts with the widget's own box, because a text can also be cut by a box too low for its
    // letters.
    for (const QWidget* box = &widget; box; box = box->parentWidget()) {
        const QRectF shown(box->mapTo(&view, QPoint(0, 0)), box->size());
        // Half a pixel either way is antialiasing, not a cut.
        if (!shown.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect)) return false;
        // The view's own box has been checked by now. Going on to a parent of it would ask mapTo
        // for a position relative to a widget that is not an ancestor.
        if (box == &view) break;
    }
    return true;
}

// Every text of every family, with one to four connections of each service and its neighbours in
// the list, shows whole: inside the widget's content area, not cut by the box of any view holding
// it, and clear of every other text. Four rows in the small widget once ran into one another and
// lost the bottoms of their letters.
TEST_F(WidgetFamiliesTest, noTextIsCutOrDrawnOverAnother) {
    forEveryCrowd([](WidgetFamily family, const UsageEntry& entry, QWidget& view, const std::string& where) {
        WidgetRenderEnvironment env;
        env.family = family;
        // Uses the same margin as the root view, so where the wallet has none its texts may reach
        // the edge, and elsewhere the margin must stay free of text.
        const int margin = usageWidgetContentMargin(entry, env);
        const QRectF content = QRectF(view.rect()).adjusted(margin, margin, -margin, -margin);
        const auto texts = inkedTexts(view);
        const auto name = [&](const WidgetText* text) { return where + ": \"" + text->text().toStdString() + "\""; };
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const auto& [text, ink] = texts[i];
            EXPECT_TRUE(content.adjusted(-0.5, -0.5, 0.5, 0.5).contains(ink))
                << name(text) << " leaves the content area";
            EXPECT_TRUE(showsWhole(view, *text, ink)) << name(text) << " is cut by its box";
            // Starting after `i` compares each pair once and never a text with itself.
            for (std::size_t j = i + 1; j < texts.size(); ++j) {
                const QRectF common = ink & texts[j].second;
                // Needs a whole pixel in both directions. Rectangles that only touch, or share a
                // sliver from rounding, are not an overlap.
                EXPECT_FALSE(common.width() >= 1 && common.height() >= 1)
                    << name(text) << " and \"" << texts[j].first->text().toStdString() << "\" overlap";
            }
        }
    });
}

// Every text of every family reads at 4.5:1 (3:1 when large) in the pixels drawn at 1x, light and
// dark: the most contrasting pixel of its box against the colour most of the box shows. A small
// glyph's thin strokes never reach its nominal colour: the small widget's "%" in the secondary colour
// read at 3.56:1, and a set-up row's "Total balance", faded to exactly 4.5:1, at 4.33:1.
TEST_F(WidgetFamiliesTest, everyTextReadsInThePixelsDrawnAtOneX) {
    std::vector<std::vector<P>> crowds;
    // Each service alone, then three mixed crowds for the multi-connection views. The crowd's size
    // decides its state below, so another crowd of two or three would get the same missing reading
    // or missing token.
    for (const auto provider : kAllWidgetUsageProviders) crowds.push_back({provider});
    crowds.push_back({P::cursor, P::deepseek, P::qoder});
    crowds.push_back({P::grok, P::deepseek, P::glm, P::qoder});
    crowds.push_back({P::claude, P::codex});
    WidgetKindDescriptor descriptor;
    descriptor.makeView = [](const WidgetEntry& e, const WidgetRenderEnvironment& env) -> QWidget* {
        return makeUsageWidgetView(static_cast<const UsageWidgetEntry&>(e).entry, env, kFamiliesNow);
    };
    for (const auto family : kAllWidgetFamilies) {
        for (const auto scheme : {WidgetRenderColorScheme::light, WidgetRenderColorScheme::dark}) {
            for (const auto& crowd : crowds) {
                UsageEntry entry = widgetDemoEntry(crowd, kFamiliesNow);
                // The second of three asks to be set up; the second of two has no reading.
                if (crowd.size() == 3) entry.items[1].hasToken = false;
                if (crowd.size() == 2) {
                    entry.items[1].snapshot = UsageSnapshot::empty();
                    entry.items[1].reading = UsageReading::failed;
                }
                const auto view = makeWidgetView(descriptor, UsageWidgetEntry(entry), environment(family, scheme));
                const QImage image = renderWidgetView(view.get(), family);
                for (const auto& [text, ink] : inkedTexts(*view)) {
                    // Cut to the image, since reading a pixel outside it is invalid.
                    const QRect box = QRect(text->mapTo(view.get(), QPoint(0, 0)), text->size()) & image.rect();
                    // Counts how often each colour occurs in the box. The letters cover less of it
                    // than the ground does, so the most frequent colour is taken as the
                    // background, whatever the view painted there.
                    std::map<QRgb, int> colours;
                    for (int y = box.top(); y <= box.bottom(); ++y) {
                        for (int x = box.left(); x <= box.right(); ++x) ++colours[image.pixel(x, y)];
                    }
                    const auto background =
                        std::max_element(colours.begin(), colours.end(),
                                         [](const auto& one, const auto& other) { return one.second < other.second; });
                    // 1 is the contrast of a colour with itself, the lowest ratio there is. A text
                    // that left no visible trace would keep it and fail.
                    double strongest = 1;
                    for (const auto& [colour, count] : colours) {
                        strongest = std::max(strongest, Theme::contrastRatio(QColor::fromRgba(colour),
                                                                             QColor::fromRgba(background->first)));
                    }
                    const QFont font = text->fittedFont();
                    // The usual accessibility limits for large text, 18 pt or 14 pt bold, in
                    // pixels at 96 dpi: 24, and 18.7 rounded up to 19.
                    const bool large = font.pixelSize() >= 24 || (font.pixelSize() >= 19 && font.bold());
                    EXPECT_GE(strongest, large ? 3.0 : 4.5)
                        << rawValue(family) << (scheme == WidgetRenderColorScheme::dark ? " dark, " : " light, ")
                        << crowd.size() << " from " << rawValue(crowd.front()) << ": \"" << text->text().toStdString()
                        << "\" at " << font.pixelSize() << " px";
                }
            }
        }
    }
}

TEST_F(WidgetFamiliesTest, crowdedTitlesAreWholeWhereThereIsRoomForThem) {
    const UsageEntry entry = widgetDemoEntry({P::kimi, P::minimax, P::musecode, P::antigravity}, kFamiliesNow);
    const WidgetSize size = widgetSize(WidgetFamily::systemLarge);
    std::unique_ptr<QWidget> view(makeUsageWidgetView(entry, environment(WidgetFamily::systemLarge), kFamiliesNow));
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->setFixedSize(size.width, size.height);
    view->show();
    int titles = 0;
    for (const auto* child : view->findChildren<QWidget*>()) {
        const auto* text = dynamic_cast<const WidgetText*>(child);
        // Titles are told from other texts by the separator dot in them.
        if (!text || !text->isVisibleTo(view.get()) || !text->text().contains(QStringLiteral(" · "))) continue;
        ++titles;
        // The advance at the fitted font is what the text needs in full. Half a pixel is allowed
        // because the advance is fractional and the widget's width is whole.
        EXPECT_LE(QFontMetricsF(text->fittedFont()).horizontalAdvance(text->text()), text->width() + 0.5)
            << text->text().toStdString() << " is elided in " << text->width() << " px";
    }
    // Two of the four titles have the separator. The count keeps the test from passing when no
    // title was found and the loop checked nothing.
    EXPECT_EQ(titles, 2);

    // Cursor's small widget: its second and third windows' labels share a column wide enough.
    std::unique_ptr<QWidget> small(makeUsageWidgetView(widgetDemoEntry({P::cursor}, kFamiliesNow),
                                                       environment(WidgetFamily::systemSmall), kFamiliesNow));
    const WidgetSize smallSize = widgetSize(WidgetFamily::systemSmall);
    small->setAttribute(Qt::WA_DontShowOnScreen);
    small->setFixedSize(smallSize.width, smallSize.height);
    small->show();
    // Set when the label is found, so that a renamed or missing label fails the test instead of
    // skipping the width check.
    bool bot = false;
    for (const auto* child : small->findChildren<QWidget*>()) {
        const auto* text = dynamic_cast<const WidgetText*>(child);
        if (!text || text->text() != QStringLiteral("Grok Bot")) continue;
        bot = true;
        EXPECT_LE(QFontMetricsF(text->fittedFont()).horizontalAdvance(text->text()), text->width() + 0.5);
    }
    EXPECT_TRUE(bot);

    // Cursor among other connections in the small widget: its two bars named, in full.
    std::unique_ptr<QWidget> rows(makeUsageWidgetView(widgetDemoEntry({P::cursor, P::deepseek, P::qoder}, kFamiliesNow),
                                                      environment(WidgetFamily::systemSmall), kFamiliesNow));
    rows->setAttribute(Qt::WA_DontShowOnScreen);
    rows->setFixedSize(smallSize.width, smallSize.height);
    rows->show();
    QStringList named;
    for (const auto* child : rows->findChildren<QWidget*>()) {
        const auto* text = dynamic_cast<const WidgetText*>(child);
        // The two bar names are looked up by their exact texts; the other connections' texts in
        // this widget are passed over.
        if (!text || !text->isVisibleTo(rows.get()) || (text->text() != "Auto" && text->text() != "API")) continue;
        named << text->text();
        EXPECT_TRUE(text->showsWholeText()) << text->text().toStdString() << " in " << text->width() << " px";
    }
    // Also checks the order, Auto before API, and that each name occurs once among the visible
    // texts.
    EXPECT_EQ(named, QStringList({"Auto", "API"}));
}

TEST_F(WidgetFamiliesTest, watermarksDrawTheMarkNotAFilledBadge) {
    // Kimi's watermark is in its own colours; filled, at a few percent opacity it was a pale square.
    for (const bool original : {true, false}) {
        SCOPED_TRACE(original ? "own colours" : "template");
        QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
        // On a transparent ground the alpha alone tells whether the mark painted a pixel, in
        // either colouring. A filled badge would be opaque at all three points.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        WidgetStyle::paintServiceWatermark(painter, QRectF(0, 0, 100, 100), P::kimi, Qt::black, false, original);
        painter.end();
        EXPECT_GT(image.pixelColor(3, 50).alpha(), 200);  // the outline
        EXPECT_EQ(image.pixelColor(12, 50).alpha(), 0);   // inside it, left of the letters
        EXPECT_EQ(image.pixelColor(50, 12).alpha(), 0);   // above the letters
    }
}

TEST_F(WidgetFamiliesTest, multiConnectionBlocksOpenTheirOwnConnection) {
    const UsageEntry entry = widgetDemoEntry({P::claude, P::codex}, kFamiliesNow);
    // The small family is left out: its connections are rows, while these two give each connection
    // a block large enough to aim at.
    for (const auto family : {WidgetFamily::systemMedium, WidgetFamily::systemLarge}) {
        std::unique_ptr<QWidget> view(makeUsageWidgetView(entry, environment(family), kFamiliesNow));
        const WidgetSize size = widgetSize(family);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->setFixedSize(size.width, size.height);
        view->show();
        const bool wide = size.width > size.height;
        // The blocks lie side by side in a wide widget and one above the other in a tall one. The
        // points are the middles of the two halves: 364 by 170 would give (91, 85) and (273, 85).
        const QPoint first = wide ? QPoint(size.width / 4, size.height / 2) : QPoint(size.width / 2, size.height / 4);
        const QPoint second =
            wide ? QPoint(size.width * 3 / 4, size.height / 2) : QPoint(size.width / 2, size.height * 3 / 4);
        EXPECT_EQ(widgetLinkAt(view.get(), first), QString::fromStdString(*entry.items[0].appURL));
        EXPECT_EQ(widgetLinkAt(view.get(), second), QString::fromStdString(*entry.items[1].appURL));
    }
}

TEST_F(WidgetFamiliesTest, aClickAnywhereOnAOneConnectionWidgetOpensThatConnection) {
    for (const auto family : kAllWidgetFamilies) {
        for (const bool hasToken : {true, false}) {
            // The two kinds of root: Claude's view has a margin around its content, and DeepSeek's
            // wallet goes up to the edge.
            for (const auto provider : {P::claude, P::deepseek}) {
                SCOPED_TRACE(std::string(rawValue(family)) + " " + std::string(rawValue(provider)) +
                             (hasToken ? "" : " without token"));
                UsageEntry entry = widgetDemoEntry({provider}, kFamiliesNow);
                // Without its token the only item turns the widget into the set-up view, which
                // must open the connection as well.
                entry.items[0].hasToken = hasToken;
                std::unique_ptr<QWidget> view(makeUsageWidgetView(entry, environment(family), kFamiliesNow));
                const WidgetSize size = widgetSize(family);
                view->setAttribute(Qt::WA_DontShowOnScreen);
                view->setFixedSize(size.width, size.height);
                view->show();
                const QString link = QString::fromStdString(*entry.items[0].appURL);
                // Two points lie 4 px from opposite corners, within the margin of a view that has
                // one, and the third in the middle among the child widgets. The link must hold at
                // all of them.
                for (const QPoint at :
                     {QPoint(4, 4), QPoint(size.width / 2, size.height / 2), QPoint(size.width - 5, size.height - 5)}) {
                    EXPECT_EQ(widgetLinkAt(view.get(), at), link) << at.x() << "," << at.y();
                }
            }
        }
    }
}

TEST_F(WidgetFamiliesTest, multiConnectionSmallRows) {
    UsageEntry entry =
        widgetDemoEntry({P::claude, P::cursor, P::deepseek, P::qoder, P::musecode, P::glm}, kFamiliesNow);
    // The last two items are changed to cover rows without a figure: GLM has no token, and Muse
    // Code does not know the length of its first window.
    entry.items[5].hasToken = false;
    entry.items[4].snapshot.primaryWindowSeconds.reset();
    const auto rows =
        MultiProviderSmallWidgetRow::rows(entry, WidgetRenderColorScheme::light, "en_US", "UTC", kFamiliesNow);
    // Ends the test if a row is missing, because the lines below read the rows by index. Rows keep
    // the order of the entry's items, and also its ids.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].value, "64%");
    ASSERT_TRUE(rows[0].includedProgress);
    EXPECT_NEAR(*rows[0].includedProgress, 0.23, 1e-9);
    EXPECT_EQ(rows[0].footerLeading, "Fable 54% LEFT");
    // Cursor has two bars and so two figures in one text. The second bar's progress is a fraction,
    // 0.46 for 46 %, and only such a row carries bar titles.
    EXPECT_EQ(rows[1].value, "21% / 46%");
    EXPECT_NEAR(*rows[1].secondaryProgress, 0.46, 1e-9);
    EXPECT_EQ(rows[1].barTitles, std::make_pair(std::string("Auto"), std::string("API")));
    EXPECT_FALSE(rows[0].barTitles);
    // A balance has no whole to be a share of, so this row shows an amount and no bar.
    EXPECT_EQ(rows[2].value, "$42.75");
    EXPECT_EQ(rows[2].resetText, "Total balance");
    EXPECT_FALSE(rows[2].showsProgress);
    EXPECT_EQ(rows[3].value, "37%");
    EXPECT_EQ(rows[3].resetText, "Credits");
    // Without the window's length the row gives a dash rather than the snapshot's percentage. That
    // differs from the row after it, which lacks a token, asks to be set up and is disabled.
    EXPECT_EQ(rows[4].resetText, "Unavailable");
    EXPECT_EQ(rows[4].value, "\u2014");
    EXPECT_EQ(rows[5].value, "Set up");
    EXPECT_FALSE(rows[5].isEnabled);
    EXPECT_EQ(rows[0].id, entry.items[0].id.uuidString());
}

TEST_F(WidgetFamiliesTest, multiConnectionSmallRowsReadOddSharesAsEveryOtherView) {
    // A share outside 0...100 (or none at all) reads as shownPercent gives it, in either display.
    const struct {
        double used;
        UsageDisplayPreference display;
        const char* expected;
    } cases[] = {
        {std::nan(""), UsageDisplayPreference::used, "0%"}, {std::nan(""), UsageDisplayPreference::remaining, "0%"},
        {-20, UsageDisplayPreference::used, "0%"},          {-20, UsageDisplayPreference::remaining, "100%"},
        {130, UsageDisplayPreference::used, "130%"},        {130, UsageDisplayPreference::remaining, "0%"},
        {37, UsageDisplayPreference::remaining, "63%"}};
    for (const auto& c : cases) {
        UsageEntry entry = widgetDemoEntry({P::claude, P::codex}, kFamiliesNow);
        entry.highlightMetric = c.display;
        // Only the second item is changed. The first keeps the demo's values, and with two items
        // the entry still is one for the multi-connection rows.
        entry.items[1].snapshot.usedPercent = c.used;
        const auto rows =
            MultiProviderSmallWidgetRow::rows(entry, WidgetRenderColorScheme::light, "en_US", "UTC", kFamiliesNow);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].value, c.expected) << c.used;
    }
}

TEST_F(WidgetFamiliesTest, walletGrainIsFixedAndThePocketCoversTheLowerPart) {
    // nextGrainValue takes its state by reference and moves it on, so the second call needs a
    // fresh copy of the seed. Starting from the same number it has to give the same value, or the
    // grain would change from one drawing to the next.
    std::uint64_t state = 0xDEE5EE;
    const double first = DeepSeekWalletLeather::nextGrainValue(state);
    std::uint64_t again = 0xDEE5EE;
    EXPECT_EQ(DeepSeekWalletLeather::nextGrainValue(again), first);
    const QRectF bounds = DeepSeekWalletLeather::grainPath().boundingRect();
    EXPECT_GE(bounds.left(), -2);
    EXPECT_LE(bounds.right(), 520);
    EXPECT_EQ(DeepSeekWalletLeather::grainPath().elementCount() > 5376 * 4, true);
    // 0.34 is 170 / 500, so a tile covers the small widget exactly and one is enough. At 364 wide
    // two tiles of 170 reach only 340, so a third is needed. An empty size gets none.
    EXPECT_DOUBLE_EQ(DeepSeekWalletLeather::grainScale({170, 170}), 0.34);
    EXPECT_EQ(DeepSeekWalletLeather::tileOrigins({170, 170}).size(), 1u);
    EXPECT_EQ(DeepSeekWalletLeather::tileOrigins({364, 170}).size(), 3u);
    EXPECT_TRUE(DeepSeekWalletLeather::tileOrigins({0, 0}).empty());

    // In a box of 100 the coordinates read as percentages. Near the side the pocket begins between
    // 53 and 56, and in the middle, at its tab, between 48 and 50.
    const QPainterPath pocket = DeepSeekWalletLeather::pocket(QRectF(0, 0, 100, 100));
    EXPECT_TRUE(pocket.contains(QPointF(5, 56)));    // below the outer lip
    EXPECT_FALSE(pocket.contains(QPointF(5, 53)));   // above it
    EXPECT_TRUE(pocket.contains(QPointF(50, 50)));   // on the raised tab
    EXPECT_FALSE(pocket.contains(QPointF(50, 48)));  // above the tab

    // The wallet renders the same pixels twice, and its pocket is the lighter leather in light mode.
    const UsageEntry entry = widgetDemoEntry({P::deepseek}, kFamiliesNow);
    const QImage a = render(entry, WidgetFamily::systemSmall);
    const QImage b = render(entry, WidgetFamily::systemSmall);
    EXPECT_EQ(a, b);
    // A point near the right edge and below the lip: 100 of 170 is about 59 %, under the 56 %
    // checked on the path above.
    EXPECT_GT(a.pixelColor(160, 100).lightness(), 150);
    const QImage dark = render(entry, WidgetFamily::systemSmall, WidgetRenderColorScheme::dark);
    EXPECT_LT(dark.pixelColor(160, 100).lightness(), 60);
    // The "Granted" card stands out above the pocket in its blue.
    const QColor card = a.pixelColor(85, 20);
    EXPECT_GT(card.blue(), card.red() + 60);
}

TEST_F(WidgetFamiliesTest, scaleRowsAndRingsFollowTheShare) {
    // Command Code's small view: under its first window's block, one scale row per other window.
    const UsageEntry entry = widgetDemoEntry({P::commandcode}, kFamiliesNow);
    // Resolves the environment for this entry first, as the colours compared below depend on what
    // the view is given.
    const auto env =
        WidgetStyle::resolved(environment(WidgetFamily::systemSmall, WidgetRenderColorScheme::dark), entry);
    std::unique_ptr<QWidget> view(makeUsageWidgetView(entry, env, kFamiliesNow));
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->setFixedSize(170, 170);
    view->show();
    QImage image(170, 170, QImage::Format_ARGB32_Premultiplied);
    view->render(&image);
    std::vector<WidgetSegmentedScale*> rows;
    // The first window's block has a scale too. Its height differs, so 8 px picks out the rows
    // alone.
    for (auto* scale : view->findChildren<WidgetSegmentedScale*>())
        if (scale->height() == 8) rows.push_back(scale);
    ASSERT_EQ(rows.size(), 2u);  // weekly 52 %, monthly 19 %
    for (auto* scale : rows) {
        const auto layout = WidgetSegmentedScale::layout(scale->width(), 0);
        // Each row's position is taken relative to the view, since the image is of the whole view
        // and the rows are nested in it.
        const QPoint origin = scale->mapTo(view.get(), QPoint(0, scale->height() / 2));
        const auto segment = [&](int i) {
            return image.pixelColor(origin.x() + int(layout.segmentX[i] + layout.segmentWidth / 2), origin.y());
        };
        // Lit segments in the (light) tint, the empty ones in a faint foreground.
        EXPECT_GT(segment(1).lightness(), segment(layout.total - 2).lightness() + 60);
        // The empty segments have to remain visible on the dark ground and not vanish into it.
        EXPECT_GT(segment(layout.total - 2).lightness(), 10);
    }

    EXPECT_EQ(WidgetMetricRing::side(332, 112, 3), 76);
    EXPECT_EQ(WidgetMetricRing::side(332, 90, 4), 56);
    // A height too small for a ring gives 0 and not a negative side.
    EXPECT_EQ(WidgetMetricRing::side(100, 20, 1), 0);
    // A ring three quarters full: the arc covers the right and bottom, the track shows on the left top.
    ProviderWidgetContent content = ProviderWidgetContent::build(widgetDemoEntry({P::cursor}, kFamiliesNow), "en_US");
    // Built by hand so that the share is a round one: 75 % is 270 degrees, clockwise from twelve
    // o'clock to nine. The demo content only supplies the rest of what the ring needs.
    WidgetMetric metric{"auto", "Auto", 75, {}, {}, {}, {}};
    WidgetMetricRing ring(metric, content, environment(WidgetFamily::systemMedium), 80);
    QImage pixels(80, 80, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::white);
    ring.render(&pixels, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor ringTint = WidgetStyle::tint(P::cursor, environment(WidgetFamily::systemMedium));
    // Half the line's width in from the edge is the middle of the stroke, where antialiasing does
    // not blend the colour with the ground.
    const double line = WidgetMetricRing::lineWidth(80);
    const auto at = [&](double x, double y) { return pixels.pixelColor(int(x), int(y)); };
    // Compares red and blue only, with room for blending; green is not looked at.
    const auto isTint = [&](QColor c) {
        return std::abs(c.red() - ringTint.red()) < 30 && std::abs(c.blue() - ringTint.blue()) < 30;
    };
    EXPECT_TRUE(isTint(at(80 - line / 2, 40)));       // three o'clock
    EXPECT_TRUE(isTint(at(40, 80 - line / 2)));       // six o'clock
    // Ten pixels above nine o'clock, just past the arc's end, so an arc drawn too long or in the
    // other direction would be caught here.
    EXPECT_FALSE(isTint(at(line / 2 + 1, 40 - 10)));  // between nine and twelve: track only
}

}  // namespace
}  // namespace tallimo
