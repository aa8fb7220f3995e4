// tallimo-widgets: keeps Tallimo's widgets on the desktop. It loads the widget extension from its
// plug-in folder, places the widgets the user added, and follows the app's reload requests.
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Clock.h"
#include "core/platform/Container.h"
#include "core/platform/LaunchAtLogin.h"
#include "core/platform/PluginFolder.h"
#include "core/platform/Preferences.h"
#include "core/platform/ProcessHardening.h"
#include "core/platform/ProcessMemory.h"
#include "ui/components/Controls.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/TerminationSignals.h"
#include "ui/components/ViewEnvironment.h"
#include "widgethost/host/WidgetEditDialog.h"
#include "widgethost/host/WidgetExtensionLoader.h"
#include "widgethost/host/WidgetGalleryOpener.h"
#include "widgethost/host/WidgetHost.h"
#include "widgethost/host/WidgetHostClaim.h"
#include "widgethost/host/WidgetHostIcon.h"
#include "widgethost/host/WidgetHostPlatform.h"
#include "widgethost/host/WidgetHostQuit.h"
#include "widgethost/host/WidgetHostTray.h"
#include "widgethost/host/WidgetWindow.h"

using namespace tallimo;

int main(int argc, char** argv) {
    hardenProcess();
    // Before any thread starts, as the app: a large block (a synced library's value, megabytes) is
    // mapped on its own and handed back when freed, and the threads share a few malloc arenas, so
    // what a widget's request freed is not kept in an arena of its thread for good.
    mapBlocksFrom(256 * 1024);
    limitMallocArenas(2);
    // A logout's SIGTERM ends the event loop like the tray's Quit, so the bounded finish below runs.
    catchTerminationSignals();
    // Widgets keep their places only where the host may place its windows: through XWayland there.
    if (const auto platform = widgetHostPlatform(SessionEnvironment::current())) {
        ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    }
    QApplication app(argc, argv);
    // The toolkit fills large areas of an image on the threads of its global pool, which it lets go
    // after 30 s unused: the widgets drawn once a minute made them anew each time.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    // The desktop's look travels while the host sets up: its widgets and dialogs show in it at once.
    PortalDesktopAppearanceSource::readAhead();
    // The window never waits on the disk: a preferences statement on this thread is logged, and
    // ends a debug build.
#ifdef NDEBUG
    markGuiThread(false);
#else
    markGuiThread(true);
#endif
    QApplication::setApplicationName(QStringLiteral("tallimo-widgets"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tallimo Widgets"));
    QApplication::setDesktopFileName(QStringLiteral("org.pelmark.tallimo.widgets"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(widgetHostIcon());
    quitOnTerminationSignals(app);

    // --check-extension: says whether the widget extension loads and from where, then ends.
    if (QApplication::arguments().contains(QStringLiteral("--check-extension"))) {
        const auto checked = WidgetExtensionLoader(pluginCandidates("quorvel.so")).load();
        if (!checked.bundle) {
            std::fprintf(stderr, "%s\n", checked.error.c_str());
            return 1;
        }
        std::printf("Loaded the widget extension from %s\n", checked.path.c_str());
        return 0;
    }

    // One host per session: two would place every widget twice. A host that is quitting still owns
    // its files until it has ended: this start waits for it (the event loop running, nothing shown),
    // then runs.
    WidgetHostClaim claim(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    auto outcome = claim.tryTake();
    if (outcome == WidgetHostClaim::Outcome::ownerQuitting) {
        QEventLoop waiting;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &waiting, [&] {
            outcome = claim.tryTake();
            if (outcome != WidgetHostClaim::Outcome::ownerQuitting) waiting.quit();
        });
        look.start(20);
        waiting.exec();
    }
    // Another host runs, or this one was asked to quit while it waited.
    if (outcome != WidgetHostClaim::Outcome::owner) return 0;

    // The app's control family over the desktop's style, in the app's palette: light or dark as the
    // desktop is, following it. Before anything shows, the refusal of the extension included.
    QApplication::setStyle(new ThemeControlStyle(QApplication::style()));
    ViewEnvironmentHost::Options viewOptions;
    viewOptions.clock = &SystemClock::shared();
    auto desktop = std::make_unique<PortalDesktopAppearanceSource>();
    PortalDesktopAppearanceSource& look = *desktop;
    viewOptions.desktop = std::move(desktop);
    viewOptions.appliesToApplication = true;
    viewOptions.runsMinuteTimer = false;
    ViewEnvironmentHost views(std::move(viewOptions));

    const WidgetExtensionLoader loader(pluginCandidates("quorvel.so"));
    const auto extension = loader.load();
    if (!extension.bundle) {
        QMessageBox::critical(nullptr, QStringLiteral("Tallimo Widgets"), QString::fromStdString(extension.error));
        return 1;
    }

    // Where the files are, worked out without the disk: the host reads and makes them behind.
    WidgetHost::Options options;
    if (auto config = Container::configFolderLocation()) options.placementFile = *config / "widgets.json";
    if (auto container = Container::appGroupFolderLocation()) options.container = *container;
    WidgetHost host(*extension.bundle, options);

    WidgetGalleryOpener galleries(host, views.environment());
    auto openGallery = [&galleries] { galleries.open(); };
    QObject::connect(&host, &WidgetHost::addRequested, &app, openGallery);
    // Placed widgets come back only with the host: the first one switches "Start widgets at login" on
    // (a file in the user's configuration, written behind).
    QObject::connect(&host, &WidgetHost::firstWidgetPlaced, &app, [] {
        BackgroundWriter::shared().post([] {
            if (auto item = AutostartLoginItem::forWidgetHost()) setOpensAtLogin(true, *item);
        });
    });
    // The editor belongs to no widget window (the widget may be removed while it is open) and does
    // not block: its answer finds the widget by id, or nothing when it has gone.
    QObject::connect(&host, &WidgetHost::editRequested, &app, [&host, &views](const QString& id) {
        for (const auto& placed : host.placedWidgets()) {
            if (QString::fromStdString(placed.id) != id) continue;
            const auto* descriptor = host.descriptor(placed.kind);
            if (!descriptor) return;
            auto* editor = new WidgetEditDialog(*descriptor, placed.configuration, views.environment());
            editor->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(editor, &QDialog::accepted, &host,
                             [&host, editor, id] { host.setConfiguration(id, editor->values()); });
            editor->show();
            editor->raise();
            editor->activateWindow();
            return;
        }
    });

    // The extension loaded and the host made while the desktop's look came: widgets are drawn into
    // pictures before their windows show, so the look is in before the first is drawn.
    look.settle();
    WidgetHostTray tray;
    QObject::connect(&tray, &WidgetHostTray::addRequested, &app, openGallery);
    QObject::connect(&tray, &WidgetHostTray::gatherRequested, &host, &WidgetHost::gatherOnPrimaryScreen);
    QObject::connect(&tray, &WidgetHostTray::quitRequested, &app, &QApplication::quit);
    tray.show();

    // With no widget stored, the gallery opens to place the first.
    QObject::connect(&host, &WidgetHost::started, &app, [&host, openGallery] {
        if (host.placedWidgets().empty()) openGallery();
    });
    host.start();
    const int status = QApplication::exec();
    // The widgets, dialogs and the tray icon go at once, before anything is waited for.
    for (auto* window : QApplication::topLevelWidgets()) window->hide();
    tray.icon().hide();
    // The widgets' requests, then previews and entity queries still running, and the writes still
    // queued get one bounded time to end while the extension and the dialogs' queues exist. Then
    // the process ends without tearing anything down: what is stuck keeps its memory, and closing
    // the shared preferences would write to their folder, whose disk may not answer.
    claim.quitting();
    finishWidgetHostAtQuit(host);
    // The claim goes with the process: what the quit left to the writer may land until then.
    std::quick_exit(status);
}
