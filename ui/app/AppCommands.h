#pragma once
// The application's commands, shared by the main window's menus and the tray icon's menu. Their
// enabled states follow the model, the catalog and the updater as they change.
#include <QAction>
#include <QObject>

#include <functional>

#include "core/app/catalog/AppModel.h"
#include "core/app/catalog/Updater.h"

namespace tallimo {

class AppCommands final : public QObject {
    Q_OBJECT
public:
    /// `openWindow` shows the main window (making it when needed) and brings it forward; `quit` is
    /// what Quit does (the event loop's own quit when absent).
    AppCommands(AppModel& model, Updater& updater, std::function<void()> openWindow, QObject* parent = nullptr,
                std::function<void()> quit = {});
    ~AppCommands() override;

    QAction* checkForUpdates() const { return checkForUpdates_; }
    QAction* settings() const { return settings_; }
    QAction* connectAccount() const { return connectAccount_; }
    QAction* openMainWindow() const { return openMainWindow_; }
    QAction* refreshAll() const { return refreshAll_; }
    QAction* quit() const { return quit_; }

    /// Re-reads every enabled state.
    void updateEnabledStates();

private:
    QAction* makeAction(const char* objectName, const QString& title, const QKeySequence& shortcut);

    AppModel& model_;
    Updater& updater_;
    std::function<void()> openWindow_;
    QAction* checkForUpdates_;
    QAction* settings_;
    QAction* connectAccount_;
    QAction* openMainWindow_;
    QAction* refreshAll_;
    QAction* quit_;
    ScopedConnection modelConnection_;
    ScopedConnection updaterConnection_;
};

}  // namespace tallimo
