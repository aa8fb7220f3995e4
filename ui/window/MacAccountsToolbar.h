#pragma once
// The main window's toolbar over the quota overview: refresh every account, the sync control, and
// connect an account. Ctrl+R and Ctrl+N, named in the help texts, belong to the application's
// commands; the toolbar has no shortcuts of its own.
#include <QWidget>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class MacMenuBarButton;
class MacOverviewSyncButton;

class MacAccountsToolbar final : public QWidget {
    Q_OBJECT
public:
    MacAccountsToolbar(const ViewEnvironment& environment, bool showsCloudSync, QWidget* parent = nullptr);

    MacMenuBarButton* refreshButton() const { return refresh_; }
    MacMenuBarButton* connectButton() const { return connect_; }
    /// Null when the toolbar shows no sync control.
    MacOverviewSyncButton* syncButton() const { return sync_; }

    /// Refreshes every account, forced; nothing while one runs or in demo mode.
    void refreshAll();
    /// Opens the connect sheet with Codex chosen; nothing in demo mode.
    void connectAccount();

private:
    void reload();

    const ViewEnvironment& environment_;
    MacMenuBarButton* refresh_ = nullptr;
    MacOverviewSyncButton* sync_ = nullptr;
    MacMenuBarButton* connect_ = nullptr;
};

}  // namespace tallimo
