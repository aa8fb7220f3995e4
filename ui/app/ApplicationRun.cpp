#include "ui/app/ApplicationRun.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>

#include "ui/app/ApplicationQuit.h"
#include "ui/app/CorvaneApp.h"
#include "ui/app/NotAnsweringView.h"
#include "ui/app/StartupWarmup.h"

namespace tallimo {

namespace {

// How long a start waits for its preference files before it names the folder that holds it up.
constexpr int kDataFolderPatienceMs = 2000;
// How long a start waits for the data's owner before it says so: a start about to listen does
// within milliseconds; an instance that quits says that it does, and is shown at once.
constexpr int kOwnerPatienceMs = 500;

}  // namespace

int runApplication(const ApplicationRun& run, SingleInstance& instance, std::optional<PreferencesLoad>& preferences) {
    auto& app = *qApp;
    auto role = run.role;
    if (role == SingleInstance::Role::unanswered) {
        // Not ended unseen: the user hears that the running instance has the request but is stuck.
        const auto notice = NotAnsweringView::forRunningInstance();
        QObject::connect(notice.get(), &NotAnsweringView::quitRequested, &app, &QCoreApplication::quit);
        notice->show();
        QApplication::exec();
    }
    if (role == SingleInstance::Role::forwarded || role == SingleInstance::Role::unanswered) {
        // The preference files may still be opening on their thread: nothing is torn down under it.
        if (preferences && !preferences->finished()) std::quick_exit(0);
        return 0;
    }

    // The window is built once this process owns the data and the preference files are open, which
    // the GUI thread never waits for: meanwhile a small window says what it waits for, with Quit.
    std::unique_ptr<CorvaneApp> shell;
    std::unique_ptr<NotAnsweringView> waiting;
    bool waitingForOwner = false;  // `waiting` says that the instance that quit is still saving
    std::optional<DeepLink> linkMeanwhile;
    std::unique_ptr<ClaimWait> claimWait;
    std::optional<SingleInstance::Role> handedOverMeanwhile;
    // The new view shows before the one it replaces goes: with no window left the toolkit would quit.
    const auto show = [&](std::unique_ptr<NotAnsweringView> view) {
        view->show();
        waiting = std::move(view);
        QObject::connect(waiting.get(), &NotAnsweringView::quitRequested, &app, &QCoreApplication::quit);
        waiting->raise();
        waiting->activateWindow();
    };
    const auto showWaiting = [&] {
        if (shell || !preferences) return;
        if (!waiting || waitingForOwner) show(NotAnsweringView::forDataFolder(preferences->waitingFolder()));
        waitingForOwner = false;
        waiting->raise();
        waiting->activateWindow();
    };
    const auto build = [&] {
        if (shell) return;
        shell = run.makeShell();
        // The first start may carry the link itself; one handed over meanwhile comes after it.
        shell->openStartArguments(QApplication::arguments().mid(1));
        if (linkMeanwhile) shell->openDeepLink(*linkMeanwhile);
        waiting.reset();
        if (run.built) run.built(*shell);
    };
    const auto load = [&] {
        // What the quit left to the writer may reach the disk until the process ends: the claim stays
        // until then.
        instance.keepClaimUntilExit();
        if (!preferences) preferences.emplace();
        if (preferences->finished()) return build();
        QObject::connect(&*preferences, &PreferencesLoad::loaded, &app, build);
        preferences->notifyWhenLoaded();
        QTimer::singleShot(kDataFolderPatienceMs, &app, showWaiting);
    };
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [&] {
        if (shell) return shell->openWindow();
        showWaiting();
    });
    QObject::connect(&instance, &SingleInstance::deepLinkReceived, &app, [&](const DeepLink& link) {
        if (shell) return shell->openDeepLink(link);
        linkMeanwhile = link;
        showWaiting();
    });
    if (role == SingleInstance::Role::waiting) {
        claimWait = std::make_unique<ClaimWait>(instance, run.message);
        const auto showQuitting = [&] {
            if (preferences || waiting) return;
            show(NotAnsweringView::forQuittingInstance());
            waitingForOwner = true;
        };
        QObject::connect(claimWait.get(), &ClaimWait::ownerQuitting, &app, showQuitting);
        QTimer::singleShot(kOwnerPatienceMs, claimWait.get(), showQuitting);
        // The window saying so stays until the shell replaces it (or the preference files' own wait
        // does).
        QObject::connect(claimWait.get(), &ClaimWait::claimed, &app, load);
        QObject::connect(claimWait.get(), &ClaimWait::handedOver, &app, [&](SingleInstance::Role handed) {
            // A start about to listen was: it has the request now.
            handedOverMeanwhile = handed;
            QCoreApplication::quit();
        });
    } else {
        load();
    }
    const int status = QApplication::exec();
    if (handedOverMeanwhile || !preferences) {
        claimWait.reset();
        waiting.reset();
        if (handedOverMeanwhile == SingleInstance::Role::unanswered) {
            ApplicationRun handed = run;
            handed.role = *handedOverMeanwhile;
            return runApplication(handed, instance, preferences);
        }
        return status;
    }
    return endApplication(status, instance, shell, preferences->finished());
}

}  // namespace tallimo
