#pragma once
// One account on the quota overview: a header with the service, the name, the plan and the most
// pressing figure, the prominent lane, and — while expanded — the other lanes, the failure with
// "Try Again", the details and a footer with the update time, reset credits and the account menu.
// The card is updated in place from a QuotaAccount; it keeps only whether its details are open.
// The open card's parts, the parts only some states show, and the account menu are made on first
// need. The open part grows and fades in (and back) and a changed figure rolls, unless reduced
// motion is asked for.
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/presentation/QuotaCardModel.h"
#include "core/app/presentation/QuotaLaneModel.h"
#include "ui/components/Theme.h"
#include "ui/overview/OverviewLabels.h"
#include "ui/overview/QuotaCardActions.h"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

namespace tallimo {

struct ViewEnvironment;
class QuotaLane;
class QuotaDetails;
class PlanBadge;
class MenuBarResetCredits;
class RollingNumberLabel;
class SymbolView;

class QuotaCard final : public QWidget {
    Q_OBJECT
public:
    QuotaCard(const ViewEnvironment& environment, QuotaCardActions actions, QWidget* parent = nullptr);
    ~QuotaCard() override;

    /// The most characters of a connection's name the card lays out (more never fit its width).
    static constexpr qsizetype kShownNameLength = 256;
    /// The record as the overview holds it: its name cut to the beginning a card shows (a name may
    /// be tens of kilobytes, and the overview holds a record per card). What acts on the record
    /// (the account menu) takes the whole one from the catalog.
    static AccountConnectionRecord heldRecord(const AccountConnectionRecord& record);
    /// Whether `held` is heldRecord(record), without making it.
    static bool holds(const AccountConnectionRecord& held, const AccountConnectionRecord& record);

    /// Shows `account` as judged at `now`.
    void setAccount(const QuotaAccount& account, Date now, bool isExpanded);
    /// Takes the colours of the current look, in place: what it shows, its open part and its focus
    /// stay as they are.
    void applyLook();
    const QuotaAccount& account() const { return account_; }
    /// The moment the card's relative times ("in 3h", "Updated 5 minutes ago") were counted from.
    Date shownAt() const { return now_; }
    const QuotaCardModel& model() const { return model_; }
    bool isExpanded() const { return expanded_; }
    bool isHovered() const { return hovered_; }
    /// The height the card will have once its open part has come to rest, as its width now gives it:
    /// what a scroll to an opening card aims at.
    int settledHeight() const;
    /// The card's Tab stops in the order Tab takes them: the header, then what the open part shows
    /// (made when the card first opens), top to bottom.
    std::vector<QWidget*> tabStops() const;
    /// The account menu (also the context menu), for the menu button and tests; made on first use.
    QMenu* accountMenu();

    /// Called when the header is clicked; the list then opens or closes this card.
    std::function<void()> onToggle;

    /// "Try Again": refreshes this one connection through the catalog; the outcome comes back as a
    /// new account. Nothing in demo mode or while a refresh runs.
    void retryRefresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    /// Brings the whole card, which the header's focus ring goes round, into its list's view.
    void revealRing(Qt::FocusReason reason);
    /// A plain-text label in the look's `role` colour, coloured again by applyLook(). Made in its
    /// parent: a widget made without one is a window until placed, and keeps a window's extra data.
    QLabel* label(const std::string& text, const QFont& font, ThemeColor role, QWidget* parent = nullptr);
    void makeFigure();
    void showProminentLane(bool shown);
    void showBusy(bool shown);
    void showNoData(bool shown);
    void showFailureLine(bool shown);
    void buildExpandedSection();
    /// Puts the open part's Tab stops right after the header's.
    void orderTabStops();
    /// Fills the widgets, unless the account is unchanged and they would be filled the same.
    void refresh(bool accountChanged);
    void refreshExpandedSection();
    void applyMenuEnabled();
    void updateFigure();
    void updateProminentLane();
    void updateOtherLanes();
    void updateDecoration();
    void runAction(QuotaAccountAction action);

    const ViewEnvironment& environment_;
    QuotaCardActions actions_;
    QuotaAccount account_;
    QuotaCardModel model_;
    // With the account and the model, everything the widgets were last filled from; a refresh that
    // would fill them the same (a minute tick over a card with no time in it) leaves them alone.
    struct Shown {
        UsageDisplayPreference display;
        bool expanded;
        std::vector<QuotaLaneModel> lanes;  // the prominent lane first, when there is one
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> shown_;
    Date now_{};
    bool expanded_ = false;
    bool hovered_ = false;
    bool hasAccount_ = false;

    QWidget* header_ = nullptr;
    QVBoxLayout* headerColumn_ = nullptr;
    QHBoxLayout* headerRow_ = nullptr;
    QHBoxLayout* nameRow_ = nullptr;
    QWidget* icon_ = nullptr;
    QLabel* name_ = nullptr;
    PlanBadge* plan_ = nullptr;
    QWidget* figure_ = nullptr;
    RollingNumberLabel* figureValue_ = nullptr;
    QLabel* figureCaption_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QuotaLane* prominent_ = nullptr;
    QLabel* noData_ = nullptr;
    QWidget* failureLine_ = nullptr;
    SymbolView* failureSymbol_ = nullptr;
    LookLabels looks_;
    QWidget* expandedSection_ = nullptr;
    QWidget* otherLanes_ = nullptr;
    QVBoxLayout* otherLanesLayout_ = nullptr;
    std::map<std::string, QuotaLane*> otherLaneById_;
    QWidget* balance_ = nullptr;
    QLabel* balanceText_ = nullptr;
    QWidget* failureBlock_ = nullptr;
    QLabel* failureMessage_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    QuotaDetails* details_ = nullptr;
    QLabel* updated_ = nullptr;
    MenuBarResetCredits* resetCredits_ = nullptr;
    QHBoxLayout* footer_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace tallimo
