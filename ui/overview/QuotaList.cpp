#include "ui/overview/QuotaList.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "core/app/catalog/AppModel.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "core/app/presentation/QuotaSummary.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/overview/QuotaCard.h"
#include "ui/overview/QuotaSummaryView.h"

namespace tallimo {

namespace {

// The scrolled content: a column at most 680 wide, centred, with margins of 28 and 24, as tall as
// its cards need at that width (wrapped texts included), so the scroll area never squeezes a card.
class CentredColumn final : public QWidget {
public:
    explicit CentredColumn(QWidget* column) : column_(column) {
        column_->setParent(this);
        column_->installEventFilter(this);
    }
    QSize minimumSizeHint() const override { return QSize(0, heightFor(width())); }
    QSize sizeHint() const override { return minimumSizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == column_ && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    static constexpr int kMaxWidth = 680, kSide = 28, kTop = 24;
    int columnWidth(int width) const { return std::max(0, std::min(kMaxWidth, width - 2 * kSide)); }
    int columnHeight(int width) const {
        const int w = columnWidth(width);
        auto* layout = column_->layout();
        if (layout) layout->activate();
        return layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(w)
                                                     : column_->minimumSizeHint().height();
    }
    int heightFor(int width) const { return columnHeight(width) + 2 * kTop; }
    void place() {
        const int w = columnWidth(width());
        column_->setGeometry((width() - w) / 2, kTop, w, std::max(columnHeight(width()), height() - 2 * kTop));
    }
    QWidget* column_;
};

}  // namespace

std::vector<QuotaAccount> QuotaList::accounts(const ViewEnvironment& environment) {
    const auto* model = environment.model;
    const auto* catalog = environment.catalog;
    if (model && model->isDemoMode()) {
        std::map<Uuid, ConnectionUsageSnapshot> snapshots;
        for (const auto& connection : ConnectionCatalog::demoConnections())
            snapshots[connection.id] = ConnectionCatalog::demoSnapshot(connection, model->demoDate());
        return QuotaAccount::list(ConnectionCatalog::demoConnections(), snapshots, environment.locale,
                                  environment.timeZone);
    }
    if (!catalog) return {};
    return QuotaAccount::list(catalog->connections(), catalog->snapshots(), environment.locale, environment.timeZone);
}

QuotaList::QuotaList(const ViewEnvironment& environment, QuotaCardActions actions, std::optional<Uuid>* expandedID,
                     int firstScreenHeight, QWidget* parent)
    : QScrollArea(parent),
      environment_(environment),
      actions_(std::move(actions)),
      expandedID_(expandedID ? expandedID : &ownExpandedID_),
      firstScreenHeight_(firstScreenHeight) {
    setObjectName("quotaList");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    column_ = new QWidget;
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    // The cards' shadow margins make the 12-point gap between them.
    columnLayout_->setSpacing(0);
    summary_ = new QuotaSummaryView(environment_);
    columnLayout_->addWidget(summary_);
    columnLayout_->addStretch(1);
    auto* content = new CentredColumn(column_);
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

    if (environment_.catalogChanges)
        connect(environment_.catalogChanges, &CoreChangeBridge::changed, this, &QuotaList::reload);
    if (environment_.modelChanges) {
        connect(environment_.modelChanges, &CoreChangeBridge::changed, this, [this](int property) {
            const auto changed = static_cast<AppModel::Property>(property);
            if (changed == AppModel::Property::isDemoMode || changed == AppModel::Property::demoDate) reload();
        });
    }
    if (environment_.sharedPreferences) {
        connect(environment_.sharedPreferences, &PreferencesBridge::keyChanged, this, [this](const QString& key) {
            if (key == QLatin1String(kUsageDisplayPreferenceKey)) reload();
        });
    }
    if (environment_.minuteTick) connect(environment_.minuteTick, &MinuteTick::tick, this, &QuotaList::retime);
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, [this, repaintBackground] {
            repaintBackground();
            // Cards take their colours when they are made: make them again for the new appearance.
            for (auto& [id, card] : cards_) delete card;
            cards_.clear();
            order_.clear();
            delete summary_;
            summary_ = new QuotaSummaryView(environment_);
            columnLayout_->insertWidget(0, summary_);
            reload();
        });
    }
    reload();
}

void QuotaList::reload() {
    const Date now = environment_.now();
    auto list = accounts(environment_);
    summary_->setSummary(QuotaSummary::make(list, now, environment_.locale, environment_.timeZone));

    // Only the first reload is cut short, and only below the first screen: whatever could show
    // before the list is scrolled is always there.
    const int firstScreen = std::exchange(firstScreenHeight_, 0);
    int filled = firstScreen > 0 ? summary_->sizeHint().height() : 0;
    cardsRemain_ = false;
    std::map<Uuid, QuotaCard*> kept;
    std::vector<Uuid> order;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (firstScreen > 0 && filled >= firstScreen) {
            cardsRemain_ = true;
            break;
        }
        const auto& account = list[i];
        QuotaCard* card = nullptr;
        if (auto found = cards_.find(account.id()); found != cards_.end()) {
            card = found->second;
            cards_.erase(found);
        } else {
            card = new QuotaCard(environment_, actions_);
            card->setObjectName(QString::fromStdString("quotaCard-" + account.id().lowercaseString()));
            const Uuid id = account.id();
            card->onToggle = [this, id] { toggleExpansion(id); };
        }
        // Position 0 is the summary. A card already in place stays put, so a reload that changes
        // nothing lays nothing out again; one that moves is taken out first, never leaving a
        // second layout item behind.
        const int position = static_cast<int>(i) + 1;
        if (columnLayout_->indexOf(card) != position) {
            columnLayout_->removeWidget(card);
            columnLayout_->insertWidget(position, card);
        }
        card->setAccount(account, now, *expandedID_ == account.id());
        if (firstScreen > 0) filled += card->sizeHint().height();
        kept[account.id()] = card;
        order.push_back(account.id());
    }
    for (auto& [id, card] : cards_) delete card;
    cards_ = std::move(kept);
    order_ = std::move(order);
    accounts_ = std::move(list);
}

void QuotaList::retime() {
    // Most of an idle app's minutes pass with the window closed: nobody reads the texts then.
    if (!isVisible()) {
        retimeWhenShown_ = true;
        return;
    }
    retimeWhenShown_ = false;
    const Date now = environment_.now();
    summary_->setSummary(QuotaSummary::make(accounts_, now, environment_.locale, environment_.timeZone));
    for (auto* card : cards()) card->setAccount(card->account(), now, card->isExpanded());
}

void QuotaList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (retimeWhenShown_) retime();
}

bool QuotaList::eventFilter(QObject* watched, QEvent* event) {
    // The remaining cards follow once the first screen is on the display. The content covers the
    // viewport, so it is the content that is painted.
    if (watched == widget() && event->type() == QEvent::Paint && cardsRemain_) {
        QTimer::singleShot(0, this, [this] { makeRemainingCards(); });
    }
    return QScrollArea::eventFilter(watched, event);
}

void QuotaList::makeRemainingCards() const {
    if (!cardsRemain_) return;
    // A reload after the first makes every card, keeping those made.
    const_cast<QuotaList*>(this)->reload();
}

void QuotaList::toggleExpansion(const Uuid& id) {
    makeRemainingCards();
    *expandedID_ = QuotaCardExpansion::toggled(*expandedID_, id);
    const Date now = environment_.now();
    for (auto& [cardID, card] : cards_) {
        const bool expanded = *expandedID_ == cardID;
        if (card->isExpanded() != expanded) card->setAccount(card->account(), now, expanded);
    }
    Q_EMIT expandedIDChanged();
    if (!*expandedID_) return;
    // Scroll once the layout has made room for the opened card: the least movement that shows it.
    QTimer::singleShot(0, this, [this, target = **expandedID_] {
        if (auto* card = this->card(target)) ensureWidgetVisible(card, 0, 0);
    });
}

std::vector<QuotaCard*> QuotaList::cards() const {
    makeRemainingCards();
    std::vector<QuotaCard*> result;
    for (const auto& id : order_) result.push_back(cards_.at(id));
    return result;
}

QuotaCard* QuotaList::card(const Uuid& id) const {
    makeRemainingCards();
    const auto found = cards_.find(id);
    return found == cards_.end() ? nullptr : found->second;
}

}  // namespace tallimo
