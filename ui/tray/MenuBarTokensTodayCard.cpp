/*
 * Shows a day's token count and cost as a card whose details open and close below a header row.
 * The constructor builds the fixed widgets with blank figures; setProfile then computes the
 * current day's figures, fills the header, rolls the two totals and has rebuildDetails remake the
 * bar, legend and source blocks. Whether the card is open is not stored here: syncExpansion reads
 * it from the expansion object the owner supplies. The figures and the preparing flag together
 * decide whether the share button is enabled. Label colours are taken when the labels are made, so
 * a new theme needs a new card.
 */
#include "ui/tray/MenuBarTokensTodayCard.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/app/presentation/PanelGeometry.h"
#include "core/app/presentation/TokensDayText.h"
#include "core/app/presentation/TokensPalette.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensClientNames.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/Localization.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/ColorDot.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/PanelProgressIndicator.h"
#include "ui/components/PanelText.h"
#include "ui/components/QtText.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/TokensColors.h"

namespace tallimo {

namespace {

// The card's figures and its date read in the language of its words ("Total tokens", "Cost"):
// "44.5M" and "Dec 16" beside English words, never "44,5 Mio." or "16. Dez.".
std::string figuresLocale() { return textLocale("Total tokens", tokensDisplayLocale()); }
// Header, rolling totals, legend and source blocks share these helpers, so a value reads the same
// wherever it appears.
QString tokensText(double value) { return qs(formatTokenCount(value, figuresLocale())); }
QString costText(double value) { return qs(formatCost(value, figuresLocale())); }
QString countHelp(double value) { return PanelText::plainTooltip(qs(formatCount(value, figuresLocale()))); }

// The printer button of the expanded header; its symbol gives way to a spinner while printing.
class ShareButton final : public QAbstractButton {
public:
    explicit ShareButton(const ViewEnvironment& env) : env_(env) {
        setObjectName(QStringLiteral("shareButton"));
        setFixedSize(24, 20);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Centres the 14-point printer in the 24 by 20 button, at (24 - 14) / 2 = 5 and (20 - 14) / 2
    // = 3, which is also where the card's constructor puts the spinner. The lowered opacity of a
    // disabled button applies to what is drawn after it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (!isEnabled()) painter.setOpacity(0.4);
        const QPixmap printer =
            SymbolIcon::pixmap("printer", 14, MenuBarCardPalette::ink(env_.theme()), devicePixelRatioF());
        painter.drawPixmap(QPointF((width() - 14) / 2.0, (height() - 14) / 2.0), printer);
        // The shared ring, in the card's own ink: it reads on the card as the symbol does.
        if (FocusRing::shows(*this))
            FocusRing::stroke(painter, QRectF(rect()), MenuBarCardPalette::ink(env_.theme()), 6);
    }

private:
    // Held by reference, so the environment must outlive the button; the ink is read from it at
    // each paint.
    const ViewEnvironment& env_;
};

// Empties the layout from the front, since taking item 0 moves the next one up, until takeAt gives
// null. The caller owns a taken item and must delete it; for a nested layout the item is the
// layout itself, so it is emptied before it is deleted. Widgets belong to their parent widget, not
// to the item, and go through deleteLater so that one still handling an event survives it.
void clearLayout(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        if (auto* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

}  // namespace

MenuBarTokenMixBar::MenuBarTokenMixBar(const ViewEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    setObjectName(QStringLiteral("tokenMixBar"));
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Only stores the parts; the segment widths are worked out at each paint, so a resize needs no new
// call.
void MenuBarTokenMixBar::setParts(std::vector<TokensTokenPart> parts, double breakdownTotal) {
    parts_ = std::move(parts);
    breakdownTotal_ = breakdownTotal;
    update();
}

// Fills the whole track first and paints the segments over it, so gaps and unused width show the
// track's colour. The clip has to be set before either: it gives the bar its round ends, with a
// radius of 8 / 2 = 4.
void MenuBarTokenMixBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.setClipPath(capsule);
    painter.fillRect(rect(), MenuBarCardPalette::fill(env_.theme()));
    // The loop indexes the widths by part, so there must be a width for each part. With widths of
    // 100 and 60 the segments start at 0 and 101.
    const auto widths = MenuBarTokensTodayFigures::segmentWidths(parts_, breakdownTotal_, width());
    double x = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        painter.fillRect(QRectF(x, 0, widths[i], height()), TokensColors::tokenKind(parts_[i].kind, env_.theme()));
        x += widths[i] + 1;  // 1-point gaps; what passes the end is clipped
    }
}

MenuBarTokensTodayCard::MenuBarTokensTodayCard(const ViewEnvironment& env, MenuBarCardExpansion expansion,
                                               std::function<void()> printReceipt, QWidget* parent)
    : QWidget(parent), env_(env), expansion_(std::move(expansion)), printReceipt_(std::move(printReceipt)) {
    setObjectName(QStringLiteral("MenuBarTokensTodayCard"));
    const auto theme = env_.theme();
    const QColor ink = MenuBarCardPalette::ink(theme);
    const QColor secondary = MenuBarCardPalette::secondary(theme);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header row.
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* title = menuBarCardLabel(qs(localized("Today", env_.locale)), Fonts::system(14, QFont::DemiBold), ink);
    title->setObjectName(QStringLiteral("title"));
    row->addWidget(title, 0, Qt::AlignBaseline);
    date_ = menuBarCardLabel({}, Fonts::caption(), secondary);
    date_->setObjectName(QStringLiteral("date"));
    row->addWidget(date_, 0, Qt::AlignBaseline);
    row->addStretch(1);
    row->addSpacing(8);

    summary_ = new QWidget;
    summary_->setObjectName(QStringLiteral("summary"));
    auto* summary = new QHBoxLayout(summary_);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(6);
    summaryTokens_ = menuBarCardLabel({}, MenuBarCardPalette::figureFont(), ink);
    summaryTokens_->setObjectName(QStringLiteral("summaryTokens"));
    auto* dot = menuBarCardLabel(QStringLiteral("·"), MenuBarCardPalette::figureFont(), secondary);
    dot->setAccessibleName({});
    summaryCost_ = menuBarCardLabel({}, MenuBarCardPalette::figureFont(), secondary);
    summaryCost_->setObjectName(QStringLiteral("summaryCost"));
    summary->addWidget(summaryTokens_);
    summary->addWidget(dot);
    summary->addWidget(summaryCost_);

    // The holder keeps a fixed place of 24 by 20, so swapping button and spinner in
    // setPreparingReceipt does not shift the header.
    shareHolder_ = new QWidget;
    shareHolder_->setFixedSize(24, 20);
    share_ = new ShareButton(env_);
    share_->setParent(shareHolder_);
    share_->setToolTip(qs(localized("Share usage receipt", env_.locale)));
    // Named for what it shares, as on the Usage page, where the Share menu is "Share".
    share_->setAccessibleName(qs(localized("Share usage receipt", env_.locale)));
    connect(share_, &QAbstractButton::clicked, this, [this] {
        if (printReceipt_) printReceipt_();
    });
    shareProgress_ = new PanelProgressIndicator(env_, 14, shareHolder_);
    shareProgress_->setObjectName(QStringLiteral("shareProgress"));
    shareProgress_->setAccessibleName(qs(localized("Printing receipt…", env_.locale)));
    shareProgress_->move(5, 3);
    shareProgress_->hide();
    // Summary and share holder take turns in one place: syncExpansion shows the first while the
    // card is collapsed and the second while it is expanded.
    row->addWidget(menuBarCardSharedPlace({summary_, shareHolder_}));

    disclosure_ = new MenuBarCardDisclosureButton(env_, expansion_);
    row->addWidget(disclosure_);
    new MenuBarCardHeaderToggle(header, expansion_);
    column->addWidget(header);

    // Expanded details.
    details_ = new QWidget;
    details_->setObjectName(QStringLiteral("details"));
    auto* details = new QVBoxLayout(details_);
    // The gap below the header belongs to the details: it opens and closes with them.
    details->setContentsMargins(0, 14, 0, 0);
    details->setSpacing(14);

    auto* figures = new QHBoxLayout;
    figures->setSpacing(16);
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    // A large count shrinks, down to half its size, rather than lose its end.
    totalTokens_ = menuBarCardFigure(Fonts::monospacedDigits(Fonts::system(28, QFont::DemiBold)), ink);
    totalTokens_->setMinimumScale(0.5);
    totalTokens_->setObjectName(QStringLiteral("totalTokens"));
    left->addWidget(totalTokens_);
    left->addWidget(menuBarCardLabel(qs(localized("Total tokens", env_.locale)), Fonts::caption(), secondary));
    figures->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(6);
    totalCost_ = menuBarCardFigure(Fonts::monospacedDigits(Fonts::system(20, QFont::Medium)), ink);
    totalCost_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    totalCost_->setObjectName(QStringLiteral("totalCost"));
    right->addWidget(totalCost_, 0, Qt::AlignRight);
    right->addWidget(menuBarCardLabel(qs(localized("Cost", env_.locale)), Fonts::caption(), secondary), 0,
                     Qt::AlignRight);
    figures->addLayout(right);
    details->addLayout(figures);
    // These transitions write the two totals: setProfile hands them the numbers and sets no text
    // on the labels itself.
    tokensRoll_ = new UsageNumberTransition(totalTokens_, [](double v) { return tokensText(v); });
    costRoll_ = new UsageNumberTransition(totalCost_, [](double v) { return costText(v); });

    bar_ = new MenuBarTokenMixBar(env_);
    details->addWidget(bar_);
    legend_ = new QWidget;
    legend_->setObjectName(QStringLiteral("legend"));
    // rebuildDetails casts this layout back to QGridLayout without a check, so the legend must
    // keep this kind of layout.
    new QGridLayout(legend_);
    legend_->layout()->setContentsMargins(0, 0, 0, 0);
    static_cast<QGridLayout*>(legend_->layout())->setVerticalSpacing(12);
    details->addWidget(legend_);
    details->addWidget(new MenuBarUsageRule(env_));
    sources_ = new QWidget;
    sources_->setObjectName(QStringLiteral("sources"));
    // Filled by rebuildDetails, which likewise relies on its being a QVBoxLayout.
    auto* sourcesLayout = new QVBoxLayout(sources_);
    sourcesLayout->setContentsMargins(0, 0, 0, 0);
    sourcesLayout->setSpacing(12);
    details->addWidget(sources_);
    column->addWidget(details_);
    followMenuBarCardSection(this, details_, [this] { Q_EMIT heightChanging(); });
    disclosure_->follow(details_);

    // Comes last because it touches the summary, the share holder, the details and the disclosure
    // button, which must all exist by now.
    syncExpansion(false);
}

// Takes the day from the environment's clock, with UTC in place of an empty time zone, and
// computes the figures once for header and details alike. A later call replaces everything an
// earlier one showed.
void MenuBarTokensTodayCard::setProfile(const TokensProfile& profile) {
    const std::string today = tokensLocalDayKey(env_.now(), env_.timeZone.empty() ? "UTC" : env_.timeZone);
    figures_ = MenuBarTokensTodayFigures::make(profile, today);
    date_->setText(TokensColors::shortDay(today, tokensDateLocale(env_.locale)));
    summaryTokens_->setText(tokensText(figures_.tokens));
    summaryTokens_->setToolTip(countHelp(figures_.tokens));
    summaryCost_->setText(costText(figures_.cost));
    tokensRoll_->setValue(figures_.tokens, env_.reducedMotion());
    totalTokens_->setToolTip(countHelp(figures_.tokens));
    costRoll_->setValue(figures_.cost, env_.reducedMotion());
    // Both conditions count: a profile arriving while a receipt is being prepared must not enable
    // the button again.
    share_->setEnabled(!preparing_ && figures_.canShare());
    rebuildDetails();
}

// Keeps the flag besides swapping the widgets, because setProfile consults it later. When
// preparing ends, the button is enabled only if the figures held by then can be shared.
void MenuBarTokensTodayCard::setPreparingReceipt(bool preparing) {
    preparing_ = preparing;
    share_->setVisible(!preparing);
    shareProgress_->setVisible(preparing);
    share_->setEnabled(!preparing && figures_.canShare());
}

// Reads the state from the expansion object instead of taking it as an argument, so the owner has
// to change the state first and call this afterwards.
void MenuBarTokensTodayCard::syncExpansion(bool animated) {
    const bool expanded = expansion_.value();
    showMenuBarCardPart(summary_, !expanded, false, animated, env_);
    showMenuBarCardPart(shareHolder_, expanded, false, animated, env_);
    showMenuBarCardPart(details_, expanded, true, animated, env_);
    disclosure_->sync();
}

// Makes legend and sources anew instead of updating them, as the number of parts, sources and
// models can differ from call to call. The layouts are emptied first, or the previous entries
// would stay beside the new ones. Without parts the bar and the legend are hidden; without sources
// a single line of text stands in for the blocks.
void MenuBarTokensTodayCard::rebuildDetails() {
    const auto theme = env_.theme();
    const QColor ink = MenuBarCardPalette::ink(theme);
    const QColor secondary = MenuBarCardPalette::secondary(theme);

    bar_->setParts(figures_.parts, figures_.breakdownTotal);
    bar_->setVisible(!figures_.parts.empty());
    auto* grid = static_cast<QGridLayout*>(legend_->layout());
    clearLayout(grid);
    // An adaptive grid of columns at least 130 wide in the card's width.
    const double cardWidth = PanelGeometry::kWidth - 2 * 12 - 2 * 16;
    // At least one column, or the divisions below would divide by zero. The cast drops the
    // fraction: a width of 300 would give 2 columns.
    const int columns = std::max(1, static_cast<int>(cardWidth / 130));
    for (std::size_t i = 0; i < figures_.parts.size(); ++i) {
        const auto& part = figures_.parts[i];
        auto* item = new QWidget;
        item->setObjectName(QStringLiteral("legendItem"));
        auto* line = new QHBoxLayout(item);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(7);
        line->addWidget(new ColorDot(TokensColors::tokenKind(part.kind, theme), 7));
        line->addWidget(
            menuBarCardLabel(qs(tokensTokenKindTitle(part.kind, env_.locale)), Fonts::caption(), secondary));
        auto* value = menuBarCardLabel(tokensText(part.value), Fonts::monospacedDigits(Fonts::caption()), ink);
        value->setToolTip(countHelp(part.value));
        line->addWidget(value);
        line->addStretch(1);
        // Fills row by row: with 2 columns the part at index 3 goes to row 3 / 2 = 1, column 3 % 2
        // = 1.
        grid->addWidget(item, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    legend_->setVisible(!figures_.parts.empty());

    auto* list = static_cast<QVBoxLayout*>(sources_->layout());
    clearLayout(list);
    if (figures_.sources.empty()) {
        auto* empty = menuBarCardLabel(qs(localized("Nothing recorded for this day yet.", env_.locale)),
                                       Fonts::caption(), secondary);
        empty->setObjectName(QStringLiteral("sourcesEmpty"));
        list->addWidget(empty);
        return;
    }
    for (const auto& source : figures_.sources) {
        auto* block = new QWidget;
        block->setObjectName(QStringLiteral("sourceBlock"));
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->setSpacing(6);
        auto* sourceLine = new QHBoxLayout;
        sourceLine->setSpacing(8);
        sourceLine->addWidget(new ClientIcon(env_, qs(source.client), 16, ClientIconStyle::brand));
        auto* name = new ElidedLabel(qs(tokensClientDisplayName(source.client)));
        name->setObjectName(QStringLiteral("sourceName"));
        name->setFont(Fonts::system(13, QFont::DemiBold));
        setTextColor(name, ink);
        // The name alone stretches, so it takes up the spare width and pushes the amounts to the
        // right edge.
        sourceLine->addWidget(name, 1);
        sourceLine->addSpacing(8);
        auto* amounts = menuBarCardLabel(tokensText(source.totalTokens) + QStringLiteral(" · ") + costText(source.cost),
                                         Fonts::monospacedDigits(Fonts::caption()), secondary);
        amounts->setObjectName(QStringLiteral("sourceAmounts"));
        sourceLine->addWidget(amounts);
        blockLayout->addLayout(sourceLine);
        for (const auto& model : source.models) {
            auto* modelLine = new QHBoxLayout;
            // The indent of 24 is the source icon's 16 plus the spacing of 8, so model icons start
            // under the source's name.
            modelLine->setContentsMargins(24, 0, 0, 0);
            modelLine->setSpacing(8);
            modelLine->addWidget(new ModelIcon(qs(model.modelId), 12, secondary));
            // Elided in the middle, so both the start and the end of a long id stay readable.
            auto* id = new ElidedLabel(qs(model.modelId), Qt::ElideMiddle);
            id->setObjectName(QStringLiteral("modelId"));
            QFont mono = Fonts::caption();
            // The hint steers Qt to another monospaced font where the family named below is not
            // installed.
            mono.setStyleHint(QFont::Monospace);
            mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
            id->setFont(mono);
            setTextColor(id, ink);
            modelLine->addWidget(id, 1);
            modelLine->addSpacing(8);
            modelLine->addWidget(
                menuBarCardLabel(tokensText(model.totalTokens), Fonts::monospacedDigits(Fonts::caption()), secondary));
            blockLayout->addLayout(modelLine);
        }
        list->addWidget(block);
    }
}

}  // namespace tallimo
