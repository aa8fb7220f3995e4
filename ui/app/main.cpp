// Entry of the desktop application.
#include <QApplication>
#include <QStringList>

#include "core/platform/Preferences.h"
#include "core/platform/ProcessHardening.h"
#include "core/platform/ProcessMemory.h"
#include "core/platform/QuitLimit.h"
#include "ui/app/ApplicationRun.h"
#include "ui/app/CorvaneApp.h"
#include "ui/app/SingleInstance.h"
#include "ui/app/StartupWarmup.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/TerminationSignals.h"

#include <cstdlib>
#include <memory>
#include <optional>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALLIMO_LEAK_CHECK_AT_EXIT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TALLIMO_LEAK_CHECK_AT_EXIT 1
#endif

#ifdef TALLIMO_LEAK_CHECK_AT_EXIT
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#endif

namespace {

#ifdef TALLIMO_LEAK_CHECK_AT_EXIT
// The leak check runs at exit, after the toolkit's own exit work. That work waits for the toolkit's
// D-Bus thread and image workers to finish, but each of them lets go of its thread data only on its
// way out, after the wait: a check that runs meanwhile (a busy machine) takes that data for a leak.
// So the process lets them end first, for at most a second.
void letToolkitThreadsEnd() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
        bool ending = false;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            if (name == "QDBusConnection" || name == "Thread (pooled)") ending = true;
        }
        if (!ending || error) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    tallimo::hardenProcess();
#ifdef TALLIMO_LEAK_CHECK_AT_EXIT
    // Before the toolkit starts those threads: exit handlers run last-registered first, so this one
    // runs after the toolkit's and before the leak check's.
    std::atexit(letToolkitThreadsEnd);
#endif
    // A synced library of long records is megabytes while it is read and stored: handed back
    // when freed, not kept in the heap.
    tallimo::mapBlocksFrom(256 * 1024);
    // SIGTERM and SIGINT end the event loop normally, so the session manager's quit is a clean quit.
    tallimo::catchTerminationSignals();
    // A second start hands its request (bring forward, or the one deep link it was given) to the
    // running instance and ends, before anything reads the data folder: a process one of whose
    // threads a disk that does not answer holds cannot end, and a launcher waiting for it would
    // hang. Any other argument is ignored.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const auto message = tallimo::SingleInstance::messageForArguments(arguments);
    tallimo::SingleInstance instance;
    const auto handedOver = tallimo::SingleInstance::handOver(instance.serverName(), message);
    if (handedOver == tallimo::SingleInstance::Role::forwarded) return 0;
    // One program owns the data at a time: the files are read only once this process holds the
    // claim, never while an instance that quit is still storing what it owes. Taken before the
    // toolkit, so that opening them and the toolkit's set-up run side by side; a start that finds it
    // taken waits for it once the toolkit is there (runApplication).
    std::optional<tallimo::PreferencesLoad> preferences;
    if (!handedOver && instance.claim()) preferences.emplace();
    // Before the toolkit, so that its set-up and the warm-ups run side by side. fontconfig takes
    // longest (about 10 ms), and the window's first text measurement waits for it.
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

    // Between the look above and now another instance may have started: the claim decides which of
    // two starts runs.
    tallimo::ApplicationRun run;
    run.message = message;
    run.role = handedOver ? *handedOver : instance.start(message);
    run.makeShell = [] { return std::make_unique<tallimo::CorvaneApp>(); };
    return tallimo::runApplication(run, instance, preferences);
}
