/*
 * Assembles the desktop application and owns its parts. The constructor takes the services, builds
 * the account catalog, hands it to the model, gives the model to the view environment, and then
 * creates the main window and, where the desktop has one, the tray icon. One set of actions made
 * with the window serves the menu bar, the tray menu and the popup panel, so the window has to
 * come before the other two. Notification clicks are posted to the main queue before they touch
 * the window, and the destructor cuts such callbacks before it takes the widgets down.
 */
#include "corvaneMac/app/CorvaneMacApp.h"

#include <QApplication>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "corvaneMac/sync/CloudConnectionSyncController.h"
#include "corvaneMac/window/DesktopUrlOpener.h"
#include "platform/Localization.h"
#include "platform/UrlLoader.h"
#include "platform/UserNotificationCenter.h"

namespace tallimo {

namespace {

QString text(const char* key) { return QString::fromStdString(localized(key)); }

}  // namespace

QIcon CorvaneMacApp::applicationIcon() {
    // The SVG scales to every size the window manager and the tray ask for.
    static const QIcon compiledIn(QStringLiteral(":/org.pelmark.tallimo/icons/org.pelmark.tallimo.svg"));
    // An icon of that name in the desktop's theme wins; the compiled-in one serves when the theme
    // has none.
    return QIcon::fromTheme(QString::fromLatin1(kDesktopFileName), compiledIn);
}

CorvaneMacApp::CorvaneMacApp() : CorvaneMacApp(Options{}) {}

// C++ initialises members in the order the class declares them, whatever the order here.
// mainQueue_ must therefore be declared before services_, and services_ before notifier_, which
// takes two of its members.
CorvaneMacApp::CorvaneMacApp(Options options)
    : services_(options.services ? options.services(mainQueue_) : AppServices::production(mainQueue_)),
      notifier_(services_.notifications, services_.clock) {
    services_.installKeychain();
    QApplication::setWindowIcon(applicationIcon());
    ConnectionCatalog::Options catalogOptions;
    // A fetch function given in the options replaces the built-in one, and fetcher_ then stays
    // empty.
    if (options.fetch) {
        catalogOptions.fetch = std::move(options.fetch);
    } else {
        fetcher_ = std::make_unique<ConnectionSnapshotFetcher>(services_, notifier_);
        // The lambda holds a plain pointer, so fetcher_ must live as long as the catalog can still
        // start a fetch.
        catalogOptions.fetch = [fetcher = fetcher_.get()](const AccountConnectionRecord& connection,
                                                          std::stop_token stop) {
            return fetcher->fetchSnapshot(connection, stop);
        };
    }
    CloudConnectionSyncController::Options syncOptions;
    syncOptions.defaults = services_.sharedDefaults;
    catalogOptions.cloudSync =
        std::make_unique<CloudConnectionSyncController>(services_.mainQueue, services_.clock, std::move(syncOptions));
    // Ownership passes to the model just below; from then on the catalog is reached through
    // model_->catalog().
    auto catalog = std::make_unique<ConnectionCatalog>(services_, std::move(catalogOptions));
    model_ = std::make_unique<MacAppModel>(MacAppModel::Dependencies{
        .mainQueue = services_.mainQueue,
        .clock = services_.clock,
        .catalog = std::move(catalog),
        .tokensProfile = MacAppModel::makeTokensProfileStore(services_),
        .demoTokensProfile = TokensProfileStore::makeDemo(services_.mainQueue),
        .defaults = services_.standardDefaults,
        .dataFolder = MacAppModel::defaultDataFolder(),
    });

    ViewEnvironmentHost::Options viewOptions;
    // A pointer without ownership: model_ has to outlive views_.
    viewOptions.model = model_.get();
    viewOptions.clock = &SystemClock::shared();
    viewOptions.standard = PreferencesSuite::standard();
    viewOptions.shared = PreferencesSuite::shared();
    viewOptions.desktop = std::make_unique<PortalDesktopAppearanceSource>();
    // A change of "appTheme" or of the desktop's scheme re-colours every open window at once.
    viewOptions.appliesToApplication = true;
    views_ = std::make_unique<ViewEnvironmentHost>(std::move(viewOptions));

    // Must come before buildTray(), which parents its menu to the window and fills it with the
    // actions created here.
    buildWindow();
    if (options.useSystemTray) {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            buildTray();
        } else {
            // Started at login, the app often comes up before the desktop's tray; it moves there
            // once the tray appears.
            auto* trayWatch = new QTimer(this);
            // Looks every five seconds until a tray is there.
            trayWatch->setInterval(5000);
            connect(trayWatch, &QTimer::timeout, this, [this, trayWatch] {
                if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
                // Stopped before the tray is built, so a second icon cannot follow from another
                // tick. deleteLater() is used because the timer is still in the middle of its own
                // signal.
                trayWatch->stop();
                trayWatch->deleteLater();
                buildTray();
                // The constructor set this from a tray_ that was still null, so it has to be
                // turned off again now that the icon exists.
                QApplication::setQuitOnLastWindowClosed(false);
            });
            trayWatch->start();
        }
    }
    // A click on one of our notifications brings the window forward. The center calls from a
    // thread of its own; the queue drops the work if the shell is gone by then.
    services_.notifications.setActivationHandler([this](const std::string&) { mainQueue_.post([this] { openWindow(); }); });
    // With a tray icon, closing the window leaves the application running there.
    QApplication::setQuitOnLastWindowClosed(tray_ == nullptr);
    // Comes last, when the tray and the quit behaviour are settled.
    if (options.showWindowAtStart) openWindow();
}

CorvaneMacApp::~CorvaneMacApp() {
    // Cleared first, so that a click arriving during the teardown posts no more work for this
    // object.
    services_.notifications.setActivationHandler({});
    // The callback writes to a label inside the window, so it must be cut before the window goes.
    catalogConnection_.disconnect();
    // The icon has no parent and is deleted by hand, ahead of the window that owns its menu.
    // Without a tray the pointer is null and delete does nothing.
    delete tray_;
    // The panel's buttons are tied to actions that belong to the window, so it goes before the
    // window does.
    panel_.reset();
    window_.reset();
}

// Created on first use, which is buildWindow() when it sets up the commands. The connection is
// made in the same branch, so each finished check is presented once.
MacUpdater& CorvaneMacApp::updater() {
    if (!updater_) {
        MacUpdater::Options updaterOptions;
        updaterOptions.loader = services_.loader;
        updaterOptions.clock = &services_.clock;
        updaterOptions.preferences = services_.standardDefaults;
        // True while one of the application's own windows is active.
        updaterOptions.isInImmediateFocus = [] { return QApplication::activeWindow() != nullptr; };
        updater_ = std::make_unique<MacUpdater>(mainQueue_, std::move(updaterOptions));
        updater_->checkFinished.connect([this](const MacUpdater::CheckResult& result) { presentUpdateCheck(result); });
    }
    return *updater_;
}

void CorvaneMacApp::buildWindow() {
    window_ = std::make_unique<QMainWindow>();
    window_->setObjectName(QStringLiteral("accounts"));
    window_->setWindowTitle(QStringLiteral("Tallimo"));
    window_->setWindowIcon(applicationIcon());
    window_->resize(900, 640);

    // The accounts view proper replaces this placeholder; it already follows the catalog.
    auto* accountsView = new QWidget;
    accountsView->setObjectName(QStringLiteral("MacAccountsView"));
    auto* layout = new QVBoxLayout(accountsView);
    accountsText_ = new QLabel;
    accountsText_->setObjectName(QStringLiteral("accountsSummary"));
    // Account names are shown as typed: left to itself, QLabel would take a name containing tags
    // for rich text.
    accountsText_->setTextFormat(Qt::PlainText);
    accountsText_->setAlignment(Qt::AlignCenter);
    accountsText_->setWordWrap(true);
    layout->addWidget(accountsText_);
    window_->setCentralWidget(accountsView);
    // Runs for a change of whichever property, and simply rebuilds the text. The direct call that
    // follows fills the label at the start, as the signal reports only later changes.
    catalogConnection_ = model_->catalog().changed.connectScoped([this](ConnectionCatalog::Property) { updateAccountsText(); });
    updateAccountsText();

    // A child of the window, deleted with it. The actions are added to the menus, the tray and the
    // panel rather than copied, so disabling one shows everywhere.
    commands_ = new MacAppCommands(*model_, updater(), [this] { openWindow(); }, window_.get());
    auto* bar = window_->menuBar();
    auto* file = bar->addMenu(text("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    file->addAction(commands_->connectAccount());
    file->addAction(commands_->openMainWindow());
    file->addSeparator();
    file->addAction(commands_->settings());
    file->addSeparator();
    file->addAction(commands_->quit());
    auto* usage = bar->addMenu(text("Usage"));
    usage->setObjectName(QStringLiteral("usageMenu"));
    usage->addAction(commands_->refreshAll());
    auto* help = bar->addMenu(text("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    auto* about = help->addAction(text("About Tallimo"));
    about->setObjectName(QStringLiteral("about"));
    // With the window as context the connection ends when the window is destroyed.
    connect(about, &QAction::triggered, window_.get(), [this] {
        QMessageBox::about(window_.get(), text("About Tallimo"),
                           QStringLiteral("Tallimo %1").arg(QString::fromStdString(AppInfo::version())));
    });
    help->addAction(commands_->checkForUpdates());
    // Qt ties an action's shortcut to the widgets it was added to; on the window itself it does
    // not depend on the menus.
    window_->addActions({commands_->connectAccount(), commands_->openMainWindow(), commands_->settings(),
                         commands_->refreshAll(), commands_->quit()});
}

void CorvaneMacApp::updateAccountsText() {
    const auto connections = model_->catalog().connections();
    QStringList lines;
    for (const auto& connection : connections) lines << QString::fromStdString(connection.name);
    // One name per line in the catalog's order, with names that occur twice listed twice.
    accountsText_->setText(lines.isEmpty() ? text("No accounts connected yet.") : lines.join(QLatin1Char('\n')));
}

void CorvaneMacApp::buildTray() {
    tray_ = new QSystemTrayIcon(applicationIcon());
    tray_->setObjectName(QStringLiteral("MacMenuBarLabel"));
    tray_->setToolTip(QStringLiteral("Tallimo"));
    // A tray icon does not take ownership of its context menu, so the window is made its parent.
    auto* menu = new QMenu(window_.get());
    menu->setObjectName(QStringLiteral("trayMenu"));
    menu->addAction(commands_->openMainWindow());
    menu->addAction(commands_->connectAccount());
    menu->addAction(commands_->refreshAll());
    menu->addSeparator();
    menu->addAction(commands_->settings());
    menu->addAction(commands_->checkForUpdates());
    menu->addSeparator();
    menu->addAction(commands_->quit());
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click. Other reasons, such as the request for the context menu,
        // must not open the panel as well.
        if (reason != QSystemTrayIcon::Trigger) return;
        auto& popup = panel();
        // A second click on the icon closes the panel again.
        if (popup.isVisible()) {
            popup.hide();
            return;
        }
        // Anchored at the icon where the tray tells where it is, else at the pointer.
        const QRect icon = tray_->geometry();
        QPoint anchor = icon.isValid() ? icon.bottomLeft() : QCursor::pos();
        // The panel has not been laid out before it is first shown, so its size is settled here
        // for the arithmetic below.
        popup.adjustSize();
        if (const auto* screen = QGuiApplication::screenAt(anchor)) {
            const QRect area = screen->availableGeometry();
            // With an area from 0 to 1919 and a panel 300 wide, an anchor at 1800 moves to 1619.
            // The inner max covers a panel wider than the screen: std::clamp is undefined when its
            // upper bound lies below the lower one.
            anchor.setX(std::clamp(anchor.x(), area.left(), std::max(area.left(), area.right() - popup.width())));
            // Too low for the area, the panel flips above the icon: with the bottom at 1079, an
            // icon top of 1050 and a height of 200, it starts at 850. It never starts above the
            // top of the area, even if it is too tall to fit.
            if (anchor.y() + popup.height() > area.bottom()) {
                const int above = icon.isValid() ? icon.top() : anchor.y();
                anchor.setY(std::max(area.top(), above - popup.height()));
            }
        }
        popup.move(anchor);
        popup.show();
    });
    tray_->show();
}

QWidget& CorvaneMacApp::panel() {
    // Built on the first tray click and reused afterwards. It needs commands_, which buildWindow()
    // has set by then.
    if (!panel_) {
        // The menu-bar view proper replaces this placeholder.
        panel_ = std::make_unique<QFrame>(nullptr, Qt::Popup);
        panel_->setObjectName(QStringLiteral("MacMenuBarView"));
        auto* layout = new QVBoxLayout(panel_.get());
        auto* title = new QLabel(QStringLiteral("Tallimo"));
        title->setTextFormat(Qt::PlainText);
        layout->addWidget(title);
        // Text, name and enabled state are copied once; afterwards only the enabled state follows
        // the action. A click triggers the action first and then hides the panel, as Qt calls the
        // slots in the order they were connected.
        for (QAction* action : {commands_->refreshAll(), commands_->openMainWindow(), commands_->quit()}) {
            auto* button = new QPushButton(action->text());
            button->setObjectName(action->objectName());
            button->setEnabled(action->isEnabled());
            connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
            connect(button, &QPushButton::clicked, action, &QAction::trigger);
            connect(button, &QPushButton::clicked, panel_.get(), &QWidget::hide);
            layout->addWidget(button);
        }
    }
    return *panel_;
}

void CorvaneMacApp::openWindow() {
    // Clears just the minimized flag, so a maximized window comes back maximized.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

MacProviderLogin::Environment CorvaneMacApp::providerLoginEnvironment() {
    // Made on the first request and shared by the sign-ins that follow.
    if (!signInSession_) signInSession_ = makeCurlUrlLoader();
    MacProviderLogin::Environment environment{mainQueue_, DesktopUrlOpener::shared(), signInSession_,
                                              SystemClock::shared()};
    // Raising a window is as far as a desktop lets an application come forward on its own.
    QPointer<QMainWindow> window = window_.get();
    // The callback may be kept beyond the window's life. The QPointer turns null once the window
    // is destroyed, and testing it first keeps `this` from being used after that.
    environment.activateApplication = [this, window] {
        if (window) openWindow();
    };
    return environment;
}

void CorvaneMacApp::presentUpdateCheck(const MacUpdater::CheckResult& result) {
    using Kind = MacUpdater::CheckResult::Kind;
    // A new release is announced whether or not the user asked for the check; the other results go
    // on to the test of userInitiated below.
    if (result.kind == Kind::updateAvailable && result.release) {
        // Copied because the button's handler runs after this method has returned, when `result`
        // may be gone.
        const auto release = *result.release;
        auto* box = new QMessageBox(QMessageBox::Information, text("Update Available"),
                                    QString::fromStdString(localizedFormat("Tallimo %@ is available.",
                                                                           {release.displayVersion})),
                                    QMessageBox::Close, window_.get());
        box->setTextFormat(Qt::PlainText);
        auto* download = box->addButton(text("Open Download Page"), QMessageBox::AcceptRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The handler runs for Close too, so it compares the button and opens the page for the
        // download button alone.
        connect(box, &QMessageBox::buttonClicked, box, [download, release](QAbstractButton* button) {
            if (button == download) DesktopUrlOpener::shared().open(release.downloadPage);
        });
        // open() returns at once instead of blocking as exec() would; the box deletes itself when
        // closed.
        box->open();
        return;
    }
    // Automatic checks that found nothing or failed end here without a message.
    if (!result.userInitiated) return;
    const QString message = result.kind == Kind::failed && result.error
                                 ? QString::fromStdString(result.error->message())
                                 : text("You’re up to date.");
    // Parented to the window, so a box still open at the end is deleted with it.
    auto* box = new QMessageBox(result.kind == Kind::failed ? QMessageBox::Warning : QMessageBox::Information,
                                text("Check for Updates"), message, QMessageBox::Close, window_.get());
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace tallimo
