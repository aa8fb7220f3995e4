#include "ui/overview/OverviewView.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "core/app/catalog/AppModel.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "core/platform/Localization.h"
#include "ui/components/Controls.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/overview/OverviewLabels.h"
#include "ui/overview/OverviewSyncButton.h"
#include "ui/overview/QuotaList.h"

namespace tallimo {

QString OverviewView::title(const ViewEnvironment& environment) {
    return OverviewLabels::qt(localized("Quota Monitor", environment.locale));
}

OverviewView::OverviewView(const ViewEnvironment& environment, Options options, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setObjectName("overviewPage");
    setWindowTitle(title(environment));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Stands in for the window's toolbar until the accounts window hosts the page.
    auto* header = new QWidget;
    header->setObjectName("overviewHeader");
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, environment.color(ThemeColor::overviewBackground));
    header->setPalette(palette);
    auto* headerRow = new QHBoxLayout(header);
    // Room below the title, so the cards never come up against it as the list scrolls beneath.
    headerRow->setContentsMargins(28, 14, 20, 10);
    auto* titleLabel = OverviewLabels::make(title(environment).toStdString(), OverviewLabels::font(15, QFont::DemiBold),
                                            environment.color(ThemeColor::primaryText));
    titleLabel->setObjectName("overviewTitle");
    headerRow->addWidget(titleLabel);
    headerRow->addStretch(1);
    syncButton_ = new OverviewSyncButton(environment);
    headerRow->addWidget(syncButton_);
    column->addWidget(header);
    // The header's edge, drawn while the list is scrolled: what scrolls beneath the title is cut
    // there, plainly under it rather than run into it. Kept in the layout while hidden, so the list
    // does not move when it shows.
    auto* edge = new ThemeDivider(environment);
    edge->setObjectName("overviewHeaderEdge");
    QSizePolicy edgePolicy = edge->sizePolicy();
    edgePolicy.setRetainSizeWhenHidden(true);
    edge->setSizePolicy(edgePolicy);
    edge->hide();
    column->addWidget(edge);

    auto* body = new QWidget;
    stack_ = new QStackedLayout(body);
    list_ = new QuotaList(environment, withDefaults(std::move(options.actions)), options.expandedID,
                          options.firstScreenHeight);
    // The scrolling list is no Tab stop of its own (it would show no focus): Tab goes from the
    // toolbar to the first card, and the list scrolls to each card it reaches.
    list_->setFocusPolicy(Qt::NoFocus);
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, edge,
            [edge](int scrolled) { edge->setVisible(scrolled > 0); });
    stack_->addWidget(list_);
    makeEmptyView_ = std::move(options.makeEmptyView);
    column->addWidget(body, 1);

    if (environment.appearance) {
        connect(environment.appearance, &AppearanceService::changed, this, [this, header, titleLabel] {
            QPalette headerPalette = header->palette();
            headerPalette.setColor(QPalette::Window, environment_.color(ThemeColor::overviewBackground));
            header->setPalette(headerPalette);
            OverviewLabels::setColor(titleLabel, environment_.color(ThemeColor::primaryText));
            syncButton_->reload();
        });
    }
    if (environment.catalogChanges)
        connect(environment.catalogChanges, &CoreChangeBridge::changed, this, [this] { reload(); });
    if (environment.modelChanges)
        connect(environment.modelChanges, &CoreChangeBridge::changed, this, [this] { reload(); });
    reload();
}

bool OverviewView::showsEmptyView() const { return empty_ && stack_->currentWidget() == empty_; }

// Made the first time there is nothing to list: most starts have connections and never show it.
QWidget* OverviewView::emptyView() {
    if (empty_) return empty_;
    if (makeEmptyView_) {
        empty_ = makeEmptyView_();
    } else {
        auto* invitation =
            OverviewLabels::make(localized("Connect an account to see its quotas here.", environment_.locale),
                                 OverviewLabels::font(13), environment_.color(ThemeColor::secondaryText));
        setTextColor(invitation, environment_, ThemeColor::secondaryText);
        invitation->setAlignment(Qt::AlignCenter);
        empty_ = invitation;
    }
    empty_->setObjectName("overviewEmpty");
    stack_->addWidget(empty_);
    return empty_;
}

void OverviewView::reload() {
    // Whether there is anything to list is all this needs: the list makes its own accounts.
    stack_->setCurrentWidget(QuotaList::hasAccounts(environment_) ? static_cast<QWidget*>(list_) : emptyView());
}

QuotaCardActions OverviewView::withDefaults(QuotaCardActions actions) {
    // Dialogs open without a nested event loop: the page keeps following the catalog meanwhile, and
    // each answer looks the connection up again, since it may have gone in between.
    if (!actions.rename) {
        actions.rename = [this](const AccountConnectionRecord& record) {
            auto* dialog = new QInputDialog(this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowTitle(OverviewLabels::qt(localized("Rename Account", environment_.locale)));
            dialog->setLabelText(OverviewLabels::qt(localized("Name", environment_.locale)));
            dialog->setTextValue(OverviewLabels::qt(record.name));
            const Uuid id = record.id;
            connect(dialog, &QInputDialog::textValueSelected, this, [this, id](const QString& name) {
                if (environment_.catalog) environment_.catalog->renameConnection(id, name.toStdString());
            });
            dialog->open();
        };
    }
    if (!actions.disconnect) {
        actions.disconnect = [this](const AccountConnectionRecord& record) {
            auto* box = new QMessageBox(this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setTextFormat(Qt::PlainText);
            box->setIcon(QMessageBox::Warning);
            box->setText(OverviewLabels::qt(localizedFormat("Disconnect %@?", {record.name}, environment_.locale)));
            box->setInformativeText(OverviewLabels::qt(
                localized("Its sign-in details are removed from the system keyring.", environment_.locale)));
            auto* remove = box->addButton(OverviewLabels::qt(localized("Disconnect", environment_.locale)),
                                          QMessageBox::DestructiveRole);
            box->addButton(QMessageBox::Cancel);
            const Uuid id = record.id;
            connect(box, &QMessageBox::buttonClicked, this, [this, id, remove](QAbstractButton* clicked) {
                if (clicked == static_cast<QAbstractButton*>(remove) && environment_.catalog)
                    environment_.catalog->removeConnection(id);
            });
            box->open();
        };
    }
    if (!actions.reconnect) {
        actions.reconnect = [this](const AccountConnectionRecord& record) {
            if (!environment_.model) return;
            if (const auto provider = usageProviderFromRaw(record.providerRaw))
                environment_.model->presentConnectSheet(*provider);
        };
    }
    return actions;
}

}  // namespace tallimo
