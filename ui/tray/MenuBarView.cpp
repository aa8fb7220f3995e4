/*
 * Runs the tray's popup panel: a toolbar, an optional notice, and a scrolling list of account rows
 * followed by two token cards. Change signals from the model, catalogue, preferences, profiles,
 * updater and appearance each refresh the part they affect, and relayout then fits the window to
 * its content within the height the screen allows. openBeside prepares the rows, sizes the window
 * and places it at the anchor before showing it. While the panel is hidden, account changes only
 * mark the rows stale, and catchUpAccounts makes them before they are measured or shown.
 * MenuBarPanelSpacing reports openings and new height limits back to the panel.
 */
#include "ui/tray/MenuBarView.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app/catalog/AppModel.h"
#include "core/app/presentation/PanelGeometry.h"
#include "core/app/status/ConnectionDisplaySnapshot.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensProfileStore.h"
#include "core/platform/Localization.h"
#include "core/platform/UserChanges.h"
#include "ui/components/Controls.h"
#include "ui/components/DrawnOrder.h"
#include "ui/components/Fonts.h"
#include "ui/components/MenuBarPieces.h"
#include "ui/components/OverlayScrollBar.h"
#include "ui/components/PanelProgressIndicator.h"
#include "ui/components/PanelText.h"
#include "ui/components/QtText.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/TokensReceiptPrinter.h"
#include "ui/components/WindowCorners.h"
#include "ui/tray/MenuBarAccountRow.h"
#include "ui/tray/MenuBarCostTrend.h"
#include "ui/tray/MenuBarPanelSpacing.h"
#include "ui/tray/MenuBarTokensTodayCard.h"

namespace tallimo {

namespace {

// The panel window's corners.
constexpr int kPanelCornerRadius = 10;

// The rounded surface behind the account rows and each tokens card.
class PanelCard final : public QWidget {
public:
    // The environment is held by reference and must outlive the card. The colour is read at each
    // paint, so a repaint is enough after a change of appearance.
    explicit PanelCard(const ViewEnvironment& env, QWidget* parent = nullptr) : QWidget(parent), env_(env) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, env_.color(ThemeColor::menuBarCardBackground));
    }

private:
    const ViewEnvironment& env_;
};

// Returned without a parent: the layout it is added to gives it one. The margins of 12 keep the
// line short of the card's edges.
QWidget* separator(const ViewEnvironment& env) {
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("rowSeparator"));
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->addWidget(new ThemeDivider(env));
    return holder;
}

// Title and help are text keys that are localized here; the object name is used as it stands.
MenuBarButton* iconButton(const ViewEnvironment& env, const char* objectName, const char* symbolName, const char* title,
                          const char* help) {
    auto* button = MenuBarButton::circle(env, symbolName, qs(localized(title, env.locale)));
    button->setObjectName(QString::fromLatin1(objectName));
    button->setToolTip(qs(localized(help, env.locale)));
    return button;
}

}  // namespace

// Builds the widgets first, then connects the change signals, and fills everything in at the end.
// The order matters: the handlers use the token cards, the rows' layout and the toolbar without
// checking that they exist.
MenuBarView::MenuBarView(const ViewEnvironment& env, Updater* updater, Actions actions, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), env_(env), updater_(updater), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("MenuBarView"));
    setAttribute(Qt::WA_TranslucentBackground);
    keepCornersRounded(this, kPanelCornerRadius);
    // A first limit, so the relayouts made during construction have one to work with; openBeside
    // and the spacing callback replace it with that of the panel's actual screen.
    if (auto* screen = QGuiApplication::primaryScreen()) maximumPanelHeight_ = screen->availableGeometry().height();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, static_cast<int>(PanelGeometry::kVerticalPadding), 0,
                             static_cast<int>(PanelGeometry::kVerticalPadding));
    root->setSpacing(0);
    buildToolbar();
    root->addWidget(toolbar_);

    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("accountsScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, while the minimum height that relayout sets on it
    // makes a long list scroll instead of shrink.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    scrollBar_ = new OverlayScrollBar(scroll_, [this] { return env_.reducedMotion(); });
    applyScrollStyle();
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("panelContent"));
    content_->setAutoFillBackground(false);
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(12, 0, 12, 0);
    contentLayout->setSpacing(12);

    accountsCard_ = new PanelCard(env_);
    accountsCard_->setObjectName(QStringLiteral("accountsCard"));
    accountsLayout_ = new QVBoxLayout(accountsCard_);
    accountsLayout_->setContentsMargins(0, 0, 0, 0);
    accountsLayout_->setSpacing(0);
    // The rows follow what comes before them in the Tab order and for the screen reader.
    rowsOrder_ = std::make_unique<DrawnOrder>(accountsCard_);
    contentLayout->addWidget(accountsCard_);

    // The empty state invites the user to connect an account.
    emptyState_ = new QWidget;
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    emptyState_->setFixedHeight(220);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setAlignment(Qt::AlignCenter);
    empty->addWidget(PanelText::symbol(env_, "person.crop.circle", 36, ThemeColor::secondaryText), 0, Qt::AlignCenter);
    auto* emptyTitle = PanelText::label(env_, qs(localized("No accounts connected", env_.locale)), 15, QFont::DemiBold,
                                        ThemeColor::primaryText);
    emptyTitle->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyTitle);
    auto* emptyText =
        PanelText::label(env_, qs(localized("Connect your AI accounts to see their usage in one place.", env_.locale)),
                         12, QFont::Normal, ThemeColor::secondaryText);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    empty->addWidget(emptyText);
    auto* connectButton = MenuBarButton::pill(env_, qs(localized("Connect Account", env_.locale)));
    connectButton->setObjectName(QStringLiteral("connectAccount"));
    // The connect sheet is requested before the main window opens. openMainWindow also closes the
    // panel, with or without a model.
    connect(connectButton, &QAbstractButton::clicked, this, [this] {
        if (env_.model) env_.model->presentConnectSheet(UsageProvider::codex);
        openMainWindow();
    });
    empty->addWidget(connectButton, 0, Qt::AlignCenter);
    contentLayout->addWidget(emptyState_);

    // The two tokens cards, each on its own rounded surface.
    tokensTodaySlot_ = new PanelCard(env_);
    tokensTodaySlot_->setObjectName(QStringLiteral("tokensTodaySlot"));
    new QVBoxLayout(tokensTodaySlot_);
    tokensTodaySlot_->layout()->setContentsMargins(16, 16, 16, 16);
    // Both slots stay hidden until updateTokenCards finds a profile to show.
    tokensTodaySlot_->hide();
    costTrendSlot_ = new PanelCard(env_);
    costTrendSlot_->setObjectName(QStringLiteral("costTrendSlot"));
    new QVBoxLayout(costTrendSlot_);
    costTrendSlot_->layout()->setContentsMargins(16, 16, 16, 16);
    costTrendSlot_->hide();
    makeTokenCards();
    contentLayout->addWidget(tokensTodaySlot_);
    contentLayout->addWidget(costTrendSlot_);
    contentLayout->addStretch(1);
    scroll_->setWidget(content_);
    root->addWidget(scroll_);
    // Widgets that size themselves once polished ask for a new layout; the panel's height follows.
    content_->installEventFilter(this);

    // The first callback supplies a new height limit, the second runs at each Show event. An
    // opening refreshes the active token profile every time, but the accounts only when
    // refreshIfStale finds them due.
    spacing_ = new MenuBarPanelSpacing(
        this,
        [this](double available) {
            maximumPanelHeight_ = available;
            relayout();
        },
        [this] {
            refreshIfStale();
            if (auto* store = activeTokensProfile()) store->refresh();
            Q_EMIT opened();
        });

    if (env_.modelChanges)
        connect(env_.modelChanges, &CoreChangeBridge::changed, this, [this] {
            // rebuildAccounts may return early without a relayout, for instance when no row
            // changed; updateTokenCards ends with one in any case.
            rebuildAccounts();
            updateToolbar();
            updateTokenCards();
        });
    if (env_.standardPreferences) {
        connect(env_.standardPreferences, &PreferencesBridge::keyChanged, this, [this](const QString& key) {
            // A change made through setExpanded has already been applied to the card; this also
            // catches a change of the preference made elsewhere.
            if (key == QLatin1String(kMenuBarTodayExpandedKey)) todayCard_->syncExpansion(true);
            if (key == QLatin1String(kMenuBarCostTrendExpandedKey)) costTrend_->syncExpansion(true);
            relayout();
        });
    }
    if (env_.catalogChanges)
        connect(env_.catalogChanges, &CoreChangeBridge::changed, this, [this] { rebuildAccounts(); });
    if (env_.sharedPreferences) {
        connect(env_.sharedPreferences, &PreferencesBridge::keyChanged, this, [this](const QString& key) {
            if (key != QLatin1String(kUsageDisplayPreferenceKey)) return;
            // The rows are refreshed directly, since the connections themselves have not changed.
            // Their order is followed again from item 0 because every row was refreshed.
            for (auto& [id, row] : rows_) row->refresh();
            followRowOrder(0);
            relayout();
        });
    }
    if (env_.model) {
        // A newly linked user name loads its profile while the panel is open.
        const auto follow = [this](TokensProfileStore* store, int property) {
            updateToolbar();
            updateTokenCards();
            if (property == static_cast<int>(TokensProfileStore::Property::username) && isVisible() &&
                store == activeTokensProfile()) {
                store->refresh();
            }
        };
        if (env_.tokensProfileChanges) {
            connect(env_.tokensProfileChanges, &CoreChangeBridge::changed, this,
                    [this, follow](int property) { follow(&env_.model->tokensProfile(), property); });
        }
        if (env_.demoTokensProfileChanges) {
            connect(env_.demoTokensProfileChanges, &CoreChangeBridge::changed, this,
                    [this, follow](int property) { follow(&env_.model->demoTokensProfile(), property); });
        }
    }
    if (updater_) {
        // The view owns this bridge to the updater's change notifications, so the bridge goes away
        // with the view.
        updaterChanges_ = std::make_unique<CoreChangeBridge>(updater_->changed);
        connect(updaterChanges_.get(), &CoreChangeBridge::changed, this, [this] { updateToolbar(); });
    }
    if (env_.appearance)
        connect(env_.appearance, &AppearanceService::changed, this, [this] {
            // Colours are taken when the widgets are made.
            for (auto& [id, row] : rows_) row->refresh();
            followRowOrder(0);
            applyScrollStyle();
            // Rows can refresh in place, but the token cards are replaced. The new cards are
            // empty, so updateTokenCards has to follow.
            makeTokenCards();
            updateTokenCards();
            update();
        });

    // The first call passes the hidden-panel check because layoutInitialised_ is still false, so
    // the rows exist even before the panel is first shown.
    rebuildAccounts();
    updateToolbar();
    updateTokenCards();
}

MenuBarView::~MenuBarView() = default;

// A card counts as expanded when there is no preference store or the key has never been set.
bool MenuBarView::expanded(const char* key) const {
    const auto* bridge = env_.standardPreferences;
    if (!bridge || !bridge->suite()) return true;
    return bridge->suite()->boolean(key).value_or(true);
}

void MenuBarView::setExpanded(const char* key, bool value) {
    const auto* bridge = env_.standardPreferences;
    if (bridge && bridge->suite()) {
        // Named so that it lives until the end of the block; an unnamed temporary would be gone
        // before the write.
        const UserChanges::Scope setting;
        bridge->suite()->setBoolean(key, value);
    }
    // The bridge announces the change later; the card follows at once.
    if (std::string_view(key) == kMenuBarTodayExpandedKey)
        todayCard_->syncExpansion(true);
    else
        costTrend_->syncExpansion(true);
    relayout();
}

// Replaces both cards, for the first build and after a change of appearance. The old ones are
// deleted at once, so this must not be called from a handler of their own signals. Expanded state
// and receipt progress survive, as the first lives in the preferences and the second in
// preparingReceipt_. The new cards show no figures until updateTokenCards runs.
void MenuBarView::makeTokenCards() {
    const auto cardExpansion = [this](const char* key) {
        return MenuBarCardExpansion{[this, key] { return expanded(key); },
                                    [this, key](bool value) { setExpanded(key, value); }};
    };
    // Deleting null does nothing, which covers the first call; a deleted card also leaves its
    // slot's layout.
    delete todayCard_;
    delete costTrend_;
    todayCard_ =
        new MenuBarTokensTodayCard(env_, cardExpansion(kMenuBarTodayExpandedKey), [this] { printTodayReceipt(); });
    todayCard_->setPreparingReceipt(preparingReceipt_);
    tokensTodaySlot_->layout()->addWidget(todayCard_);
    costTrend_ = new MenuBarCostTrend(env_, cardExpansion(kMenuBarCostTrendExpandedKey));
    costTrendSlot_->layout()->addWidget(costTrend_);
    // A card opening or closing resizes the panel at each step of its own, not a few turns later.
    const auto follow = [this](QWidget* slot) {
        return [this, slot] {
            // Brings the slot's layout up to date first, so relayout measures the card at its
            // present step and not at the previous one.
            slot->layout()->activate();
            relayout();
        };
    };
    connect(todayCard_, &MenuBarTokensTodayCard::heightChanging, this, follow(tokensTodaySlot_));
    connect(costTrend_, &MenuBarCostTrend::heightChanging, this, follow(costTrendSlot_));
}

// The store may be null; it is dereferenced only once hasVisibleProfile has confirmed both the
// store and its profile. Without a visible profile the cards keep their last figures behind the
// hidden slots.
void MenuBarView::updateTokenCards() {
    const auto* store = activeTokensProfile();
    const bool shows = hasVisibleProfile();
    if (shows) {
        todayCard_->setProfile(*store->profile());
        costTrend_->setProfile(*store->profile());
    }
    tokensTodaySlot_->setVisible(shows);
    costTrendSlot_->setVisible(shows);
    relayout();
}

// Starts one receipt at a time: the flag blocks further requests until the printer's callback
// clears it. The view keeps the flag itself, so a card made in the meantime by makeTokenCards
// still shows the spinner.
void MenuBarView::printTodayReceipt() {
    const auto* store = activeTokensProfile();
    if (preparingReceipt_ || !store || !store->profile()) return;
    const std::string today = tokensLocalDayKey(env_.now(), env_.timeZone);
    preparingReceipt_ = true;
    todayCard_->setPreparingReceipt(true);
    auto* printer = env_.receiptPrinter ? env_.receiptPrinter : &TokensReceiptPrinter::immediate();
    // The view may be destroyed before the printer is done; the guarded pointer then reads as null
    // and the callback does nothing.
    QPointer<MenuBarView> self(this);
    // The day's insights take a while on a long profile: the printer makes the request off the GUI
    // thread, from the store's shared profile, which never changes.
    printer->printFrom([profile = store->profile(), today,
                        now = env_.now()] { return TokensReceiptRequest::day(*profile, today, now); },
                       [self] {
                           if (!self) return;
                           self->preparingReceipt_ = false;
                           self->todayCard_->setPreparingReceipt(false);
                       });
}

// Puts the notice in a holder that becomes its parent, so deleting the holder also deletes the
// notice before it. The panel therefore owns a notice once it is passed in. Null removes the
// current notice, and passing the same one again changes nothing.
void MenuBarView::setNotice(QWidget* notice) {
    if (notice_ == notice) return;
    delete noticeHolder_;
    noticeHolder_ = nullptr;
    notice_ = notice;
    if (notice_) {
        // Placed like the cards below it: in from the panel's sides, a card's gap above the list.
        noticeHolder_ = new QWidget;
        noticeHolder_->setObjectName(QStringLiteral("noticeHolder"));
        auto* holder = new QVBoxLayout(noticeHolder_);
        holder->setContentsMargins(12, 0, 12, 12);
        holder->addWidget(notice_);
        // Asks isHidden rather than isVisible: while the panel is closed, isVisible is false even
        // for a notice that is meant to show.
        noticeHolder_->setVisible(!notice_->isHidden());
        auto* root = static_cast<QVBoxLayout*>(layout());
        // Right after the toolbar and outside the scroll area, so the notice stays in place while
        // the list scrolls.
        root->insertWidget(root->indexOf(toolbar_) + 1, noticeHolder_);
        // Shown, hidden or worded anew while the panel is open: the panel grows or shrinks with it.
        notice_->installEventFilter(this);
    }
    relayout();
}

// Sets the colour into the style sheet as text, so it must be applied again when the appearance
// changes. HexArgb keeps the transparency: an alpha of 0.45 becomes the leading 73 in #73rrggbb.
void MenuBarView::applyScrollStyle() {
    // A slim scroller over the list's edge that shows while scrolling, in the appearance's colours.
    QColor knob = env_.color(ThemeColor::secondaryText);
    knob.setAlphaF(0.45);
    scrollBar_->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { width: 6px; background: transparent; margin: 2px 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(knob.name(QColor::HexArgb)));
}

// Builds the row from left to right, with a stretch that pushes the round buttons to the right
// edge. Which of them show is left to updateToolbar.
void MenuBarView::buildToolbar() {
    toolbar_ = new QWidget;
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    auto* bar = new QHBoxLayout(toolbar_);
    bar->setContentsMargins(14, 0, 14, 12);

    auto* open = new QToolButton;
    open->setObjectName(QStringLiteral("openTallimo"));
    open->setAutoRaise(true);
    open->setText(QStringLiteral("Tallimo"));
    setLookIcon(open, env_.appearance, "arrow.up.right.square", 11, ThemeColor::secondaryText);
    open->setIconSize(QSize(11, 11));
    open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    open->setLayoutDirection(Qt::RightToLeft);  // the symbol follows the text
    open->setFont(Fonts::system(12, QFont::Medium));
    open->setAccessibleName(qs(localized("Open Tallimo", env_.locale)));
    open->setToolTip(qs(localized("Open Tallimo", env_.locale)));
    connect(open, &QToolButton::clicked, this, &MenuBarView::openMainWindow);
    bar->addWidget(open);
    bar->addStretch(1);

    usageButton_ = iconButton(env_, "usage", "chart.line.uptrend.xyaxis", "Usage", "Usage");
    // The page is chosen before the main window opens, so the window comes up on it.
    connect(usageButton_, &QAbstractButton::clicked, this, [this] {
        if (env_.model) env_.model->showUsage();
        openMainWindow();
    });
    bar->addWidget(usageButton_);

    refreshButton_ = iconButton(env_, "refresh", "arrow.clockwise", "Refresh", "Refresh all accounts");
    connect(refreshButton_, &QAbstractButton::clicked, this, [this] {
        if (env_.model) env_.model->refresh(true);
    });
    bar->addWidget(refreshButton_);
    auto* indicator = new PanelProgressIndicator(env_, 14);
    indicator->setObjectName(QStringLiteral("refreshingIndicator"));
    indicator->setAccessibleName(qs(localized("Refreshing usage", env_.locale)));
    // Takes turns with the refresh button beside it: updateToolbar shows exactly one of the two.
    indicator->hide();
    refreshingIndicator_ = indicator;
    bar->addWidget(indicator);

    auto* quit = iconButton(env_, "quit", "power", "Quit Tallimo", "Quit Tallimo");
    connect(quit, &QAbstractButton::clicked, this, [this] {
        if (actions_.quit) actions_.quit();
    });
    bar->addWidget(quit);

    // Over the toolbar's top centre while an update waits.
    updateButton_ = MenuBarButton::pill(env_, qs(localized("Update available", env_.locale)), false, toolbar_);
    updateButton_->setObjectName(QStringLiteral("updateAvailable"));
    updateButton_->setToolTip(qs(localized("Install the latest version of Tallimo", env_.locale)));
    connect(updateButton_, &QAbstractButton::clicked, this, [this] {
        // The check runs only if the updater accepts one at this moment; the panel closes either
        // way.
        if (updater_ && updater_->canCheckForUpdates()) updater_->runManualCheck();
        close();
    });
    updateButton_->hide();
}

// Derives the toolbar's whole state from model, profile and updater, so any change handler may
// call it at any time. Refreshing by hand is off without a model, during a refresh and in demo
// mode.
void MenuBarView::updateToolbar() {
    auto* model = env_.model;
    const bool refreshing = model && model->isRefreshing();
    usageButton_->setVisible(hasVisibleProfile());
    refreshButton_->setVisible(!refreshing);
    refreshingIndicator_->setVisible(refreshing);
    refreshButton_->setEnabled(model && !refreshing && !model->isDemoMode());
    const bool updateWaits = updater_ && updater_->availableVersion().has_value();
    updateButton_->setVisible(updateWaits);
    if (updateWaits) {
        // The size must be right before the button can be centred: a button 120 wide in a panel
        // 360 wide would start at (360 - 120) / 2 = 120. Raising it keeps it above its siblings.
        updateButton_->adjustSize();
        updateButton_->move((PanelGeometry::kWidth - updateButton_->width()) / 2, 0);
        updateButton_->raise();
    }
}

// Null without a model, so callers must check the result. Otherwise demo mode decides which of the
// model's two stores is in use.
TokensProfileStore* MenuBarView::activeTokensProfile() const {
    if (!env_.model) return nullptr;
    return env_.model->isDemoMode() ? &env_.model->demoTokensProfile() : &env_.model->tokensProfile();
}

// Gates the usage button and both token cards: there must be a store with a loaded profile, and
// the profile must not be banned.
bool MenuBarView::hasVisibleProfile() const {
    const auto* store = activeTokensProfile();
    return store && store->profile() && !store->profile()->isBanned;
}

// Brings the rows in line with the library while reusing as many as possible. Rows still wanted
// move from rows_ to kept, so what remains in rows_ belongs to connections that are gone. A row
// gets new data only if its record, its selection or its snapshot differs, and the layout is
// rebuilt only if the sequence of ids differs. With evenHidden set it also runs for a closed
// panel, which openBeside needs in order to measure the rows.
void MenuBarView::rebuildAccounts(bool evenHidden) {
    // A closed panel follows nothing: its rows are made again, once, when it opens (or is asked
    // for them). Every change would otherwise go through the whole library behind a closed panel.
    if (!evenHidden && layoutInitialised_ && !isVisible()) {
        accountsStale_ = true;
        return;
    }
    accountsStale_ = false;
    // Static, because library may refer to it; all branches below yield references, so no list is
    // copied.
    static const std::vector<AccountConnectionRecord> none;
    std::optional<Uuid> menuBarID;
    if (auto* model = env_.model) {
        if (const auto shown = model->menuBarConnection()) menuBarID = shown->id;
    }
    // Read in place: a copy of the library for each change would cost what the library costs.
    const auto& library = !env_.model                ? none
                          : env_.model->isDemoMode() ? ConnectionCatalog::demoConnections()
                                                     : env_.model->catalog().libraryConnections();
    // Points into the library's own records, so these pointers serve only within this call.
    // Records of unsupported providers are left out and get no row.
    std::vector<const AccountConnectionRecord*> connections;
    connections.reserve(library.size());
    for (const auto& record : library) {
        if (AccountConnectionRecord::isSupportedProvider(record.providerRaw)) connections.push_back(&record);
    }

    // Most changes are one connection's refresh: its row alone is made again, and the rows are laid
    // out again only when the set or the order of the connections changed.
    bool changed = false;
    // The first row made or made again: a row's parts are made anew with its data.
    std::size_t firstMade = connections.size();
    std::map<Uuid, MenuBarAccountRow*> kept;
    std::vector<Uuid> order;
    order.reserve(connections.size());
    for (const auto* record : connections) {
        const std::size_t index = order.size();
        const auto& connection = *record;
        // Without a menu bar connection the optional is empty and equals no id, so no row is
        // selected.
        const bool selected = menuBarID == connection.id;
        MenuBarAccountRow* row = nullptr;
        // Taking the row out of rows_ marks it as still in use; the loop after this one removes
        // whatever was left behind.
        if (const auto it = rows_.find(connection.id); it != rows_.end()) {
            row = it->second;
            rows_.erase(it);
            const auto& shown = row->data();
            // Compared before anything is copied: most rows show what they showed.
            if (!(shown.connection == connection && shown.isSelected == selected)) {
                row->setData({connection, ConnectionDisplaySnapshot::snapshot(*env_.model, connection), selected});
                changed = true;
                firstMade = std::min(firstMade, index);
            } else if (auto snapshot = ConnectionDisplaySnapshot::snapshot(*env_.model, connection);
                       !(shown.snapshot == snapshot)) {
                row->setData({connection, std::move(snapshot), selected});
                changed = true;
                firstMade = std::min(firstMade, index);
            }
        } else {
            // The callbacks outlive this call, so they capture a copy of the id and not the record
            // it came from.
            const auto id = connection.id;
            // A new row needs no mark in changed or firstMade: its id makes the order differ from
            // rowOrder_, which leads to a full layout below.
            row = new MenuBarAccountRow(
                env_, {connection, ConnectionDisplaySnapshot::snapshot(*env_.model, connection), selected},
                [this, id] {
                    if (!env_.model) return;
                    const UserChanges::Scope choice;
                    env_.model->setMenuBarConnectionID(id);
                },
                [this, id] {
                    if (env_.model) env_.model->showAccount(id);
                    openMainWindow();
                });
        }
        kept.emplace(connection.id, row);
        order.push_back(connection.id);
    }
    for (auto& [id, row] : rows_) {
        // Hidden at once so it disappears now, but deleted later, in case the change came from a
        // click on this very row.
        row->hide();
        row->deleteLater();
    }
    rows_ = std::move(kept);
    // Compares ids in sequence, so an added, removed or moved connection counts as a new layout,
    // while changed data alone does not.
    const bool laidOut = layoutInitialised_ && order == rowOrder_;
    if (laidOut && !changed) return;

    if (!laidOut) {
        // Lay the rows out again in the connections' order, a hairline between two of them.
        for (auto* line : separators_) {
            line->hide();
            line->deleteLater();
        }
        separators_.clear();
        while (accountsLayout_->count() > 0) delete accountsLayout_->takeAt(0);
        // Gives 2n - 1 items for n rows: three rows and two hairlines make five. No hairline
        // follows the last row, so none touches the card's lower edge.
        for (std::size_t i = 0; i < connections.size(); ++i) {
            accountsLayout_->addWidget(rows_.at(connections[i]->id));
            if (i + 1 < connections.size()) {
                auto* line = separator(env_);
                separators_.push_back(line);
                accountsLayout_->addWidget(line);
            }
        }
        rowOrder_ = std::move(order);
        layoutInitialised_ = true;
        // The accounts card and the empty state exclude each other. This is settled only here
        // because the list cannot become empty or stop being so without its order changing.
        accountsCard_->setVisible(!connections.empty());
        emptyState_->setVisible(connections.empty());
        // Rows and hairlines went into the layout anew.
        firstMade = 0;
    }
    // A row and its hairline after it are two items of the layout.
    if (firstMade < connections.size()) followRowOrder(2 * firstMade);
    relayout();
}

// The start is an index into layout items, not rows: as hairlines sit between the rows, the row at
// index 3 is item 6. Items before it keep the order already set for them.
void MenuBarView::followRowOrder(std::size_t from) {
    rowsOrder_->follow(
        static_cast<std::size_t>(accountsLayout_->count()),
        [this](std::size_t i) { return accountsLayout_->itemAt(static_cast<int>(i))->widget(); }, from);
}

// Makes stale rows first, so callers get the current ones even from a closed panel. That changes
// the view, hence the const_cast. Hairlines share the layout and are skipped by the failed cast.
std::vector<MenuBarAccountRow*> MenuBarView::accountRows() const {
    if (accountsStale_) const_cast<MenuBarView*>(this)->catchUpAccounts();
    std::vector<MenuBarAccountRow*> rows;
    for (int i = 0; i < accountsLayout_->count(); ++i) {
        if (auto* row = qobject_cast<MenuBarAccountRow*>(accountsLayout_->itemAt(i)->widget())) rows.push_back(row);
    }
    return rows;
}

int MenuBarView::scrollAreaHeight() const { return scroll_->height(); }

// Measures the content, limits the scroll area to the room left under toolbar and notice, and
// gives the window the resulting height. A hidden panel is only resized, as openBeside places it
// afterwards. A visible one whose height changes is also moved, so that it grows away from its
// icon and stays on the screen. Much of this class ends in a call to this method, and repeating it
// without changes keeps the same height.
void MenuBarView::relayout() {
    const int width = static_cast<int>(PanelGeometry::kWidth);
    // Polished widgets know their real sizes (fonts, styles); measure those.
    ensurePolished();
    // The layout has to take in recent changes of its widgets before its size is asked for.
    content_->layout()->activate();
    const int innerWidth = width;
    const double contentHeight = content_->layout()->hasHeightForWidth()
                                     ? content_->layout()->totalHeightForWidth(innerWidth)
                                     : content_->layout()->totalSizeHint().height();
    // Never squeezed below what it needs: a taller list scrolls instead.
    content_->setMinimumHeight(static_cast<int>(std::ceil(contentHeight)));
    // The notice stands above the list with the toolbar: the list scrolls in what is left.
    const double noticeHeight = noticeHolder_ && !noticeHolder_->isHidden()
                                    ? (noticeHolder_->hasHeightForWidth() ? noticeHolder_->heightForWidth(width)
                                                                          : noticeHolder_->sizeHint().height())
                                    : 0;
    const double toolbarHeight = toolbar_->sizeHint().height() + noticeHeight;
    // Once the panel has been opened at an anchor, the smaller of two limits counts: the height
    // the screen allows and the room beside the icon.
    const double limit = roomBesideAnchor_ ? std::min(maximumPanelHeight_, *roomBesideAnchor_) : maximumPanelHeight_;
    const double scrollHeight = PanelGeometry::scrollAreaHeight(contentHeight, limit, toolbarHeight);
    scroll_->setFixedHeight(static_cast<int>(std::ceil(scrollHeight)));
    // Uses the scroll height rounded up, exactly as set above, so the window has room for it:
    // 412.3 counts as 413 in both places.
    const int panelHeight =
        static_cast<int>(std::ceil(PanelGeometry::panelHeight(toolbarHeight, std::ceil(scrollHeight))));
    if (!isVisible() || panelHeight == height()) {
        setFixedSize(width, panelHeight);
        return;
    }
    // An open panel grows and shrinks (a card opening, say) away from its tray icon: the edge that
    // faces the icon stays where it is, and the window moves and resizes in one step.
    QRect frame = geometry();
    if (hangsAbove_)
        frame.setTop(frame.bottom() + 1 - panelHeight);
    else
        frame.setHeight(panelHeight);
    if (auto* shown = screen()) {
        if (const auto top = clampedPanelTop(frame, shown->availableGeometry())) frame.moveTop(*top);
    }
    // The previous setFixedSize still pins the old height, and setGeometry would be held to it.
    // The limits are opened for the change and closed again after it.
    setMinimumSize(width, 0);
    setMaximumSize(width, QWIDGETSIZE_MAX);
    setGeometry(frame);
    setFixedSize(frame.size());
}

// Each step needs the one before: the limits come first, then the rows, then relayout sets the
// size, and only then can placement use width and height. Showing comes last, so the panel appears
// in its final place. If no screen is found, it is shown where it is.
void MenuBarView::openBeside(const QRect& anchor) {
    // Gives null when the anchor's centre lies on no screen, for example with an empty or outdated
    // rectangle; the primary screen is used then.
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        const PanelRect anchorRect = panelRect(anchor);
        const PanelRect areaRect = panelRect(area);
        // Frameless: the window has no chrome of its own.
        maximumPanelHeight_ = PanelGeometry::availableHeight(area.height(), 0, 0);
        // Kept as a member, so later relayouts of the open panel respect the same room.
        roomBesideAnchor_ = PanelGeometry::roomBeside(anchorRect, areaRect);
        catchUpAccounts();
        relayout();
        const auto point = PanelGeometry::placement(width(), height(), anchorRect, areaRect);
        move(static_cast<int>(std::lround(point.x)), static_cast<int>(std::lround(point.y)));
        // Compares the vertical centres of panel and anchor. A panel at y 600 with height 400 has
        // its centre at 800; for an anchor centred at 1065 it hangs above, so relayout holds its
        // bottom edge still.
        hangsAbove_ = point.y + height() / 2.0 < anchorRect.y + anchorRect.height / 2;
    }
    show();
    raise();
    activateWindow();
}

void MenuBarView::catchUpAccounts() {
    // Made now, hidden or not: the panel measures its rows before it shows.
    if (accountsStale_) rebuildAccounts(true);
}

// Leaves it to the geometry rules to judge by the time of the last refresh, so opening the panel
// again and again does not start a refresh each time.
void MenuBarView::refreshIfStale() {
    auto* model = env_.model;
    if (!model) return;
    if (!PanelGeometry::shouldRefreshOnOpen(model->lastRefresh(), env_.now())) return;
    model->refresh(false);
}

// Shared by the panel's ways into the main window. Callers choose what the window shows before
// calling this, and the panel closes even if no action was given.
void MenuBarView::openMainWindow() {
    if (actions_.openMainWindow) actions_.openMainWindow();
    close();
}

// Escape is handled here and goes no further; other keys get the default treatment.
void MenuBarView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void MenuBarView::mousePressEvent(QMouseEvent* event) {
    // A click on the tray icon while the panel is open only closes it, instead of closing and
    // reopening it at once.
    if (!rect().contains(event->position().toPoint()) &&
        trayIconGeometry_.contains(event->globalPosition().toPoint())) {
        // An open popup also receives presses made outside it, which is why the position can lie
        // beyond its own rectangle. The attribute must be set before the base class handles the
        // press, so Qt does not pass it on to what lies under the pointer.
        setAttribute(Qt::WA_NoMouseReplay);
    }
    QFrame::mousePressEvent(event);
}

void MenuBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset of half a pixel puts the centre of the one-pixel outline on pixel centres, so the
    // line stays crisp and inside the window.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPanelCornerRadius, kPanelCornerRadius);
    // Without compositing the window's shape cuts the corners: what it keeps is opaque, or the
    // antialiased edge would show dark.
    if (!DesktopCompositing::shared().active()) painter.fillRect(rect(), env_.color(ThemeColor::windowBackground));
    painter.fillPath(path, env_.color(ThemeColor::windowBackground));
    painter.setPen(env_.color(ThemeColor::divider));
    painter.drawPath(path);
}

// Follows layout requests of the content and the notice, and the notice being shown or hidden.
// Events are only observed here and are passed on as usual.
bool MenuBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == notice_ && notice_ &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        // The ToParent events arrive even while the holder is hidden. A plain Show event would
        // not, since a child of a hidden parent does not become visible.
        noticeHolder_->setVisible(event->type() == QEvent::ShowToParent);
    }
    const bool resized = (watched == content_ && event->type() == QEvent::LayoutRequest) ||
                         (watched == notice_ && notice_ &&
                          (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ShowToParent ||
                           event->type() == QEvent::HideToParent));
    // One change often causes several layout requests; the flag folds them into a single relayout
    // in a later turn, outside the event now being handled.
    if (resized && !relayoutPending_) {
        relayoutPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the relayout, so a request that arises during it can queue
                // another pass.
                relayoutPending_ = false;
                relayout();
            },
            Qt::QueuedConnection);
    }
    return QFrame::eventFilter(watched, event);
}

// Tracks activation so the panel closes when it loses focus, and brings stale rows up to date on
// Show. Each event still reaches the base class afterwards.
bool MenuBarView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowActivate:
            // Remembers that the panel has had the focus; without this, a deactivation arriving
            // while it is still opening would close it at once.
            wasActive_ = true;
            break;
        case QEvent::WindowDeactivate:
            // Losing the focus to another window closes the panel (only once it had it).
            if (wasActive_ && isVisible()) close();
            wasActive_ = false;
            break;
        case QEvent::Hide:
            // Each opening starts without the focus mark, whatever way the previous one ended.
            wasActive_ = false;
            break;
        case QEvent::Show:
            // Shown other than through openBeside: the rows catch up before the first paint.
            catchUpAccounts();
            break;
        default:
            break;
    }
    return QFrame::event(event);
}

}  // namespace tallimo
