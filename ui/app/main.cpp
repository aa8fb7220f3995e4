// Entry of the desktop application.
#include <QApplication>
#include <QTimer>

#include "core/platform/Preferences.h"
#include "core/platform/ProcessHardening.h"
#include "core/platform/ProcessMemory.h"
#include "ui/app/ApplicationQuit.h"
#include "ui/app/CorvaneApp.h"
#include "ui/app/NotAnsweringView.h"
#include "ui/app/SingleInstance.h"
#include "ui/app/StartupWarmup.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/TerminationSignals.h"

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// How long a start waits for its preference files before it names the folder that holds it up.
constexpr int kDataFolderPatienceMs = 2000;

}  // namespace

int main(int argc, char** argv) {
    tallimo::hardenProcess();
    // A synced library of long records is megabytes while it is read and stored: handed back
    // when freed, not kept in the heap.
    tallimo::mapBlocksFrom(256 * 1024);
    // SIGTERM and SIGINT end the event loop normally, so the session manager's quit is a clean quit.
    tallimo::catchTerminationSignals();
    // Before the toolkit, so that its set-up and the warm-ups run side by side. fontconfig takes
    // longest (about 10 ms), and the window's first text measurement waits for it.
    tallimo::PreferencesLoad preferences;
    tallimo::StartupWarmup fonts(&tallimo::StartupWarmup::loadFontconfig);
    QApplication app(argc, argv);
    // The desktop's look travels while the program sets up: the first window shows in it.
    tallimo::PortalDesktopAppearanceSource::readAhead();
    // The window never waits on the disk: a preferences statement on this thread is logged, and
    // ends a debug build.
#ifdef NDEBUG
    tallimo::markGuiThread(false);
#else
    tallimo::markGuiThread(true);
#endif
    QApplication::setApplicationName("Tallimo");
    QApplication::setOrganizationDomain("pelmark.org");
    // Names the installed desktop entry, which gives the window its icon and name on Wayland.
    QApplication::setDesktopFileName(QString::fromLatin1(tallimo::CorvaneApp::kDesktopFileName));

    tallimo::quitOnTerminationSignals(app);

    // A second start hands its request (bring forward, or the one deep link it was given) to the
    // running instance and ends; any other argument is ignored.
    tallimo::SingleInstance instance;
    const auto message = tallimo::SingleInstance::messageForArguments(QApplication::arguments().mid(1));
    const auto role = instance.start(message);
    if (role == tallimo::SingleInstance::Role::unanswered) {
        // Not ended unseen: the user hears that the running instance has the request but is stuck.
        const auto notice = tallimo::NotAnsweringView::forRunningInstance();
        QObject::connect(notice.get(), &tallimo::NotAnsweringView::quitRequested, &app, &QCoreApplication::quit);
        notice->show();
        QApplication::exec();
    }
    if (role == tallimo::SingleInstance::Role::forwarded || role == tallimo::SingleInstance::Role::unanswered) {
        // The preference files may still be opening on their thread: nothing is torn down under it.
        if (!preferences.finished()) std::quick_exit(0);
        return 0;
    }

    // The window is built once the preference files are open, which the GUI thread never waits
    // for: while a folder does not answer, a small window names it, and Quit works.
    std::unique_ptr<tallimo::CorvaneApp> shell;
    std::unique_ptr<tallimo::NotAnsweringView> waiting;
    std::optional<tallimo::DeepLink> linkMeanwhile;
    const auto showWaiting = [&] {
        if (shell) return;
        if (!waiting) {
            waiting = tallimo::NotAnsweringView::forDataFolder(preferences.waitingFolder());
            QObject::connect(waiting.get(), &tallimo::NotAnsweringView::quitRequested, &app, &QCoreApplication::quit);
        }
        waiting->show();
        waiting->raise();
        waiting->activateWindow();
    };
    const auto build = [&] {
        if (shell) return;
        shell = std::make_unique<tallimo::CorvaneApp>();
        // The first start may carry the link itself; one handed over meanwhile comes after it.
        shell->openStartArguments(QApplication::arguments().mid(1));
        if (linkMeanwhile) shell->openDeepLink(*linkMeanwhile);
        waiting.reset();
    };
    QObject::connect(&instance, &tallimo::SingleInstance::activationRequested, &app, [&] {
        if (shell) {
            shell->openWindow();
        } else {
            showWaiting();
        }
    });
    QObject::connect(&instance, &tallimo::SingleInstance::deepLinkReceived, &app, [&](const tallimo::DeepLink& link) {
        if (shell) return shell->openDeepLink(link);
        linkMeanwhile = link;
        showWaiting();
    });
    if (preferences.finished()) {
        build();
    } else {
        QObject::connect(&preferences, &tallimo::PreferencesLoad::loaded, &app, build);
        preferences.notifyWhenLoaded();
        QTimer::singleShot(kDataFolderPatienceMs, &app, showWaiting);
    }
    const int status = QApplication::exec();
    // Other starts are turned away and the windows and the tray icon go at once, before anything
    // is waited for: a thread the disk holds keeps the process (and whatever it has open) alive
    // until the disk answers, however the process ends.
    instance.stopListening();
    if (shell) shell->storeWindowGeometry();
    tallimo::closeWindowsAtQuit(shell ? shell->trayIcon() : nullptr);
    // Then queued keyring and preference writes (the window's place among them) land and worker
    // jobs end, then the receipt's workers, all within one limit, while everything they reach
    // still exists. What is stuck past it (a keyring waiting for its unlock prompt, a share or
    // disk whose write hangs, a driver, the preference files still being opened) keeps its memory:
    // the process ends without tearing anything down under it.
    if (!tallimo::finishApplicationAtQuit(instance) || !preferences.finished()) std::quick_exit(status);
    return status;
}
