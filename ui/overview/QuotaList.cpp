#include "ui/overview/QuotaList.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QLayoutItem>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "core/app/catalog/AppModel.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "core/app/presentation/QuotaSummary.h"
#include "ui/components/DrawnOrder.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/overview/QuotaCard.h"
#include "ui/overview/QuotaListLayout.h"
#include "ui/overview/QuotaSummaryView.h"
#include "ui/overview/ScrollReveal.h"

namespace tallimo {

QuotaList::Source QuotaList::source(const ViewEnvironment& environment) {
    const auto* model = environment.model;
    const auto* catalog = environment.catalog;
    Source source;
    if (model && model->isDemoMode()) {
        source.connections = ConnectionCatalog::demoConnections();
        for (const auto& connection : source.connections)
            source.demoSnapshots[connection.id] = ConnectionCatalog::demoSnapshot(connection, model->demoDate());
        return source;
    }
    if (!catalog) return source;
    // Read in place when every connection is shown (the usual case): each update would otherwise
    // copy the whole library.
    const auto& library = catalog->libraryConnections();
    if (std::all_of(library.begin(), library.end(), [](const AccountConnectionRecord& record) {
            return AccountConnectionRecord::isSupportedProvider(record.providerRaw);
        })) {
        source.catalogConnections = &library;
    } else {
        source.connections = catalog->connections();
    }
    source.catalogSnapshots = &catalog->snapshots();
    return source;
}

std::vector<QuotaAccount> QuotaList::accounts(const ViewEnvironment& environment) {
    const auto from = source(environment);
    return QuotaAccount::list(from.records(), from.snapshots(), environment.locale, environment.timeZone);
}

bool QuotaList::hasAccounts(const ViewEnvironment& environment) {
    if (environment.model && environment.model->isDemoMode()) return !ConnectionCatalog::demoConnections().empty();
    // The test connections() makes, without copying the library for it.
    if (!environment.catalog) return false;
    const auto& library = environment.catalog->libraryConnections();
    return std::any_of(library.begin(), library.end(), [](const AccountConnectionRecord& record) {
        return AccountConnectionRecord::isSupportedProvider(record.providerRaw);
    });
}

QuotaList::QuotaList(const ViewEnvironment& environment, QuotaCardActions actions, std::optional<Uuid>* expandedID,
                     int firstScreenHeight, QWidget* parent)
    : QScrollArea(parent),
      environment_(environment),
      actions_(std::move(actions)),
      expandedID_(expandedID ? expandedID : &ownExpandedID_),
      revealedID_(*expandedID_),
      firstScreenHeight_(firstScreenHeight) {
    reveal_ = new ScrollReveal(this);
    setObjectName("quotaList");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    column_ = new QWidget;
    auto* columnLayout = new QuotaColumnLayout(column_);
    columnLayout_ = columnLayout;
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    // The cards' shadow margins make the 12-point gap between them.
    columnLayout_->setSpacing(0);
    summary_ = new QuotaSummaryView(environment_);
    columnLayout_->addWidget(summary_);
    // The cards follow the summary in the Tab order and for the screen reader.
    drawnOrder_ = std::make_unique<DrawnOrder>(column_);
    columnLayout_->addStretch();
    // Near the view: what is seen, and a view's height above and below it. While a card opens or
    // closes, or the list scrolls to one, every card is placed: the scroll aims at where they are.
    columnLayout_->setNear([this] {
        if (reveal_->isFollowing() || cardsMoving()) return QRect();
        const QRect seen(column_->mapFrom(viewport(), QPoint(0, 0)), viewport()->size());
        return seen.adjusted(0, -seen.height(), 0, seen.height());
    });
    sweep_ = new QTimer(this);
    sweep_->setSingleShot(true);
    columnLayout_->setOnStale([this] { sweep_->start(kSweepQuietMs); });
    connect(sweep_, &QTimer::timeout, this, [this] {
        // The cards away from the view are moved once the column has been quiet for a while, a
        // slice of time at a time; a hidden list moves them when it shows again.
        auto* content = static_cast<QuotaCentredColumn*>(widget());
        if (!column_->isVisible()) return;
        if (columnHeld_ || content->isGrowing()) return sweep_->start(kSweepQuietMs);
        QElapsedTimer slice;
        slice.start();
        if (columnLayout_->placeStale(&slice)) sweep_->start(1);
    });
    auto* content = new QuotaCentredColumn(column_, columnLayout);
    content->setObjectName("quotaListContent");
    content->setAutoFillBackground(true);
    setWidget(content);
    content->installEventFilter(this);

    const auto repaintBackground = [this, content] {
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, environment_.color(ThemeColor::overviewBackground));
        content->setPalette(palette);
        setPalette(palette);
        viewport()->setPalette(palette);
    };
    repaintBackground();

    // Counts the turns of the event loop, for the slices to take one each.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { ++turns_; });
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { ++turns_; });
    }
    frame_ = new QTimer(this);
    frame_->setSingleShot(true);
    frame_->setTimerType(Qt::PreciseTimer);
    connect(frame_, &QTimer::timeout, this, &QuotaList::finishFrame);
    // What changed is heard as the catalog changes it (on this thread, where the catalog lives); the
    // update follows through the bridge, once a turn, and looks at nothing else.
    if (auto* catalog = environment_.catalog) {
        snapshotWatch_ = catalog->snapshotChanged.connectScoped([this](std::optional<Uuid> id) {
            if (id)
                changedSnapshots_.insert(*id);
            else
                snapshotsReplaced_ = true;
        });
        libraryWatch_ = catalog->changed.connectScoped([this](ConnectionCatalog::Property property) {
            if (property == ConnectionCatalog::Property::libraryConnections) libraryChanged_ = true;
        });
    }
    // A change of the catalog's connections or snapshots touches the cards whose account changed; a
    // change of what every card shows (demo mode, the used-or-remaining choice) touches them all.
    if (environment_.catalogChanges)
        connect(environment_.catalogChanges, &CoreChangeBridge::changed, this, [this] { follow(false); });
    if (environment_.modelChanges) {
        connect(environment_.modelChanges, &CoreChangeBridge::changed, this, [this](int property) {
            const auto changed = static_cast<AppModel::Property>(property);
            if (changed == AppModel::Property::isDemoMode || changed == AppModel::Property::demoDate) follow(true);
        });
    }
    if (environment_.sharedPreferences) {
        connect(environment_.sharedPreferences, &PreferencesBridge::keyChanged, this, [this](const QString& key) {
            if (key == QLatin1String(kUsageDisplayPreferenceKey)) follow(true);
        });
    }
    if (environment_.minuteTick) connect(environment_.minuteTick, &MinuteTick::tick, this, &QuotaList::retime);
    // A card opening or closing, or one leaving, moves others into view without a scroll; the
    // layout has placed them by the time a queued call runs.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &QuotaList::catchUpSeenCards, Qt::QueuedConnection);
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, [this, repaintBackground] {
            repaintBackground();
            // Restyled in place, never made anew: the scroll, the open card and the focus stay where
            // the reader left them (a look changes no size). Cards made later take the new look.
            summary_->applyLook();
            for (auto& [id, card] : cards_) card->applyLook();
        });
    }
    reload();
}

QuotaList::~QuotaList() = default;

void QuotaList::reload() {
    apply(true);
    // The caller may have opened a card (a link, a widget's click).
    revealExpanded();
}

void QuotaList::follow(bool everything) {
    // Nobody reads a closed window's cards: note what is owed and pay it when the list shows.
    if (!isVisible()) {
        pending_ = true;
        pendingEverything_ = pendingEverything_ || everything;
        return;
    }
    apply(everything);
}

void QuotaList::catchUp() {
    if (pending_) apply(pendingEverything_);
    // Who asks for the cards or the summary finds them as the next frame would show them.
    finishFrame();
}

void QuotaList::apply(bool everything) {
    everything = everything || pendingEverything_;
    pending_ = false;
    pendingEverything_ = false;
    const std::set<Uuid> changedIDs = std::exchange(changedSnapshots_, {});
    const bool snapshotsReplaced = std::exchange(snapshotsReplaced_, false);
    const bool libraryChanged = std::exchange(libraryChanged_, false);
    const Date now = environment_.now();

    const auto from = source(environment_);
    const auto& snapshots = from.snapshots();
    const ConnectionUsageSnapshot placeholder = QuotaAccount::placeholderSnapshot();
    // The account for `connection` made again, or none when `kept` (its account so far, if any)
    // still shows the same record and snapshot.
    const auto madeAgain = [&](const AccountConnectionRecord& connection,
                               const QuotaAccount* kept) -> std::optional<QuotaAccount> {
        const auto found = snapshots.find(connection.id);
        const auto& snapshot = found == snapshots.end() ? placeholder : found->second;
        if (kept && QuotaCard::holds(kept->connection, connection) && kept->snapshot == snapshot) return std::nullopt;
        return QuotaAccount::make(QuotaCard::heldRecord(connection),
                                  found == snapshots.end() ? std::nullopt : std::optional(found->second),
                                  environment_.locale, environment_.timeZone);
    };
    // Most updates are a refresh's results: the same connections in the same order, with other
    // snapshots. Their accounts are made again where they are; moving every account of a large
    // library into a new list cost more than the few that changed.
    const auto& connections = from.records();
    const auto updateInPlace = [&](std::vector<std::size_t> changed) {
        if (!changed.empty()) {
            std::sort(changed.begin(), changed.end());
            // The summary, which counts every account, follows on the next frame, however many
            // answers arrive before it.
            summaryAt_ = now;
            if (!summaryOwed_) {
                summaryOwed_ = true;
                if (!frame_->isActive()) frame_->start(kFrameMs);
            }
        }
        updateCards(changed, now);
    };
    // The catalog named the snapshots that changed: only their accounts are looked at.
    if (!everything && !snapshotsReplaced && !libraryChanged && environment_.catalog &&
        connections.size() == accounts_.size() && positions_.size() == accounts_.size()) {
        std::vector<std::size_t> changed;
        for (const Uuid& id : changedIDs) {
            const auto at = positions_.find(id);
            if (at == positions_.end()) continue;
            auto made = madeAgain(connections[at->second], &accounts_[at->second]);
            if (!made) continue;
            accounts_[at->second] = std::move(*made);
            changed.push_back(at->second);
        }
        updateInPlace(std::move(changed));
        return;
    }
    const bool sameConnections = !everything && connections.size() == accounts_.size() &&
                                 std::equal(connections.begin(), connections.end(), accounts_.begin(),
                                            [](const AccountConnectionRecord& connection, const QuotaAccount& account) {
                                                return connection.id == account.id();
                                            });
    if (sameConnections) {
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < accounts_.size(); ++i) {
            auto made = madeAgain(connections[i], &accounts_[i]);
            if (!made) continue;
            accounts_[i] = std::move(*made);
            changed.push_back(i);
        }
        updateInPlace(std::move(changed));
        return;
    }

    // An account is made again (its windows' dates and amounts formatted) only when its record or
    // its snapshot changed: the others are taken over as they are, and so are their cards.
    std::map<Uuid, std::size_t> previous;
    if (!everything) {
        for (std::size_t i = 0; i < accounts_.size(); ++i) previous.emplace(accounts_[i].id(), i);
    }
    std::vector<QuotaAccount> list;
    std::vector<bool> same;
    list.reserve(connections.size());
    same.reserve(connections.size());
    bool anyChange = everything || connections.size() != accounts_.size();
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const auto old = previous.find(connections[i].id);
        QuotaAccount* kept = old == previous.end() ? nullptr : &accounts_[old->second];
        auto made = madeAgain(connections[i], kept);
        if (!made) {
            list.push_back(std::move(*kept));
            same.push_back(true);
            anyChange = anyChange || old->second != i;
            continue;
        }
        list.push_back(std::move(*made));
        same.push_back(false);
        anyChange = true;
    }
    finishFrame();
    if (anyChange) summary_->setSummary(summaryOf(list, now));
    placeCards(std::move(list), same, now);
}

std::optional<QuotaSummary> QuotaList::summaryOf(const std::vector<QuotaAccount>& accounts, Date now) const {
    // The headline names an account by its whole name, which the accounts held here may not have.
    const auto nameOf = [this](const QuotaAccount& account) {
        const bool demo = environment_.model && environment_.model->isDemoMode();
        auto whole = environment_.catalog && !demo ? environment_.catalog->connection(account.id()) : std::nullopt;
        return whole ? std::move(whole->name) : account.connection.name;
    };
    return QuotaSummary::make(accounts, now, environment_.locale, environment_.timeZone, nameOf);
}

void QuotaList::placeCards(std::vector<QuotaAccount> list, const std::vector<bool>& same, Date now) {
    // Only the first reload is cut short, and only below the first screen: whatever could show
    // before the list is scrolled is always there.
    const int firstScreen = std::exchange(firstScreenHeight_, 0);
    int filled = firstScreen > 0 ? summary_->sizeHint().height() : 0;
    // New cards are made for a slice of time at a time, whatever asks for the update (a library
    // that arrives whole, a refresh's results while filling in), so a library of thousands never
    // holds the GUI thread for long; the cards made stay and are not touched again unless their
    // account changed. Only who needs every card now has them all made at once.
    const bool sliced = firstScreen == 0 && !makeAllCards_;
    cardsRemain_ = false;
    QElapsedTimer slice;
    slice.start();
    // A card shown, or a part of it shown or hidden, activates every layout above it: with the
    // column's on, each would lay out all the cards again. The column is laid out once, after.
    settleColumn();
    columnLayout_->setEnabled(false);
    workedInTurn_ = turns_;
    bool relayout = false;
    std::map<Uuid, QuotaCard*> kept;
    std::vector<Uuid> order;
    // Cards made in this slice.
    std::size_t made = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (firstScreen > 0 && filled >= firstScreen) {
            cardsRemain_ = true;
            break;
        }
        if (sliced && !cards_.contains(list[i].id()) && (made >= kCardsPerSlice || slice.elapsed() >= kFillSliceMs)) {
            cardsRemain_ = true;
            break;
        }
        const auto& account = list[i];
        const bool expanded = *expandedID_ == account.id();
        ++cardVisits_;
        QuotaCard* card = nullptr;
        bool current = false;
        if (auto found = cards_.find(account.id()); found != cards_.end()) {
            card = found->second;
            cards_.erase(found);
            current = same[i] && card->isExpanded() == expanded && !owedCards_.contains(account.id());
        } else {
            card = makeCard(account.id());
            ++made;
        }
        // The account first: a card shown empty lays out its parts for no text at all.
        if (!current) {
            owedCards_.erase(account.id());
            card->setAccount(account, now, expanded);
            ++cardUpdates_;
            relayout = true;
        }
        // Position 0 is the summary. A card already in place stays put, so a reload that changes
        // nothing lays nothing out again; one that moves is taken out first, never leaving a
        // second layout item behind.
        const int position = static_cast<int>(i) + 1;
        const auto* item = columnLayout_->itemAt(position);
        if (!item || item->widget() != card) {
            columnLayout_->removeWidget(card);
            columnLayout_->insertWidget(position, card);
            // Now, while the column is not laid out, rather than by the layout's own queued show.
            card->show();
            relayout = true;
        }
        if (firstScreen > 0) filled += card->sizeHint().height();
        kept[account.id()] = card;
        order.push_back(account.id());
    }
    // A disabled layout would not hear of a card deleted and keep an item for it.
    columnLayout_->setEnabled(true);
    relayout = relayout || !cards_.empty();
    for (auto& [id, card] : cards_) delete card;
    cards_ = std::move(kept);
    // From the first card that is not where it was, the keyboard and the screen reader take the
    // cards in their new order: a card made, or moved in the column, stays where Qt put it there.
    std::size_t moved = 0;
    while (moved < order.size() && moved < order_.size() && order[moved] == order_[moved]) ++moved;
    order_ = std::move(order);
    followDrawnOrder(moved);
    accounts_ = std::move(list);
    positions_.clear();
    for (std::size_t i = 0; i < accounts_.size(); ++i) positions_.emplace(accounts_[i].id(), i);
    // Once the list holds only the cards kept: the layout resizes the list, which looks for the
    // cards in view.
    if (relayout) layOutColumn();
    // The first screen's remaining cards follow its first paint; any others follow at once, a
    // slice at a time, as do the cards owed their account.
    awaitsPaint_ = cardsRemain_ && firstScreen > 0;
    if ((cardsRemain_ && !awaitsPaint_) || !owedCards_.empty()) scheduleSlice();
}

void QuotaList::followDrawnOrder(std::size_t from) {
    drawnOrder_->follow(
        order_.size(), [this](std::size_t i) -> QWidget* { return cards_.at(order_[i]); }, from,
        [](QWidget* card) { return static_cast<QuotaCard*>(card)->tabStops(); });
}

QuotaCard* QuotaList::makeCard(const Uuid& id) {
    // Made in the column: a card made without a parent is a window until placed, and keeps a
    // window's extra data, as does each of its parts made before it is placed.
    auto* card = new QuotaCard(environment_, actions_, column_);
    card->setObjectName(QString::fromStdString("quotaCard-" + id.lowercaseString()));
    card->onToggle = [this, id] { toggleExpansion(id); };
    return card;
}

bool QuotaList::inView(const QuotaCard& card) const {
    return card.isVisible() && QRect(card.mapTo(viewport(), QPoint(0, 0)), card.size()).intersects(viewport()->rect());
}

void QuotaList::updateCards(const std::vector<std::size_t>& changed, Date now) {
    // A refresh of thousands starts hundreds of connections in one turn, each card's account to be
    // formatted and its parts laid out again: the cards in view are given theirs at once (what is
    // seen is always current), and the others, when there are more than a few, in the slices that
    // follow (or as they scroll into view, or when someone asks for the cards). One answer a turn,
    // the usual case, is given its card at once wherever it is.
    std::vector<std::size_t> atOnce, away;
    for (const std::size_t i : changed) {
        if (i >= order_.size()) break;
        const Uuid& id = order_[i];
        const QuotaCard& card = *cards_.at(id);
        const bool seen = makeAllCards_ || *expandedID_ == id || card.isExpanded() || inView(card);
        (seen ? atOnce : away).push_back(i);
    }
    if (away.size() <= kCardsAtOnce) {
        atOnce.insert(atOnce.end(), away.begin(), away.end());
        away.clear();
    }
    for (const std::size_t i : atOnce) owedCards_.erase(order_[i]);
    for (const std::size_t i : away) owedCards_.insert(order_[i]);
    giveAccounts(atOnce, now, false);
    if (!owedCards_.empty()) scheduleSlice();
    if (cardsRemain_ && makeAllCards_) appendCards(false, now);
}

std::size_t QuotaList::giveAccounts(const std::vector<std::size_t>& changed, Date now, bool sliced) {
    if (changed.empty()) return 0;
    QElapsedTimer slice;
    slice.start();
    // A part of a card shown or hidden activates every layout above it: with the column's on, each
    // would lay out every card again. Off while the cards change, the column is laid out on the next
    // frame (answers arrive one a turn, and a refresh of thousands brings thousands), and only when a
    // card now wants another height: the cards below it move. A card that keeps its height lays out
    // only its own parts. A card in view that changes its height has the column laid out at once, so
    // what is seen is never drawn out of place.
    endGrowth();
    columnLayout_->setEnabled(false);
    bool resized = false;
    bool resizedInView = false;
    const QRect seen = viewport()->rect();
    std::size_t given = 0;
    // A few cards (an answer) leave the turn to a slice; more take it.
    if (changed.size() > kCardsAtOnce) workedInTurn_ = turns_;
    for (const std::size_t i : changed) {
        if (sliced && given > 0 && slice.elapsed() >= kFillSliceMs) break;
        ++given;
        ++cardVisits_;
        const Uuid& id = order_[i];
        QuotaCard* card = cards_.at(id);
        card->setAccount(accounts_[i], now, *expandedID_ == id);
        ++cardUpdates_;
        if (!resizedInView && card->isVisible()) {
            const int wanted =
                card->hasHeightForWidth() ? card->heightForWidth(card->width()) : card->sizeHint().height();
            if (wanted != card->height()) {
                resized = true;
                resizedInView = QRect(card->mapTo(viewport(), QPoint(0, 0)), card->size()).intersects(seen);
            }
        }
    }
    holdColumn(resized);
    // An opening or closing card moves the cards below it a frame at a time: no frame waits.
    if (resizedInView || cardsMoving()) finishFrame();
    return given;
}

void QuotaList::updateOwedCards(std::size_t others, bool sliced) {
    if (owedCards_.empty()) return;
    // Where the card of an owed `id` is in accounts_; none when it is gone since (owed nothing).
    const auto placed = [this](const Uuid& id) -> std::optional<std::size_t> {
        const auto position = positions_.find(id);
        if (position == positions_.end() || position->second >= order_.size() || order_[position->second] != id ||
            !cards_.contains(id))
            return std::nullopt;
        return position->second;
    };
    // Positions in accounts_: the cards in view first, then up to `others` of the rest. A large
    // update owes thousands, and going through all of them in each slice cost more than the slice's
    // own cards: in an ordered column the cards in view are found among those seen (by halving
    // it). A column whose far cards wait to be moved is not ordered, and each owed card is looked
    // at, except by a slice, which leaves the cards in view to the scroll and the range change
    // that bring them there.
    std::vector<std::size_t> seen, away;
    if (!columnLayout_->hasStale()) {
        for (const QuotaCard* card : seenCards(false)) {
            const Uuid& id = card->account().id();
            if (!owedCards_.contains(id)) continue;
            if (const auto at = placed(id)) seen.push_back(*at);
        }
    } else if (!sliced) {
        for (auto id = owedCards_.begin(); id != owedCards_.end();) {
            const auto at = placed(*id);
            if (!at) {
                id = owedCards_.erase(id);
                continue;
            }
            if (inView(*cards_.at(*id))) seen.push_back(*at);
            ++id;
        }
    }
    std::sort(seen.begin(), seen.end());
    for (auto id = owedCards_.begin(); id != owedCards_.end() && away.size() < others;) {
        const auto at = placed(*id);
        if (!at) {
            id = owedCards_.erase(id);
            continue;
        }
        if (!std::binary_search(seen.begin(), seen.end(), *at)) away.push_back(*at);
        ++id;
    }
    std::sort(away.begin(), away.end());
    seen.insert(seen.end(), away.begin(), away.end());
    const std::size_t given = giveAccounts(seen, environment_.now(), sliced);
    for (std::size_t k = 0; k < given; ++k) owedCards_.erase(order_[seen[k]]);
}

void QuotaList::appendCards(bool sliced, Date now) {
    // A slice lays out what it adds: what waits for the frame is done first.
    finishFrame();
    QElapsedTimer slice;
    slice.start();
    // A slice of a visible list's filling puts its cards below the last itself: the cards before
    // keep their places, and the column's layout would measure and place all of them again. Any
    // other step is laid out whole, once, after its cards are in, as in placeCards.
    auto* content = static_cast<QuotaCentredColumn*>(widget());
    const bool grow = sliced && column_->isVisible() && !cardsMoving();
    if (grow) {
        content->beginGrowing();
    } else {
        settleColumn();
        columnLayout_->setEnabled(false);
    }
    const std::size_t first = order_.size();
    workedInTurn_ = turns_;
    for (std::size_t i = first; i < accounts_.size(); ++i) {
        if (sliced && (i - first >= kCardsPerSlice || slice.elapsed() >= kFillSliceMs)) break;
        const auto& account = accounts_[i];
        ++cardVisits_;
        QuotaCard* card = makeCard(account.id());
        card->setAccount(account, now, *expandedID_ == account.id());
        // Behind the summary and the cards before it, ahead of the closing stretch.
        const int position = static_cast<int>(i) + 1;
        columnLayout_->insertWidget(position, card);
        card->show();
        // Shown first: the layout measures no hidden widget.
        if (grow) content->placeAppended(position);
        ++cardUpdates_;
        cards_.emplace(account.id(), card);
        order_.push_back(account.id());
    }
    cardsRemain_ = order_.size() < accounts_.size();
    followDrawnOrder(first);
    if (grow && cardsRemain_) {
        // The content and the scroll range grow by what was added, before the window can be drawn.
        content->place();
        content->updateGeometry();
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(this, &request);
        return;
    }
    // The filling is done: the layout takes the column over, and finds every card in its place.
    content->stopGrowing();
    layOutColumn();
}

bool QuotaList::cardsMoving() const {
    // An opening or closing card changes its height a frame at a time, and the cards below it move.
    return std::any_of(moving_.begin(), moving_.end(),
                       [](const QPointer<QuotaCard>& card) { return card && card->settledHeight() != card->height(); });
}

void QuotaList::settleColumn(bool everyCard) {
    finishFrame();
    endGrowth();
    if (everyCard) columnLayout_->placeStale();
}

void QuotaList::endGrowth() {
    auto* content = static_cast<QuotaCentredColumn*>(widget());
    if (!content->isGrowing()) return;
    content->stopGrowing();
    layOutColumn();
}

void QuotaList::holdColumn(bool resized) {
    columnLayout_->setEnabled(false);
    static_cast<QuotaCentredColumn*>(widget())->setHeld(true);
    columnHeld_ = true;
    layoutOwed_ = layoutOwed_ || resized;
    // At most once a frame, and never more than a third of the time when the column is slow to lay
    // out: a refresh of thousands answers for many seconds.
    if (!frame_->isActive()) frame_->start(static_cast<int>(std::max<qint64>(kFrameMs, 2 * layoutCostMs_)));
}

void QuotaList::finishFrame() {
    frame_->stop();
    auto* content = static_cast<QuotaCentredColumn*>(widget());
    if (summaryOwed_) {
        summaryOwed_ = false;
        const auto extent = [this] {
            if (summary_->isHidden()) return -1;
            return summary_->hasHeightForWidth() ? summary_->heightForWidth(summary_->width())
                                                 : summary_->sizeHint().height();
        };
        const int before = extent();
        summary_->setSummary(summaryOf(accounts_, summaryAt_));
        // A summary of another height moves every card: a growing column is laid out whole.
        if (extent() != before) {
            if (content->isGrowing())
                endGrowth();
            else
                layoutOwed_ = true;
        }
    }
    if (!columnHeld_ && !layoutOwed_) return;
    columnHeld_ = false;
    content->setHeld(false);
    columnLayout_->setEnabled(true);
    if (!std::exchange(layoutOwed_, false)) {
        // No card changed its height: whatever a card's own parts asked of the column is done now.
        content->place();
        return;
    }
    QElapsedTimer cost;
    cost.start();
    // A frame moves only the cards near the view; the others follow once the answers pause.
    layOutColumn(false);
    layoutCostMs_ = cost.elapsed();
}

bool QuotaList::awaitsLayout() const { return layoutOwed_ || summaryOwed_ || columnHeld_ || columnLayout_->hasStale(); }

std::size_t QuotaList::cardPlacements() const { return columnLayout_->placed; }

std::size_t QuotaList::columnLayouts() const { return columnLayout_->passes; }

void QuotaList::layOutColumn(bool whole) {
    columnLayout_->invalidate();
    // A card shown while the column was not laid out sits where a new widget does, at the top and
    // far too large, until the column is laid out; the window may be drawn before the layout's own
    // queued request, so a visible list places its cards, and sizes its content and its scroll
    // range to them, before the event loop turns again. A hidden list is laid out as it shows.
    if (!column_->isVisible()) return;
    static_cast<QuotaCentredColumn*>(widget())->place();
    if (whole) columnLayout_->placeStale();
    widget()->updateGeometry();
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &request);
}

void QuotaList::retime() {
    // Most of an idle app's minutes pass with the window closed: nobody reads the texts then.
    if (!isVisible()) {
        retimeWhenShown_ = true;
        return;
    }
    retimeWhenShown_ = false;
    settleColumn(false);
    retimedAt_ = environment_.now();
    summary_->setSummary(summaryOf(accounts_, retimedAt_));
    // Only the cards in the viewport: the others keep their minute until they come into view, open,
    // take the focus or are asked for (cards not made yet are made current). A minute must not cost
    // what the library holds.
    retimeSeenCards();
}

bool QuotaList::isStale(const QuotaCard& card) const { return card.shownAt() < retimedAt_; }

void QuotaList::retimeCard(QuotaCard& card) {
    if (!isStale(card)) return;
    ++minuteVisits_;
    // The card itself leaves alone whatever the new minute did not change.
    settleColumn(false);
    card.setAccount(card.account(), retimedAt_, card.isExpanded());
}

void QuotaList::catchUpSeenCards() {
    updateOwedCards(0, false);
    retimeSeenCards();
}

void QuotaList::retimeSeenCards() {
    if (!isVisible() || cards_.empty()) return;
    auto seen = seenCards();
    if (std::none_of(seen.begin(), seen.end(), [this](const QuotaCard* card) { return isStale(*card); })) return;
    // What waits for the frame may move cards: they are looked for again once it is done.
    settleColumn(false);
    seen = seenCards();
    for (QuotaCard* card : seen) retimeCard(*card);
}

std::vector<QuotaCard*> QuotaList::seenCards(bool forMinute) {
    std::vector<QuotaCard*> result;
    const QRect seen(column_->mapFrom(viewport(), QPoint(0, 0)), viewport()->size());
    const auto at = [this, forMinute](std::size_t i) {
        if (forMinute) ++minuteVisits_;
        return cards_.at(order_[i]);
    };
    // Within an update, which gives the cards it touches the time it is made at.
    if (order_.size() != cards_.size()) return result;
    // Cards away from the view may wait to be moved, out of order: each is looked at.
    if (columnLayout_->hasStale()) {
        for (std::size_t i = 0; i < order_.size(); ++i)
            if (QuotaCard* card = at(i); inView(*card)) result.push_back(card);
        return result;
    }
    // The first card reaching into the view, then those after it that begin within it.
    std::size_t low = 0, high = order_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (at(middle)->geometry().bottom() < seen.top())
            low = middle + 1;
        else
            high = middle;
    }
    for (std::size_t i = low; i < order_.size(); ++i) {
        QuotaCard* card = at(i);
        if (card->geometry().top() > seen.bottom()) break;
        if (inView(*card)) result.push_back(card);
    }
    return result;
}

void QuotaList::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    // Cards left where they were, away from the view, take their places as they come near it.
    columnLayout_->placeNear();
    catchUpSeenCards();
}

void QuotaList::resizeEvent(QResizeEvent* event) {
    // The new width lays the column out: what waits for the frame is done first.
    finishFrame();
    QScrollArea::resizeEvent(event);
    catchUpSeenCards();
}

void QuotaList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    catchUp();
    if (columnLayout_->hasStale()) sweep_->start(kSweepQuietMs);
    updateOwedCards(0, false);
    if (retimeWhenShown_)
        retime();
    else
        retimeSeenCards();
    revealExpanded();
}

bool QuotaList::eventFilter(QObject* watched, QEvent* event) {
    // The remaining cards follow once the first screen is on the display. The content covers the
    // viewport, so it is the content that is painted.
    if (watched == widget() && event->type() == QEvent::Paint && awaitsPaint_) {
        awaitsPaint_ = false;
        scheduleSlice();
    }
    return QScrollArea::eventFilter(watched, event);
}

void QuotaList::scheduleSlice() {
    if (filling_ || (!(cardsRemain_ && !awaitsPaint_) && owedCards_.empty())) return;
    filling_ = true;
    // A timer, not a posted call: posted calls run in one batch with the layout and the painting the
    // last slice asked for, and together they held the window too long.
    QTimer::singleShot(1, this, [this] { fillInSlice(); });
}

void QuotaList::fillInSlice() {
    filling_ = false;
    // One piece of work a turn: an update, or a slice, that came first in this turn has the slice
    // wait for the next, so the window's own events are seen in between.
    if (workedInTurn_ == turns_) return scheduleSlice();
    // The cards made are brought up to date before more are made: they may be in view any moment.
    if (!owedCards_.empty()) {
        updateOwedCards(kCardsPerSlice, true);
    } else if (cardsRemain_ && !awaitsPaint_) {
        // The accounts are as the last update left them (a change since has updated them): only the
        // cards behind those made are missing, and a slice makes some of them and touches no other.
        appendCards(true, environment_.now());
    }
    scheduleSlice();
}

void QuotaList::makeRemainingCards() {
    if (!cardsRemain_) {
        catchUp();
    } else {
        // An update after the first makes every card, keeping those made.
        makeAllCards_ = true;
        apply(false);
        makeAllCards_ = false;
    }
    // Who needs every card finds each in its place.
    columnLayout_->placeStale();
}

void QuotaList::toggleExpansion(const Uuid& id) {
    makeRemainingCards();
    settleColumn();
    *expandedID_ = QuotaCardExpansion::toggled(*expandedID_, id);
    const Date now = environment_.now();
    moving_.clear();
    for (auto& [cardID, card] : cards_) {
        const bool expanded = *expandedID_ == cardID;
        if (card->isExpanded() == expanded) continue;
        moving_.emplace_back(card);
        // A card still owed its account is given it now.
        const bool owed = owedCards_.erase(cardID) > 0;
        card->setAccount(owed ? accounts_[positions_.at(cardID)] : card->account(), now, expanded);
    }
    revealExpanded();
}

bool QuotaList::isRevealing() const { return reveal_->isFollowing(); }

void QuotaList::revealExpanded() {
    if (*expandedID_ == revealedID_ || !isVisible()) return;
    // The card last scrolled to is the one that closes as this one opens.
    const auto previous = revealedID_ ? cards_.find(*revealedID_) : cards_.end();
    QPointer<QuotaCard> closing = previous == cards_.end() ? nullptr : previous->second;
    revealedID_ = *expandedID_;
    // Closing never scrolls, nor keeps the closed card in view.
    if (!revealedID_) {
        reveal_->stop();
        return;
    }
    QuotaCard* card = this->card(*revealedID_);
    if (!card) return;
    // The card is still growing, and one above it may be closing: the reveal aims at where the
    // card will be once both are at rest.
    reveal_->reveal(card, environment_.reducedMotion(), [card = QPointer<QuotaCard>(card), closing] {
        ScrollReveal::StillToMove toCome;
        if (!card) return toCome;
        toCome.height = card->settledHeight() - card->height();
        if (closing && closing != card && closing->y() < card->y())
            toCome.top = closing->settledHeight() - closing->height();
        return toCome;
    });
}

std::vector<QuotaCard*> QuotaList::cards() {
    makeRemainingCards();
    if (!owedCards_.empty()) {
        updateOwedCards(owedCards_.size(), false);
        // Each in its place, at its new height.
        finishFrame();
        columnLayout_->placeStale();
    }
    std::vector<QuotaCard*> result;
    bool retimed = false;
    for (const auto& id : order_) {
        QuotaCard* card = cards_.at(id);
        retimed = retimed || isStale(*card);
        retimeCard(*card);
        result.push_back(card);
    }
    if (retimed) {
        // A new minute can change a card's height: each in its place again, as for owed cards.
        finishFrame();
        columnLayout_->placeStale();
    }
    return result;
}

QuotaCard* QuotaList::card(const Uuid& id) {
    makeRemainingCards();
    if (owedCards_.erase(id) > 0) giveAccounts({positions_.at(id)}, environment_.now(), false);
    const auto found = cards_.find(id);
    if (found == cards_.end()) return nullptr;
    retimeCard(*found->second);
    return found->second;
}

}  // namespace tallimo
