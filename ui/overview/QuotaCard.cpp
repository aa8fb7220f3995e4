#include "ui/overview/QuotaCard.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "core/app/catalog/AppModel.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "core/platform/Localization.h"
#include "core/services/snapshots/SnapshotFormatting.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/DrawnOrder.h"
#include "ui/components/ExpandCollapse.h"
#include "ui/components/MenuBarPieces.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/ViewEnvironment.h"
#include "ui/components/WidgetVisibility.h"
#include "ui/overview/OverviewLabels.h"
#include "ui/overview/QuotaDetails.h"
#include "ui/overview/QuotaLane.h"

namespace tallimo {

namespace {

constexpr double kDimmedOpacity = 0.5;
// Room around the card's body for its shadow.
constexpr int kShadowSide = 6, kShadowTop = 3, kShadowBottom = 9;

void setDimmed(QWidget* widget, bool dimmed) {
    // Only while dimmed: an effect at full opacity inside an opening section's fading one keeps its
    // widget from being drawn at all until the section is open.
    if (!dimmed) {
        if (widget->graphicsEffect()) widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(kDimmedOpacity);
}

// The name as the card shows it: no card is wide enough for more than its first characters, and
// the label lays out and draws all it is given at every layout and paint, so a name of thousands
// of characters would cost that every time. Cut between two whole characters.
QString shownName(const std::string& name) {
    QString text = OverviewLabels::qt(name);
    if (text.size() <= QuotaCard::kShownNameLength) return text;
    qsizetype length = QuotaCard::kShownNameLength;
    if (text.at(length - 1).isHighSurrogate()) --length;
    return text.left(length);
}

// The bytes of a name's beginning the overview holds: in UTF-8 a character of UTF-16 takes at
// most three, so whole characters beyond this hold the kShownNameLength a card lays out.
constexpr std::size_t kHeldNameBytes = 3 * QuotaCard::kShownNameLength + 3;

std::string_view heldName(std::string_view name) {
    if (name.size() <= kHeldNameBytes) return name;
    std::size_t length = kHeldNameBytes;
    // Not inside a character: back to its first byte.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    return name.substr(0, length);
}

}  // namespace

AccountConnectionRecord QuotaCard::heldRecord(const AccountConnectionRecord& record) {
    if (record.name.size() <= kHeldNameBytes) return record;
    auto held = record.withoutName();
    held.name = heldName(record.name);
    return held;
}

bool QuotaCard::holds(const AccountConnectionRecord& held, const AccountConnectionRecord& record) {
    // A short name is held whole; only a long one's record is made again (without its name) to compare.
    if (record.name.size() <= kHeldNameBytes) return held == record;
    return held == heldRecord(record);
}

QuotaCard::QuotaCard(const ViewEnvironment& environment, QuotaCardActions actions, QWidget* parent)
    : QWidget(parent), environment_(environment), actions_(std::move(actions)) {
    setObjectName("quotaCard");
    setAttribute(Qt::WA_Hover);
    DrawnOrder::markItem(this);
    build();
}

QuotaCard::~QuotaCard() = default;

QLabel* QuotaCard::label(const std::string& text, const QFont& font, ThemeColor role, QWidget* parent) {
    // Coloured by the look's labels: most take the card's colours.
    return looks_.add(OverviewLabels::make(text, font, QColor(), parent), role, environment_);
}

void QuotaCard::applyLook() {
    looks_.apply(environment_);
    if (auto* icon = qobject_cast<ProviderIcon*>(icon_)) icon->setAppearance(environment_.theme());
    if (failureSymbol_) failureSymbol_->setTint(environment_.color(ThemeColor::secondaryText));
    if (prominent_) prominent_->applyLook();
    for (const auto& [id, lane] : otherLaneById_) lane->applyLook();
    if (details_) details_->applyLook();
    if (menuButton_) {
        menuButton_->setIcon(QIcon(
            SymbolIcon::pixmap("ellipsis", 16, environment_.color(ThemeColor::secondaryText), devicePixelRatioF())));
    }
    // The frame is painted in the look's colours.
    update();
}

void QuotaCard::build() {
    looks_.holdColoursIn(this, environment_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20 + kShadowSide, 20 + kShadowTop, 20 + kShadowSide, 20 + kShadowBottom);
    column->setSpacing(16);

    // The header is one large button: clicking anywhere on it opens or closes the card.
    header_ = new QWidget(this);
    header_->setObjectName("cardHeader");
    header_->setCursor(Qt::PointingHandCursor);
    header_->setFocusPolicy(Qt::TabFocus);
    header_->installEventFilter(this);
    auto* headerColumn = new QVBoxLayout(header_);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(16);

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(12);
    // The service's icon comes first, once the account names the service.
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    name_ = label({}, OverviewLabels::font(15, QFont::DemiBold), ThemeColor::primaryText, header_);
    name_->setObjectName("cardName");
    nameRow->addWidget(name_, 0, Qt::AlignVCenter);
    // The plan's badge follows the name, once there is a plan.
    nameRow_ = nameRow;
    headerRow->addLayout(nameRow);
    headerRow->addStretch(1);
    headerRow->addSpacing(12);

    headerColumn->addLayout(headerRow);
    headerRow_ = headerRow;
    headerColumn_ = headerColumn;

    column->addWidget(header_);
}

// The parts a card shows only in some states (the service's icon and the plan's badge, the figure
// and the prominent lane, refreshing without figures, no data, a failure) are made the first time
// it does: a library of thousands holds a card for each connection, and a connection synced from
// another computer without its credentials here shows only its failure. The refreshing indicator
// goes again once it hides.
void QuotaCard::makeFigure() {
    figure_ = new QWidget(header_);
    figure_->setObjectName("headerFigure");
    auto* figureRow = new QHBoxLayout(figure_);
    figureRow->setContentsMargins(0, 0, 0, 0);
    figureRow->setSpacing(5);
    QFont figureFont = OverviewLabels::font(28, QFont::Medium);
    figureFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    figureValue_ = new RollingNumberLabel(figure_);
    figureValue_->setTextFormat(Qt::PlainText);
    figureValue_->setFont(OverviewLabels::figures(figureFont));
    looks_.add(figureValue_, ThemeColor::primaryText, environment_);
    figureValue_->setObjectName("figureValue");
    figureCaption_ = label({}, OverviewLabels::callout(), ThemeColor::secondaryText, figure_);
    figureCaption_->setObjectName("figureCaption");
    figureRow->addWidget(figureValue_, 0, Qt::AlignBaseline);
    figureRow->addWidget(figureCaption_, 0, Qt::AlignBaseline);
    // At the end of the header's row, before the refreshing indicator.
    if (busy_)
        headerRow_->insertWidget(headerRow_->indexOf(busy_), figure_);
    else
        headerRow_->addWidget(figure_);
}

void QuotaCard::showProminentLane(bool shown) {
    if (!prominent_ && !shown) return;
    if (!prominent_) {
        prominent_ = new QuotaLane(environment_, true, header_);
        // Below the header's row.
        headerColumn_->insertWidget(1, prominent_);
    }
    setShown(prominent_, shown);
}

void QuotaCard::showBusy(bool shown) {
    if (!shown) {
        delete std::exchange(busy_, nullptr);
        return;
    }
    if (busy_) return;
    busy_ = new QProgressBar(header_);
    busy_->setObjectName("refreshingIndicator");
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(40, 6);
    busy_->setAccessibleName(OverviewLabels::qt(localized("Refreshing usage", environment_.locale)));
    headerRow_->addWidget(busy_);
    busy_->show();
}

void QuotaCard::showNoData(bool shown) {
    if (!noData_ && !shown) return;
    if (!noData_) {
        noData_ = label(localized("No usage information is available yet.", environment_.locale),
                        OverviewLabels::callout(), ThemeColor::secondaryText, header_);
        noData_->setObjectName("noData");
        // Below the prominent lane, above the failure line.
        headerColumn_->insertWidget(prominent_ ? headerColumn_->indexOf(prominent_) + 1 : 1, noData_);
    }
    setShown(noData_, shown);
}

void QuotaCard::showFailureLine(bool shown) {
    if (!failureLine_ && !shown) return;
    if (!failureLine_) {
        failureLine_ = new QWidget(header_);
        failureLine_->setObjectName("failureLine");
        auto* failureLineRow = new QHBoxLayout(failureLine_);
        failureLineRow->setContentsMargins(0, 0, 0, 0);
        failureLineRow->setSpacing(4);
        failureSymbol_ =
            new SymbolView("exclamationmark.circle", 12, environment_.color(ThemeColor::secondaryText), failureLine_);
        failureLineRow->addWidget(failureSymbol_);
        failureLineRow->addWidget(label(localized("Refresh failed", environment_.locale), OverviewLabels::caption(),
                                        ThemeColor::secondaryText, failureLine_));
        failureLineRow->addStretch(1);
        headerColumn_->addWidget(failureLine_);
    }
    setShown(failureLine_, shown);
}

// What only an open card shows (the other lanes, the balance, the failure with "Try Again", the
// details and the footer) is made the first time the card opens: most cards of a start never do.
void QuotaCard::buildExpandedSection() {
    const auto& locale = environment_.locale;
    const QColor secondary = environment_.color(ThemeColor::secondaryText);

    expandedSection_ = new QWidget;
    expandedSection_->setObjectName("expandedSection");
    auto* expandedColumn = new QVBoxLayout(expandedSection_);
    expandedColumn->setContentsMargins(0, 0, 0, 0);
    expandedColumn->setSpacing(18);

    otherLanes_ = new QWidget;
    otherLanes_->setObjectName("otherLanes");
    otherLanesLayout_ = new QVBoxLayout(otherLanes_);
    otherLanesLayout_->setContentsMargins(0, 0, 0, 0);
    otherLanesLayout_->setSpacing(14);
    expandedColumn->addWidget(otherLanes_);

    balance_ = new QWidget;
    balance_->setObjectName("balanceDetails");
    auto* balanceRow = new QHBoxLayout(balance_);
    balanceRow->setContentsMargins(0, 0, 0, 0);
    balanceText_ = label({}, OverviewLabels::callout(), ThemeColor::secondaryText);
    balanceRow->addWidget(balanceText_);
    expandedColumn->addWidget(balance_);

    failureBlock_ = new QWidget;
    failureBlock_->setObjectName("failureBlock");
    auto* failureRow = new QHBoxLayout(failureBlock_);
    failureRow->setContentsMargins(0, 0, 0, 0);
    failureRow->setSpacing(12);
    auto* failureTexts = new QVBoxLayout;
    failureTexts->setSpacing(2);
    failureTexts->addWidget(
        label(localized("Refresh failed", locale), OverviewLabels::font(12, QFont::Medium), ThemeColor::primaryText));
    failureMessage_ = label({}, OverviewLabels::caption(), ThemeColor::secondaryText);
    failureMessage_->setObjectName("failureMessage");
    failureMessage_->setWordWrap(true);
    failureMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failureTexts->addWidget(failureMessage_);
    failureRow->addLayout(failureTexts, 1);
    failureRow->addSpacing(8);
    tryAgain_ = new QPushButton(OverviewLabels::qt(localized("Try Again", locale)));
    tryAgain_->setObjectName("tryAgain");
    connect(tryAgain_, &QPushButton::clicked, this, [this] { retryRefresh(); });
    failureRow->addWidget(tryAgain_, 0, Qt::AlignTop);
    expandedColumn->addWidget(failureBlock_);

    details_ = new QuotaDetails(environment_);
    expandedColumn->addWidget(details_);

    auto* footer = new QHBoxLayout;
    footer_ = footer;
    footer->setSpacing(12);
    updated_ = label({}, OverviewLabels::caption(), ThemeColor::secondaryText);
    updated_->setObjectName("updatedText");
    menuButton_ = new QToolButton;
    menuButton_->setObjectName("accountMenuButton");
    menuButton_->setIcon(QIcon(SymbolIcon::pixmap("ellipsis", 16, secondary, devicePixelRatioF())));
    menuButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    menuButton_->setAutoRaise(true);
    menuButton_->setAccessibleName(OverviewLabels::qt(localized("More", locale)));
    menuButton_->setToolTip(menuButton_->accessibleName());
    footer->addWidget(updated_);
    footer->addStretch(1);
    footer->addSpacing(8);
    footer->addWidget(menuButton_);
    expandedColumn->addLayout(footer);
    // Made closed, so that its first opening is animated like every other.
    expandedSection_->hide();
    layout()->addWidget(expandedSection_);

    connect(menuButton_, &QToolButton::clicked, this,
            [this] { accountMenu()->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height()))); });
    orderTabStops();
}

std::vector<QWidget*> QuotaCard::tabStops() const {
    std::vector<QWidget*> stops{header_};
    const auto addStops = [&stops](QWidget* part) {
        if (!part) return;
        if (part->focusPolicy() & Qt::TabFocus) stops.push_back(part);
        for (QWidget* child : part->findChildren<QWidget*>())
            if (child->focusPolicy() & Qt::TabFocus) stops.push_back(child);
    };
    for (QWidget* part : {otherLanes_, balance_, failureBlock_, static_cast<QWidget*>(details_),
                          static_cast<QWidget*>(resetCredits_), static_cast<QWidget*>(menuButton_)})
        addStops(part);
    return stops;
}

void QuotaCard::orderTabStops() {
    // A widget joins its window's Tab order at the end, and the open part is made when the card
    // first opens, after the cards below it: its stops are put right after the header, in the
    // order the part shows them.
    const auto stops = tabStops();
    for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

QMenu* QuotaCard::accountMenu() {
    if (menu_) return menu_;
    // One menu for the button and the context menu. It never runs a nested event loop, so a refresh
    // that arrives while it is open cannot pull the card away under it.
    menu_ = new QMenu(this);
    menu_->setObjectName("accountMenu");
    const auto add = [this](QuotaAccountAction action) {
        auto* item = menu_->addAction(OverviewLabels::qt(QuotaCardModel::actionTitle(action, environment_.locale)));
        connect(item, &QAction::triggered, this, [this, action] { runAction(action); });
    };
    add(QuotaAccountAction::rename);
    add(QuotaAccountAction::reconnect);
    menu_->addSeparator();
    add(QuotaAccountAction::disconnect);
    applyMenuEnabled();
    return menu_;
}

void QuotaCard::setAccount(const QuotaAccount& account, Date now, bool isExpanded) {
    // The card's own painting only shows whether it is open (or hovered): a reload that leaves
    // that alone repaints just the parts whose texts or values changed.
    const bool raisedChanged = !hasAccount_ || expanded_ != isExpanded;
    const bool sameAccount =
        hasAccount_ && account.connection == account_.connection && account.snapshot == account_.snapshot;
    if (!sameAccount) account_ = account;
    now_ = now;
    expanded_ = isExpanded;
    hasAccount_ = true;
    refresh(!sameAccount);
    if (raisedChanged) updateDecoration();
}

int QuotaCard::settledHeight() const {
    // The layout's answer is current even before the layout has run: it counts the open part at
    // the height it has reached, and what it has still to grow is added.
    const int now = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    if (!expandedSection_) return now;
    const QMargins margins = layout()->contentsMargins();
    const int toCome = ExpandCollapse::of(expandedSection_)->heightToCome(width() - margins.left() - margins.right());
    // A part closing is hidden at the end, and the spacing before it goes too.
    const bool spacingGoes = !expanded_ && !expandedSection_->isHidden();
    return now + toCome - (spacingGoes ? layout()->spacing() : 0);
}

void QuotaCard::refresh(bool accountChanged) {
    const bool demo = environment_.model && environment_.model->isDemoMode();
    const auto display = environment_.display();
    auto model = QuotaCardModel::make(account_, display, now_, demo, environment_.locale);
    std::vector<QuotaLaneModel> lanes;
    const auto& zone = environment_.timeZone;
    if (model.mostUrgent) {
        lanes.push_back(QuotaLaneModel::make(*model.mostUrgent, display, now_, true, environment_.locale, zone));
    }
    for (const auto& window : model.otherWindows) {
        lanes.push_back(QuotaLaneModel::make(window, display, now_, false, environment_.locale, zone));
    }
    Shown shown{display, expanded_, std::move(lanes)};
    if (!accountChanged && shown_ == shown && model == model_) return;
    shown_ = std::move(shown);
    model_ = std::move(model);

    name_->setText(shownName(account_.connection.name));
    if (model_.planBadge && !plan_) {
        plan_ = new PlanBadge(environment_, QString(), header_);
        plan_->setObjectName("planBadge");
        nameRow_->addWidget(plan_, 0, Qt::AlignVCenter);
    }
    if (plan_) {
        plan_->setTitle(OverviewLabels::qt(model_.planBadge.value_or("")));
        setShown(plan_, model_.planBadge.has_value());
    }
    if (account_.provider && !icon_) {
        icon_ = new ProviderIcon(*account_.provider, 28, environment_.theme(), header_);
        icon_->setObjectName("serviceIcon");
        headerRow_->insertWidget(0, icon_);
    }
    if (icon_) setShown(icon_, account_.provider.has_value());
    updateFigure();
    updateProminentLane();

    showNoData(model_.showsNoData);
    showFailureLine(!expanded_ && model_.failureMessage.has_value());
    if (expanded_ && !expandedSection_) buildExpandedSection();
    if (expandedSection_) {
        refreshExpandedSection();
        // A card not on screen yet (a page being built) opens or closes at once.
        ExpandCollapse::of(expandedSection_)->setExpanded(expanded_, environment_.reducedMotion() || !isVisible());
    }
    applyMenuEnabled();

    header_->setAccessibleName(shownName(account_.connection.name));
    header_->setAccessibleDescription(
        OverviewLabels::qt(localized(expanded_ ? "Hide details" : "Show details", environment_.locale)));
}

void QuotaCard::refreshExpandedSection() {
    updateOtherLanes();
    setShown(balance_, model_.isDeepSeek);
    if (model_.isDeepSeek) {
        std::string text;
        if (const auto& b = account_.snapshot.deepSeekBalance) {
            const auto& locale = environment_.locale;
            text = localized("Granted", locale) + "  " +
                   currencyText(b->granted.toDouble(), textLocale("Granted", locale), b->currency) + "    " +
                   localized("Topped", locale) + "  " +
                   currencyText(b->toppedUp.toDouble(), textLocale("Topped", locale), b->currency);
        } else {
            text = "\u2014";
        }
        balanceText_->setText(OverviewLabels::qt(text));
    }
    setShown(failureBlock_, model_.failureMessage.has_value());
    failureMessage_->setText(OverviewLabels::qt(model_.failureMessage.value_or("")));
    tryAgain_->setText(
        OverviewLabels::qt(QuotaCardModel::failureActionTitle(model_.failureAction, environment_.locale)));
    tryAgain_->setEnabled(model_.canRetry);
    details_->setLines(model_.detailLines);
    setShown(details_, !model_.detailLines.empty());
    updated_->setText(OverviewLabels::qt(model_.updatedText.value_or("")));
    setShown(updated_, model_.updatedText.has_value());
    // Only a few services have reset credits: the line is made the first time a card needs it.
    if (model_.showsResetCredits && !resetCredits_) {
        resetCredits_ = new MenuBarResetCredits(environment_, account_.snapshot);
        resetCredits_->setObjectName("resetCredits");
        footer_->insertWidget(footer_->indexOf(menuButton_), resetCredits_);
        orderTabStops();
    }
    if (resetCredits_) {
        setShown(resetCredits_, model_.showsResetCredits);
        if (model_.showsResetCredits) resetCredits_->setSnapshot(account_.snapshot);
    }
}

void QuotaCard::applyMenuEnabled() {
    if (menuButton_) menuButton_->setEnabled(model_.menuEnabled);
    if (!menu_) return;
    menu_->setEnabled(model_.menuEnabled);
    for (auto* action : menu_->actions()) action->setEnabled(model_.menuEnabled);
}

void QuotaCard::updateFigure() {
    using Kind = QuotaHeaderFigure::Kind;
    const auto& figure = model_.figure;
    const bool text = figure.kind == Kind::balance || figure.kind == Kind::percent;
    if (text && !figure_) makeFigure();
    if (figure_) setShown(figure_, text);
    showBusy(figure.kind == Kind::progress);
    if (text) {
        // A changed number rolls to its new value; a card not on screen yet just shows it.
        figureValue_->setRollingText(OverviewLabels::qt(figure.value),
                                     environment_.reducedMotion() || !RollingNumberLabel::isOnScreen(figureValue_));
        figureCaption_->setText(OverviewLabels::qt(figure.caption));
        figure_->setAccessibleName(OverviewLabels::qt(figure.value + " " + figure.caption));
        setDimmed(figure_, figure.dimmed);
    }
}

void QuotaCard::updateProminentLane() {
    showProminentLane(model_.mostUrgent.has_value());
    if (model_.mostUrgent) {
        prominent_->setModel(shown_->lanes.front());
        setDimmed(prominent_, model_.lanesDimmed);
    }
}

void QuotaCard::updateOtherLanes() {
    // The other lanes follow the prominent one in the shown lanes.
    auto next = shown_->lanes.begin() + (model_.mostUrgent ? 1 : 0);
    // Lanes are kept by window id, so a lane that stays glides to its new value.
    std::map<std::string, QuotaLane*> kept;
    for (const auto& window : model_.otherWindows) {
        auto found = otherLaneById_.find(window.id);
        QuotaLane* lane = nullptr;
        if (found != otherLaneById_.end()) {
            lane = found->second;
            otherLaneById_.erase(found);
            otherLanesLayout_->removeWidget(lane);
        } else {
            lane = new QuotaLane(environment_, false);
        }
        otherLanesLayout_->addWidget(lane);
        lane->setModel(*next++);
        kept[window.id] = lane;
    }
    for (auto& [id, lane] : otherLaneById_) delete lane;
    otherLaneById_ = std::move(kept);
    setShown(otherLanes_, !model_.otherWindows.empty());
    setDimmed(otherLanes_, model_.lanesDimmed);
}

void QuotaCard::updateDecoration() { update(); }

void QuotaCard::retryRefresh() {
    if (model_.canRetry && model_.failureAction == QuotaFailureAction::reconnect)
        return runAction(QuotaAccountAction::reconnect);
    if (!model_.canRetry || !environment_.catalog) return;
    environment_.catalog->refresh(account_.connection.id);
}

void QuotaCard::runAction(QuotaAccountAction action) {
    if (!model_.menuEnabled) return;
    // The whole record: the card holds only the beginning of its name.
    auto whole = environment_.catalog ? environment_.catalog->connection(account_.id()) : std::nullopt;
    const auto record = whole ? std::move(*whole) : account_.connection;
    switch (action) {
        case QuotaAccountAction::rename:
            if (actions_.rename) actions_.rename(record);
            break;
        case QuotaAccountAction::reconnect:
            if (actions_.reconnect) actions_.reconnect(record);
            break;
        case QuotaAccountAction::disconnect:
            if (actions_.disconnect) actions_.disconnect(record);
            break;
    }
}

void QuotaCard::paintEvent(QPaintEvent*) {
    const QColor shadow = environment_.color(ThemeColor::shadow);
    const QColor background = environment_.color(ThemeColor::cardBackground);
    QColor border = environment_.color(ThemeColor::divider);
    border.setAlphaF(border.alphaF() * (hovered_ ? 0.9 : 0.6));
    const int spread = (hovered_ || expanded_) ? kShadowSide : kShadowSide - 2;
    const qreal ratio = devicePixelRatioF();
    // Cards of one size and look share one drawing of their frame: its shadow's rings, each an
    // antialiased fill of the whole card, made most of the time a list took to draw, and most
    // cards have the same size.
    const QString key =
        QStringLiteral("tallimo/quotaCardFrame/%1x%2@%3/%4/%5/%6/%7")
            .arg(width())
            .arg(height())
            .arg(ratio)
            .arg(spread)
            .arg(shadow.name(QColor::HexArgb), background.name(QColor::HexArgb), border.name(QColor::HexArgb));
    QPixmap frame;
    if (!QPixmapCache::find(key, &frame)) {
        QImage image((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds =
            QRectF(rect()).adjusted(kShadowSide + 0.5, kShadowTop + 0.5, -kShadowSide - 0.5, -kShadowBottom - 0.5);
        // A soft shadow 3 down, spreading further while the card is raised (hovered or open). Painted
        // here rather than by a graphics effect, which would render the card's children from a cache.
        for (int i = spread; i >= 1; --i) {
            QColor ring = shadow;
            ring.setAlphaF(shadow.alphaF() * 0.5 * (1.0 - double(i) / (spread + 1)));
            QPainterPath halo;
            halo.addRoundedRect(bounds.translated(0, 3).adjusted(-i, -i, i, i), 16 + i, 16 + i);
            painter.fillPath(halo, ring);
        }
        QPainterPath path;
        path.addRoundedRect(bounds, 16, 16);
        painter.fillPath(path, background);
        painter.setPen(QPen(border, 1));
        painter.drawPath(path);
        painter.end();
        frame = QPixmap::fromImage(std::move(image));
        QPixmapCache::insert(key, frame);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, frame);
    if (header_->hasFocus()) {
        // Keyboard focus on the card (its header opens it): a ring in the text colour just inside.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(environment_.color(ThemeColor::primaryText), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(
            QRectF(rect()).adjusted(kShadowSide + 1, kShadowTop + 1, -kShadowSide - 1, -kShadowBottom - 1), 15, 15);
    }
}

void QuotaCard::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    updateDecoration();
    QWidget::enterEvent(event);
}

void QuotaCard::leaveEvent(QEvent* event) {
    hovered_ = false;
    updateDecoration();
    QWidget::leaveEvent(event);
}

void QuotaCard::contextMenuEvent(QContextMenuEvent* event) {
    accountMenu()->popup(event->globalPos());
    event->accept();
}

void QuotaCard::revealRing(Qt::FocusReason reason) {
    // The header takes the focus, but its ring goes round the whole card: a list that shows the
    // header alone (its card half below the view) scrolls the rest in. A click scrolls nothing.
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason && reason != Qt::ShortcutFocusReason &&
        reason != Qt::OtherFocusReason)
        return;
    for (QWidget* above = parentWidget(); above; above = above->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(above)) {
            area->ensureWidgetVisible(this, 0, 0);
            return;
        }
    }
}

bool QuotaCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
        if (event->type() == QEvent::FocusIn) revealRing(static_cast<QFocusEvent*>(event)->reason());
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && header_->rect().contains(mouse->position().toPoint())) {
                if (onToggle) onToggle();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                if (onToggle) onToggle();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tallimo
