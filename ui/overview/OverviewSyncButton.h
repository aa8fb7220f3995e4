#pragma once
// The toolbar control that tells the state of the connection sync at a glance and opens its
// details. It reads the sync state, follows it as it changes, and changes nothing itself.
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>

#include "core/app/presentation/OverviewSyncStatus.h"

namespace tallimo {

class CloudConnectionSyncController;
class CoreChangeBridge;
struct ViewEnvironment;

class OverviewSyncButton final : public QToolButton {
    Q_OBJECT
public:
    /// `report` reads the sync controller's status; absent means the local-only controller (off).
    OverviewSyncButton(const ViewEnvironment& environment, std::function<OverviewSyncStatus::Report()> report = {},
                       QWidget* parent = nullptr);

    ~OverviewSyncButton() override;

    const OverviewSyncStatus& status() const { return status_; }
    /// Reads the state again (the model, the catalog and the folder sync announce changes).
    void reload();
    /// Opens the details popup beside the button (below it where the screen has room), inside the
    /// screen's free area.
    void showDetails();

private:
    static CloudConnectionSyncController* folderSync(const ViewEnvironment& environment);
    /// The folder sync's symbol and title; nothing when the catalog does not sync through a folder.
    std::optional<OverviewSyncStatus> folderSyncStatus() const;

    const ViewEnvironment& environment_;
    std::function<OverviewSyncStatus::Report()> report_;
    OverviewSyncStatus status_;
    std::unique_ptr<CoreChangeBridge> syncChanges_;
};

}  // namespace tallimo
