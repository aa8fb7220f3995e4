/*
 * Builds the application's actions, wires each to the model, the updater or a callback, and keeps
 * their enabled states current. The constructor makes the actions, connects their triggers,
 * subscribes to model and updater changes, and last reads the states once. From then on a change
 * of a relevant property leads to updateEnabledStates, which reads the sources afresh instead of
 * relying on the notification.
 */
#include "ui/app/AppCommands.h"

#include <QApplication>

#include "core/platform/Localization.h"
#include "ui/components/QtText.h"

namespace tallimo {

AppCommands::AppCommands(AppModel& model, Updater& updater, std::function<void()> openWindow, QObject* parent,
                         std::function<void()> quit)
    : QObject(parent), model_(model), updater_(updater), openWindow_(std::move(openWindow)) {
    checkForUpdates_ = makeAction("checkForUpdates", localizedText("Check for Updates…"), {});
    settings_ = makeAction("settings", localizedText("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connectAccount_ =
        makeAction("connectAccount", localizedText("Connect Account…"), QKeySequence(Qt::CTRL | Qt::Key_N));
    openMainWindow_ = makeAction("openTallimo", localizedText("Open Tallimo"), QKeySequence(Qt::CTRL | Qt::Key_0));
    refreshAll_ =
        makeAction("refreshAllAccounts", localizedText("Refresh All Accounts"), QKeySequence(Qt::CTRL | Qt::Key_R));
    quit_ = makeAction("quit", localizedText("Quit Tallimo"), QKeySequence(Qt::CTRL | Qt::Key_Q));

    connect(checkForUpdates_, &QAction::triggered, this, [this] {
        // Asked again at the trigger, so a check does not start on the strength of the enabled
        // state alone.
        if (updater_.canCheckForUpdates()) updater_.runManualCheck();
    });
    connect(settings_, &QAction::triggered, this, [this] {
        // The model changes before openWindow_ runs, so a window made on demand can start from the
        // requested state.
        model_.showSettings();
        openWindow_();
    });
    connect(connectAccount_, &QAction::triggered, this, [this] {
        model_.presentConnectSheet(UsageProvider::codex);
        openWindow_();
    });
    connect(openMainWindow_, &QAction::triggered, this, [this] { openWindow_(); });
    // Does not wait: the refresh runs on the main queue and reports through the model.
    connect(refreshAll_, &QAction::triggered, this, [this] { model_.refresh(true); });
    // Calling an empty std::function throws, hence the fallback. Both connections are queued, so
    // quitting starts from the event loop, after the menu or shortcut that triggered it has
    // returned.
    if (quit) {
        connect(
            quit_, &QAction::triggered, this, [quit = std::move(quit)] { quit(); }, Qt::QueuedConnection);
    } else {
        connect(quit_, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
    }

    // Both change callbacks capture this, so their connections are members and go with the object.
    modelConnection_ = model_.changed.connectScoped([this](AppModel::Property property) {
        if (property == AppModel::Property::isDemoMode || property == AppModel::Property::isRefreshing) {
            updateEnabledStates();
        }
    });
    updaterConnection_ = updater_.changed.connectScoped([this](Updater::Property property) {
        if (property == Updater::Property::canCheckForUpdates) updateEnabledStates();
    });
    // The subscriptions report later changes only; the starting states are read here.
    updateEnabledStates();
}

AppCommands::~AppCommands() = default;

QAction* AppCommands::makeAction(const char* objectName, const QString& title, const QKeySequence& shortcut) {
    auto* action = new QAction(title, this);
    action->setObjectName(QString::fromLatin1(objectName));
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // The tray menu and the window's menus share these actions; the window owns the shortcuts.
        action->setShortcutContext(Qt::WindowShortcut);
    }
    return action;
}

void AppCommands::updateEnabledStates() {
    checkForUpdates_->setEnabled(updater_.canCheckForUpdates());
    connectAccount_->setEnabled(!model_.isDemoMode());
    // A running refresh disables the action, and the isRefreshing change at its end brings it back
    // unless demo mode is on.
    refreshAll_->setEnabled(!model_.isRefreshing() && !model_.isDemoMode());
}

}  // namespace tallimo
