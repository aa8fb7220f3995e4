#pragma once
// The application's outermost shell: it owns the central model and the updater, builds the main
// window ("accounts") with its menus, the tray icon with its menu and panel, and the commands both
// share. Without a system tray the main window is the entry point and closing it quits.
#include <QIcon>
#include <QMainWindow>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/app/catalog/AppModel.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "core/app/catalog/DeepLink.h"
#include "core/app/catalog/Updater.h"
#include "core/app/signin/ProviderLogin.h"
#include "core/fetch/ConnectionSnapshotFetcher.h"
#include "core/fetch/WeeklyResetNotifier.h"
#include "core/platform/AppServices.h"
#include "core/platform/Clock.h"
#include "core/platform/UserChanges.h"
#include "core/platform/UserNotificationCenter.h"
#include "ui/app/AppCommands.h"
#include "ui/app/QtMainQueue.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/tray/MenuBarLabel.h"
#include "ui/tray/MenuBarView.h"

class QLabel;

namespace tallimo {
class AccountsView;
class DataFolderNotice;
class ReceiptPrinter;
}  // namespace tallimo

namespace tallimo {

class CorvaneApp final : public QObject {
    Q_OBJECT
public:
    struct Options {
        /// The per-service fetch; the real services over libcurl when absent.
        ConnectionCatalog::Fetch fetch;
        /// Whether to use the system tray when the desktop has one.
        bool useSystemTray = true;
        /// Whether to show the main window at start.
        bool showWindowAtStart = true;
        /// Builds the application's services over its main queue; AppServices::production when absent.
        std::function<AppServices(MainQueue&)> services;
    };

    /// The installed desktop entry ("org.pelmark.tallimo.desktop", from resources/) without its
    /// extension, as QGuiApplication::setDesktopFileName wants it.
    static constexpr const char* kDesktopFileName = "org.pelmark.tallimo";
    /// Our icon: the installed theme's, else the one compiled in.
    static QIcon applicationIcon();

    CorvaneApp();
    explicit CorvaneApp(Options options);
    ~CorvaneApp() override;

    AppModel& model() { return *model_; }
    /// What every view of the app is built with (model, bridges, appearance, clock, minute tick).
    const ViewEnvironment& viewEnvironment() const { return views_->environment(); }
    /// Made on first use and kept.
    Updater& updater();
    AppCommands& commands() { return *commands_; }
    QMainWindow& window() { return *window_; }
    /// Null without a system tray.
    QSystemTrayIcon* trayIcon() const { return tray_; }
    /// The panel the tray icon opens (made on first use); without a tray the window's menu opens it.
    MenuBarView& panel();
    /// The tray icon's face; null without a system tray.
    MenuBarLabel* menuBarLabel() const { return label_.get(); }
    /// Opens the panel beside the tray icon, or at the pointer when the tray tells no place.
    void openPanel();

    /// Stores where the main window is and how large, for the next start (once: the shell going
    /// away stores it unless this was called). A quit calls it before it waits on the writer, so
    /// that write is waited for, or given up on, with the rest.
    void storeWindowGeometry();

    /// Shows the main window and brings it forward.
    void openWindow();
    /// Opens the main window on the card a deep link names: the connection, or the first connection
    /// of the service. A link naming nothing that exists only brings the window forward.
    void openDeepLink(const DeepLink& link);
    /// What the first start does with its command line (without the program): the one deep link it
    /// may carry opens the window on its card; any other argument is ignored.
    void openStartArguments(const QStringList& arguments);
    AccountsView& accountsView() { return *accountsView_; }
    /// The bar below the window's page that names a folder a write waits on.
    DataFolderNotice& dataFolderNotice() { return *dataFolderNotice_; }
    /// The same notice as a card in the panel (made with the panel); null before the panel is.
    DataFolderNotice* panelDataFolderNotice() const { return panelNotice_; }

    /// Quit from the window's menu, the tray or the panel: at once when none of the user's changes
    /// is unsaved (UserChanges); else a window says at once that Tallimo is saving them, what is owed
    /// is tried again and the writer given the quit's limit. Tallimo then quits when they are stored,
    /// or when what is left would be stored by the quit itself (behind a wait it stops); else it
    /// asks, saying how many of the user's changes quitting loses and why, with the choice to keep
    /// Tallimo running or quit anyway. Kept running with no window and no tray icon shown, the window
    /// shows. The event loop's quit (SIGTERM, a session's logout) asks nothing.
    void requestQuit();
    /// The window shown at once while a Quit waits for the user's changes to be saved.
    QMessageBox* quitSaving() const { return quitSaving_; }
    /// The question asked before quitting without changes, while it is shown.
    QMessageBox* quitQuestion() const { return quitQuestion_; }

    /// What a sign-in coordinator of this application works with: the main queue, the desktop's
    /// browser, one network session for sign-ins, the system clock, and the main window brought
    /// forward after a successful sign-in.
    ProviderLogin::Environment providerLoginEnvironment();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildWindow(bool shownAtStart);
    void buildTray();
    /// Once, when the window's first frame is drawn (or at once without a window at start): gives the
    /// windows their icon, starts the refresh loop, builds the tray icon held back while the window
    /// came up, and has OpenSSL loaded.
    void afterFirstFrame();
    /// Names in the window and the panel a folder that holds a write past a moment, until the
    /// write goes through.
    void watchForStalledWrites();
    /// Shows `folder` (empty: none) as the one holding a write, in every strip that names it.
    void showHeldFolder(const QString& folder);
    /// Names in the window and the panel the changes the disk refused, until they are stored.
    void watchForOwedChanges();
    void showOwedChanges();
    /// Names in the window and the panel a wait on the keyring or another program's lock that has
    /// lasted past the retry, until it ends.
    void watchForLongWaits();
    void showWaiting(const QString& text);
    /// While a Quit waits: quits once the user's changes are stored, asks once waiting longer would
    /// not store more.
    void lookBeforeQuitting();
    /// Asks before quitting without what quitting would lose; quits at once when that is nothing.
    void askBeforeQuitting();
    /// The user chose to keep Tallimo running: the window shows unless something of it is shown.
    void keepRunning();
    /// Looks for a tray after `delayMs`, and again ever less often until one appears.
    void watchForTray(int delayMs);
    void presentUpdateCheck(const Updater::CheckResult& result);

    QtMainQueue mainQueue_;
    // Built once here and passed down to everything below.
    AppServices services_;
    WeeklyResetNotifier notifier_;
    std::unique_ptr<ConnectionSnapshotFetcher> fetcher_;
    std::unique_ptr<AppModel> model_;
    // After the model, so it goes first: its bridges leave the model's signals before the model dies.
    std::unique_ptr<ViewEnvironmentHost> views_;
    // Before the window, so it goes after it: a print still running then ends with the window.
    std::unique_ptr<ReceiptPrinter> receiptPrinter_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<QMainWindow> window_;
    AppCommands* commands_ = nullptr;
    AccountsView* accountsView_ = nullptr;
    DataFolderNotice* dataFolderNotice_ = nullptr;
    DataFolderNotice* panelNotice_ = nullptr;  // owned by the panel
    // What the disk refused as last shown (empty: nothing), for a panel made meanwhile.
    QString owedText_;
    ScopedConnection owedStandard_;
    ScopedConnection owedShared_;
    // While a Quit waits for the writer before asking: the window saying so, when it began, and
    // since when the writer has been seen in a wait that may never end.
    QPointer<QMessageBox> quitSaving_;
    std::chrono::steady_clock::time_point quitBegun_;
    std::optional<std::chrono::steady_clock::time_point> quitWaitSeen_;
    QPointer<QMessageBox> quitQuestion_;
    // What a long wait holds, as last reported (empty: none), for a panel made meanwhile.
    QString waitText_;
    ScopedConnection waits_;
    // The folder a write waits on as last reported (empty: none), for a panel made meanwhile.
    QString heldFolder_;
    // Reports of a write the disk holds, from the writer's watching thread.
    ScopedConnection stalls_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<MenuBarLabel> label_;
    std::unique_ptr<MenuBarView> panel_;
    std::shared_ptr<UrlLoader> signInSession_;
    bool trayAfterWindow_ = false;
    bool afterFirstFrameDone_ = false;
    bool geometryStored_ = false;
};

}  // namespace tallimo
