/*
 * Lays out the toolbar's buttons and keeps their enabled state in line with the model. Clicks go
 * to refreshAll and connectAccount, which act on the model only; the model's change signals come
 * back through reload.
 */
#include "ui/window/MacAccountsToolbar.h"

#include <QHBoxLayout>

#include "core/app/catalog/MacAppModel.h"
#include "ui/components/MacMenuBarPieces.h"
#include "ui/components/QtText.h"
#include "ui/overview/MacOverviewSyncButton.h"
#include "core/platform/Localization.h"

namespace tallimo {

MacAccountsToolbar::MacAccountsToolbar(const ViewEnvironment& environment, bool showsCloudSync, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setObjectName(QStringLiteral("MacAccountsToolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    refresh_ = MacMenuBarButton::circle(environment_, "arrow.clockwise", localizedText("Refresh"), false, this);
    refresh_->setObjectName(QStringLiteral("refreshAll"));
    refresh_->setToolTip(localizedText("Refresh all accounts (Ctrl+R)"));
    connect(refresh_, &QAbstractButton::clicked, this, &MacAccountsToolbar::refreshAll);
    row->addWidget(refresh_);

    // Without the sync control sync_ stays null and the other two buttons sit side by side.
    if (showsCloudSync) {
        sync_ = new MacOverviewSyncButton(environment_, {}, this);
        row->addWidget(sync_);
    }

    connect_ = MacMenuBarButton::circle(environment_, "plus", localizedText("Connect Account"), false, this);
    connect_->setObjectName(QStringLiteral("connectAccount"));
    connect_->setToolTip(localizedText("Connect an account (Ctrl+N)"));
    connect(connect_, &QAbstractButton::clicked, this, &MacAccountsToolbar::connectAccount);
    row->addWidget(connect_);

    if (environment_.modelChanges) {
        connect(environment_.modelChanges, &CoreChangeBridge::changed, this, [this](int property) {
            // The signal carries the property as a plain integer; only the two properties that
            // reload reads matter here.
            const auto changed = static_cast<MacAppModel::Property>(property);
            if (changed == MacAppModel::Property::isRefreshing || changed == MacAppModel::Property::isDemoMode) reload();
        });
    }
    // Sets the first state, as no change signal has arrived yet.
    reload();
}

void MacAccountsToolbar::reload() {
    const MacAppModel* model = environment_.model;
    const bool demo = model && model->isDemoMode();
    // Without a model both buttons are disabled. A running refresh blocks only this one, so an
    // account can still be connected meanwhile.
    refresh_->setEnabled(model && !demo && !model->isRefreshing());
    connect_->setEnabled(model && !demo);
}

void MacAccountsToolbar::refreshAll() {
    if (environment_.model) environment_.model->refresh(true);
}

void MacAccountsToolbar::connectAccount() {
    MacAppModel* model = environment_.model;
    // Checked here as well because the method is public and can be called without the button.
    if (!model || model->isDemoMode()) return;
    // The service is chosen before the sheet is presented, so whatever reacts to the presentation
    // already finds it set.
    model->setConnectingProvider(UsageProvider::codex);
    model->setIsConnectPresented(true);
}

}  // namespace tallimo
