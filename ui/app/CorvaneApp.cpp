#include "ui/app/CorvaneApp.h"

#include <algorithm>
#include <filesystem>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Container.h"
#include "core/platform/Crypto.h"
#include "core/platform/FileLock.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/OwedStoreRetry.h"
#include "core/platform/PreferencesProblems.h"
#include "core/platform/QuitLimit.h"
#include "core/platform/UrlLoader.h"
#include "core/platform/UserNotificationCenter.h"
#include "ui/app/AppStyle.h"
#include "ui/app/DataFolderNotice.h"
#include "ui/app/PreferencesProblemView.h"
#include "ui/app/SingleInstance.h"
#include "ui/components/QtText.h"
#include "ui/components/ScreenFit.h"
#include "ui/onboarding/IPhoneView.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/overview/OverviewView.h"
#include "ui/receipt/ReceiptPrinter.h"
#include "ui/tokens/TokensProfileView.h"
#include "ui/tray/DemoBanner.h"
#include "ui/tray/MenuBarLabel.h"
#include "ui/tray/MenuBarView.h"
#include "ui/window/AboutBox.h"
#include "ui/window/AccountsView.h"
#include "ui/window/DesktopUrlOpener.h"

namespace tallimo {

namespace {

// Started at login, the app often comes up before the desktop's tray. It looks again soon, then
// ever less often, so a desktop without any tray does not keep waking it.
constexpr int kFirstTrayLookMs = 5'000;
constexpr int kLatestTrayLookMs = 5 * 60'000;
// The tray icon waits for the window's first frame at most this long.
constexpr int kLatestAfterWindowMs = 1'000;
// A write held this long in one call on its file is named in the window: the folder does not answer.
constexpr std::chrono::milliseconds kStalledWriteNoticeAfter{2'000};

// Where the main window was and how large, kept across restarts (Qt's own geometry format, base64).
constexpr const char* kWindowGeometryKey = "windowGeometry";

QEvent::Type firstFrameEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

QIcon CorvaneApp::applicationIcon() {
    // The SVG scales to every size the window manager and the tray ask for. It is the icon the
    // package installs, so asking the icon theme for it (a walk over every theme folder, a good
    // part of the start-up) would only find the same picture. Its sizes are drawn on the GUI thread
    // when first asked for, after the window's first frame. Not on a thread of our own: Qt's painter
    // hands large fills to its thread pool, and a pool thread started from such a thread was seen
    // reading freed memory as it started on a loaded machine.
    static const QIcon compiledIn(QStringLiteral(":/org.pelmark.tallimo/icons/org.pelmark.tallimo.svg"));
    return compiledIn;
}

CorvaneApp::CorvaneApp() : CorvaneApp(Options{}) {}

CorvaneApp::CorvaneApp(Options options)
    : services_(options.services ? options.services(mainQueue_) : AppServices::production(mainQueue_)),
      notifier_(services_) {
    services_.installKeychain();
    AppStyle::install();
    ConnectionCatalog::Options catalogOptions;
    if (options.fetch) {
        catalogOptions.fetch = std::move(options.fetch);
    } else {
        fetcher_ = std::make_unique<ConnectionSnapshotFetcher>(services_, notifier_);
        catalogOptions.fetch = [fetcher = fetcher_.get()](const AccountConnectionRecord& connection,
                                                          std::stop_token stop) {
            return fetcher->fetchSnapshot(connection, stop);
        };
    }
    // One writer for the catalog's credential saves and deletions and every preference write, in
    // the order they were made; the keyring lookups of both run on workers, never behind them.
    BackgroundWriter& keyringWriter = BackgroundWriter::shared();
    catalogOptions.writer = &keyringWriter;
    CloudConnectionSyncController::Options syncOptions;
    syncOptions.defaults = services_.sharedDefaults;
    syncOptions.writer = &keyringWriter;
    catalogOptions.cloudSync =
        std::make_unique<CloudConnectionSyncController>(services_.mainQueue, services_.clock, std::move(syncOptions));
    auto catalog = std::make_unique<ConnectionCatalog>(services_, std::move(catalogOptions));
    model_ = std::make_unique<AppModel>(AppModel::Dependencies{
        .mainQueue = services_.mainQueue,
        .clock = services_.clock,
        .catalog = std::move(catalog),
        .tokensProfile = AppModel::makeTokensProfileStore(services_),
        .demoTokensProfile = TokensProfileStore::makeDemo(services_),
        .defaults = services_.standardDefaults,
        .dataFolder = AppModel::defaultDataFolder(),
        // A window shown at start is drawn before the first refresh starts its requests.
        .startsRefreshLoop = !options.showWindowAtStart,
    });

    ViewEnvironmentHost::Options viewOptions;
    viewOptions.useModel(*model_);
    viewOptions.clock = &services_.clock;
    viewOptions.mainQueue = &mainQueue_;
    viewOptions.standard = services_.standardDefaults;
    viewOptions.shared = services_.sharedDefaults;
    viewOptions.desktop = std::make_unique<PortalDesktopAppearanceSource>();
    // A change of "appTheme" or of the desktop's scheme re-colours every open window at once.
    viewOptions.appliesToApplication = true;
    views_ = std::make_unique<ViewEnvironmentHost>(std::move(viewOptions));
    views_->environment().imageLoader = services_.loader;
    views_->environment().urlOpener = &DesktopUrlOpener::shared();
    // Receipts print over the tokens page of the main window, brought forward; a print asked for
    // from the panel closes the panel.
    ReceiptPrinter::Options printerOptions;
    printerOptions.host = [this]() -> QWidget* {
        if (panel_) panel_->close();
        if (!window_) return nullptr;
        if (accountsView_) accountsView_->setSelection(AccountsView::Destination::profile);
        openWindow();
        return window_->centralWidget();
    };
    receiptPrinter_ = std::make_unique<ReceiptPrinter>(views_->environment(), std::move(printerOptions));
    views_->environment().receiptPrinter = receiptPrinter_.get();

    buildWindow(options.showWindowAtStart);
    watchForStalledWrites();
    watchForOwedChanges();
    watchForLongWaits();
    const bool trayAvailable = options.useSystemTray && QSystemTrayIcon::isSystemTrayAvailable();
    // A click on one of our notifications brings the window forward. The center calls from a
    // thread of its own; the queue drops the work if the shell is gone by then.
    services_.notifications.setActivationHandler(
        [this](const std::string&) { mainQueue_.post([this] { openWindow(); }); });
    // With a tray icon, closing the window leaves the application running there; without one it is
    // the app's Quit, which asks before leaving changes unsaved.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, [this] {
        if (!tray_ && !quitQuestion_ && !quitSaving_) requestQuit();
    });
    if (options.showWindowAtStart) openWindow();
    if (options.showWindowAtStart) {
        // The window the user asked for comes first: its icon in the tray and the loading of OpenSSL
        // follow once the window's first frame is drawn (doing either before only delays the
        // window), or after a moment should the window not be drawn at all (say, it opens minimised).
        trayAfterWindow_ = trayAvailable;
        window_->installEventFilter(this);
        QTimer::singleShot(kLatestAfterWindowMs, this, [this] { afterFirstFrame(); });
    } else {
        if (trayAvailable) buildTray();
        afterFirstFrame();
    }
    if (!trayAvailable && options.useSystemTray) watchForTray(kFirstTrayLookMs);
}

bool CorvaneApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get() && event->type() == QEvent::Paint) {
        window_->removeEventFilter(this);
        // Once the frame being painted is on the screen, and before the work queued meanwhile (the
        // first refresh's answers): the icon is the next thing the user waits for.
        QCoreApplication::postEvent(this, new QEvent(firstFrameEventType()), Qt::HighEventPriority);
    }
    return QObject::eventFilter(watched, event);
}

bool CorvaneApp::event(QEvent* event) {
    if (event->type() == firstFrameEventType()) {
        afterFirstFrame();
        return true;
    }
    return QObject::event(event);
}

void CorvaneApp::afterFirstFrame() {
    if (afterFirstFrameDone_) return;
    afterFirstFrameDone_ = true;
    if (window_) window_->removeEventFilter(this);
    // The windows take the application's icon once the first is on the screen: handing the display
    // the icon's sizes (some 90 KB of pixels) came to a tenth of the time before the window showed.
    // The first-run view draws the icon too, so it is drawn again with it.
    QApplication::setWindowIcon(applicationIcon());
    if (window_ && accountsView_ && accountsView_->overview()->showsEmptyView()) window_->update();
    model_->startRefreshLoop();
    if (trayAfterWindow_ && !tray_) buildTray();
    // Hashing opens OpenSSL when first needed; open it now, on the writer, whose jobs hash. Not
    // sooner: loading it holds the loader's lock for milliseconds, and every thread the GUI thread
    // starts while the window is built would wait for that lock.
    BackgroundWriter::shared().post([] { initializeCrypto(); });
}

void CorvaneApp::watchForStalledWrites() {
    // A write that names no file (an open, a rename) is in one of our folders: the data folder is
    // the one the user knows.
    const auto dataFolder = Container::appGroupFolderLocation();
    const std::string fallback = dataFolder ? dataFolder->parent_path().string() : std::string();
    auto& writer = BackgroundWriter::shared();
    stalls_ = writer.stallChanged.connectScoped([this, fallback](const std::optional<BackgroundWriter::Stall>& stall) {
        std::string folder;
        if (stall) folder = stall->file.empty() ? fallback : std::filesystem::path(stall->file).parent_path().string();
        mainQueue_.post([this, folder] { showHeldFolder(QString::fromStdString(folder)); });
    });
    writer.watchForStalls(kStalledWriteNoticeAfter);
}

void CorvaneApp::showHeldFolder(const QString& folder) {
    heldFolder_ = folder;
    dataFolderNotice_->showFor(folder);
    if (panelNotice_) panelNotice_->showFor(folder);
}

void CorvaneApp::watchForOwedChanges() {
    const auto watch = [this](const std::shared_ptr<PreferencesSuite>& suite) {
        if (!suite) return ScopedConnection();
        return suite->owedChanged.connectScoped([this] { mainQueue_.post([this] { showOwedChanges(); }); });
    };
    owedStandard_ = watch(services_.standardDefaults);
    owedShared_ = watch(services_.sharedDefaults);
}

void CorvaneApp::showOwedChanges() {
    const auto owed = PreferencesSuite::owedEverywhere();
    owedText_ = owed ? QString::fromStdString(storeFailureMessage(owed->failure)) : QString();
    dataFolderNotice_->showOwed(owedText_);
    if (panelNotice_) panelNotice_->showOwed(owedText_);
}

void CorvaneApp::watchForLongWaits() {
    auto& writer = BackgroundWriter::shared();
    waits_ = writer.waitChanged.connectScoped([this](const std::optional<BackgroundWriter::Wait>& wait) {
        // On the watching thread: the lock's holder is read here, from the kernel's list of locks.
        QString text;
        if (wait) {
            using Kind = BackgroundWriter::Wait::Kind;
            QString file = wait->kind == Kind::database ? localizedText("Tallimo's data file")
                                                        : QString::fromStdString(wait->file);
            QString holder;
            if (wait->kind == Kind::fileLock) {
                if (const auto name = FileLock::holderName(wait->file)) holder = QString::fromStdString(*name);
            }
            text = DataFolderNotice::describeWait(wait->kind == Kind::keyring, file, holder);
        }
        mainQueue_.post([this, text] { showWaiting(text); });
    });
    // A wait that has lasted as long as a refused store waits for its retry is shown like one, and
    // what waits on it is set aside so that the writes of others land.
    writer.setAsideWaitsAfter(std::chrono::milliseconds(static_cast<std::int64_t>(OwedStoreRetry::kSeconds * 1000)));
}

void CorvaneApp::showWaiting(const QString& text) {
    waitText_ = text;
    dataFolderNotice_->showWaiting(text);
    if (panelNotice_) panelNotice_->showWaiting(text);
}

void CorvaneApp::requestQuit() {
    if (quitQuestion_) {
        quitQuestion_->raise();
        quitQuestion_->activateWindow();
        return;
    }
    if (quitSaving_) {
        quitSaving_->raise();
        quitSaving_->activateWindow();
        return;
    }
    // Nothing the user did is unsaved: the quit itself stores the app's own writes within its limit.
    if (UserChanges::unsaved() == 0) {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return;
    }
    // What the disk refused is tried once more, and the writer has the quit's limit to store what it
    // holds; the GUI thread waits for neither, it looks again now and then. The wait is seen at once.
    PreferencesSuite::retryOwedEverywhere();
    quitBegun_ = std::chrono::steady_clock::now();
    quitWaitSeen_.reset();
    auto* box = new QMessageBox(QMessageBox::Information, localizedText("Quitting Tallimo"),
                                localizedText("Tallimo is saving your changes before it quits."), QMessageBox::NoButton,
                                window_.get());
    box->setObjectName(QStringLiteral("quitSaving"));
    box->setTextFormat(Qt::PlainText);
    auto* keep = box->addButton(localizedText("Keep Tallimo Running"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepRunning"));
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this] { keepRunning(); });
    auto* look = new QTimer(box);  // goes with the window
    look->setInterval(50);
    connect(look, &QTimer::timeout, this, [this] { lookBeforeQuitting(); });
    look->start();
    quitSaving_ = box;
    box->open();
}

void CorvaneApp::lookBeforeQuitting() {
    if (!quitSaving_) return;  // decided already; the window's timer goes with it
    const auto now = std::chrono::steady_clock::now();
    // Closed once decided; still set while it closes, so that its going (the last window, without
    // a tray) is no new Quit.
    const auto close = [this] {
        auto* box = quitSaving_.data();
        if (!box) return;
        box->disconnect(this);
        for (auto* timer : box->findChildren<QTimer*>()) timer->stop();
        box->close();
        quitSaving_ = nullptr;
    };
    if (UserChanges::unsaved() == 0) {
        close();
        QCoreApplication::quit();
        return;
    }
    auto& writer = BackgroundWriter::shared();
    const bool limit = now >= quitBegun_ + kQuitLimit;
    const auto owed = PreferencesSuite::owedEverywhere();
    // Waiting longer stores nothing more when a folder does not answer, or when the disk refused
    // again what was tried once more and nothing else is left to run.
    bool decided = limit || !heldFolder_.isEmpty() || (owed && writer.queued() == 0);
    if (const auto wait = owed ? std::nullopt : writer.stoppableWait()) {
        // The keyring or another program's lock, which may never answer: the quit stops the wait
        // and stores what is behind it. When the waiting jobs carry nothing of the user's, quitting
        // now loses nothing; else they are given the quit's patience to answer first.
        if (!quitWaitSeen_) quitWaitSeen_ = now;
        if (now - *quitWaitSeen_ >= kQuitPatience) decided = true;
        if (wait->kind != BackgroundWriter::Wait::Kind::database && writer.carriedByWaits().empty()) decided = true;
    } else {
        quitWaitSeen_.reset();
    }
    if (!decided) return;
    askBeforeQuitting();
    close();
}

void CorvaneApp::askBeforeQuitting() {
    const auto owed = PreferencesSuite::owedEverywhere();
    auto& writer = BackgroundWriter::shared();
    const auto wait = writer.stoppableWait();
    // The user's changes that quitting now loses: behind a wait on the keyring or a lock that the
    // quit stops (and nothing refused or held by a folder), only those the waiting jobs carry; the
    // quit stores the others. Behind another program's hold on a data file the stores after the one
    // stopped are refused too.
    const bool onlyTheWaitsAreLost =
        heldFolder_.isEmpty() && !owed && wait && wait->kind != BackgroundWriter::Wait::Kind::database;
    const auto changes =
        static_cast<std::int64_t>(onlyTheWaitsAreLost ? writer.carriedByWaits().size() : UserChanges::unsaved());
    if (changes == 0) return QCoreApplication::quit();
    // Why, in the words of the notice: the folder that does not answer, the disk's refusal, the
    // keyring or a lock that has not answered, or a disk still busy with them.
    std::string why;
    if (!heldFolder_.isEmpty()) {
        why = localizedFormat("The folder %@ is not answering.", {heldFolder_.toStdString()});
    } else if (owed) {
        switch (owed->failure.kind) {
            case PreferencesStoreFailure::Kind::diskFull:
                why = localized("The disk is full.");
                break;
            case PreferencesStoreFailure::Kind::readOnly:
                why = localized("Tallimo's data file cannot be written.");
                break;
            case PreferencesStoreFailure::Kind::locked:
                why = localized("Another program is holding Tallimo's data file.");
                break;
            case PreferencesStoreFailure::Kind::other:
                why = localized("Tallimo's data file could not be written.");
                break;
        }
    } else if (wait) {
        switch (wait->kind) {
            case BackgroundWriter::Wait::Kind::keyring:
                why = localized("The system keyring has not answered.");
                break;
            case BackgroundWriter::Wait::Kind::fileLock:
                why = localizedFormat("Another program is holding %@.", {wait->file});
                break;
            case BackgroundWriter::Wait::Kind::database:
                why = localized("Another program is holding Tallimo's data file.");
                break;
        }
    } else {
        why = changes == 1 ? localized("The disk has not finished writing it.")
                           : localized("The disk has not finished writing them.");
    }
    const auto text =
        changes == 1 ? localizedFormat("Tallimo has not saved 1 change yet. %@ If you quit now, it is lost.", {why})
                     : localizedFormat("Tallimo has not saved %lld changes yet. %@ If you quit now, they are lost.",
                                       {changes, why});
    auto* box = new QMessageBox(QMessageBox::Warning, localizedText("Quit Without Saving?"),
                                QString::fromStdString(text), QMessageBox::NoButton, window_.get());
    box->setObjectName(QStringLiteral("quitQuestion"));
    box->setTextFormat(Qt::PlainText);
    auto* keep = box->addButton(localizedText("Keep Tallimo Running"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepRunning"));
    auto* quit = box->addButton(localizedText("Quit Anyway"), QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("quitAnyway"));
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, quit](QAbstractButton* button) {
        if (button == quit) {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        } else {
            keepRunning();
        }
    });
    quitQuestion_ = box;
    box->open();
}

void CorvaneApp::keepRunning() {
    // Nothing of Tallimo shown (the window closed without a tray, the icon gone): the window comes
    // back, or the app would run on where the user cannot reach it.
    const bool trayShown = tray_ && tray_->isVisible();
    if (!trayShown && window_ && !window_->isVisible()) openWindow();
}

void CorvaneApp::watchForTray(int delayMs) {
    QTimer::singleShot(delayMs, this, [this, delayMs] {
        if (tray_) return;
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            watchForTray(std::min(delayMs * 2, kLatestTrayLookMs));
            return;
        }
        // It moves to the tray once one appears; closing the window then leaves it running there.
        buildTray();
    });
}

CorvaneApp::~CorvaneApp() {
    stalls_.disconnect();
    waits_.disconnect();
    owedStandard_.disconnect();
    owedShared_.disconnect();
    services_.notifications.setActivationHandler({});
    storeWindowGeometry();
    label_.reset();
    delete tray_;
    panel_.reset();
    panelNotice_ = nullptr;
    window_.reset();
}

void CorvaneApp::storeWindowGeometry() {
    if (geometryStored_ || !window_ || !services_.standardDefaults) return;
    geometryStored_ = true;
    services_.standardDefaults->setString(kWindowGeometryKey, window_->saveGeometry().toBase64().toStdString());
}

Updater& CorvaneApp::updater() {
    if (!updater_) {
        Updater::Options updaterOptions;
        updaterOptions.loader = services_.loader;
        updaterOptions.clock = &services_.clock;
        updaterOptions.preferences = services_.standardDefaults;
        updaterOptions.isInImmediateFocus = [] { return QApplication::activeWindow() != nullptr; };
        updater_ = std::make_unique<Updater>(mainQueue_, std::move(updaterOptions));
        updater_->checkFinished.connect([this](const Updater::CheckResult& result) { presentUpdateCheck(result); });
    }
    return *updater_;
}

void CorvaneApp::buildWindow(bool shownAtStart) {
    window_ = std::make_unique<QMainWindow>();
    window_->setObjectName(QStringLiteral("accounts"));
    window_->setWindowTitle(QStringLiteral("Tallimo"));
    window_->resize(900, 640);
    if (services_.standardDefaults) {
        if (const auto saved = services_.standardDefaults->string(kWindowGeometryKey)) {
            window_->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
        }
    }
    // The first size is for a common screen; a smaller one (or larger text) gets no taller window
    // than it holds, and neither does a size kept from a larger screen.
    ScreenFit::keep(window_.get());

    AccountsView::Options accountsOptions;
    // The window shows as soon as it is built: the cards below its first screen can follow.
    accountsOptions.firstScreenHeight = shownAtStart ? window_->height() : 0;
    accountsOptions.loginEnvironment = [this] { return providerLoginEnvironment(); };
    accountsOptions.settings.updater = &updater();
    accountsOptions.settings.notifier = &notifier_;
    accountsOptions.settings.opener = &DesktopUrlOpener::shared();
    accountsOptions.settings.mainQueue = &mainQueue_;
    // Demo mode's strip carries the way out ("Exit Demo") over the overview and the profile.
    accountsOptions.makeDemoBanner = [](const ViewEnvironment& environment) -> QWidget* {
        return new DemoBanner(environment);
    };
    // A preferences database that could not be used at start is said so where the first-run
    // screen would invite the user to add what could not be kept.
    accountsOptions.makeEmptyOverview = [this]() -> QWidget* {
        auto problems = preferencesProblems();
        if (problems.empty()) return new OnboardingView(viewEnvironment());
        return new PreferencesProblemView(viewEnvironment(), std::move(problems),
                                          [this] { return new OnboardingView(viewEnvironment()); });
    };
    accountsOptions.makeProfilePage = [](const ViewEnvironment& environment) -> QWidget* {
        auto* page = new TokensProfileView(environment);
        page->setObjectName(QStringLiteral("TokensProfileView"));
        return page;
    };
    accountsOptions.makePhonePage = [](const ViewEnvironment& environment) -> QWidget* {
        auto* page = new IPhoneView(environment);
        page->setObjectName(QStringLiteral("IPhoneView"));
        return page;
    };
    accountsView_ = new AccountsView(viewEnvironment(), std::move(accountsOptions));
    // Changes not stored yet (a folder that does not answer, a disk that refuses) are named in a bar
    // below the page, which covers none of its controls.
    dataFolderNotice_ = new DataFolderNotice(viewEnvironment());
    window_->setCentralWidget(DataFolderNotice::below(accountsView_, dataFolderNotice_));

    commands_ = new AppCommands(
        *model_, updater(), [this] { openWindow(); }, window_.get(), [this] { requestQuit(); });
    auto* bar = window_->menuBar();
    auto* file = bar->addMenu(localizedText("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    file->addAction(commands_->connectAccount());
    file->addAction(commands_->openMainWindow());
    file->addSeparator();
    file->addAction(commands_->settings());
    file->addSeparator();
    file->addAction(commands_->quit());
    auto* usage = bar->addMenu(localizedText("Usage"));
    usage->setObjectName(QStringLiteral("usageMenu"));
    usage->addAction(commands_->refreshAll());
    // Without a tray icon the panel is still one menu entry away.
    auto* showPanel = usage->addAction(localizedText("Show Usage Panel"));
    showPanel->setObjectName(QStringLiteral("showPanel"));
    connect(showPanel, &QAction::triggered, this, [this] { openPanel(); });
    auto* help = bar->addMenu(localizedText("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    auto* about = help->addAction(localizedText("About Tallimo"));
    about->setObjectName(QStringLiteral("about"));
    connect(about, &QAction::triggered, window_.get(), [this] {
        auto* box = new AboutBox(viewEnvironment(), applicationIcon(), QString::fromStdString(AppInfo::version()),
                                 window_.get());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    help->addAction(commands_->checkForUpdates());
    window_->addActions({commands_->connectAccount(), commands_->openMainWindow(), commands_->settings(),
                         commands_->refreshAll(), commands_->quit()});
}

void CorvaneApp::buildTray() {
    tray_ = new QSystemTrayIcon(applicationIcon());
    tray_->setObjectName(QStringLiteral("MenuBarLabel"));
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
    label_ = std::make_unique<MenuBarLabel>(viewEnvironment());
    label_->attach(tray_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) return;
        if (panel().isVisible()) {
            panel().close();
            return;
        }
        openPanel();
    });
    tray_->show();
}

MenuBarView& CorvaneApp::panel() {
    if (!panel_) {
        MenuBarView::Actions actions;
        actions.openMainWindow = [this] { openWindow(); };
        actions.quit = [this] { commands_->quit()->trigger(); };
        panel_ = std::make_unique<MenuBarView>(viewEnvironment(), &updater(), std::move(actions));
        // Whoever works from the tray alone learns there too that their changes wait for a folder.
        panelNotice_ = new DataFolderNotice(viewEnvironment(), nullptr, DataFolderNotice::Shape::card);
        panelNotice_->showFor(heldFolder_);
        panelNotice_->showOwed(owedText_);
        panelNotice_->showWaiting(waitText_);
        panel_->setNotice(panelNotice_);
    }
    return *panel_;
}

void CorvaneApp::openPanel() {
    auto& popup = panel();
    // Anchored at the icon where the tray tells where it is, else at the pointer.
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    popup.setTrayIconGeometry(icon);
    if (label_) label_->refreshTray();
    popup.openBeside(icon.isValid() ? icon : QRect(QCursor::pos(), QSize(1, 1)));
}

void CorvaneApp::openWindow() {
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void CorvaneApp::openDeepLink(const DeepLink& link) {
    openWindow();
    // Demo mode shows the demo connections; a link names one of those or of the real library.
    const auto candidates =
        model_->isDemoMode() ? ConnectionCatalog::demoConnections() : model_->catalog().connections();
    std::optional<Uuid> target;
    if (const auto* id = std::get_if<Uuid>(&link.target)) {
        for (const auto& record : candidates) {
            if (record.id == *id) target = record.id;
        }
    } else {
        const auto provider = std::get<UsageProvider>(link.target);
        for (const auto& record : candidates) {
            if (!target && usageProviderFromRaw(record.providerRaw) == provider) target = record.id;
        }
    }
    if (!target) {
        Logger("DeepLink").notice("No connection for {}; the window opens as it was", Public(link.url()));
        return;
    }
    model_->showAccount(*target);
}

void CorvaneApp::openStartArguments(const QStringList& arguments) {
    // The same reading a second start's arguments get before they are handed over.
    const auto request = SingleInstance::parseMessage(SingleInstance::messageForArguments(arguments));
    if (!request) return;
    if (const auto* link = std::get_if<DeepLink>(&*request)) openDeepLink(*link);
}

ProviderLogin::Environment CorvaneApp::providerLoginEnvironment() {
    if (!signInSession_) signInSession_ = makeCurlUrlLoader();
    ProviderLogin::Environment environment{mainQueue_, DesktopUrlOpener::shared(), signInSession_,
                                           SystemClock::shared()};
    // Raising a window is as far as a desktop lets an application come forward on its own.
    QPointer<QMainWindow> window = window_.get();
    environment.activateApplication = [this, window] {
        if (window) openWindow();
    };
    return environment;
}

void CorvaneApp::presentUpdateCheck(const Updater::CheckResult& result) {
    using Kind = Updater::CheckResult::Kind;
    if (result.kind == Kind::updateAvailable && result.release) {
        const auto release = *result.release;
        auto* box = new QMessageBox(
            QMessageBox::Information, localizedText("Update Available"),
            QString::fromStdString(localizedFormat("Tallimo %@ is available.", {release.displayVersion})),
            QMessageBox::Close, window_.get());
        box->setTextFormat(Qt::PlainText);
        auto* download = box->addButton(localizedText("Open Download Page"), QMessageBox::AcceptRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::buttonClicked, box, [download, release](QAbstractButton* button) {
            if (button == download) DesktopUrlOpener::shared().open(release.downloadPage);
        });
        box->open();
        return;
    }
    if (!result.userInitiated) return;
    const QString message = result.kind == Kind::failed && result.error
                                ? QString::fromStdString(result.error->message())
                                : localizedText("You’re up to date.");
    auto* box = new QMessageBox(result.kind == Kind::failed ? QMessageBox::Warning : QMessageBox::Information,
                                localizedText("Check for Updates"), message, QMessageBox::Close, window_.get());
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace tallimo
