// This program runs on one 1366×768 screen, a common laptop size: every sheet of the main window,
// and the main window itself, must fit it, its buttons on the screen whatever form is open. The
// large-text program runs it again with the desktop's text at 150 %, which a desktop tells Qt as
// 144 dots per inch: 1.5 device pixels per point, so the screen holds 910×512 points.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/app/tokens/TokensProfile.h"
#include "tests/support/HeldFetch.h"
#include "tests/support/TestApp.h"
#include "tests/ui/window/WindowTestWorld.h"
#include "ui/app/CorvaneApp.h"
#include "ui/receipt/TokensReceiptShareView.h"
#include "ui/receipt/TokensReceiptSheet.h"
#include "ui/tokens/TokensProfileView.h"
#include "ui/window/AboutBox.h"
#include "ui/window/AccountsView.h"
#include "ui/window/ConnectAccountView.h"
#include "ui/window/ConnectProviderTile.h"
#include "ui/window/CredentialInfoView.h"
#include "ui/window/SignInPanel.h"

#ifndef TALLIMO_SCREEN_DPI
#define TALLIMO_SCREEN_DPI 96
#endif

namespace tallimo {
namespace {

// Before main(), so the application object made by the first test sees the screen.
const bool kSmallScreen = [] {
    const auto config = std::filesystem::temp_directory_path() /
                        ("tallimo-offscreen-1366x768-" + std::to_string(TALLIMO_SCREEN_DPI) + ".json");
    {
        // Replaced whole (QSaveFile), never truncated in place: another program starting meanwhile
        // reads the same screen from it.
        QSaveFile file(QString::fromStdString(config.string()));
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(QByteArray(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                       "logicalDpi": )") +
                   QByteArray::number(TALLIMO_SCREEN_DPI) + R"(, "logicalBaseDpi": 96, "dpr": 1}]})");
        if (!file.commit()) return false;
    }
    const std::string platform = "offscreen:configfile=" + config.string();
    return ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1) == 0;
}();

class SheetsOnASmallScreenTest : public testing::WindowTestWorld {
protected:
    void SetUp() override {
        ASSERT_TRUE(kSmallScreen);
        WindowTestWorld::SetUp();
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 640);
        window_->move(200, 60);
        window_->show();
        settle();
    }
    void closeViews() override { window_.reset(); }

    // Whether `window`'s frame lies wholly on the screen's free area.
    static ::testing::AssertionResult framed(QWidget* window, const std::string& what) {
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        if (window->isVisible() && free.contains(frame)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << what << " framed at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
               << frame.height() << " outside " << free.width() << "x" << free.height();
    }

    // Whether `widget` lies wholly on the screen's free area, and is shown.
    static ::testing::AssertionResult onScreen(QWidget* widget, const char* what) {
        if (!widget || !widget->isVisible()) return ::testing::AssertionFailure() << what << " is not shown";
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect placed(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        if (free.contains(placed)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << what << " at " << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height()
               << " outside " << free.width() << "x" << free.height();
    }

    std::unique_ptr<QWidget> window_;
};

TEST_F(SheetsOnASmallScreenTest, TheScreenIsALaptops) {
    const double scale = TALLIMO_SCREEN_DPI / 96.0;
    EXPECT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), scale);
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry().size(),
              QSize(qRound(1366 / scale), qRound(768 / scale)));
}

// Every service's form, connect and reconnect: the tallest ones scroll, the buttons stay in sight.
TEST_F(SheetsOnASmallScreenTest, EveryConnectSheetKeepsItsButtonsOnTheScreen) {
    const auto reconnected = addConnection("claude", "Work");
    for (const bool reconnect : {false, true}) {
        for (const UsageProvider provider : supportedProviders()) {
            if (reconnect && provider != UsageProvider::claude) continue;
            model->setConnectingProvider(provider);
            settle();
            ConnectAccountView::Options options;
            if (reconnect) options.reconnecting = reconnected;
            ConnectAccountView sheet(environment(), loginEnvironment(), std::move(options), window_.get());
            sheet.show();
            settle();
            const std::string name = displayName(provider) + (reconnect ? " reconnect" : "");
            EXPECT_LE(sheet.frameGeometry().height(), QGuiApplication::primaryScreen()->availableGeometry().height())
                << name;
            EXPECT_TRUE(onScreen(sheet.cancelButton(), "Cancel")) << name;
            EXPECT_TRUE(onScreen(sheet.primaryButton(), "the primary button")) << name;
            sheet.reject();
            settle();
        }
    }
}

// The sheet opens for a browser sign-in under a window placed low on the screen; choosing a key
// service opens its form and makes the sheet taller where it stands: it moves up, whole, so Cancel
// and Connect stay on the screen.
TEST_F(SheetsOnASmallScreenTest, AConnectSheetStaysOnTheScreenAsAKeyFormOpens) {
    window_->move(200, 200);
    model->setConnectingProvider(UsageProvider::codex);
    settle();
    ConnectAccountView sheet(environment(), loginEnvironment(), {}, window_.get());
    sheet.show();
    settle();
    EXPECT_TRUE(framed(&sheet, "the browser sign-in's sheet"));
    for (const UsageProvider provider : {UsageProvider::deepseek, UsageProvider::glm}) {
        click(sheet.tile(provider));
        settle();
        const std::string name = displayName(provider);
        ASSERT_TRUE(SignInPanel::usesCredentialForm(provider)) << name;
        EXPECT_EQ(sheet.activeProvider(), provider) << name;
        EXPECT_TRUE(framed(&sheet, name + "'s sheet"));
        EXPECT_TRUE(onScreen(sheet.cancelButton(), "Cancel")) << name;
        EXPECT_TRUE(onScreen(sheet.primaryButton(), "the primary button")) << name;
    }
    sheet.reject();
    settle();
}

// The receipt's window asks for 520×780, taller than the screen's free area: it takes what there is,
// and its ways out sit in a footer outside the scrolling preview.
TEST_F(SheetsOnASmallScreenTest, TheReceiptWindowFitsWithItsButtonsInAFooter) {
    const Date now = Date::fromUnix(1767607200);
    QPointer<TokensReceiptSheet> sheet = TokensReceiptSheet::present(
        environment(), TokensReceiptSnapshot::today(TokensProfile::demo(TokensProfilePeriod::all, now), now, "UTC"),
        window_.get());
    ASSERT_TRUE(sheet);
    settle();
    EXPECT_TRUE(framed(sheet, "the receipt window"));
    EXPECT_EQ(sheet->width(), TokensReceiptSheet::kWidth);
    auto* preview = sheet->shareView()->findChild<QScrollArea*>();
    ASSERT_NE(preview, nullptr);
    auto* done = qobject_cast<QPushButton*>(sheet->findChild<QDialogButtonBox*>()->buttons().front());
    const std::pair<QPushButton*, const char*> buttons[] = {{sheet->shareView()->copyButton(), "Copy Image"},
                                                            {sheet->shareView()->saveButton(), "Save Image…"},
                                                            {done, "Done"}};
    for (const auto& [button, name] : buttons) {
        EXPECT_TRUE(onScreen(button, name));
        EXPECT_FALSE(preview->isAncestorOf(button)) << name << " scrolls with the preview";
    }
    sheet->accept();
    settle();
}

TEST_F(SheetsOnASmallScreenTest, TheCredentialNoteFitsTheScreen) {
    CredentialInfoView note(environment(), window_.get());
    note.show();
    settle();
    EXPECT_LE(note.frameGeometry().height(), QGuiApplication::primaryScreen()->availableGeometry().height());
    for (auto* button : note.findChildren<QPushButton*>()) EXPECT_TRUE(onScreen(button, "a button"));
}

// The About box is wide enough for its title in the title bar beside the bar's buttons, and shows
// its icon, name, version and button whole, at the desktop's text size.
TEST_F(SheetsOnASmallScreenTest, TheAboutBoxShowsItsTitleAndContentWhole) {
    AboutBox box(environment(), CorvaneApp::applicationIcon(), QStringLiteral("1.2.3"), window_.get());
    box.show();
    settle();
    EXPECT_TRUE(framed(&box, "the About box"));
    EXPECT_EQ(box.windowTitle(), "About Tallimo");
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle());
    // The title, and three buttons of the bar at least 24 points each.
    EXPECT_GE(box.width(), titleWidth + 3 * 24) << "the title bar cuts the title";
    EXPECT_GE(box.width(), AboutBox::widthForTitle(box.windowTitle()));
    for (auto* label : box.findChildren<QLabel*>()) {
        const QSize needed = label->sizeHint();
        EXPECT_GE(label->width(), needed.width()) << label->objectName().toStdString();
        EXPECT_GE(label->height(), needed.height()) << label->objectName().toStdString();
    }
    auto* version = box.findChild<QLabel*>("aboutVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(version->text().contains("1.2.3"));
    auto* ok = box.findChild<QDialogButtonBox*>()->buttons().value(0);
    EXPECT_TRUE(onScreen(ok, "OK"));
    EXPECT_TRUE(box.rect().contains(QRect(ok->mapTo(&box, QPoint(0, 0)), ok->size())));
}

// The main window at its smallest, on the usage page with the sample profile: the page fits the
// window's width (no sideways scrolling).
TEST_F(SheetsOnASmallScreenTest, TheUsagePageFitsTheSmallestWindow) {
    model->setIsDemoMode(true);
    bool loaded = false;
    model->demoTokensProfile().load(kTokensDemoUsername, [&loaded] { loaded = true; });
    ASSERT_TRUE(settleUntil([&] { return loaded; }));
    AccountsView::Options options;
    options.loginEnvironment = [this] { return loginEnvironment(); };
    options.makeProfilePage = [](const ViewEnvironment& env) -> QWidget* { return new TokensProfileView(env); };
    AccountsView view(environment(), std::move(options));
    view.setSelection(AccountsView::Destination::profile);
    view.resize(view.minimumSizeHint().expandedTo(QSize(AccountsView::kMinimumWidth, AccountsView::kMinimumHeight)));
    view.show();
    settle();
    auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("loadedScroll"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(scroll->isVisible());
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0)
        << "content " << scroll->widget()->minimumSizeHint().width() << " in a viewport " << scroll->viewport()->width()
        << " of a window " << view.width();
    EXPECT_LE(view.width(), QGuiApplication::primaryScreen()->availableGeometry().width());
    model->setIsDemoMode(false);
    settle();
}

// The main window as the application builds it: its first size (and a size kept from a larger
// screen) fits the screen's free area.
class MainWindowOnASmallScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kSmallScreen);
        testing::ensureQtApplication("test_ui_window_smallscreen");
        testing::saveOneConnection();
    }
    std::unique_ptr<CorvaneApp> makeApp() { return testing::makeTestApp(environment_, fetch_); }

    testing::TestEnvironment environment_;
    testing::HeldFetch fetch_{true, testing::fifthUsed()};
};

TEST_F(MainWindowOnASmallScreenTest, TheMainWindowFitsTheScreen) {
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    {
        auto app = makeApp();
        QApplication::processEvents();
        ASSERT_TRUE(app->window().isVisible());
        EXPECT_TRUE(free.contains(app->window().frameGeometry()))
            << app->window().width() << "x" << app->window().height() << " at " << app->window().x() << ","
            << app->window().y();
        // A size kept from a larger screen.
        app->window().setGeometry(QRect(QPoint(300, 200), QSize(1200, 1000)));
        QApplication::processEvents();
        EXPECT_TRUE(free.contains(app->window().frameGeometry()))
            << app->window().width() << "x" << app->window().height() << " at " << app->window().x() << ","
            << app->window().y();
    }
    // The next start restores that size, bounded again.
    auto again = makeApp();
    QApplication::processEvents();
    EXPECT_TRUE(free.contains(again->window().frameGeometry()))
        << again->window().width() << "x" << again->window().height();
}

}  // namespace
}  // namespace tallimo
