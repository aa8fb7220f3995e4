#pragma once
// The main window's toolbar over the quota overview: refresh every account, the sync control, and
// connect an account. Ctrl+R and Ctrl+N, named in the help texts, belong to the application's
// commands; the toolbar has no shortcuts of its own.
#include <QWidget>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class MenuBarButton;
class OverviewSyncButton;

class AccountsToolbar final : public QWidget {
    Q_OBJECT
public:
    AccountsToolbar(const ViewEnvironment& environment, bool showsCloudSync, QWidget* parent = nullptr);

    MenuBarButton* refreshButton() const { return refresh_; }
    MenuBarButton* connectButton() const { return connect_; }
    /// Null when the toolbar shows no sync control.
    OverviewSyncButton* syncButton() const { return sync_; }

    /// Refreshes every account, forced; nothing while one runs or in demo mode.
    void refreshAll();
    /// Opens the connect sheet with Codex chosen; nothing in demo mode.
    void connectAccount();

private:
    void reload();

    const ViewEnvironment& environment_;
    MenuBarButton* refresh_ = nullptr;
    OverviewSyncButton* sync_ = nullptr;
    MenuBarButton* connect_ = nullptr;
};

}  // namespace tallimo
