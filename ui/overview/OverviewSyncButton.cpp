#include "ui/overview/OverviewSyncButton.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "core/app/catalog/AppModel.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/Localization.h"
#include "ui/components/CoreChangeBridge.h"
#include "ui/components/ScreenFit.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/overview/FolderSyncPopover.h"
#include "ui/overview/OverviewLabels.h"

namespace tallimo {

OverviewSyncButton::OverviewSyncButton(const ViewEnvironment& environment,
                                       std::function<OverviewSyncStatus::Report()> report, QWidget* parent)
    : QToolButton(parent), environment_(environment), report_(std::move(report)) {
    setObjectName("syncButton");
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(18, 18));
    setAccessibleName(OverviewLabels::qt(localized("Connection Sync", environment.locale)));
    connect(this, &QToolButton::clicked, this, &OverviewSyncButton::showDetails);
    if (environment.modelChanges)
        connect(environment.modelChanges, &CoreChangeBridge::changed, this, [this] { reload(); });
    if (environment.catalogChanges)
        connect(environment.catalogChanges, &CoreChangeBridge::changed, this, [this] { reload(); });
    // The sync's own progress and failures (a change the disk refused, a full share) change neither
    // the model nor the catalog: the button follows the sync itself.
    if (auto* sync = folderSync(environment)) {
        syncChanges_ = std::make_unique<CoreChangeBridge>(sync->changed);
        connect(syncChanges_.get(), &CoreChangeBridge::changed, this, [this] { reload(); });
    }
    reload();
}

OverviewSyncButton::~OverviewSyncButton() = default;

// The folder sync, when the catalog syncs through one.
CloudConnectionSyncController* OverviewSyncButton::folderSync(const ViewEnvironment& environment) {
    return environment.catalog ? dynamic_cast<CloudConnectionSyncController*>(&environment.catalog->cloudSync())
                               : nullptr;
}

// All the button reads of the folder sync's state, in one place.
std::optional<OverviewSyncStatus> OverviewSyncButton::folderSyncStatus() const {
    const auto* sync = folderSync(environment_);
    if (!sync) return std::nullopt;
    return OverviewSyncStatus{sync->statusSymbolName(), sync->statusTitle()};
}

void OverviewSyncButton::reload() {
    const bool demo = environment_.model && environment_.model->isDemoMode();
    status_ = OverviewSyncStatus::make(report_ ? report_() : OverviewSyncStatus::Report{}, demo, environment_.locale);
    // Demo mode pauses sync whatever the folder sync's state.
    if (auto folder = folderSyncStatus(); folder && !demo) status_ = std::move(*folder);
    setText(OverviewLabels::qt(status_.stateText));
    setLookIcon(this, environment_.appearance, OverviewSyncStatus::drawnSymbol(status_.symbolName), 18,
                ThemeColor::primaryText);
    setToolTip(accessibleName() + QStringLiteral(": ") + text());
    setProperty("symbolName", OverviewLabels::qt(status_.symbolName));
    // The hint is for assistive technology; the state is the accessible value.
    setAccessibleDescription(
        OverviewLabels::qt(localized("Show sync details", environment_.locale) + ". " + status_.stateText));
}

void OverviewSyncButton::showDetails() {
    if (auto* sync = folderSync(environment_)) {
        const bool demo = environment_.model && environment_.model->isDemoMode();
        auto* popover = new FolderSyncPopover(environment_, *sync, demo, {}, this);
        popover->setWindowFlag(Qt::Popup);
        popover->setAttribute(Qt::WA_DeleteOnClose);
        // Beside the button and inside its screen, also as the popover grows with what it shows.
        ScreenFit::keepBeside(popover, this);
        popover->show();
        return;
    }
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setObjectName("syncDetails");
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(popup);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(OverviewLabels::make(localized("Sync Status", environment_.locale),
                                           OverviewLabels::font(13, QFont::DemiBold),
                                           environment_.color(ThemeColor::primaryText)));
    column->addWidget(OverviewLabels::make(status_.stateText, OverviewLabels::callout(),
                                           environment_.color(ThemeColor::secondaryText)));
    popup->setFixedWidth(320);
    ScreenFit::keepBeside(popup, this);
    popup->show();
}

}  // namespace tallimo
