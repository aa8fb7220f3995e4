#include "ui/app/CorvaneApp.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <QImage>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>
#include <tuple>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Container.h"
#include "core/platform/Error.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/FrozenFolder.h"
#include "tests/support/HangGuard.h"
#include "tests/support/HeldFetch.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestApp.h"
#include "tests/support/TestEnvironment.h"
#include "ui/app/DataFolderNotice.h"
#include "ui/components/ExpandCollapse.h"
#include "ui/components/MenuBarPieces.h"
#include "ui/overview/OverviewSyncButton.h"
#include "ui/overview/OverviewView.h"
#include "ui/overview/QuotaCard.h"
#include "ui/overview/QuotaList.h"
#include "ui/receipt/ReceiptPrinter.h"
#include "ui/receipt/TokensReceiptSheet.h"
#include "ui/window/AccountsToolbar.h"
#include "ui/window/AccountsView.h"

namespace tallimo {
namespace {

using testing::processEventsUntil;

// The shell's tests run on a desktop's screen (the offscreen default, 800×600, is narrower than the
// window may be): the window is bounded by its screen, and these tests are about the window at the
// size and place it asks for. Beside it, apart, a second screen at twice the density (2560×1600
// pixels, 1280×800 points), where windows and popups are laid out in half as many points. Set
// before main(), so the first application object sees it.
const bool kDesktopScreen = [] {
    if (std::string_view(std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "") != "offscreen") {
        return true;
    }
    // Replaced whole (QSaveFile), never truncated in place: another program starting meanwhile
    // reads the same screens from it.
    const auto config = std::filesystem::temp_directory_path() / "tallimo-offscreen-1920x1080-and-2x.json";
    QSaveFile file(QString::fromStdString(config.string()));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                  {"name": "hidpi", "x": 4000, "y": 0, "width": 2560, "height": 1600,
                   "logicalDpi": 192, "logicalBaseDpi": 96, "dpr": 1}]})");
    if (!file.commit()) return false;
    const std::string platform = "offscreen:configfile=" + config.string();
    return ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1) == 0;
}();

class CorvaneAppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(kDesktopScreen);
        testing::ensureQtApplication("test_ui_app");
    }

    void SetUp() override { testing::saveOneConnection(); }

    std::unique_ptr<CorvaneApp> makeApp() { return testing::makeTestApp(environment_, fetch_); }

    testing::TestEnvironment environment_;
    testing::HeldFetch fetch_{true, testing::fifthUsed()};
};

TEST_F(CorvaneAppTest, MainWindowAndCommands) {
    auto app = makeApp();
    auto& window = app->window();
    EXPECT_EQ(window.objectName(), "accounts");
    EXPECT_EQ(window.windowTitle(), "Tallimo");
    EXPECT_EQ(window.size(), QSize(900, 640));
    EXPECT_TRUE(window.isVisible());
    ASSERT_NE(window.findChild<QWidget*>("AccountsView"), nullptr);
    // Without a tray, closing the window is the app's own Quit (which asks before leaving changes
    // unsaved), not the toolkit's.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());

    struct Expected {
        QAction* action;
        const char* title;
        QKeySequence shortcut;
    };
    auto& commands = app->commands();
    const std::vector<Expected> expected = {
        {commands.checkForUpdates(), "Check for Updates…", {}},
        {commands.settings(), "Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {commands.connectAccount(), "Connect Account…", QKeySequence(Qt::CTRL | Qt::Key_N)},
        {commands.openMainWindow(), "Open Tallimo", QKeySequence(Qt::CTRL | Qt::Key_0)},
        {commands.refreshAll(), "Refresh All Accounts", QKeySequence(Qt::CTRL | Qt::Key_R)},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(e.action->text(), QString::fromUtf8(e.title));
        EXPECT_EQ(e.action->shortcut(), e.shortcut) << e.title;
    }
    // Where each command sits in the window's menus.
    const auto menu = [&](const char* name) { return window.menuBar()->findChild<QMenu*>(name); };
    ASSERT_TRUE(menu("fileMenu") && menu("usageMenu") && menu("helpMenu"));
    EXPECT_EQ(menu("usageMenu")->title(), "Usage");
    const auto usage = menu("usageMenu")->actions();
    ASSERT_EQ(usage.size(), 2);
    EXPECT_EQ(usage[0], commands.refreshAll());
    EXPECT_EQ(usage[1]->objectName(), "showPanel") << "the panel is reachable without a tray icon";
    usage[1]->trigger();
    EXPECT_TRUE(app->panel().isVisible());
    app->panel().close();
    const auto file = menu("fileMenu")->actions();
    ASSERT_GE(file.size(), 2);
    EXPECT_EQ(file[0], commands.connectAccount());
    EXPECT_EQ(file[1], commands.openMainWindow());
    EXPECT_TRUE(file.contains(commands.settings()));
    const auto help = menu("helpMenu")->actions();
    const auto about = std::find_if(help.begin(), help.end(), [](QAction* a) { return a->objectName() == "about"; });
    ASSERT_NE(about, help.end());
    ASSERT_NE(about + 1, help.end());
    EXPECT_EQ(*(about + 1), commands.checkForUpdates()) << "right after the application information";
    EXPECT_FALSE(commands.checkForUpdates()->isEnabled()) << "no update key in test builds";

    // The refresh loop's first pass starts at once and is held: refreshing disables the command.
    ASSERT_TRUE(processEventsUntil([&] { return app->model().isRefreshing(); }));
    EXPECT_FALSE(commands.refreshAll()->isEnabled());
    EXPECT_TRUE(commands.connectAccount()->isEnabled());
    fetch_.release();
    ASSERT_TRUE(processEventsUntil([&] { return !app->model().isRefreshing(); }));
    EXPECT_TRUE(commands.refreshAll()->isEnabled());

    // Demo mode disables connecting and refreshing.
    app->model().setIsDemoMode(true);
    EXPECT_FALSE(commands.connectAccount()->isEnabled());
    EXPECT_FALSE(commands.refreshAll()->isEnabled());
    app->model().setIsDemoMode(false);
    EXPECT_TRUE(commands.connectAccount()->isEnabled());
    ASSERT_TRUE(processEventsUntil([&] { return !app->model().isRefreshing(); }));
}

// The window and the application carry our own icon (from the window's first frame on), and the
// desktop entry the shell names exists.
TEST_F(CorvaneAppTest, IconAndDesktopEntryAreOurOwn) {
    fetch_.release();
    auto app = makeApp();
    const QIcon compiledIn(QStringLiteral(":/org.pelmark.tallimo/icons/org.pelmark.tallimo.svg"));
    ASSERT_FALSE(compiledIn.isNull()) << "the icon is not compiled in";
    const auto pixels = [](const QIcon& icon) { return icon.pixmap(QSize(48, 48)).toImage(); };
    ASSERT_FALSE(pixels(compiledIn).isNull());
    ASSERT_TRUE(processEventsUntil([&] { return !app->window().windowIcon().isNull(); }))
        << "the window never took its icon";
    // The compiled-in SVG is what shows, whatever the icon theme holds.
    EXPECT_EQ(pixels(app->window().windowIcon()), pixels(compiledIn));
    EXPECT_EQ(pixels(QApplication::windowIcon()), pixels(compiledIn));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(TALLIMO_SOURCE_DIR) / "resources" /
                                        (std::string(CorvaneApp::kDesktopFileName) + ".desktop.in")));
}

// A click on a notification brings the window forward, even from the center's own thread.
TEST_F(CorvaneAppTest, NotificationClickBringsTheWindowForward) {
    fetch_.release();
    auto app = makeApp();
    app->window().hide();
    ASSERT_FALSE(app->window().isVisible());
    std::thread click(
        [this] { EXPECT_TRUE(environment_.notifications().activate("org.pelmark.tallimo.weekly-reset.A")); });
    click.join();
    EXPECT_TRUE(processEventsUntil([&] { return app->window().isVisible(); }));

    // The shell lets go of the center when it goes.
    app.reset();
    EXPECT_FALSE(environment_.notifications().activate("org.pelmark.tallimo.weekly-reset.A"));
}

TEST_F(CorvaneAppTest, CommandsSteerTheModelAndTheWindow) {
    fetch_.release();
    auto app = makeApp();
    auto& commands = app->commands();
    app->window().hide();

    commands.connectAccount()->trigger();
    EXPECT_TRUE(app->model().isConnectPresented());
    EXPECT_EQ(app->model().connectingProvider(), UsageProvider::codex);
    EXPECT_TRUE(app->window().isVisible());

    app->window().hide();
    commands.settings()->trigger();
    EXPECT_TRUE(app->model().settingsRequest());
    EXPECT_TRUE(app->window().isVisible());

    ASSERT_TRUE(processEventsUntil([&] { return !app->model().isRefreshing(); }));
    const auto before = app->model().lastRefresh();
    commands.refreshAll()->trigger();
    EXPECT_TRUE(app->model().isRefreshing()) << "a forced refresh starts at once";
    ASSERT_TRUE(processEventsUntil([&] { return !app->model().isRefreshing(); }));
    EXPECT_NE(app->model().lastRefresh(), before);
    EXPECT_FALSE(app->model().catalog().snapshots().empty());

    // In demo mode the command cannot be used, and a trigger anyway changes nothing.
    app->model().setIsConnectPresented(false);
    app->model().setIsDemoMode(true);
    commands.connectAccount()->trigger();
    EXPECT_FALSE(app->model().isConnectPresented());
    app->model().setIsDemoMode(false);
    ASSERT_TRUE(processEventsUntil([&] { return !app->model().isRefreshing(); }));
}

TEST_F(CorvaneAppTest, ViewsFollowTheModelAndTheThemeThroughTheEnvironment) {
    fetch_.release();
    auto app = makeApp();
    const ViewEnvironment& env = app->viewEnvironment();
    EXPECT_EQ(env.model, &app->model());
    EXPECT_EQ(env.catalog, &app->model().catalog());
    ASSERT_NE(env.catalogChanges, nullptr);

    auto* view = new QWidget;
    int catalogChanges = 0;
    QObject::connect(env.catalogChanges, &CoreChangeBridge::changed, view, [&](int) { ++catalogChanges; });
    app->model().refresh(true);
    ASSERT_TRUE(processEventsUntil([&] { return catalogChanges > 0 && !app->model().isRefreshing(); }));
    delete view;  // its connection goes with it
    app->model().refresh(true);
    const int seen = catalogChanges;
    ASSERT_TRUE(processEventsUntil([&] { return !app->model().isRefreshing(); }));
    EXPECT_EQ(catalogChanges, seen);

    // Choosing a theme re-colours every window at once, through the application palette.
    env.appearance->setAppTheme(AppTheme::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              Theme::color(ThemeColor::windowBackground, {true, false}));
    env.appearance->setAppTheme(AppTheme::light);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::color(ThemeColor::windowBackground, {}));
}

TEST_F(CorvaneAppTest, DemoModeShowsItsBannerWithTheWayOut) {
    fetch_.release();
    auto app = makeApp();
    const auto exitButton = [&] {
        auto* exit = app->window().findChild<QAbstractButton*>(QStringLiteral("exitDemo"));
        return exit && exit->isVisibleTo(&app->window()) ? exit : nullptr;
    };
    EXPECT_EQ(exitButton(), nullptr) << "no banner outside demo mode";

    app->model().setIsDemoMode(true);
    QCoreApplication::processEvents();
    auto* exit = exitButton();
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->text(), "Exit Demo");
    EXPECT_EQ(app->accountsView().demoBanner()->findChild<QAbstractButton*>(QStringLiteral("exitDemo")), exit);
    // The profile page shows it too.
    app->accountsView().setSelection(AccountsView::Destination::profile);
    EXPECT_EQ(exitButton(), exit);

    exit->click();
    EXPECT_FALSE(app->model().isDemoMode());
    QCoreApplication::processEvents();
    EXPECT_EQ(exitButton(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return !app->model().isRefreshing(); }));
}

TEST_F(CorvaneAppTest, TheWindowKeepsItsSizeAndPlaceAcrossRestarts) {
    fetch_.release();
    {
        auto app = makeApp();
        app->window().setGeometry(QRect(QPoint(40, 50), QSize(1010, 700)));
        QCoreApplication::processEvents();
        ASSERT_TRUE(processEventsUntil([&] { return !app->model().isRefreshing(); }));
    }
    auto again = makeApp();
    EXPECT_EQ(again->window().size(), QSize(1010, 700));
    EXPECT_EQ(again->window().geometry().topLeft(), QPoint(40, 50));
    ASSERT_TRUE(processEventsUntil([&] { return !again->model().isRefreshing(); }));
}

// The sync popover opens beside its button and wholly inside the screen, wherever the window
// stands: its button at the screen's left edge, in its middle, 80 px from its right edge (as in a
// maximised window) and at its bottom edge, on a screen at 1× and on one at 2×. Off the button's
// left edge a 320-point popover near the right edge ran past it; at the bottom it opens above.
TEST_F(CorvaneAppTest, TheSyncPopoverOpensBesideItsButtonInsideTheScreen) {
    fetch_.release();
    auto app = makeApp();
    auto& window = app->window();
    ASSERT_TRUE(processEventsUntil([&] { return !app->model().isRefreshing(); }));
    OverviewSyncButton* button = app->accountsView().toolbar()->syncButton();
    ASSERT_NE(button, nullptr);
    const auto screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    ASSERT_DOUBLE_EQ(screens[1]->devicePixelRatio(), 2.0);

    struct Place {
        const char* name;
        // Where the button's top-left corner goes on a screen's free area, for a button of `size`.
        QPoint (*at)(const QRect& area, const QSize& size);
    };
    const Place places[] = {
        {"at the left edge", [](const QRect& area, const QSize&) { return area.topLeft() + QPoint(0, 60); }},
        {"in the middle",
         [](const QRect& area, const QSize& size) {
             return area.center() - QPoint(size.width() / 2, area.height() / 4);
         }},
        {"80 px from the right edge",
         [](const QRect& area, const QSize& size) {
             return QPoint(area.right() + 1 - 80 - size.width(), area.top() + 60);
         }},
        {"at the bottom edge",
         [](const QRect& area, const QSize& size) {
             return QPoint(area.center().x(), area.bottom() + 1 - size.height());
         }},
    };
    for (QScreen* screen : screens) {
        for (const Place& place : places) {
            SCOPED_TRACE(std::string(place.name) + " at " + std::to_string(screen->devicePixelRatio()) + "x");
            const QRect area = screen->availableGeometry();
            const QPoint target = place.at(area, button->size());
            // The frame the platform puts round the window becomes known as it moves: moved again
            // until the button is where it should be.
            for (int round = 0; round < 3 && button->mapToGlobal(QPoint(0, 0)) != target; ++round) {
                window.move(window.pos() + target - button->mapToGlobal(QPoint(0, 0)));
                QCoreApplication::processEvents();
            }
            const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
            ASSERT_EQ(anchor.topLeft(), target);
            ASSERT_EQ(QGuiApplication::screenAt(anchor.center()), screen);

            button->click();
            QWidget* popover = nullptr;
            ASSERT_TRUE(processEventsUntil([&] {
                popover = QApplication::activePopupWidget();
                return popover && popover->isVisible();
            }));
            EXPECT_EQ(popover->objectName(), "syncPopover");
            for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
            const QRect shown = popover->frameGeometry();
            EXPECT_TRUE(area.contains(shown))
                << "the popover at " << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height()
                << " runs off " << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
            // Beside the button: right below or right above it, the two sharing some of their width.
            EXPECT_FALSE(shown.intersects(anchor)) << "the popover covers its button";
            EXPECT_TRUE(shown.top() == anchor.bottom() + 1 || shown.bottom() + 1 == anchor.top())
                << "the popover is not beside its button: " << shown.y() << ".." << shown.bottom() << " against "
                << anchor.y() << ".." << anchor.bottom();
            EXPECT_TRUE(shown.left() <= anchor.right() && anchor.left() <= shown.right())
                << "the popover is not under or over its button";
            popover->close();
            ASSERT_TRUE(processEventsUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
        }
    }
}

// A receipt asked for anywhere prints over the main window, brought forward on the usage page; the
// view that asked hears once that it is over.
TEST_F(CorvaneAppTest, ReceiptsPrintOverTheUsagePageOfTheMainWindow) {
    fetch_.release();
    auto app = makeApp();
    ASSERT_NE(app->viewEnvironment().receiptPrinter, nullptr);
    auto* printer = dynamic_cast<ReceiptPrinter*>(app->viewEnvironment().receiptPrinter);
    ASSERT_NE(printer, nullptr);
    app->window().hide();

    const Date now = app->viewEnvironment().now();
    const auto profile = TokensProfile::demo(TokensProfilePeriod::all, now);
    int finished = 0;
    printer->print(TokensReceiptRequest::period(profile, "2026-01-01", now), [&] { ++finished; });
    EXPECT_TRUE(app->window().isVisible());
    EXPECT_EQ(app->accountsView().selection(), AccountsView::Destination::profile);
    // Printing, or (without OpenGL here) already in the share sheet over the window.
    if (auto* overlay = printer->overlay()) {
        EXPECT_EQ(overlay->parentWidget(), app->window().centralWidget());
        EXPECT_EQ(overlay->QWidget::geometry(), app->window().centralWidget()->rect());
        overlay->cancelPrinting();
    } else {
        ASSERT_NE(printer->sheet(), nullptr);
        EXPECT_EQ(printer->sheet()->parentWidget(), &app->window());
        printer->sheet()->close();
    }
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(printer->overlay(), nullptr);
    EXPECT_EQ(printer->sheet(), nullptr);
}

TEST_F(CorvaneAppTest, ASuccessfulSignInBringsTheMainWindowForward) {
    fetch_.release();
    auto app = makeApp();
    app->window().hide();
    const auto environment = app->providerLoginEnvironment();
    EXPECT_TRUE(environment.session);
    ASSERT_TRUE(environment.activateApplication);
    environment.activateApplication();
    EXPECT_TRUE(app->window().isVisible());
}

// A link from a widget opens the window on the card it names; a link naming nothing we have only
// brings the window forward, and the journal says why.
TEST_F(CorvaneAppTest, DeepLinksOpenTheWindowOnTheirCard) {
    auto app = makeApp();
    const Uuid work = app->model().catalog().connections().at(0).id;
    app->accountsView().setSelection(AccountsView::Destination::settings);
    app->window().hide();

    app->openDeepLink(DeepLink{UsageProvider::claude});
    ASSERT_TRUE(processEventsUntil([&] { return app->accountsView().expandedID() == work; }));
    EXPECT_TRUE(app->window().isVisible());
    EXPECT_EQ(app->accountsView().selection(), AccountsView::Destination::overview);

    app->accountsView().setExpandedID(std::nullopt);
    app->accountsView().setSelection(AccountsView::Destination::settings);
    app->openDeepLink(DeepLink{work});
    ASSERT_TRUE(processEventsUntil([&] { return app->accountsView().expandedID() == work; }));

    testing::TestEnvironment::clearLogLines();
    app->accountsView().setSelection(AccountsView::Destination::settings);
    app->openDeepLink(DeepLink{UsageProvider::grok});
    app->openDeepLink(DeepLink{Uuid::random()});
    QCoreApplication::processEvents();
    EXPECT_EQ(app->accountsView().selection(), AccountsView::Destination::settings);
    int noted = 0;
    for (const auto& line : testing::TestEnvironment::logLines()) noted += line.find("DeepLink: No connection") == 0;
    EXPECT_EQ(noted, 2);
}

// A link the first start is given (`gio open tallimo://provider/claude` with the app not running)
// opens the window on its card and scrolls the card into view while the window comes up, as a link
// to the running app does: the card is far below the first screen, and the refresh's answers land
// meanwhile.
TEST_F(CorvaneAppTest, ALinkAtTheFirstStartScrollsItsCardIntoView) {
    std::vector<AccountConnectionRecord> library;
    for (int i = 0; i < 12; ++i) {
        AccountConnectionRecord record;
        record.id = Uuid::random();
        record.providerRaw = "codex";
        record.name = "Codex " + std::to_string(i);
        record.createdAt = Date{800000000};
        library.push_back(record);
    }
    AccountConnectionRecord claude;
    claude.id = Uuid::random();
    claude.providerRaw = "claude";
    claude.name = "Claude";
    claude.createdAt = Date{800000000};
    library.push_back(claude);
    testing::storeLibrary(library);

    // As main() does: the shell, then the link, before the event loop first turns.
    auto app = makeApp();
    app->openStartArguments({QStringLiteral("tallimo://provider/claude")});
    ASSERT_TRUE(processEventsUntil([&] { return app->accountsView().expandedID() == claude.id; }));
    QuotaList* list = app->accountsView().overview()->list();
    QuotaCard* card = list->card(claude.id);
    ASSERT_NE(card, nullptr);
    // The services answer once the card is open and scrolled to, as they do over a network.
    ASSERT_TRUE(processEventsUntil([&] { return !list->isRevealing(); }));
    fetch_.release();
    // At rest: the refresh answered, the card open and the list no longer scrolling to it.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto& snapshots = app->model().catalog().snapshots();
        const bool answered = snapshots.contains(claude.id) && !snapshots.at(claude.id).isLoading;
        auto* section = card->findChild<QWidget*>("expandedSection");
        return answered && !list->isRevealing() && section && !ExpandCollapse::of(section)->isRunning();
    }));
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    QWidget* viewport = list->viewport();
    const QRect shown(card->mapTo(viewport, QPoint(0, 0)), card->size());
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(viewport->rect().contains(shown))
        << "the card at " << shown.y() << ".." << shown.bottom() << " in a view of " << viewport->height();
}

// A write the disk holds (a frozen file system) is named in the window, with its folder, while the
// window goes on answering; once the disk answers the write goes through and the notice goes.
TEST_F(CorvaneAppTest, AWriteHeldByAFolderThatDoesNotAnswerIsNamedUntilItGoesThrough) {
    auto app = makeApp();
    const auto& notice = app->dataFolderNotice();
    EXPECT_FALSE(notice.isVisibleTo(&app->window()));
    // After the app: should the test stop half-way, the disk is thawed before the app goes.
    testing::FrozenFolder disk(environment_.root());
    if (!disk.available()) GTEST_SKIP() << "no loop-mounted file system to freeze (needs root and fsfreeze)";
    const auto folder = disk.path() / "library";
    std::filesystem::create_directories(folder);
    const int fd = ::open((folder / "library.sqlite").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(disk.freeze());
    std::atomic<bool> written = false;
    BackgroundWriter::shared().post([fd, &written] { written = ::write(fd, "x", 1) == 1 && ::fsync(fd) == 0; });
    const int guardMs = static_cast<int>(testing::kHangGuardSeconds * 1000);
    ASSERT_TRUE(processEventsUntil([&] { return notice.isVisibleTo(&app->window()); }, guardMs));
    EXPECT_TRUE(notice.text().contains(QString::fromStdString(folder.string()))) << notice.text().toStdString();
    EXPECT_FALSE(written);

    ASSERT_TRUE(disk.thaw());
    ASSERT_TRUE(processEventsUntil([&] { return !notice.isVisibleTo(&app->window()); }, guardMs));
    BackgroundWriter::shared().drain();
    EXPECT_TRUE(written);
    ::close(fd);
}

// The notice takes a room of its own below the page: in the narrowest window, where it takes two
// lines, every control of the toolbar and every row of the sidebar stays where it was, uncovered,
// and is what the pointer finds there. A FIFO nobody writes to stands in for a share that does not
// answer.
TEST_F(CorvaneAppTest, TheDataFolderNoticeCoversNoControlOfTheWindow) {
    fetch_.release();
    auto app = makeApp();
    auto& window = app->window();
    ASSERT_TRUE(processEventsUntil([&] { return !app->model().isRefreshing(); }));
    window.resize(AccountsView::kMinimumWidth, 640);
    ASSERT_TRUE(processEventsUntil([&] { return window.width() == AccountsView::kMinimumWidth; }));
    const auto& notice = app->dataFolderNotice();
    auto* text = notice.findChild<QLabel*>("dataFolderNoticeText");
    ASSERT_NE(text, nullptr);

    // A share whose path makes the notice wrap onto a second line at this width.
    const auto root = std::filesystem::canonical(environment_.root());
    const QFontMetrics metrics(text->font());
    std::string name = "share";
    while (metrics.horizontalAdvance(DataFolderNotice::describe(QString::fromStdString((root / name).string()))) <
           AccountsView::kMinimumWidth * 1.3)
        name += "-on-a-server";
    const auto share = root / name;
    std::filesystem::create_directories(share);
    const auto fifo = share / "standard.sqlite";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    AccountsToolbar* toolbar = app->accountsView().toolbar();
    QListWidget* sidebar = app->accountsView().sidebar();
    std::vector<std::pair<QString, QWidget*>> buttons = {{"Refresh", toolbar->refreshButton()},
                                                         {"Connection Sync", toolbar->syncButton()},
                                                         {"Connect Account", toolbar->connectButton()}};
    // Each control's place on the screen, and the widget that takes a click at its centre.
    const auto controls = [&] {
        std::vector<std::tuple<QString, QRect, QWidget*>> found;
        for (const auto& [title, button] : buttons)
            found.emplace_back(title, QRect(button->mapToGlobal(QPoint(0, 0)), button->size()), button);
        for (int row = 0; row < sidebar->count(); ++row) {
            QListWidgetItem* item = sidebar->item(row);
            if (item->flags() == Qt::NoItemFlags) continue;  // the gap between the groups
            const QRect rect = sidebar->visualItemRect(item);
            found.emplace_back(item->text(), QRect(sidebar->viewport()->mapToGlobal(rect.topLeft()), rect.size()),
                               sidebar->viewport());
        }
        return found;
    };
    const auto before = controls();
    ASSERT_EQ(before.size(), 7u);

    std::atomic<bool> answered = false;
    BackgroundWriter::shared().post([&fifo, &answered] {
        const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        char byte = 0;
        answered = ::read(fd, &byte, 1) == 1;
        ::close(fd);
    });
    const int guardMs = static_cast<int>(testing::kHangGuardSeconds * 1000);
    ASSERT_TRUE(processEventsUntil([&] { return notice.isVisibleTo(&window); }, guardMs));
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    EXPECT_TRUE(notice.text().contains(QString::fromStdString(share.string()))) << notice.text().toStdString();
    EXPECT_EQ(text->height() / text->fontMetrics().lineSpacing(), 2) << "the notice is not two lines high";

    const QRect bar(notice.mapToGlobal(QPoint(0, 0)), notice.size());
    EXPECT_TRUE(QRect(window.mapToGlobal(QPoint(0, 0)), window.size()).contains(bar)) << "the notice is cut off";
    const auto after = controls();
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto& [title, rect, taker] = after[i];
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(rect, std::get<1>(before[i])) << "the control moved as the notice came";
        EXPECT_FALSE(rect.intersects(bar)) << "the notice covers the control";
        EXPECT_EQ(QApplication::widgetAt(rect.center()), taker) << "a click at its centre reaches something else";
    }
    EXPECT_FALSE(answered);

    const int answer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(answer, 0);
    ASSERT_EQ(::write(answer, "x", 1), 1);
    ::close(answer);
    ASSERT_TRUE(processEventsUntil([&] { return !notice.isVisibleTo(&window); }, guardMs));
    BackgroundWriter::shared().drain();
    EXPECT_TRUE(answered);
}

// The tray's panel names a folder that holds a write as the window's bar does, from the same
// report: whoever works from the tray alone learns that their changes wait for the disk. A FIFO
// nobody writes to stands in for a share that does not answer; writing to it lets the write go.
// The panel grows by the notice (its list keeps its room), nobody's focus moves to it, and it goes
// once the write has gone through, whether the panel was open when the write was held or was
// first made while it was.
TEST_F(CorvaneAppTest, AWriteHeldByAFolderThatDoesNotAnswerIsNamedInThePanelToo) {
    for (const bool panelFirst : {true, false}) {
        SCOPED_TRACE(panelFirst ? "panel open before the write is held" : "panel made while the write is held");
        auto app = makeApp();
        const auto share = std::filesystem::canonical(environment_.root()) / (panelFirst ? "share-a" : "share-b");
        std::filesystem::create_directories(share);
        const auto fifo = share / "standard.sqlite";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const auto& strip = app->dataFolderNotice();

        int panelHeight = 0;
        int listHeight = 0;
        QWidget* focused = nullptr;
        if (panelFirst) {
            app->openPanel();
            ASSERT_NE(app->panelDataFolderNotice(), nullptr);
            EXPECT_FALSE(app->panelDataFolderNotice()->isVisibleTo(&app->panel()));
            panelHeight = app->panel().height();
            listHeight = app->panel().scrollAreaHeight();
            focused = QApplication::focusWidget();
        }
        std::atomic<bool> answered = false;
        BackgroundWriter::shared().post([&fifo, &answered] {
            const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
            char byte = 0;
            answered = ::read(fd, &byte, 1) == 1;
            ::close(fd);
        });
        const int guardMs = static_cast<int>(testing::kHangGuardSeconds * 1000);
        ASSERT_TRUE(processEventsUntil([&] { return strip.isVisibleTo(&app->window()); }, guardMs));
        if (!panelFirst) {
            app->openPanel();
            panelHeight = app->panel().height();
            listHeight = app->panel().scrollAreaHeight();
        }
        auto& panel = app->panel();
        const auto* notice = app->panelDataFolderNotice();
        ASSERT_NE(notice, nullptr);
        // An open panel grows into the notice; one made meanwhile shows it from the start.
        if (panelFirst) {
            ASSERT_TRUE(processEventsUntil([&] { return notice->isVisibleTo(&panel) && panel.height() > panelHeight; },
                                           guardMs));
            EXPECT_EQ(QApplication::focusWidget(), focused) << "the notice takes no focus";
        }
        EXPECT_TRUE(notice->isVisibleTo(&panel));
        EXPECT_EQ(notice->text(), strip.text());
        EXPECT_TRUE(notice->text().contains(QString::fromStdString(share.string()))) << notice->text().toStdString();
        EXPECT_EQ(panel.scrollAreaHeight(), listHeight) << "the list keeps its room";
        const auto* list = panel.findChild<QScrollArea*>(QStringLiteral("accountsScroll"));
        ASSERT_NE(list, nullptr);
        const QRect shown(notice->mapTo(&panel, QPoint(0, 0)), notice->size());
        EXPECT_TRUE(panel.rect().contains(shown)) << "the notice is inside the panel, not cut off";
        EXPECT_LT(shown.bottom(), list->y()) << "the notice stands above the list, not over it";
        EXPECT_FALSE(answered);
        const int withNotice = panel.height();

        const int answer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(answer, 0);
        ASSERT_EQ(::write(answer, "x", 1), 1);
        ::close(answer);
        ASSERT_TRUE(processEventsUntil(
            [&] { return !notice->isVisibleTo(&panel) && !strip.isVisibleTo(&app->window()); }, guardMs));
        BackgroundWriter::shared().drain();
        EXPECT_TRUE(answered);
        // Without the notice the panel shrinks to what its toolbar and list take.
        ASSERT_TRUE(processEventsUntil([&] { return panel.height() < withNotice; }, guardMs));
        if (panelFirst) {
            EXPECT_EQ(panel.height(), panelHeight);
        }
        EXPECT_EQ(panel.scrollAreaHeight(), listHeight);
        panel.close();
    }
}

// A change the disk refused is named over the window, and Quit asks before leaving it: "Keep Tallimo
// Running" keeps it (and the app) and nothing is lost; once the disk takes writes a Quit stores it and
// ends without asking; "Quit Anyway" ends the event loop with the change left unsaved, as the user
// chose. The bar takes its room below the page: nothing above it moves.
TEST_F(CorvaneAppTest, AQuitWithChangesTheDiskRefusedAsksAndKeepsThemUnlessTheUserQuitsAnyway) {
    testing::FailingDisk disk;  // before the suites open again, so their files go through it
    PreferencesSuite::resetForTesting();
    testing::saveOneConnection();
    auto app = makeApp();
    auto& window = app->window();
    auto& catalog = app->model().catalog();
    ASSERT_TRUE(processEventsUntil([&] { return catalog.connections().size() == 1u; }));
    const Uuid id = catalog.connections()[0].id;
    const auto& strip = app->dataFolderNotice();
    auto* overview = window.findChild<QWidget*>("AccountsView");
    ASSERT_NE(overview, nullptr);
    const QPoint overviewAt = overview->mapTo(&window, QPoint(0, 0));
    const auto storedName = [] {
        const auto file =
            PreferencesSuite::open((*Container::appGroupFolder() / "group.org.pelmark.tallimo.sqlite").string());
        const auto library = file ? AccountConnectionRecord::readLibrary(*file, kLocalLibraryKey) : std::nullopt;
        return library && library->size() == 1u ? (*library)[0].name.str() : std::string();
    };
    // Runs the event loop until it ends (true) or `limitMs` passes while `during` is true.
    const auto runsToItsEnd = [&](const std::function<void()>& start) {
        QTimer::singleShot(0, qApp, start);
        QTimer fallback;
        fallback.setSingleShot(true);
        QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        fallback.start(static_cast<int>(testing::kHangGuardSeconds * 1000));
        return QApplication::exec() == 0;
    };

    disk.failWrites(SQLITE_FULL, ENOSPC);
    catalog.renameConnection(id, "Kept while the disk is full");
    ASSERT_TRUE(processEventsUntil([&] { return strip.isVisibleTo(&window); }));
    EXPECT_TRUE(strip.text().contains("the disk is full")) << strip.text().toStdString();
    EXPECT_EQ(overview->mapTo(&window, QPoint(0, 0)), overviewAt) << "the notice moved the page";

    app->commands().quit()->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return app->quitQuestion() != nullptr; }));
    auto* question = app->quitQuestion();
    EXPECT_TRUE(question->text().contains("1 change")) << question->text().toStdString();
    EXPECT_TRUE(question->text().contains("The disk is full.")) << question->text().toStdString();
    auto* keep = question->findChild<QAbstractButton*>("keepRunning");
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(question->defaultButton(), keep);
    keep->click();
    ASSERT_TRUE(processEventsUntil([&] { return app->quitQuestion() == nullptr; }));
    EXPECT_EQ(catalog.connections()[0].name.str(), "Kept while the disk is full");
    EXPECT_TRUE(strip.isVisibleTo(&window));

    // Room again: Quit stores the change and ends without a word.
    disk.heal();
    EXPECT_TRUE(runsToItsEnd([&] { app->commands().quit()->trigger(); })) << "the quit did not end";
    EXPECT_EQ(app->quitQuestion(), nullptr);
    EXPECT_EQ(storedName(), "Kept while the disk is full");

    // Refused again, and the user quits anyway: the loop ends, the change is not on disk.
    disk.failWrites(SQLITE_FULL, ENOSPC);
    catalog.renameConnection(id, "Left behind by choice");
    ASSERT_TRUE(processEventsUntil([&] { return strip.isVisibleTo(&window); }));
    EXPECT_TRUE(runsToItsEnd([&] {
        app->commands().quit()->trigger();
        QTimer::singleShot(0, qApp, [&] {
            processEventsUntil([&] { return app->quitQuestion() != nullptr; });
            if (auto* asked = app->quitQuestion()) asked->findChild<QAbstractButton*>("quitAnyway")->click();
        });
    }));
    disk.heal();
    EXPECT_EQ(storedName(), "Kept while the disk is full");
    app.reset();
    BackgroundWriter::shared().drain();
    PreferencesSuite::resetForTesting();
}

}  // namespace
}  // namespace tallimo
