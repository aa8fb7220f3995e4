// This program runs on one 1366×768 screen, a common laptop size: every sheet of the main window
// must fit it, its buttons on the screen whatever form is open.
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/ui/window/WindowTestWorld.h"
#include "ui/tokens/TokensProfileView.h"
#include "ui/window/AccountsView.h"
#include "ui/window/ConnectAccountView.h"
#include "ui/window/CredentialInfoView.h"

namespace tallimo {
namespace {

// Before main(), so the application object made by the first test sees the screen.
const bool kSmallScreen = [] {
    const auto config = std::filesystem::temp_directory_path() / "tallimo-offscreen-1366x768.json";
    {
        QFile file(QString::fromStdString(config.string()));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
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
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1366, 768));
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

TEST_F(SheetsOnASmallScreenTest, TheCredentialNoteFitsTheScreen) {
    CredentialInfoView note(environment(), window_.get());
    note.show();
    settle();
    EXPECT_LE(note.frameGeometry().height(), QGuiApplication::primaryScreen()->availableGeometry().height());
    for (auto* button : note.findChildren<QPushButton*>()) EXPECT_TRUE(onScreen(button, "a button"));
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

}  // namespace
}  // namespace tallimo
