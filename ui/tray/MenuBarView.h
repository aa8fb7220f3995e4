#pragma once
// The tray panel: a frameless popup that opens beside the tray icon (or at the pointer when the
// tray tells no place). A toolbar (open the main window, the usage page, refresh every account,
// quit, and an update button when an update waits), then a scrolling list with one row per
// account, or an invitation to connect one, then the slots of the two tokens cards. It is 380 wide;
// its height follows its content but never exceeds what its screen can show. Opening it refreshes
// stale usage; Escape, a click elsewhere or losing the focus closes it.
#include <QFrame>
#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/app/catalog/Updater.h"
#include "core/platform/Uuid.h"
#include "ui/components/CoreChangeBridge.h"
#include "ui/components/ViewEnvironment.h"

class QLabel;
class QScrollArea;
class QAbstractButton;
class QVBoxLayout;

namespace tallimo {

class DrawnOrder;
class MenuBarAccountRow;
class MenuBarPanelSpacing;
class MenuBarTokensTodayCard;
class MenuBarCostTrend;
class OverlayScrollBar;
class TokensProfileStore;

/// The standard-preference keys of the token cards' expanded flags (both true by default).
inline constexpr const char* kMenuBarTodayExpandedKey = "menuBarTodayExpanded";
inline constexpr const char* kMenuBarCostTrendExpandedKey = "menuBarCostTrendExpanded";

class MenuBarView final : public QFrame {
    Q_OBJECT
public:
    struct Actions {
        /// Shows the main window ("accounts") and gives it the focus.
        std::function<void()> openMainWindow;
        /// Quits the application.
        std::function<void()> quit;
    };

    /// `updater` may be null (no update button then).
    MenuBarView(const ViewEnvironment& env, Updater* updater, Actions actions, QWidget* parent = nullptr);
    ~MenuBarView() override;

    /// Opens beside `anchor` (the tray icon's geometry, or a 1×1 rectangle at the pointer).
    void openBeside(const QRect& anchor);
    /// Where the tray icon is: a click there while the panel is open only closes it.
    void setTrayIconGeometry(const QRect& geometry) { trayIconGeometry_ = geometry; }
    /// A strip between the toolbar and the list that its owner shows and hides (a folder holding
    /// the user's changes, say); the panel takes it, and its height follows the strip's. Replaces
    /// the strip set before.
    void setNotice(QWidget* notice);
    QWidget* notice() const { return notice_; }

    /// The account rows, in order.
    std::vector<MenuBarAccountRow*> accountRows() const;
    /// The tokens cards' places: shown while a profile is loaded and not banned.
    QWidget* tokensTodaySlot() const { return tokensTodaySlot_; }
    QWidget* costTrendSlot() const { return costTrendSlot_; }
    MenuBarTokensTodayCard* tokensTodayCard() const { return todayCard_; }
    MenuBarCostTrend* costTrendCard() const { return costTrend_; }
    /// Whether today's receipt is being prepared.
    bool isPreparingReceipt() const { return preparingReceipt_; }
    /// The height the panel's content may take on its screen, as last reported.
    double maximumPanelHeight() const { return maximumPanelHeight_; }
    int scrollAreaHeight() const;

    /// Leaves for the main window: open it, give it the focus, close the panel.
    void openMainWindow();

Q_SIGNALS:
    /// The panel opened (after it asked for a refresh when usage was stale).
    void opened();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildToolbar();
    void applyScrollStyle();
    /// Follows the connections; a hidden panel only notes that it must (unless `evenHidden`).
    void rebuildAccounts(bool evenHidden = false);
    /// Has Tab and the screen reader take the rows (and their hairlines) as the layout draws them,
    /// from its item `from` on.
    void followRowOrder(std::size_t from);
    /// Makes the rows a hidden panel put off.
    void catchUpAccounts();
    void updateToolbar();
    void relayout();
    void refreshIfStale();
    TokensProfileStore* activeTokensProfile() const;
    bool hasVisibleProfile() const;
    void makeTokenCards();
    void updateTokenCards();
    void printTodayReceipt();
    bool expanded(const char* key) const;
    void setExpanded(const char* key, bool value);

    const ViewEnvironment& env_;
    Updater* updater_;
    Actions actions_;
    QRect trayIconGeometry_;
    double maximumPanelHeight_ = 640;
    /// The room beside the anchor the panel last opened at (none: the whole screen).
    std::optional<double> roomBesideAnchor_;
    /// Whether the panel opened above its anchor: then its bottom edge stays put as it changes height.
    bool hangsAbove_ = false;
    bool wasActive_ = false;
    bool relayoutPending_ = false;

    QWidget* toolbar_ = nullptr;
    QWidget* notice_ = nullptr;
    QWidget* noticeHolder_ = nullptr;  // the notice's place, shown with it
    QAbstractButton* usageButton_ = nullptr;
    QAbstractButton* refreshButton_ = nullptr;
    QWidget* refreshingIndicator_ = nullptr;
    QAbstractButton* updateButton_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    OverlayScrollBar* scrollBar_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* accountsLayout_ = nullptr;
    QWidget* accountsCard_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* tokensTodaySlot_ = nullptr;
    QWidget* costTrendSlot_ = nullptr;
    MenuBarTokensTodayCard* todayCard_ = nullptr;
    MenuBarCostTrend* costTrend_ = nullptr;
    bool preparingReceipt_ = false;
    std::map<Uuid, MenuBarAccountRow*> rows_;
    std::vector<QWidget*> separators_;
    // The connections in the order their rows are laid out, once they have been.
    std::vector<Uuid> rowOrder_;
    bool layoutInitialised_ = false;
    // Changes came while the panel was hidden: its rows wait for it to open.
    bool accountsStale_ = false;
    MenuBarPanelSpacing* spacing_ = nullptr;
    std::unique_ptr<CoreChangeBridge> updaterChanges_;
    std::unique_ptr<DrawnOrder> rowsOrder_;
};

}  // namespace tallimo
