// The tray icon and its panel on a real X display with a real system tray: a virtual X server
// (Xvfb) with a tray host (trayer) in front of it. Skipped where either program is missing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/app/CorvaneApp.h"
#include "ui/components/AppearanceService.h"
#include "ui/components/Theme.h"
#include "ui/tray/MenuBarAccountRow.h"
#include "ui/tray/PanelUsageMetricRow.h"

namespace tallimo {
namespace {

using testing::processEventsUntil;

const auto* const trayDisplay = ::testing::AddGlobalTestEnvironment(new testing::VirtualDisplay(true));

// The app over this test's services, fetching nothing; with `window` false it starts in the tray.
CorvaneApp::Options appOptions(testing::TestEnvironment& environment, bool window = true) {
    CorvaneApp::Options options;
    options.fetch = [](const AccountConnectionRecord&, std::stop_token) { return ConnectionUsageSnapshot{}; };
    options.services = [&environment](MainQueue& queue) { return environment.services(queue); };
    options.showWindowAtStart = window;
    return options;
}

TEST(TrayIconTest, TheTrayIconOpensItsPanelAndClosingTheWindowKeepsTheAppRunning) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb or trayer";
    testing::ensureQtApplication("test_ui_app_tray");
    ASSERT_TRUE(processEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "the tray host did not come up";

    testing::TestEnvironment environment;
    CorvaneApp shell(appOptions(environment));
    // The window shown at start comes first; the tray icon follows on the next turn of the loop.
    ASSERT_TRUE(processEventsUntil([&] { return shell.trayIcon() != nullptr; }));
    EXPECT_TRUE(shell.trayIcon()->isVisible());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed()) << "the tray keeps the app running";
    EXPECT_EQ(shell.trayIcon()->toolTip(), "Tallimo");
    // The status-item label is drawn into the icon (our mark and the chosen metrics), so it is not
    // the window icon; it is never empty.
    EXPECT_FALSE(shell.trayIcon()->icon().isNull());
    EXPECT_FALSE(shell.trayIcon()->icon().pixmap(QSize(22, 22)).toImage().isNull());
    ASSERT_NE(shell.trayIcon()->contextMenu(), nullptr);
    EXPECT_TRUE(shell.trayIcon()->contextMenu()->actions().contains(shell.commands().refreshAll()));

    // Docked: the tray host gives the icon a place on the screen.
    ASSERT_TRUE(processEventsUntil([&] { return shell.trayIcon()->geometry().isValid(); }));
    const QRect icon = shell.trayIcon()->geometry();

    Q_EMIT shell.trayIcon()->activated(QSystemTrayIcon::Trigger);
    auto& panel = shell.panel();
    ASSERT_TRUE(processEventsUntil([&] { return panel.isVisible(); }));
    EXPECT_EQ(panel.objectName(), "MenuBarView");
    // Next to the icon (below it, or above it when there is no room) and on the screen.
    const QRect placed = panel.frameGeometry();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(placed.top() >= icon.bottom() || placed.bottom() <= icon.top())
        << "icon " << icon.x() << "," << icon.y() << " " << icon.width() << "x" << icon.height() << "; panel "
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y();
    EXPECT_LE(std::abs(placed.left() - icon.left()), screen.width() / 2);
    Q_EMIT shell.trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(panel.isVisible()) << "a second click closes it";

    shell.window().close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.window().isVisible());
    EXPECT_TRUE(shell.trayIcon()->isVisible());
}

// Records whether the shell had its tray icon when the window drew its first frame.
class FirstFrameWatcher : public QObject {
public:
    explicit FirstFrameWatcher(CorvaneApp& shell) : shell_(shell) { shell.window().installEventFilter(this); }
    std::optional<bool> trayAtFirstFrame;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !trayAtFirstFrame) trayAtFirstFrame = shell_.trayIcon() != nullptr;
        return false;
    }

private:
    CorvaneApp& shell_;
};

// The window shown at start draws first and the icon follows; a window that never draws (hidden
// at once, say) does not keep the icon away.
TEST(TrayIconTest, TheIconFollowsTheWindowsFirstFrameAndComesWithoutOne) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb or trayer";
    testing::ensureQtApplication("test_ui_app_tray");
    ASSERT_TRUE(processEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    testing::TestEnvironment environment;
    {
        CorvaneApp shell(appOptions(environment));
        FirstFrameWatcher watcher(shell);
        EXPECT_EQ(shell.trayIcon(), nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return shell.trayIcon() != nullptr; }));
        ASSERT_TRUE(watcher.trayAtFirstFrame.has_value()) << "the icon came before the window drew";
        EXPECT_FALSE(*watcher.trayAtFirstFrame);
        EXPECT_TRUE(shell.trayIcon()->isVisible());
    }
    {
        CorvaneApp shell(appOptions(environment));
        shell.window().hide();
        FirstFrameWatcher watcher(shell);
        ASSERT_TRUE(processEventsUntil([&] { return shell.trayIcon() != nullptr; }));
        EXPECT_FALSE(watcher.trayAtFirstFrame.has_value());
        EXPECT_TRUE(shell.trayIcon()->isVisible());
    }
}

TEST(TrayIconTest, TheIconShowsTheChosenMetricsAndThePanelChangesThem) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb or trayer";
    testing::ensureQtApplication("test_ui_app_tray");
    ASSERT_TRUE(processEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));

    testing::TestEnvironment environment;
    CorvaneApp shell(appOptions(environment, false));
    ASSERT_NE(shell.trayIcon(), nullptr);
    ASSERT_NE(shell.menuBarLabel(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return shell.trayIcon()->geometry().isValid(); }));

    // The sample accounts: the tray shows the first one with its default metric.
    shell.model().setIsDemoMode(true);
    ASSERT_TRUE(processEventsUntil([&] { return shell.trayIcon()->toolTip().startsWith("Codex, Weekly "); }))
        << shell.trayIcon()->toolTip().toStdString();
    const auto shown = shell.menuBarLabel()->content();
    ASSERT_EQ(shown.entries.size(), 1U);
    EXPECT_EQ(shown.form, StatusItemLabelForm::renderedImage);
    // The tray gives the icon a square slot: its image carries the value under the mark.
    const QImage image = shell.trayIcon()->icon().pixmap(QSize(22, 22)).toImage();
    ASSERT_FALSE(image.isNull());
    int inkedBelowMark = 0;
    for (int y = image.height() / 2; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) inkedBelowMark += qAlpha(image.pixel(x, y)) > 64;
    }
    EXPECT_GT(inkedBelowMark, 5) << "the value is drawn";

    // A click opens the panel beside the icon with one row per sample account.
    const QRect icon = shell.trayIcon()->geometry();
    Q_EMIT shell.trayIcon()->activated(QSystemTrayIcon::Trigger);
    auto& panel = shell.panel();
    ASSERT_TRUE(processEventsUntil([&] { return panel.isVisible(); }));
    const auto rows = panel.accountRows();
    ASSERT_EQ(rows.size(), 5U);
    const QRect placed = panel.frameGeometry();
    EXPECT_TRUE(placed.top() >= icon.bottom() || placed.bottom() <= icon.top());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(placed));

    // Choosing Claude's session metric moves the tray to that account and shows the metric.
    PanelUsageMetricRow* session = nullptr;
    for (auto* metric : rows[1]->findChildren<PanelUsageMetricRow*>()) {
        if (metric->data().title == "Session") session = metric;
    }
    ASSERT_NE(session, nullptr);
    auto* toggle = session->findChild<QAbstractButton*>(QStringLiteral("metricToggle"));
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    ASSERT_TRUE(processEventsUntil([&] { return shell.trayIcon()->toolTip().startsWith("Claude, Session "); }))
        << shell.trayIcon()->toolTip().toStdString();
    EXPECT_EQ(shell.menuBarLabel()->content().entries.at(0).title, "Session");

    // Escape closes the panel.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&panel, &escape);
    EXPECT_TRUE(processEventsUntil([&] { return !panel.isVisible(); }));
}

// The icon as the tray host shows it: the tray's own slot size and pixel ratio, painted over the
// host's background (an embedded tray icon paints its QIcon over what lies behind it).
QImage asTrayShowsIt(const QSystemTrayIcon& tray, const QColor& background) {
    const QSize slot = tray.geometry().size();
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    QImage image(slot * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    QPainter painter(&image);
    tray.icon().paint(&painter, QRect(QPoint(0, 0), slot));
    painter.end();
    return image;
}

TEST(TrayIconTest, TheLabelReadsOnABlackAndOnAWhiteTrayInEitherAppTheme) {
    if (!testing::VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb or trayer";
    testing::ensureQtApplication("test_ui_app_tray");
    ASSERT_TRUE(processEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));

    testing::TestEnvironment environment;
    CorvaneApp shell(appOptions(environment, false));
    ASSERT_NE(shell.trayIcon(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return shell.trayIcon()->geometry().isValid(); }));
    shell.model().setIsDemoMode(true);
    ASSERT_TRUE(processEventsUntil([&] { return shell.trayIcon()->toolTip().startsWith("Codex, Weekly "); }));
    ASSERT_NE(shell.viewEnvironment().appearance, nullptr);

    // The app's theme once followed into the tray: dark ink on a black bar, light ink on a white one.
    for (const AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        shell.viewEnvironment().appearance->setAppTheme(theme);
        QCoreApplication::processEvents();
        // Which pixels are the label: those the icon covers fully (edges blend with the bar).
        const QImage coverage = asTrayShowsIt(*shell.trayIcon(), Qt::transparent);
        for (const QColor background : {QColor(Qt::black), QColor(Qt::white)}) {
            SCOPED_TRACE(std::string(theme == AppTheme::dark ? "dark app, " : "light app, ") +
                         background.name().toStdString() + " tray");
            const QImage shown = asTrayShowsIt(*shell.trayIcon(), background);
            std::map<QRgb, int> counts;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    if (qAlpha(coverage.pixel(x, y)) >= 250) ++counts[shown.pixel(x, y) | 0xFF000000u];
                }
            }
            ASSERT_FALSE(counts.empty()) << "nothing drawn";
            // The label's body is its most common colour (a plate, or the text itself when there is
            // none). Its value and mark must reach 3:1 against the plate, and against the bar too
            // wherever the plate itself does not stand out from the bar (a dark plate on a black bar).
            const auto body = std::max_element(counts.begin(), counts.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
            const QColor plate = QColor::fromRgb(body->first);
            const bool plateShows = Theme::contrastRatio(plate, background) >= 3.0;
            int ink = 0;
            for (const auto& [rgb, count] : counts) {
                const QColor c = QColor::fromRgb(rgb);
                if (Theme::contrastRatio(c, plate) >= 3.0 && (plateShows || Theme::contrastRatio(c, background) >= 3.0))
                    ink += count;
            }
            EXPECT_GE(ink, 8) << "readable pixels of the value and mark on " << plate.name().toStdString();
        }
    }
}

}  // namespace
}  // namespace tallimo
