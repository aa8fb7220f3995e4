#pragma once
// The scrolling content of the overview: the summary and one card per shown connection (the demo
// connections in demo mode), following the model and the catalog, the used-or-remaining choice and
// the shared minute tick. A catalog change updates only the cards whose record or snapshot changed
// (a refresh of 200 connections must not format 200 cards per answer; the catalog names the
// connection of each snapshot it sets, so no other is even compared; an update that changes more
// than a few cards away from the view gives them their accounts a slice at a time, the cards in view
// at once), lays the column out at most once a frame however many answers change a card's height
// (moving only the cards near the view; the others follow once the answers pause), and a hidden list
// (the window closed to the tray) does nothing until it shows again. At most one card is open; an
// opened card is scrolled into view. Cards are kept by connection, so their own state survives.
#include <QPointer>
#include <QScrollArea>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/app/presentation/QuotaAccount.h"
#include "core/app/presentation/QuotaSummary.h"
#include "core/platform/Date.h"
#include "core/platform/Signal.h"
#include "core/platform/Uuid.h"
#include "ui/overview/QuotaCardActions.h"

class QTimer;

namespace tallimo {

struct ViewEnvironment;
class DrawnOrder;
class QuotaColumnLayout;
class QuotaCard;
class QuotaSummaryView;
class ScrollReveal;

class QuotaList final : public QScrollArea {
    Q_OBJECT
public:
    /// `expandedID` is the open card's identity, owned by the caller so it outlives the page; null
    /// keeps it in the list. With a `firstScreenHeight`, the list first makes only the cards that
    /// fill that height, and the others once it has been painted (or asked for its cards): a window
    /// shown at start then waits for no card that could not be seen in it. Otherwise, and for the
    /// cards of a library that grows, the list makes cards a slice of time at a time.
    QuotaList(const ViewEnvironment& environment, QuotaCardActions actions, std::optional<Uuid>* expandedID = nullptr,
              int firstScreenHeight = 0, QWidget* parent = nullptr);
    ~QuotaList() override;

    /// The connections shown: the demo connections in demo mode, else the catalog's.
    static std::vector<QuotaAccount> accounts(const ViewEnvironment& environment);
    /// Whether accounts() has any, without making them.
    static bool hasAccounts(const ViewEnvironment& environment);

    /// Opens the card of `id`, or closes it when it is the open one.
    void toggleExpansion(const Uuid& id);
    const std::optional<Uuid>& expandedID() const { return *expandedID_; }
    /// Whether the list is still scrolling an opened card into view.
    bool isRevealing() const;
    /// Whether cards are still to be made, or to be given the accounts an update left them out of:
    /// the list fills in a slice at a time (or, with a first screen, once that has been painted),
    /// and cards away from the view follow a large update a slice at a time. Each step leaves the
    /// cards made in their places.
    bool isFilling() const { return cardsRemain_ || !owedCards_.empty(); }
    /// The most cards a slice of the filling makes, or of a large update gives their account, in
    /// one turn of the event loop (an update gives the cards in view theirs at once, and the others
    /// too when they are no more than kCardsAtOnce). A slice also ends after a few milliseconds,
    /// whatever it has done, and a turn that already had an update or a slice runs none.
    static constexpr std::size_t kCardsPerSlice = 24;
    static constexpr std::size_t kCardsAtOnce = 4;
    /// Has the next reload() (or showing) scroll to the open card even when it was open before: a
    /// link or a desktop widget's click shows its card wherever the list was left.
    void revealAgain() { revealedID_.reset(); }

    /// Builds every account again and updates the summary and every card (at the clock's now).
    void reload();
    /// Updates the summary and the cards for the clock's now, with the accounts as they are: a
    /// new minute changes only what is counted from now, never the accounts or their order. A
    /// hidden list (the window closed to the tray) waits, and does it when it shows again.
    void retime();

    /// The summary, brought up to date first (what a hidden list or the next frame owes it is done).
    QuotaSummaryView* summaryView() {
        catchUp();
        return summary_;
    }
    /// How many times a card was given an account since the list was made: what its updates cost.
    std::size_t cardUpdates() const { return cardUpdates_; }
    /// How many times an update or a step of the filling went through a card, made, placed or
    /// updated: what keeping the list costs, which must follow what changed, not the library.
    std::size_t cardVisits() const { return cardVisits_; }
    /// How many cards the minute went through, to find those in the viewport or to re-time them:
    /// what an idle minute costs, which must follow the cards in view, not the library.
    std::size_t minuteVisits() const { return minuteVisits_; }
    /// How many times a card was given a new place in the column, by the list or its layout:
    /// filling in N cards places about N, not every card made so far at each step.
    std::size_t cardPlacements() const;
    /// How many times the column was laid out whole: a refresh's answers lay it out at most once a
    /// frame (and at once only for a card in view), however many of them change a card's height.
    std::size_t columnLayouts() const;
    /// Whether the column waits for the next frame to be laid out after cards changed, or cards
    /// away from the view wait to be moved into their places.
    bool awaitsLayout() const;
    /// The cards in list order, each made and showing its account at the last minute: makes the
    /// cards not made yet and brings every card up to date.
    std::vector<QuotaCard*> cards();
    /// The card of `id`, showing its account at the last minute; null when there is none. Makes the
    /// cards not made yet and brings this one up to date.
    QuotaCard* card(const Uuid& id);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    /// The records and snapshots the accounts are made from.
    struct Source {
        std::vector<AccountConnectionRecord> connections;
        // The catalog's own library, when it is shown whole.
        const std::vector<AccountConnectionRecord>* catalogConnections = nullptr;
        std::map<Uuid, ConnectionUsageSnapshot> demoSnapshots;
        const std::map<Uuid, ConnectionUsageSnapshot>* catalogSnapshots = nullptr;
        const std::vector<AccountConnectionRecord>& records() const {
            return catalogConnections ? *catalogConnections : connections;
        }
        const std::map<Uuid, ConnectionUsageSnapshot>& snapshots() const {
            return catalogSnapshots ? *catalogSnapshots : demoSnapshots;
        }
    };
    static Source source(const ViewEnvironment& environment);

    /// Makes the cards the first screen left out.
    void makeRemainingCards();
    /// Has the next slice run soon (once the first screen has been painted, for its cards).
    void scheduleSlice();
    /// Gives cards left out of an update their account, or else makes more cards, for one slice,
    /// then lets the event loop turn before the next.
    void fillInSlice();
    /// Gives the cards an update left out their account: those in the viewport, then up to `others`
    /// of the rest, for a slice of time when `sliced`.
    void updateOwedCards(std::size_t others, bool sliced);
    /// Whether `card` is in the viewport.
    bool inView(const QuotaCard& card) const;
    /// Gives the cards that have come into the viewport what an update or the last minute left them
    /// out of.
    void catchUpSeenCards();
    /// Re-times the cards the last minute left out that are now in the viewport.
    void retimeSeenCards();
    /// The cards in the viewport, in list order. A column with every card in its place is ordered,
    /// and they are found by halving it; otherwise every card is looked at. The cards looked at
    /// count as the minute's visits `forMinute`.
    std::vector<QuotaCard*> seenCards(bool forMinute = true);
    /// Whether `card` shows a minute before the last.
    bool isStale(const QuotaCard& card) const;
    /// Has `card` count its times from the last minute.
    void retimeCard(QuotaCard& card);
    /// Follows a change now, or when the list shows if it is hidden.
    void follow(bool everything);
    /// Does what a hidden list put off (asking for its cards or summary does it too).
    void catchUp();
    /// Updates the summary and the cards whose account changed; with `everything`, all of them.
    void apply(bool everything);
    /// Gives the cards made of the accounts at `changed` (positions in accounts_) their account:
    /// those in view at once, and of the others a slice's worth now and the rest in later slices.
    void updateCards(const std::vector<std::size_t>& changed, Date now);
    /// Gives the cards made of the accounts at `changed` their account now; when `sliced`, only for
    /// a slice of time. How many, from the first, were given theirs.
    std::size_t giveAccounts(const std::vector<std::size_t>& changed, Date now, bool sliced);
    /// Makes the cards behind those made, for one slice of time when `sliced`, else all of them.
    void appendCards(bool sliced, Date now);
    QuotaCard* makeCard(const Uuid& id);
    /// Has Tab and the screen reader take the cards made in their list order, from position `from`.
    void followDrawnOrder(std::size_t from);
    /// Makes, places and updates the cards of `list` (those not `same` as before get their
    /// account), within the first screen or a slice of time while cards remain to be made.
    void placeCards(std::vector<QuotaAccount> list, const std::vector<bool>& same, Date now);
    /// The summary of `accounts`, which hold the beginning of long names only.
    std::optional<QuotaSummary> summaryOf(const std::vector<QuotaAccount>& accounts, Date now) const;
    /// Lays the column out again after cards were placed, made or changed; with `whole`, also the
    /// cards away from the view (otherwise they follow once the column has been quiet a while).
    void layOutColumn(bool whole = true);
    /// Before a change that is not an append: what waits for the next frame is done, and a column
    /// growing with the filling is laid out whole (with `everyCard`, every card in its place).
    void settleColumn(bool everyCard = true);
    /// A column growing with the filling is laid out whole (what waits for the frame still waits).
    void endGrowth();
    /// Keeps the column's layout off after cards changed, and lays it out on the next frame.
    void holdColumn(bool resized);
    /// Does now what waits for the next frame: the summary, and the column's layout.
    void finishFrame();
    /// Whether a card opened or closed last is still changing its height.
    bool cardsMoving() const;
    /// Scrolls a newly opened card into view (once the list shows, when it is hidden).
    void revealExpanded();

    const ViewEnvironment& environment_;
    QuotaCardActions actions_;
    std::optional<Uuid> ownExpandedID_;
    std::optional<Uuid>* expandedID_;
    // The open card last scrolled to: a card open when the list is made is not scrolled to.
    std::optional<Uuid> revealedID_;
    ScrollReveal* reveal_ = nullptr;
    QWidget* column_ = nullptr;
    QuotaColumnLayout* columnLayout_ = nullptr;
    QuotaSummaryView* summary_ = nullptr;
    std::unique_ptr<DrawnOrder> drawnOrder_;
    std::vector<QuotaAccount> accounts_;
    // Where each account is in accounts_.
    std::map<Uuid, std::size_t> positions_;
    std::vector<Uuid> order_;
    std::map<Uuid, QuotaCard*> cards_;
    // The cards the last opening or closing changed.
    std::vector<QPointer<QuotaCard>> moving_;
    bool retimeWhenShown_ = false;
    // The last minute. A card out of the viewport then still shows an earlier one (its shownAt()),
    // and is re-timed as it comes into view, opens, or someone asks for it.
    Date retimedAt_;
    std::size_t minuteVisits_ = 0;
    bool pending_ = false;
    bool pendingEverything_ = false;
    // What the catalog said changed since the last update: the connections whose snapshot was set
    // or removed, the whole map, the library.
    std::set<Uuid> changedSnapshots_;
    bool snapshotsReplaced_ = false;
    bool libraryChanged_ = false;
    ScopedConnection snapshotWatch_;
    ScopedConnection libraryWatch_;
    // The next frame: the summary to make again, the column's layout kept off until then, and
    // whether a card (or the summary) changed its height since.
    QTimer* frame_ = nullptr;
    Date summaryAt_;
    bool summaryOwed_ = false;
    bool columnHeld_ = false;
    bool layoutOwed_ = false;
    // What the column's last whole layout took: a slow one spaces the next further apart.
    qint64 layoutCostMs_ = 0;
    // Moves the cards a frame left away from the view into their places once the column is quiet.
    QTimer* sweep_ = nullptr;
    static constexpr int kSweepQuietMs = 500;
    static constexpr int kFrameMs = 16;
    std::size_t cardUpdates_ = 0;
    std::size_t cardVisits_ = 0;
    int firstScreenHeight_ = 0;
    // The first screen's cards are made and the others not yet.
    bool cardsRemain_ = false;
    // The cards behind the first screen are being made, a slice at a time.
    static constexpr qint64 kFillSliceMs = 12;
    bool filling_ = false;
    // The first screen's cards are made, and the others wait for its first paint.
    bool awaitsPaint_ = false;
    // The turns of the event loop so far, and the last one in which cards were made or updated.
    std::uint64_t turns_ = 0;
    std::uint64_t workedInTurn_ = ~std::uint64_t{0};
    // The cards away from the view whose account changed and that have not been given it yet: a
    // refresh of thousands starts hundreds of connections in one turn.
    std::set<Uuid> owedCards_;
    // Set while someone needs every card now (cards(), card(), an expansion).
    bool makeAllCards_ = false;
};

}  // namespace tallimo
