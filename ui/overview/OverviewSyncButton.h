#pragma once
// The toolbar control that tells the state of the connection sync at a glance and opens its
// details. It reads the sync state and changes nothing itself.
#include <QToolButton>

#include <functional>

#include "core/app/presentation/OverviewSyncStatus.h"

namespace tallimo {

struct ViewEnvironment;

class OverviewSyncButton final : public QToolButton {
    Q_OBJECT
public:
    /// `report` reads the sync controller's status; absent means the local-only controller (off).
    OverviewSyncButton(const ViewEnvironment& environment, std::function<OverviewSyncStatus::Report()> report = {},
                       QWidget* parent = nullptr);

    const OverviewSyncStatus& status() const { return status_; }
    /// Reads the state again (the model and the catalog announce changes; the page calls this).
    void reload();
    /// Opens the details popup under the button.
    void showDetails();

private:
    const ViewEnvironment& environment_;
    std::function<OverviewSyncStatus::Report()> report_;
    OverviewSyncStatus status_;
};

}  // namespace tallimo
