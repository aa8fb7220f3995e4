/*
 * Lays out the toolbar's round buttons and enables them by the state of the app model. Clicks go
 * to the model: one starts a refresh, the other sets the provider and the flag that AccountsView
 * follows to open the connect sheet. The constructor and the model's change notices both end in
 * reload, the one place that sets the enabled states.
 */
#include "ui/window/AccountsToolbar.h"

#include <QHBoxLayout>

#include "core/app/catalog/AppModel.h"
#include "core/platform/Localization.h"
#include "ui/components/MenuBarPieces.h"
#include "ui/components/QtText.h"
#include "ui/overview/OverviewSyncButton.h"

namespace tallimo {

AccountsToolbar::AccountsToolbar(const ViewEnvironment& environment, bool showsCloudSync, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setObjectName(QStringLiteral("AccountsToolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    refresh_ = MenuBarButton::circle(environment_, "arrow.clockwise", localizedText("Refresh"), false, this);
    refresh_->setObjectName(QStringLiteral("refreshAll"));
    refresh_->setToolTip(localizedText("Refresh all accounts (Ctrl+R)"));
    connect(refresh_, &QAbstractButton::clicked, this, &AccountsToolbar::refreshAll);
    row->addWidget(refresh_);

    if (showsCloudSync) {
        sync_ = new OverviewSyncButton(environment_, {}, this);
        row->addWidget(sync_);
    }

    connect_ = MenuBarButton::circle(environment_, "plus", localizedText("Connect Account"), false, this);
    connect_->setObjectName(QStringLiteral("connectAccount"));
    connect_->setToolTip(localizedText("Connect an account (Ctrl+N)"));
    connect(connect_, &QAbstractButton::clicked, this, &AccountsToolbar::connectAccount);
    row->addWidget(connect_);

    if (environment_.modelChanges) {
        connect(environment_.modelChanges, &CoreChangeBridge::changed, this, [this](int property) {
            const auto changed = static_cast<AppModel::Property>(property);
            // Other properties do not touch the two buttons, so their changes are ignored here.
            if (changed == AppModel::Property::isRefreshing || changed == AppModel::Property::isDemoMode) reload();
        });
    }
    reload();
}

// A missing model disables both buttons. While a refresh runs only the refresh button is off; demo
// mode turns off both.
void AccountsToolbar::reload() {
    const AppModel* model = environment_.model;
    const bool demo = model && model->isDemoMode();
    refresh_->setEnabled(model && !demo && !model->isRefreshing());
    connect_->setEnabled(model && !demo);
}

void AccountsToolbar::refreshAll() {
    if (environment_.model) environment_.model->refresh(true);
}

void AccountsToolbar::connectAccount() {
    AppModel* model = environment_.model;
    if (!model || model->isDemoMode()) return;
    // The provider goes in before the flag, because the flag's change is what opens the sheet.
    model->setConnectingProvider(UsageProvider::codex);
    model->setIsConnectPresented(true);
}

}  // namespace tallimo
