/*
 * Builds a card that breaks usage down by provider or by model, for a range or for the displayed
 * day. The two header controls lead to setChoice(), which stores the new choice and has
 * rebuildCard() pick the source rows, compute the breakdown and replace the card's content. The
 * methods that make rows return widgets without a parent; the layout they are added to gives them
 * one. Figures on the old content are read before it is deleted, so that the new ones can roll
 * from them.
 */
#include "ui/tokens/BreakdownSection.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "core/app/presentation/TokensDayText.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/Controls.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/SegmentMeter.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/TokensColors.h"
#include "ui/tokens/TokensProfileCard.h"

namespace tallimo {

namespace {

// The picker's values: a range's day count, 0 for the displayed day.
constexpr int kDayOption = 0;

// scopeOf() is the inverse. A scope that is not the day must hold a range, since it is
// dereferenced here.
int optionOf(BreakdownScope scope) { return scope.isDay() ? kDayOption : rawValue(*scope.range); }

// A number that matches no range, kDayOption included, means the displayed day, so no range may
// have the raw value 0.
BreakdownScope scopeOf(int option) {
    if (const auto range = tokensAnalysisRangeFromRaw(option)) return BreakdownScope::of(*range);
    return BreakdownScope::day();
}

// A row's share as a capsule over a muted track, never thinner than a stub; in the series colour of
// the current appearance.
class ShareBar final : public QWidget {
public:
    // Keeps a reference to the environment, which must therefore outlive the bar.
    ShareBar(const ViewEnvironment& env, double share, std::string series)
        : env_(env), share_(share), series_(std::move(series)) {
        setFixedHeight(5);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setObjectName(QStringLiteral("breakdownShareBar"));
    }

protected:
    // Looks the colours up on each paint instead of storing them, so after a change of theme a
    // repaint is enough.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        SolidMeter::paintBar(painter, QRectF(rect()), TokensBreakdown::shareBarWidth(share_, width()),
                             TokensColors::series(series_, env_.theme()), env_.color(ThemeColor::controlBackground));
    }

private:
    const ViewEnvironment& env_;
    double share_;
    std::string series_;
};

// Assistive technology reads a row as one element: name, share and amounts.
QString spokenRow(const TokensBreakdown::Row& row) {
    // Figures read in the language of the words beside them.
    const std::string locale = textLocale("Tokens", tokensDisplayLocale());
    return QStringList{qs(row.name), qs(formatPercent(row.share, 0, textLocale("Tokens", tokensDisplayLocale()))),
                       qs(formatCost(row.cost, locale)), qs(formatTokenCount(row.tokens, locale))}
        .join(QStringLiteral(", "));
}

// Installs the layout on the owner, which must not have one yet: Qt refuses a second. The margins
// are zeroed because Qt otherwise takes them from the style, and a caller that wants its own sets
// them afterwards.
QHBoxLayout* rowLayout(QWidget* owner, int spacing) {
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

// The vertical counterpart of rowLayout(), with the same conditions.
QVBoxLayout* columnLayout(QWidget* owner, int spacing) {
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

}  // namespace

BreakdownSection::BreakdownSection(const ViewEnvironment& env, const TokensProfile& profile,
                                   const TokensProfileDerived& derived, const std::string& displayedDay,
                                   BreakdownChoice& choice, QWidget* parent)
    : QWidget(parent), env_(env), choice_(choice), rangeClients_(derived.rangeClients) {
    setObjectName(QStringLiteral("breakdownSection"));
    // Taken once for displayedDay, so rebuildCard() can return to the day scope without the
    // profile at hand.
    dayClients_ = TokensBreakdown::rowSource(profile, derived, BreakdownScope::day(), displayedDay);
    // "Today" is decided by comparing day keys in the environment's time zone, once, while the
    // section is built.
    const QString dayTitle = displayedDay == tokensLocalDayKey(env_.now(), env_.timeZone)
                                 ? qs(localized("Today", env_.locale))
                                 : TokensColors::dayTitle(displayedDay, tokensDateLocale(env_.locale));

    auto* column = columnLayout(this, 12);
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("breakdownHeader"));
    auto* headerRow = rowLayout(header, 6);
    grouping_ =
        new SegmentedControl(env_, qs(localized("Breakdown", env_.locale)),
                             {{static_cast<int>(BreakdownGrouping::providers), qs(localized("Providers", env_.locale))},
                              {static_cast<int>(BreakdownGrouping::models), qs(localized("Models", env_.locale))}},
                             static_cast<int>(choice_.grouping), false);
    grouping_->setObjectName(QStringLiteral("breakdownGrouping"));
    // Each control replaces its own half of the choice and passes the other half on unchanged; the
    // range picker below does the same with the scope.
    connect(grouping_, &SegmentedControl::selectionChanged, this, [this](const QVariant& value) {
        setChoice({choice_.scope, static_cast<BreakdownGrouping>(value.toInt())});
    });
    headerRow->addWidget(grouping_, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    std::vector<TokensRangePicker::Option> options;
    for (const auto scope :
         {BreakdownScope::of(TokensAnalysisRange::week), BreakdownScope::of(TokensAnalysisRange::month),
          BreakdownScope::of(TokensAnalysisRange::year), BreakdownScope::day()}) {
        options.push_back({optionOf(scope), scopeTitle(scope, dayTitle, env_.locale)});
    }
    scope_ = new TokensRangePicker(env_, std::move(options), optionOf(choice_.scope));
    connect(scope_, &TokensRangePicker::selectionChanged, this, [this](int value) {
        setChoice({scopeOf(value), choice_.grouping});
    });
    headerRow->addWidget(scope_, 0, Qt::AlignVCenter);
    column->addWidget(header);

    // cardBody_ is the layout inside the card where rebuildCard() swaps the content. It has to
    // exist before the first rebuild, which is why that call ends the constructor.
    auto* body = new QWidget;
    cardBody_ = columnLayout(body, 0);
    column->addWidget(new TokensProfileCard(env_, body, 18));
    rebuildCard();
}

// The day's title is passed in because a day scope does not carry which day it stands for.
QString BreakdownSection::scopeTitle(BreakdownScope scope, const QString& dayTitle, const std::string& locale) {
    if (scope.isDay()) return dayTitle;
    return tokensAnalysisRangeTitle(*scope.range, locale);
}

void BreakdownSection::setChoice(const BreakdownChoice& choice) {
    // Choosing what is already shown changes nothing, which spares a rebuild and a fresh roll of
    // the figures.
    if (choice == choice_) return;
    choice_ = choice;
    rebuildCard();
}

void BreakdownSection::rebuildCard() {
    // Stands in for a range without an entry, so that it goes through make() like the others.
    // Being static, it is still valid when source is read after the branch.
    static const std::vector<TokensDayClientDetail> kNothing;
    const auto* source = &dayClients_;
    if (!choice_.scope.isDay()) {
        const auto found = rangeClients_.find(*choice_.scope.range);
        source = found == rangeClients_.end() ? &kNothing : &found->second;
    }
    breakdown_ = TokensBreakdown::make(*source, choice_);
    // The numbers of the new card roll from the ones the old one showed.
    const auto shown = RollingNumberLabel::shownFigures(cardContent_);
    // Deleted at once and not with deleteLater(), so the old content has left the layout before
    // the new one is added. The figures must be read before this line.
    if (cardContent_) delete cardContent_;
    if (breakdown_.isEmpty) {
        const char* text =
            choice_.scope.isDay() ? "Nothing recorded for this day yet." : "No activity recorded for this period.";
        auto* empty = tokensLabel(qs(localized(text, env_.locale)), Fonts::callout(), env_, ThemeColor::secondaryText);
        empty->setObjectName(QStringLiteral("breakdownEmpty"));
        empty->setWordWrap(true);
        empty->setMinimumHeight(60);
        empty->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        cardContent_ = empty;
    } else {
        cardContent_ = makeRows();
    }
    cardBody_->addWidget(cardContent_);
    RollingNumberLabel::rollFrom(shown, cardContent_, env_.reducedMotion());
}

QWidget* BreakdownSection::makeRows() const {
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("breakdownList"));
    auto* column = columnLayout(list, 18);
    if (breakdown_.summary) {
        column->addWidget(makeSummary());
        column->addWidget(new TokensProfileRule(env_, false));
    }
    auto* rows = new QWidget;
    // Provider rows bring their own gap, a rule with 16 above and below it, so their column adds
    // none. Model rows have no rule and get 16 from the column.
    const bool agents = choice_.grouping == BreakdownGrouping::providers;
    auto* rowColumn = columnLayout(rows, agents ? 0 : 16);
    for (std::size_t i = 0; i < breakdown_.rows.size(); ++i) {
        rowColumn->addWidget(agents ? makeAgentRow(breakdown_.rows[i], i > 0) : makeModelRow(breakdown_.rows[i]));
    }
    column->addWidget(rows);
    return list;
}

// Needs breakdown_.summary to be set; makeRows() checks that before calling.
QWidget* BreakdownSection::makeSummary() const {
    auto* summary = new QWidget;
    summary->setObjectName(QStringLiteral("breakdownSummary"));
    auto* row = rowLayout(summary, 10);
    // Figures read in the language of the words beside them.
    const std::string locale = textLocale("Tokens", tokensDisplayLocale());
    QFont costFont = Fonts::monospacedDigits(Fonts::system(30, QFont::DemiBold));
    costFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    auto* cost =
        tokensFigure(qs(formatCost(breakdown_.summary->cost, locale)), costFont, env_, ThemeColor::primaryText);
    cost->setObjectName(QStringLiteral("breakdownSummaryCost"));
    auto* tokens = tokensFigure(
        qs(localizedFormat("%@ tokens", {formatTokenCount(breakdown_.summary->tokens, locale)}, env_.locale)),
        Fonts::monospacedDigits(Fonts::callout()), env_, ThemeColor::secondaryText);
    tokens->setObjectName(QStringLiteral("breakdownSummaryTokens"));
    // The two texts share a baseline: both sit on the row's bottom, less the larger one's descent.
    row->addWidget(cost, 0, Qt::AlignBottom);
    row->addWidget(tokens, 0, Qt::AlignBottom);
    row->addStretch(1);
    // With descents of 7 and 4, for example, the smaller text gets a bottom margin of 3, which
    // lifts its baseline to that of the cost.
    tokens->setContentsMargins(0, 0, 0, QFontMetrics(costFont).descent() - QFontMetrics(tokens->font()).descent());
    summary->setAccessibleName(cost->text() + QStringLiteral(", ") + tokens->text());
    return summary;
}

// Puts the name and share on one line over the bar. A long name is shortened in the middle, which
// keeps its start and end readable, and the stretch after the share holds the share next to the
// name instead of at the far edge.
QWidget* BreakdownSection::makeNameAndShare(const TokensBreakdown::Row& row, const QFont& nameFont) const {
    auto* block = new QWidget;
    auto* column = columnLayout(block, 7);
    auto* line = new QWidget;
    auto* lineRow = rowLayout(line, 6);
    auto* name = new ElidedLabel(qs(row.name), Qt::ElideMiddle);
    name->setObjectName(QStringLiteral("breakdownName"));
    name->setFont(nameFont);
    setTextColor(name, env_, ThemeColor::primaryText);
    lineRow->addWidget(name, 0, Qt::AlignBottom);
    auto* share = tokensFigure(qs(formatPercent(row.share, 0, textLocale("Tokens", tokensDisplayLocale()))),
                               Fonts::monospacedDigits(Fonts::caption()), env_, ThemeColor::secondaryText);
    share->setObjectName(QStringLiteral("breakdownShare"));
    lineRow->addWidget(share, 0, Qt::AlignBottom);
    lineRow->addStretch(1);
    column->addWidget(line);
    column->addWidget(new ShareBar(env_, row.share, row.colorSeries));
    return block;
}

// Each row has a layout of its own, so the columns line up from row to row only because the widths
// are fixed, 96 for the cost and 84 for the tokens, and both texts are right-aligned. Provider
// rows and the smaller model lines under them share these widths.
QWidget* BreakdownSection::makeAmounts(double cost, double tokens, bool prominent) const {
    auto* amounts = new QWidget;
    auto* row = rowLayout(amounts, 0);
    // Figures read in the language of the words beside them.
    const std::string locale = textLocale("Tokens", tokensDisplayLocale());
    auto* costText =
        tokensFigure(qs(formatCost(cost, locale)),
                     Fonts::monospacedDigits(prominent ? Fonts::system(15, QFont::DemiBold) : Fonts::caption()), env_,
                     ThemeColor::primaryText);
    costText->setObjectName(QStringLiteral("breakdownCost"));
    costText->setFixedWidth(96);
    costText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* tokenText = tokensFigure(qs(formatTokenCount(tokens, locale)),
                                   Fonts::monospacedDigits(prominent ? Fonts::callout() : Fonts::caption()), env_,
                                   ThemeColor::secondaryText);
    tokenText->setObjectName(QStringLiteral("breakdownTokens"));
    tokenText->setFixedWidth(84);
    tokenText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(costText);
    row->addWidget(tokenText);
    return amounts;
}

QWidget* BreakdownSection::makeAgentRow(const TokensBreakdown::Row& row, bool ruleAbove) const {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("breakdownRow"));
    // The scope is the row's id from the data, because the widgets themselves are replaced on
    // every rebuild. Model lines inside the block set their own model id in the same property.
    block->setProperty(RollingNumberLabel::kScopeProperty, qs(row.id));
    auto* outer = columnLayout(block, 0);
    if (ruleAbove) {
        auto* rule = new QWidget;
        columnLayout(rule, 0)->addWidget(new TokensProfileRule(env_, false));
        // Set after columnLayout(), which zeroes the margins. The rule belongs to the row below
        // it, so the first row goes without.
        rule->layout()->setContentsMargins(0, 16, 0, 16);
        outer->addWidget(rule);
    }
    // A layout within the block's layout, made without an owner because the block already has one.
    // Its spacing of 10 separates the main line from the model lines and leaves the gap around the
    // rule alone.
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    outer->addLayout(column);
    auto* main = new QWidget;
    auto* mainRow = rowLayout(main, 10);
    auto* icon = new ClientIcon(env_, qs(row.id), 20, ClientIconStyle::brand);
    mainRow->addWidget(icon, 0, Qt::AlignVCenter);
    mainRow->addWidget(makeNameAndShare(row, Fonts::system(14, QFont::DemiBold)), 1, Qt::AlignVCenter);
    // Qt applies the row's spacing once between the widgets on either side of a spacer, so adding
    // 24 - 10 = 14 makes the whole gap 24.
    mainRow->addSpacing(24 - mainRow->spacing());
    mainRow->addWidget(makeAmounts(row.cost, row.tokens, true), 0, Qt::AlignVCenter);
    // The name goes on the main line and not on the block, so the model lines below keep their own
    // spoken names.
    main->setAccessibleName(spokenRow(row));
    column->addWidget(main);
    // Without models no container is added; even an empty one would bring the column's spacing of
    // 10 with it.
    if (!row.models.empty()) {
        auto* lines = new QWidget;
        auto* lineColumn = columnLayout(lines, 7);
        // 30 is the icon's 20 plus the row's spacing of 10, so the model lines start under the
        // provider's name.
        lineColumn->setContentsMargins(30, 0, 0, 0);
        for (const auto& line : row.models) lineColumn->addWidget(makeModelLine(line));
        column->addWidget(lines);
    }
    return block;
}

QWidget* BreakdownSection::makeModelLine(const TokensBreakdown::Line& line) const {
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("breakdownModelLine"));
    widget->setProperty(RollingNumberLabel::kScopeProperty, qs(line.modelId));
    auto* row = rowLayout(widget, 8);
    row->addWidget(new ModelIcon(qs(line.modelId), 12, env_.color(ThemeColor::secondaryText)), 0, Qt::AlignVCenter);
    auto* id = new ElidedLabel(qs(line.modelId), Qt::ElideMiddle);
    id->setObjectName(QStringLiteral("breakdownModelId"));
    id->setFont(Fonts::monospaced(10));
    setTextColor(id, env_, ThemeColor::primaryText);
    // The id takes all the free width, which pushes the amounts to the right edge, under those of
    // the main line.
    row->addWidget(id, 1, Qt::AlignVCenter);
    // Works as in makeAgentRow(): 16 - 8 = 8 more makes a gap of 16.
    row->addSpacing(16 - row->spacing());
    row->addWidget(makeAmounts(line.cost, line.tokens, false), 0, Qt::AlignVCenter);
    widget->setAccessibleName(
        QStringList{qs(line.modelId), qs(formatCost(line.cost, textLocale("Tokens", tokensDisplayLocale()))),
                    qs(formatTokenCount(line.tokens, textLocale("Tokens", tokensDisplayLocale())))}
            .join(QStringLiteral(", ")));
    return widget;
}

QWidget* BreakdownSection::makeModelRow(const TokensBreakdown::Row& row) const {
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("breakdownRow"));
    widget->setProperty(RollingNumberLabel::kScopeProperty, qs(row.id));
    auto* line = rowLayout(widget, 10);
    auto* icon = new ModelIcon(qs(row.id), 16, env_.color(ThemeColor::secondaryText));
    auto* iconFrame = new QWidget;
    // The 16-wide icon is centred in a frame of 20, the width of a provider's icon, so names begin
    // at the same place in both groupings.
    iconFrame->setFixedWidth(20);
    rowLayout(iconFrame, 0)->addWidget(icon, 0, Qt::AlignCenter);
    line->addWidget(iconFrame, 0, Qt::AlignVCenter);
    line->addWidget(makeNameAndShare(row, Fonts::monospaced(13, QFont::DemiBold)), 1, Qt::AlignVCenter);
    line->addSpacing(24 - line->spacing());
    line->addWidget(makeAmounts(row.cost, row.tokens, true), 0, Qt::AlignVCenter);
    // A model row has no lines beneath it, so the spoken name can sit on the whole row.
    widget->setAccessibleName(spokenRow(row));
    return widget;
}

}  // namespace tallimo
