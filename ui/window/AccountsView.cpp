/*
 * Builds the main window's content: a sidebar beside a column of demo banner, toolbar and page
 * stack. selection_ is the state behind navigation; sidebar clicks, model requests and dialogs
 * change it, and route then brings sidebar, page, toolbar and banner into line. Model and catalog
 * changes arrive through followModel and followCatalog, while showEvent picks up what was asked
 * for before the view was visible. expandedID_ is shared with the overview by pointer, so changes
 * made here go through setExpandedID, which reloads the list. runSync and updateConnectSheet
 * compare the wanted state with the present one, so they can be called repeatedly.
 */
#include "ui/window/AccountsView.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app/catalog/AppModel.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/SheetChrome.h"
#include "ui/components/SymbolIcon.h"
#include "ui/overview/OverviewSyncButton.h"
#include "ui/overview/OverviewView.h"
#include "ui/overview/QuotaList.h"
#include "ui/window/AccountsToolbar.h"
#include "ui/window/ConnectAccountView.h"

namespace tallimo {

namespace {

// Holds a row's Destination as an int. A row without this value is the gap between the groups,
// which is how the delegate and route tell the two apart.
constexpr int kDestinationRole = Qt::UserRole + 1;
constexpr int kRowHeight = 32;

const char* symbolOf(AccountsView::Destination destination) {
    switch (destination) {
        case AccountsView::Destination::overview:
            return "gauge.with.dots.needle.50percent";
        case AccountsView::Destination::profile:
            return "chart.line.uptrend.xyaxis";
        case AccountsView::Destination::iPhone:
            return "iphone";
        case AccountsView::Destination::settings:
            return "gearshape";
    }
    return "";
}

// A sidebar row: the symbol in a 20-point column, 9 points before the title; the chosen row sits
// on a rounded fill in the sidebar's tint.
class SidebarDelegate final : public QStyledItemDelegate {
public:
    SidebarDelegate(const ViewEnvironment& environment, QObject* parent)
        : QStyledItemDelegate(parent), environment_(environment) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!index.data(kDestinationRole).isValid()) return {option.rect.width(), 12};  // the gap between groups
        return {option.rect.width(), kRowHeight};
    }

    // Draws the whole row itself without calling the base class, so selection, hover and focus
    // show only as far as they are drawn here. save and restore keep the pen, brush and font from
    // leaking into the next row.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!index.data(kDestinationRole).isValid()) return;
        const ThemeAppearance appearance = environment_.theme();
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF row = QRectF(option.rect).adjusted(8, 1, -8, -1);
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Theme::color(ThemeColor::sidebarSelection, appearance));
            painter->drawRoundedRect(row, 6, 6);
        } else if (option.state & QStyle::State_MouseOver) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Theme::color(ThemeColor::hoverBackground, appearance));
            painter->drawRoundedRect(row, 6, 6);
        }
        // The selection fill takes white text in the light theme; the dark theme keeps the primary
        // text colour. The symbol follows the title on a selected row and is secondary otherwise.
        const QColor ink =
            selected && !appearance.dark ? QColor(Qt::white) : Theme::color(ThemeColor::primaryText, appearance);
        const QColor iconInk = selected ? ink : Theme::color(ThemeColor::secondaryText, appearance);
        const auto destination = static_cast<AccountsView::Destination>(index.data(kDestinationRole).toInt());
        const int iconSize = 16;
        const QRectF iconColumn(row.left() + 8, row.top(), 20, row.height());
        // Rendered at the painter's scale to stay sharp; a symbol that yields no pixmap leaves its
        // column empty and the title where it was.
        const QPixmap icon =
            SymbolIcon::pixmap(symbolOf(destination), iconSize, iconInk, SymbolIcon::scaleOf(*painter));
        if (!icon.isNull()) {
            painter->drawPixmap(
                QPointF(iconColumn.center().x() - iconSize / 2.0, iconColumn.center().y() - iconSize / 2.0), icon);
        }
        const QFont font = Fonts::system(13);
        painter->setFont(font);
        painter->setPen(ink);
        // The 17 is the 9 points before the title plus 8 kept free at the right. In a row 220 wide
        // the fill runs from 8 to 212 and the symbol column from 16 to 36, so the title starts at
        // 45, is 159 wide and ends at 204.
        const QRectF titleRect(iconColumn.right() + 9, row.top(), row.right() - iconColumn.right() - 17, row.height());
        const QString title = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                            static_cast<int>(titleRect.width()));
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
        // The current row of a focused sidebar carries a ring once the keyboard moved the focus, so
        // Tab and the arrows show where they are.
        if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange)) {
            // The 1.5 wide pen reaches 0.75 to either side of its path, so the ring's outer edge
            // lies on the row's top and bottom and is not clipped. At the left side it spans 4 to
            // 5.5, clear of the fill that begins at 8.
            const QRectF ring = QRectF(option.rect).adjusted(4.75, 0.75, -4.75, -0.75);
            painter->setPen(QPen(Theme::color(ThemeColor::primaryText, appearance), 1.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(ring, 8, 8);
        }
        painter->restore();
    }

private:
    const ViewEnvironment& environment_;
};

// A page whose view lands with a later piece of work: its final name and title, nothing more.
QWidget* placeholderPage(const char* objectName, const QString& title) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(objectName));
    auto* column = new QVBoxLayout(page);
    auto* label = new QLabel(title, page);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Fonts::title3());
    column->addWidget(label);
    return page;
}

std::vector<Uuid> idsOf(const std::vector<AccountConnectionRecord>& records) {
    std::vector<Uuid> ids;
    ids.reserve(records.size());
    for (const auto& record : records) ids.push_back(record.id);
    return ids;
}

}  // namespace

QString AccountsView::title(Destination destination) {
    switch (destination) {
        case Destination::overview:
            return localizedText("Quota Monitor");
        case Destination::profile:
            return localizedText("Usage");
        case Destination::iPhone:
            return localizedText("Use on iPhone");
        case Destination::settings:
            return localizedText("Settings");
    }
    return {};
}

AccountsView::AccountsView(const ViewEnvironment& environment, Options options, QWidget* parent)
    : QWidget(parent), environment_(environment), options_(std::move(options)) {
    setObjectName(QStringLiteral("AccountsView"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    root->addWidget(split);

    sidebar_ = new QListWidget(split);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setMinimumWidth(kSidebarMinimumWidth);
    sidebar_->setMaximumWidth(kSidebarMaximumWidth);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setMouseTracking(true);
    // A view does not take ownership of its delegate, hence the sidebar as its parent.
    sidebar_->setItemDelegate(new SidebarDelegate(environment_, sidebar_));
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setAccessibleName(localizedText("Sidebar"));
    // Constructing an item with the list as parent appends it, so the order of the calls below is
    // the order of the rows.
    const auto addRow = [this](Destination destination) {
        auto* item = new QListWidgetItem(title(destination), sidebar_);
        item->setData(kDestinationRole, static_cast<int>(destination));
        if (destination == Destination::settings) item->setToolTip(localizedText("Settings (Ctrl+,)"));
    };
    addRow(Destination::overview);
    addRow(Destination::profile);
    auto* gap = new QListWidgetItem(sidebar_);
    gap->setFlags(Qt::NoItemFlags);
    addRow(Destination::iPhone);
    addRow(Destination::settings);
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto chosen = sidebar_->selectedItems();
        std::optional<Destination> destination;
        if (!chosen.isEmpty()) destination = static_cast<Destination>(chosen.first()->data(kDestinationRole).toInt());
        if (destination == selection_) return;
        selection_ = destination;
        route();
    });

    detail_ = new QWidget(split);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setAutoFillBackground(true);
    detailColumn_ = new QVBoxLayout(detail_);
    detailColumn_->setContentsMargins(0, 0, 0, 0);
    detailColumn_->setSpacing(0);
    bannerSlot_ = new QWidget(detail_);
    auto* bannerLayout = new QVBoxLayout(bannerSlot_);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    if (options_.makeDemoBanner) {
        banner_ = options_.makeDemoBanner(environment_);
    } else {
        auto* strip = new QLabel(localizedText("Demo Mode"));
        strip->setTextFormat(Qt::PlainText);
        strip->setAlignment(Qt::AlignCenter);
        strip->setContentsMargins(0, 6, 0, 6);
        banner_ = strip;
    }
    banner_->setObjectName(QStringLiteral("DemoBanner"));
    bannerLayout->addWidget(banner_);
    detailColumn_->addWidget(bannerSlot_);

    toolbarRow_ = new QWidget(detail_);
    toolbarRow_->setObjectName(QStringLiteral("toolbarRow"));
    toolbarRow_->setAutoFillBackground(true);
    auto* toolbarLayout = new QHBoxLayout(toolbarRow_);
    toolbarLayout->setContentsMargins(20, 10, 20, 0);
    toolbarLayout->addStretch(1);
    toolbar_ = new AccountsToolbar(environment_, true, toolbarRow_);
    toolbarLayout->addWidget(toolbar_);
    detailColumn_->addWidget(toolbarRow_);

    pages_ = new QStackedWidget(detail_);
    OverviewView::Options overviewOptions;
    // The overview gets the member's address rather than a copy, so both sides read one value for
    // the expanded card.
    overviewOptions.expandedID = &expandedID_;
    overviewOptions.actions.rename = [this](const AccountConnectionRecord& record) { rename(record); };
    overviewOptions.actions.reconnect = [this](const AccountConnectionRecord& record) { reconnect(record); };
    overviewOptions.actions.disconnect = [this](const AccountConnectionRecord& record) { disconnect(record); };
    if (options_.makeEmptyOverview) overviewOptions.makeEmptyView = options_.makeEmptyOverview;
    overviewOptions.firstScreenHeight = options_.firstScreenHeight;
    overview_ = new OverviewView(environment_, std::move(overviewOptions));
    // The window's toolbar carries the sync control; the page's own stand-in would show it twice.
    if (overview_->syncButton()) overview_->syncButton()->hide();
    pages_->addWidget(overview_);
    // The other pages are built when first shown: most starts only ever show the overview.
    detailColumn_->addWidget(pages_, 1);

    split->addWidget(sidebar_);
    split->addWidget(detail_);
    // Extra width goes to the pages, while the sidebar keeps its width as the window grows.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({kSidebarWidth, 900 - kSidebarWidth});

    if (environment_.catalog) connectionIDs_ = idsOf(environment_.catalog->connections());
    if (environment_.modelChanges) {
        connect(environment_.modelChanges, &CoreChangeBridge::changed, this,
                [this](int property) { followModel(property); });
    }
    if (environment_.catalogChanges) {
        connect(environment_.catalogChanges, &CoreChangeBridge::changed, this, [this] { followCatalog(); });
    }
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, [this] { applyAppearance(); });
    }
    // The signals above report later changes only, so the first colours and the first page are set
    // by hand.
    applyAppearance();
    route();
}

AccountsView::~AccountsView() {
    // Sheets and dialogs belong to the window; they go with the view that presented them.
    if (sheet_) delete sheet_.data();
    // Save in the rename dialog is bound to the dialog and calls into this view through a captured
    // pointer, so the dialog must not stay open after the view is gone.
    if (renameDialog_) delete renameDialog_.data();
    if (disconnectBox_) delete disconnectBox_.data();
}

ConnectAccountView* AccountsView::connectSheet() const { return sheet_.data(); }

QDialog* AccountsView::renameDialog() const { return renameDialog_.data(); }

QMessageBox* AccountsView::disconnectConfirmation() const { return disconnectBox_.data(); }

// Routes even when the destination is unchanged, unlike the sidebar's own handler, so a repeated
// request also restores the sidebar's highlight. None shows the overview with no row chosen.
void AccountsView::setSelection(std::optional<Destination> destination) {
    selection_ = destination;
    route();
}

QWidget* AccountsView::currentPage() const { return pages_->currentWidget(); }

// Asks whether the slot would show within this view, not whether it is on screen, so the answer
// also holds before the window is shown.
QWidget* AccountsView::demoBanner() const { return bannerSlot_->isVisibleTo(this) ? banner_ : nullptr; }

void AccountsView::setExpandedID(std::optional<Uuid> id) {
    expandedID_ = std::move(id);
    // The overview holds only a pointer to the id and gets no notice when it changes, hence the
    // reload.
    overview_->list()->reload();
}

// Derives what the window shows from selection_ and demo mode, so it must run after either
// changes. Running it again with the same state gives the same result.
void AccountsView::route() {
    // The sidebar mirrors the selection without announcing it again.
    {
        const QSignalBlocker quiet(sidebar_);
        // Were signals not blocked, this would call the constructor's selection handler, which
        // would set selection_ to none before the loop below compares the rows with it.
        sidebar_->clearSelection();
        for (int row = 0; row < sidebar_->count(); ++row) {
            QListWidgetItem* item = sidebar_->item(row);
            const QVariant value = item->data(kDestinationRole);
            if (selection_ && value.isValid() && static_cast<Destination>(value.toInt()) == *selection_) {
                item->setSelected(true);
                sidebar_->setCurrentItem(item);
            }
        }
    }
    const Destination shown = selection_.value_or(Destination::overview);
    // page adds a new page to the stack before returning it, as setCurrentWidget accepts only
    // widgets the stack already holds.
    pages_->setCurrentWidget(page(shown));
    toolbarRow_->setVisible(shown == Destination::overview);
    const bool demo = environment_.model && environment_.model->isDemoMode();
    bannerSlot_->setVisible(demo && shown != Destination::settings && shown != Destination::iPhone);
}

// Returns the page for a destination and builds it on first use. Later calls return the same
// widget, so a page keeps its state while others are shown; only the profile page is ever
// replaced.
QWidget* AccountsView::page(Destination destination) {
    switch (destination) {
        case Destination::overview:
            return overview_;
        case Destination::profile:
            if (!profile_) rebuildProfilePage();
            return profile_;
        case Destination::iPhone:
            if (!iPhone_) {
                iPhone_ = options_.makePhonePage ? options_.makePhonePage(environment_)
                                                 : placeholderPage("IPhoneView", title(Destination::iPhone));
                pages_->addWidget(iPhone_);
            }
            return iPhone_;
        case Destination::settings:
            if (!settings_) {
                settings_ = new SettingsView(environment_, options_.settings);
                connect(settings_, &SettingsView::phonePageRequested, this,
                        [this] { setSelection(Destination::iPhone); });
                pages_->addWidget(settings_);
            }
            return settings_;
    }
    return overview_;
}

SettingsView* AccountsView::settingsPage() {
    page(Destination::settings);
    return settings_;
}

void AccountsView::rebuildProfilePage() {
    // The profile page belongs to the store it shows: a switch of demo mode builds it anew.
    QWidget* old = profile_;
    profile_ = options_.makeProfilePage ? options_.makeProfilePage(environment_)
                                        : placeholderPage("TokensProfileView", title(Destination::profile));
    profile_->setProperty("showsDemoStore", environment_.model && environment_.model->isDemoMode());
    // The new page joins the stack before the old one leaves. Removing the current page first
    // would make the stack fall back to some other page in between.
    pages_->addWidget(profile_);
    if (old) {
        if (pages_->currentWidget() == old) pages_->setCurrentWidget(profile_);
        pages_->removeWidget(old);
        // Deleted from the event loop, so a demo switch begun inside the old page can finish its
        // call before the page goes.
        old->deleteLater();
    }
}

void AccountsView::followModel(int property) {
    using Property = AppModel::Property;
    if (!environment_.model) return;
    const AppModel& model = *environment_.model;
    switch (static_cast<Property>(property)) {
        case Property::isDemoMode:
            // The expanded id belongs to the store being left, so it goes first. The profile page
            // is rebuilt before route, which may show it, and runSync then passes the new mode on
            // to the sync.
            setExpandedID(std::nullopt);
            if (profile_) rebuildProfilePage();
            route();
            runSync();
            break;
        case Property::settingsRequest:
            if (model.settingsRequest()) setSelection(Destination::settings);
            break;
        case Property::accountRequest:
            if (const auto& request = model.accountRequest()) {
                setSelection(Destination::overview);
                // Each new request shows its card, even one left open and scrolled out of view.
                overview_->list()->revealAgain();
                setExpandedID(request->connectionID);
            }
            break;
        case Property::receiptPrintRequest:
            if (model.receiptPrintRequest()) setSelection(Destination::profile);
            break;
        case Property::usageRequest:
            if (model.usageRequest()) setSelection(Destination::profile);
            break;
        case Property::isConnectPresented:
            updateConnectSheet();
            break;
        default:
            break;
    }
}

// When a change leaves the ids as they were, the work ends at the comparison. If they go from A, B
// to A while B is expanded, the card of B is collapsed.
void AccountsView::followCatalog() {
    if (!environment_.catalog) return;
    // Every refresh result comes here: the identities are read in place, not from a copy of the
    // whole library.
    std::vector<Uuid> ids;
    for (const auto& record : environment_.catalog->libraryConnections()) {
        if (AccountConnectionRecord::isSupportedProvider(record.providerRaw)) ids.push_back(record.id);
    }
    if (ids == connectionIDs_) return;
    connectionIDs_ = std::move(ids);
    const bool demo = environment_.model && environment_.model->isDemoMode();
    // In demo mode the expanded card can belong to the demo store and be missing from the library,
    // so it is left alone.
    if (!demo && expandedID_ &&
        std::find(connectionIDs_.begin(), connectionIDs_.end(), *expandedID_) == connectionIDs_.end()) {
        setExpandedID(std::nullopt);
    }
}

// Takes up requests left on the model while the view was not there to hear of them. Later checks
// override earlier ones: with a settings and an account request both pending, the overview with
// the account's card is what remains, and a receipt or usage request leads to the profile page
// over both.
void AccountsView::applyRequests() {
    if (!environment_.model) return;
    const AppModel& model = *environment_.model;
    if (model.settingsRequest()) setSelection(Destination::settings);
    if (const auto& request = model.accountRequest()) {
        setSelection(Destination::overview);
        setExpandedID(request->connectionID);
    }
    if (model.receiptPrintRequest()) setSelection(Destination::profile);
    if (model.usageRequest()) setSelection(Destination::profile);
}

void AccountsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyRequests();
    // updateConnectSheet opens nothing while the view is hidden, so a sheet asked for earlier is
    // opened here.
    updateConnectSheet();
    // Once the window is up: started here, the refresh (a worker per connection) would hold up the
    // window's own showing.
    QTimer::singleShot(0, this, [this] {
        // Unforced, unlike the toolbar's refresh. With this view as the timer's context the call
        // is dropped if the view has gone.
        if (environment_.model) environment_.model->refresh(false);
    });
    runSync();
}

void AccountsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Losing activation matters as much as gaining it: it clears syncKey_, without which the next
    // activation would not sync.
    if (event->type() == QEvent::ActivationChange) runSync();
}

// Passes the demo state to the sync and starts a foreground step when the view turns active.
// Showing the window, activating it and switching demo mode all lead here; the first call that
// finds it visible, active and out of demo mode syncs, and further ones do nothing until a call
// has found one of the three lapsed.
void AccountsView::runSync() {
    if (!environment_.model || !environment_.catalog) return;
    const bool demo = environment_.model->isDemoMode();
    auto& sync = environment_.catalog->cloudSync();
    if (sync.isDemoMode != demo) {
        // The flag is set before the pause and before any foreground step, so both find the sync
        // in the right mode.
        sync.isDemoMode = demo;
        if (demo) sync.pauseForDemoMode();
    }
    const bool key = isVisible() && isActiveWindow() && !demo;
    // One foreground step each time the window becomes active outside demo mode (or demo mode ends
    // while it is): automatic work, so a share that is briefly away waits for the next try instead
    // of raising an alarm the user did not ask for, as a Sync Now would.
    if (key && !syncKey_) sync.syncInForeground();
    syncKey_ = key;
}

// Brings the sheet into line with the model's flag: opens one when wanted and missing, closes it
// when no longer wanted. A reconnect sheet was not opened by the flag, so the flag does not close
// it.
void AccountsView::updateConnectSheet() {
    if (!environment_.model) return;
    const bool wanted = environment_.model->isConnectPresented();
    if (wanted && !sheet_ && isVisible()) {
        openSheet(std::nullopt);
    } else if (!wanted && sheet_ && !sheet_->isReconnecting()) {
        sheet_->reject();
    }
}

void AccountsView::openSheet(std::optional<AccountConnectionRecord> reconnecting) {
    if (sheet_ || !options_.loginEnvironment) return;
    // Read before the record moves into the options; the finished handler uses it to tell the two
    // kinds of sheet apart.
    const bool reconnect = reconnecting.has_value();
    ConnectAccountView::Options sheetOptions;
    sheetOptions.reconnecting = std::move(reconnecting);
    sheetOptions.onConnected = [this](const Uuid& id) { connected(id); };
    auto* sheet = new ConnectAccountView(environment_, options_.loginEnvironment(), std::move(sheetOptions), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet_ = sheet;
    // Closing by hand has to clear the model's flag, or it would still ask for a sheet at the next
    // show. If the flag was cleared first and that closed the sheet, it is already false and is
    // not written again.
    connect(sheet, &QDialog::finished, this, [this, reconnect] {
        if (reconnect) {
            reconnecting_.reset();
        } else if (environment_.model && environment_.model->isConnectPresented()) {
            environment_.model->setIsConnectPresented(false);
        }
    });
    sheet->open();
}

void AccountsView::connected(const Uuid& id) {
    setSelection(Destination::overview);
    setExpandedID(id);
}

void AccountsView::rename(const AccountConnectionRecord& record) {
    if (!environment_.model || environment_.model->isDemoMode() || renameDialog_) return;
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("renameDialog"));
    dialog->setWindowTitle(localizedText("Rename Account"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    SheetChrome::apply(*dialog, environment_);
    auto* column = new QVBoxLayout(dialog);
    auto* heading = new QLabel(localizedText("Rename Account"), dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(Fonts::headline());
    column->addWidget(heading);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("accountName"));
    field->setPlaceholderText(localizedText("Account name"));
    field->setAccessibleName(field->placeholderText());
    field->setText(QString::fromStdString(record.name));
    field->setMinimumWidth(260);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(localizedText("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton* save = buttons->addButton(localizedText("Save"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("save"));
    save->setDefault(true);
    column->addWidget(buttons);
    // Save is off while the name is blank: three spaces disable it, while "Work" with a space at
    // either end does not. The direct call after the connect covers the name the field starts
    // with, as that text was set before anyone listened.
    const auto updateSave = [save, field] {
        save->setEnabled(!trimWhitespaceAndNewlines(field->text().toStdString()).empty());
    };
    connect(field, &QLineEdit::textChanged, dialog, updateSave);
    updateSave();
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The id is copied, as the record is only a reference and open returns while the dialog is
    // still up.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, field, id = record.id] {
        if (trimWhitespaceAndNewlines(field->text().toStdString()).empty()) return;
        // The catalog trims the name and ignores a connection that has gone meanwhile.
        if (environment_.catalog) environment_.catalog->renameConnection(id, field->text().toStdString());
        dialog->accept();
    });
    renameDialog_ = dialog;
    dialog->open();
    // The old name, selected: typing replaces it, an arrow key keeps it to edit.
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

void AccountsView::reconnect(const AccountConnectionRecord& record) {
    if (sheet_) return;
    reconnecting_ = record;
    openSheet(record);
}

void AccountsView::disconnect(const AccountConnectionRecord& record) {
    if (disconnectBox_) return;
    auto* box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("disconnectConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(localizedText("Disconnect Account?"));
    box->setText(localizedText("Disconnect Account?"));
    // Said of the library the connection is in now: a synced one is shared with the other computers
    // of the folder, whose own credentials (never synced) stay theirs.
    const bool synced = environment_.catalog && environment_.catalog->cloudSync().storesLibrary();
    box->setInformativeText(
        synced ? localizedText("This removes the connection from every computer that syncs this folder, and its "
                               "saved credentials from this computer. Your separate local connections are kept.")
               : localizedText("This removes the account and its saved credentials from this computer. You can "
                               "connect it again later."));
    QPushButton* cancel = box->addButton(localizedText("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    QPushButton* remove = box->addButton(localizedText("Disconnect"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("disconnect"));
    // Removing the account and its credentials is never what a stray Return does: the default is
    // Cancel (left alone, the message box would make the first button of the accepting roles, the
    // destructive one, its default).
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    // Cancel also arrives here, so the button is compared. The record is captured by value,
    // because open returns at once and removeConnection changes the catalog the reference may
    // point into.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove, record](QAbstractButton* clicked) {
        if (clicked != static_cast<QAbstractButton*>(remove)) return;
        if (environment_.catalog) environment_.catalog->removeConnection(record.id);
        // followCatalog may have collapsed the card already when the removal was announced; this
        // covers the cases where it does not, such as demo mode.
        if (expandedID_ == record.id) setExpandedID(std::nullopt);
        setSelection(Destination::overview);
    });
    disconnectBox_ = box;
    box->open();
}

// Runs once from the constructor and again on each change of appearance. Each palette is copied,
// altered and set back, so the roles not named here keep their colours.
void AccountsView::applyAppearance() {
    const ThemeAppearance appearance = environment_.theme();
    QPalette sidebarPalette = sidebar_->palette();
    sidebarPalette.setColor(QPalette::Base, Theme::color(ThemeColor::subtleBackground, appearance));
    sidebarPalette.setColor(QPalette::Window, Theme::color(ThemeColor::subtleBackground, appearance));
    sidebar_->setPalette(sidebarPalette);
    QPalette detailPalette = detail_->palette();
    detailPalette.setColor(QPalette::Window, Theme::color(ThemeColor::windowBackground, appearance));
    detail_->setPalette(detailPalette);
    // The toolbar sits over the overview and takes its colour, so the two read as one header.
    QPalette toolbarPalette = toolbarRow_->palette();
    toolbarPalette.setColor(QPalette::Window, Theme::color(ThemeColor::overviewBackground, appearance));
    toolbarRow_->setPalette(toolbarPalette);
    // The delegate reads the theme while painting, so the rows need a repaint to take the new
    // colours.
    sidebar_->viewport()->update();
}

}  // namespace tallimo
