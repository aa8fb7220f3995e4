#pragma once
// The scrolling content of the overview: the summary and one card per shown connection (the demo
// connections in demo mode), rebuilt from the model and the catalog whenever either changes, when
// the used-or-remaining choice changes and on the shared minute tick. At most one card is open; an
// opened card is scrolled into view. Cards are kept by connection, so their own state survives.
#include <QScrollArea>

#include <map>
#include <optional>
#include <vector>

#include "core/app/presentation/QuotaAccount.h"
#include "core/platform/Uuid.h"
#include "ui/overview/QuotaCardActions.h"

class QVBoxLayout;

namespace tallimo {

struct ViewEnvironment;
class QuotaCard;
class QuotaSummaryView;

class QuotaList final : public QScrollArea {
    Q_OBJECT
public:
    /// `expandedID` is the open card's identity, owned by the caller so it outlives the page; null
    /// keeps it in the list. With a `firstScreenHeight`, the list first makes only the cards that
    /// fill that height, and the others once it has been painted (or asked for its cards): a window
    /// shown at start then waits for no card that could not be seen in it. 0 makes all at once.
    QuotaList(const ViewEnvironment& environment, QuotaCardActions actions, std::optional<Uuid>* expandedID = nullptr,
              int firstScreenHeight = 0, QWidget* parent = nullptr);

    /// The connections shown: the demo connections in demo mode, else the catalog's.
    static std::vector<QuotaAccount> accounts(const ViewEnvironment& environment);

    /// Opens the card of `id`, or closes it when it is the open one.
    void toggleExpansion(const Uuid& id);
    const std::optional<Uuid>& expandedID() const { return *expandedID_; }

    /// Builds the accounts again and updates the summary and the cards (at the clock's now).
    void reload();
    /// Updates the summary and the cards for the clock's now, with the accounts as they are: a
    /// new minute changes only what is counted from now, never the accounts or their order. A
    /// hidden list (the window closed to the tray) waits, and does it when it shows again.
    void retime();

    QuotaSummaryView* summaryView() const { return summary_; }
    /// The cards in list order.
    std::vector<QuotaCard*> cards() const;
    QuotaCard* card(const Uuid& id) const;

Q_SIGNALS:
    void expandedIDChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Makes the cards the first screen left out.
    void makeRemainingCards() const;

    const ViewEnvironment& environment_;
    QuotaCardActions actions_;
    std::optional<Uuid> ownExpandedID_;
    std::optional<Uuid>* expandedID_;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    QuotaSummaryView* summary_ = nullptr;
    std::vector<QuotaAccount> accounts_;
    std::vector<Uuid> order_;
    std::map<Uuid, QuotaCard*> cards_;
    bool retimeWhenShown_ = false;
    int firstScreenHeight_ = 0;
    // The first screen's cards are made and the others not yet.
    mutable bool cardsRemain_ = false;
};

}  // namespace tallimo
