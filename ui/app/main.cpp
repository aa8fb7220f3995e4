// Entry of the desktop application.
#include <QApplication>
#include <QSocketNotifier>

#include "core/platform/ProcessHardening.h"
#include "core/platform/ProcessMemory.h"
#include "ui/app/ApplicationQuit.h"
#include "ui/app/CorvaneApp.h"
#include "ui/app/SingleInstance.h"
#include "ui/app/StartupWarmup.h"

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop normally, so the session manager's quit is a clean quit.
// The handler goes in before anything else: a request that arrives during start-up waits in the
// pipe until the event loop runs instead of killing the process half-built.
void catchTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void quitOnTerminationSignals(QApplication& app) {
    if (signalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
        app.quit();
    });
}

}  // namespace

int main(int argc, char** argv) {
    tallimo::hardenProcess();
    // A synced library of long records is megabytes while it is read and stored: handed back
    // when freed, not kept in the heap.
    tallimo::mapBlocksFrom(256 * 1024);
    catchTerminationSignals();
    // Before the toolkit, so that its set-up and the warm-ups run side by side. fontconfig takes
    // longest (about 10 ms), and the window's first text measurement waits for it.
    tallimo::StartupWarmup preferences(&tallimo::StartupWarmup::openPreferences);
    tallimo::StartupWarmup fonts(&tallimo::StartupWarmup::loadFontconfig);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tallimo");
    QApplication::setOrganizationDomain("pelmark.org");
    // Names the installed desktop entry, which gives the window its icon and name on Wayland.
    QApplication::setDesktopFileName(QString::fromLatin1(tallimo::CorvaneApp::kDesktopFileName));

    // A second start hands its request (bring forward, or the one deep link it was given) to the
    // running instance and ends; any other argument is ignored.
    tallimo::SingleInstance instance;
    const auto message = tallimo::SingleInstance::messageForArguments(QApplication::arguments().mid(1));
    if (instance.start(message) == tallimo::SingleInstance::Role::forwarded) return 0;

    quitOnTerminationSignals(app);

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
