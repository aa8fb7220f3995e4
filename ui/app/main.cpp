// Entry of the desktop application.
#include <QApplication>

#include "core/platform/Preferences.h"
#include "core/platform/ProcessHardening.h"
#include "core/platform/ProcessMemory.h"
#include "ui/app/ApplicationQuit.h"
#include "ui/app/CorvaneApp.h"
#include "ui/app/SingleInstance.h"
#include "ui/app/StartupWarmup.h"
#include "ui/components/TerminationSignals.h"

#include <cstdlib>

int main(int argc, char** argv) {
    tallimo::hardenProcess();
    // A synced library of long records is megabytes while it is read and stored: handed back
    // when freed, not kept in the heap.
    tallimo::mapBlocksFrom(256 * 1024);
    // SIGTERM and SIGINT end the event loop normally, so the session manager's quit is a clean quit.
    tallimo::catchTerminationSignals();
    // Before the toolkit, so that its set-up and the warm-ups run side by side. fontconfig takes
    // longest (about 10 ms), and the window's first text measurement waits for it.
    tallimo::StartupWarmup preferences(&tallimo::StartupWarmup::openPreferences);
    tallimo::StartupWarmup fonts(&tallimo::StartupWarmup::loadFontconfig);
    QApplication app(argc, argv);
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

    // A second start hands its request (bring forward, or the one deep link it was given) to the
    // running instance and ends; any other argument is ignored.
    tallimo::SingleInstance instance;
    const auto message = tallimo::SingleInstance::messageForArguments(QApplication::arguments().mid(1));
    if (instance.start(message) == tallimo::SingleInstance::Role::forwarded) return 0;

    tallimo::quitOnTerminationSignals(app);

    tallimo::CorvaneApp shell;
    QObject::connect(&instance, &tallimo::SingleInstance::activationRequested, &shell,
                     [&shell] { shell.openWindow(); });
    QObject::connect(&instance, &tallimo::SingleInstance::deepLinkReceived, &shell,
                     [&shell](const tallimo::DeepLink& link) { shell.openDeepLink(link); });
    // The first start may carry the link itself.
    shell.openStartArguments(QApplication::arguments().mid(1));
    const int status = QApplication::exec();
    // Other starts are turned away at once, then queued keyring and preference writes land and
    // worker jobs end, then the receipt's workers, all within one limit, while everything they
    // reach still exists. What is stuck past it (a keyring waiting for its unlock prompt, a share
    // whose write hangs, a driver) keeps its memory: the process ends without tearing anything down
    // under it.
    if (!tallimo::finishApplicationAtQuit(instance)) std::quick_exit(status);
    return status;
}
